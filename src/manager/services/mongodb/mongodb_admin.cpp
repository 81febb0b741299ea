/*
 * Gathers what an administration script needs to reach a record's server, then runs the script
 * through mongosh. A caller first gets an AdminTarget from database_target or user_target, builds
 * the tool's arguments and a script from it, and passes all of them to run_admin_script. Each
 * lookup stops at its first failure, so the order of the steps decides which message the user sees
 * when several things are missing.
 */
#include "manager/services/mongodb/mongodb_admin.hpp"

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/unicode.hpp"
#include "manager/services/mongodb/mongod_settings.hpp"
#include "manager/services/mongodb/mongodb_admin_password.hpp"
#include "manager/services/mongodb/mongodb_service.hpp"
#include "manager/services/mongodb/mongosh_runner.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// Lets user_target report absent metadata separately from a single absent entry, which
// metadata_string cannot tell apart.
bool has_metadata(const ServiceData& record) { return record.metadata && record.metadata->is_object(); }

// The port line of the file at `config`, checked to be a TCP port.
Result<std::string> port_of(const std::string& config) {
  auto text = read_whole_file(config);
  if (!text) return std::move(text).error();
  // Bytes that are not valid UTF-8 are replaced and not refused, so a stray byte elsewhere in the
  // file does not stop the port from being found.
  auto port = MongodbService::parse_port_from_config(unicode::to_utf8_lossy(*text));
  if (!port) return std::move(port).error();
  if (auto checked = parse_mongodb_port(*port); !checked) return std::move(checked).error();
  return std::move(*port);
}

// The caller supplies the text for an absent tool because the database and user operations word it
// differently. Only the path's existence is checked here; a tool that cannot run fails later, in
// run_admin_script.
Result<fs::path> shell_tool(const MongodbService& service, const ServiceData& record, std::string_view missing) {
  auto install = service.get_install_path(record.version);
  if (!install) return std::move(install).error();
  fs::path mongosh = *install / "bin" / "mongosh";
  if (!path_exists(mongosh)) return Error(std::string(missing));
  return mongosh;
}

}  // namespace

// Scans lines instead of parsing YAML, so indentation and the enclosing section play no part and
// the first match wins. The line "  port: 27017" is trimmed, loses its five-character prefix and
// gives "27017"; "#port: 27017" does not match. The result is raw text, which port_of checks
// before use.
Result<std::string> MongodbService::parse_port_from_config(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = unicode::trim(text.substr(0, end));
    if (line.size() >= 5 && line.starts_with("port:")) return std::string(unicode::trim(line.substr(5)));
    // The last line has no newline. Without this break, end + 1 would wrap to 0, nothing would be
    // removed and the loop would never finish.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return Error("无法从配置文件中解析端口");
}

Result<AdminTarget> database_target(const MongodbService& service, const std::string& environment_id,
                                    const ServiceData& record) {
  AdminTarget target;
  auto user = metadata_string(record, "MONGODB_ADMIN_USERNAME");
  if (!user) return Error("未找到管理员用户名");
  target.admin_user = *user;
  auto password = resolve_mongodb_admin_password(environment_id, record);
  if (!password) return std::move(password).error();
  target.admin_password = std::move(*password);
  auto config = metadata_string(record, "MONGODB_CONFIG");
  if (!config) return Error("未找到配置文件路径");
  auto port = port_of(*config);
  if (!port) return std::move(port).error();
  target.port = std::move(*port);
  auto mongosh = shell_tool(service, record, "mongosh 未安装，请先安装 MongoDB");
  if (!mongosh) return std::move(mongosh).error();
  target.mongosh = std::move(*mongosh);
  return target;
}

Result<AdminTarget> user_target(const MongodbService& service, const std::string& environment_id,
                                const ServiceData& record, const std::string* deleting) {
  if (!has_metadata(record)) return Error("未找到 metadata");
  AdminTarget target;
  // Looked up early for the deletion check, but for other operations its absence is reported only
  // after the configuration and port errors.
  auto user = metadata_string(record, "MONGODB_ADMIN_USERNAME");
  if (deleting) {
    if (!user) return Error("未找到管理员用户名");
    // The comparison is exact, and it comes before the configuration file, the keychain and the
    // tool are touched.
    if (*user == *deleting) return Error("不能删除管理员用户");
  }
  auto config = metadata_string(record, "MONGODB_CONFIG");
  if (!config) return Error("未找到 MongoDB 配置文件路径");
  auto port = port_of(*config);
  if (!port) return std::move(port).error();
  target.port = std::move(*port);
  if (!user) return Error("未找到管理员用户名");
  target.admin_user = *user;
  auto password = resolve_mongodb_admin_password(environment_id, record);
  if (!password) return std::move(password).error();
  target.admin_password = std::move(*password);
  auto mongosh = shell_tool(service, record, "mongosh 未安装");
  if (!mongosh) return std::move(mongosh).error();
  target.mongosh = std::move(*mongosh);
  return target;
}

std::string auth_statement(const AdminTarget& target) {
  return "db.getSiblingDB('admin').auth(" + js_string_literal(target.admin_user) + ", " +
         js_string_literal(target.admin_password) + ");";
}

std::vector<std::string> database_arguments(const AdminTarget& target) {
  return {"mongodb://127.0.0.1:" + target.port + "/?authSource=admin", "--quiet"};
}

std::vector<std::string> user_arguments(const AdminTarget& target) { return {"--port", target.port, "--quiet"}; }

Result<std::string> run_admin_script(const AdminTarget& target, std::vector<std::string> args, const std::string& script,
                                     std::string_view exit_text, std::vector<std::string> secrets) {
  MongoshRun run;
  run.args = std::move(args);
  run.script = script;
  run.secrets = std::move(secrets);
  // Added here for every run, so callers list only further secrets, such as a new user's password.
  run.secrets.push_back(target.admin_password);
  auto output = run_mongosh(target.mongosh, run);
  if (!output) return std::move(output).error();
  // A tool that ran but failed is handled apart from one that could not be run. After a timeout
  // the runner's own failure text is used in place of the tool's standard error.
  if (!output->success()) {
    const std::string err = output->timed_out ? output->failure_text() : unicode::to_utf8_lossy(output->err);
    return Error(std::string(exit_text) + err);
  }
  return unicode::to_utf8_lossy(output->out);
}

}  // namespace quoma
