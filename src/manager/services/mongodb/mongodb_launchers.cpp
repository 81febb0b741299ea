// The client launchers: the desktop client MongoDB Compass, and a terminal running the
// shell tool. Both get the connection string "mongodb://{bind}:{port}" as one argument
// of their own; nothing is ever put into a command line a shell reads.
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "manager/services/mongodb/mongod_settings.hpp"
#include "manager/services/mongodb/mongodb_service.hpp"
#include "platform/linux/terminal.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCompass = "mongodb-compass";

Result<std::string> connection_string(const MongodbService& service, const ServiceData& record) {
  auto install = service.get_install_path(record.version);
  if (!install) return std::move(install).error();
  const MongodNetwork network = read_mongod_network(run_config_path(record, *install), BindKeys::BindIpOnly);
  return fmt::format("mongodb://{}:{}", network.bind_ip, network.port);
}

// bin/mongosh of the install folder, else bin/mongo there, else mongosh from the search path.
std::string shell_program(const fs::path& install) {
  for (const char* name : {"mongosh", "mongo"}) {
    if (path_exists(install / "bin" / name)) return (install / "bin" / name).string();
  }
  return "mongosh";
}

}  // namespace

Result<CommandResponse> MongodbService::open_compass(const std::string& environment_id, const ServiceData& record) const {
  (void)environment_id;
  auto connection = connection_string(*this, record);
  if (!connection) return std::move(connection).error();
  auto fail = [](const std::string& e) {
    return CommandResponse::fail(fmt::format("无法打开 MongoDB Compass: {}。请确保已安装 MongoDB Compass。", e));
  };
  // A missing program is told apart from a started one: the page must not say "opened".
  if (!program_exists(std::string(kCompass))) return fail(fmt::format("未找到程序 {}", kCompass));
  ProcessOptions options;
  options.argv = {std::string(kCompass), *connection};
  auto started = spawn_detached(options, ChildStdio::Null);
  if (!started) return fail(started.error().message());
  log::info(log_module::kMongodb, "已打开 MongoDB Compass (pid {})", *started);
  return CommandResponse::ok("MongoDB Compass 已打开", Json{{"connectionString", *connection}});
}

Result<CommandResponse> MongodbService::open_shell(const std::string& environment_id, const ServiceData& record,
                                                   TerminalLauncher& launcher) const {
  (void)environment_id;
  auto install = get_install_path(record.version);
  if (!install) return std::move(install).error();
  auto connection = connection_string(*this, record);
  if (!connection) return std::move(connection).error();
  auto fail = [](const std::string& e) {
    return CommandResponse::fail(fmt::format("无法打开 Mongo Shell: {}。请确保已安装 mongosh 或 mongo。", e));
  };
  // The terminal is always the system's own, whatever terminalTool says.
  auto terminal = terminal_program(std::nullopt, launcher);
  if (!terminal) return fail("未找到终端程序");
  if (auto st = launcher.start(terminal_running(*terminal, {shell_program(*install), *connection})); !st)
    return fail(st.error().message());
  return CommandResponse::ok("Mongo Shell 已打开", Json{{"connectionString", *connection}});
}

}  // namespace quoma
