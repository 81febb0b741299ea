// The three settings: stored in the record's metadata and, under the record's lock, made to
// take effect through its my.cnf (or left for its first initialisation); read back with the
// values the server uses beside them.
#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/utf8.hpp"
#include "manager/services/mysql/my_cnf.hpp"
#include "manager/services/mysql/my_cnf_options.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/mysql/mysql_internal.hpp"
#include "manager/services/server_lifecycle.hpp"
#include "manager/services/service_neighbours.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDataFailed = "设置数据目录失败: ";
constexpr std::string_view kLogFailed = "设置日志目录失败: ";
constexpr std::string_view kPortFailed = "设置端口失败: ";
constexpr std::array<std::string_view, 1> kClientGroups{"client"};

CommandResponse setting_refused(std::string_view failed, const Error& error) {
  return CommandResponse::fail(std::string(failed) + error.message());
}

// A failed or refused save is a failure, with the setter's words before the reason.
CommandResponse store(const std::string& environment_id, const ServiceData& record, const std::string& key,
                      const Json& value, std::string_view done, std::string_view failed) {
  Status saved = service_neighbours().set_metadata(environment_id, record, key, value);
  if (!saved) return setting_refused(failed, saved.error());
  return CommandResponse::ok(std::string(done));
}

std::string shown_path(const fs::path& path) { return quoted_path(to_utf8_lossy(path.string())); }

std::optional<std::uint16_t> port_number(const std::string& text) {
  if (!check_port(text)) return std::nullopt;
  return static_cast<std::uint16_t>(std::stoul(text));
}

}  // namespace

CommandResponse MysqlService::get_config(const std::string& environment_id, const ServiceData& record) const {
  Json data = record.metadata ? Json(*record.metadata) : Json(nullptr);
  auto e = effective(environment_id, record);
  // Without a record folder (no environment chosen) the metadata alone.
  if (!e || !(data.is_null() || data.is_object())) return CommandResponse::ok("获取配置成功", std::move(data));
  if (data.is_null()) data = Json::object();
  data["configPath"] = to_utf8_lossy(e->config.string());
  data["dataPath"] = to_utf8_lossy(e->data.string());
  data["logPath"] = to_utf8_lossy(e->logs.string());
  if (auto port = port_number(e->port)) data["port"] = *port;
  if (!e->bind_address.empty()) data["bindIp"] = to_utf8_lossy(e->bind_address);
  return CommandResponse::ok("获取配置成功", std::move(data));
}

CommandResponse MysqlService::apply_setting(const Located& at, const std::string& environment_id,
                                            const ServiceData& record, const std::string& old_text,
                                            const std::string& text, bool changes, const std::string& key,
                                            const Json& value, std::string_view done, std::string_view failed) const {
  const fs::path config = at.folder.config();
  if (text != old_text) {
    if (auto written = replace_file_content(config, text); !written)
      return CommandResponse::fail(fmt::format("{}写入配置文件失败: {}", failed, written.error().message()));
  }
  Status saved = service_neighbours().set_metadata(environment_id, record, key, value);
  if (!saved) {
    if (text != old_text) (void)replace_file_content(config, old_text);
    return setting_refused(failed, saved.error());
  }
  const bool later = changes && run_control::find_server(at.folder.pid_file(), at.identity).has_value();
  return CommandResponse::ok(std::string(done) + (later ? "，重启服务后生效" : ""));
}

CommandResponse MysqlService::set_data_path(const std::string& environment_id, const ServiceData& record,
                                            const std::string& path) const {
  const std::string key = engine_.key("DATA");
  auto at = locate(environment_id, record.version);
  // No record folder (no environment chosen): the manager answers why.
  if (!at) return store(environment_id, record, key, path, "设置数据目录成功", kDataFailed);
  auto lock = lifecycle::lock_record(at->folder.root);
  if (!lock) return setting_refused(kDataFailed, lock.error());
  const MysqlEffective now = effective_at(*at, record);
  const fs::path chosen = path.empty() ? at->folder.data() : fs::path(path);
  if (now.initialised && !mysql_detail::same_path(chosen, now.data))
    return CommandResponse::fail(fmt::format("{}{} 的数据目录已初始化于 {}，不能改为 {}：此设置不会移动数据库",
                                             kDataFailed, engine_.display, shown_path(now.data), shown_path(chosen)));
  if (!now.initialised && !mysql_detail::same_path(chosen, at->folder.data()))
    if (auto st = mysql_detail::check_data_choice(at->folder, chosen, true); !st) return setting_refused(kDataFailed, st.error());
  return store(environment_id, record, key, path, "设置数据目录成功", kDataFailed);
}

CommandResponse MysqlService::set_log_path(const std::string& environment_id, const ServiceData& record,
                                           const std::string& path) const {
  const std::string key = engine_.key("LOG");
  auto at = locate(environment_id, record.version);
  if (!at) return store(environment_id, record, key, path, "设置日志目录成功", kLogFailed);
  const fs::path chosen = mysql_detail::clean_path(path.empty() ? at->folder.logs() : fs::path(path));
  if (!chosen.is_absolute()) return CommandResponse::fail(std::string(kLogFailed) + "日志目录必须是绝对路径: " + shown_path(chosen));
  if (auto value = option_path_value(chosen); !value) return setting_refused(kLogFailed, value.error());
  auto lock = lifecycle::lock_record(at->folder.root);
  if (!lock) return setting_refused(kLogFailed, lock.error());
  const MysqlEffective now = effective_at(*at, record);
  if (!now.initialised) return store(environment_id, record, key, path, "设置日志目录成功", kLogFailed);
  std::error_code ec;
  fs::create_directories(chosen, ec);
  if (ec) return CommandResponse::fail(fmt::format("{}创建日志目录失败 {}: {}", kLogFailed, shown_path(chosen), ec.message()));
  auto old_text = read_whole_file(now.config);
  if (!old_text) return setting_refused(kLogFailed, old_text.error());
  const auto cnf = read_server_options(*old_text, engine_.server_groups);
  std::string text = *old_text;
  const auto name_of = [](const std::optional<std::string>& value, std::string_view fallback) {
    const std::string name = value ? fs::path(*value).filename().string() : std::string();
    return name.empty() ? std::string(fallback) : name;
  };
  for (const auto& [option, file] : {std::pair{"log-error", name_of(cnf.log_error, "error.log")},
                                     {"general_log_file", name_of(cnf.general_log_file, engine_.general_log)},
                                     {"slow_query_log_file", name_of(cnf.slow_query_log_file, "slow-query.log")}}) {
    auto value = option_path_value(chosen / file);
    if (!value) return setting_refused(kLogFailed, value.error());
    text = set_option(text, engine_.server_groups, option, *value);
  }
  return apply_setting(*at, environment_id, record, *old_text, text, !mysql_detail::same_path(chosen, now.logs), key,
                       path, "设置日志目录成功", kLogFailed);
}

CommandResponse MysqlService::set_port(const std::string& environment_id, const ServiceData& record,
                                       std::uint16_t port) const {
  const std::string key = engine_.key("PORT");
  const std::string text = std::to_string(port);
  if (auto st = check_port(text); !st) return setting_refused(kPortFailed, st.error());
  auto at = locate(environment_id, record.version);
  if (!at) return store(environment_id, record, key, port, "设置端口成功", kPortFailed);
  auto lock = lifecycle::lock_record(at->folder.root);
  if (!lock) return setting_refused(kPortFailed, lock.error());
  const MysqlEffective now = effective_at(*at, record);
  if (!now.initialised) return store(environment_id, record, key, port, "设置端口成功", kPortFailed);
  auto old_text = read_whole_file(now.config);
  if (!old_text) return setting_refused(kPortFailed, old_text.error());
  const std::string cnf = set_option(set_option(*old_text, engine_.server_groups, "port", text), kClientGroups, "port", text);
  return apply_setting(*at, environment_id, record, *old_text, cnf, now.port != text, key, port, "设置端口成功",
                       kPortFailed);
}

}  // namespace quoma
