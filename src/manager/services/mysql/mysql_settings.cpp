// The three settings: stored in the record's metadata and, under the record's lock, made to
// take effect through its my.cnf (or left for its first initialisation); read back with the
// values the server uses beside them. Where the server keeps what: its my.cnf tells once
// the folder is initialised; before that, the record's settings tell what the
// initialisation will write.
#include <array>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/utf8.hpp"
#include "manager/services/folder_rules.hpp"
#include "manager/services/init_ledger.hpp"
#include "manager/services/mysql/my_cnf.hpp"
#include "manager/services/mysql/my_cnf_options.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/service_neighbours.hpp"
#include "manager/services/setting_values.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// The record's my.cnf as its server reads it, while the folder is initialised.
std::optional<MyCnfServerOptions> initialised_cnf(const MysqlEngine& engine, const MysqlDataFolder& folder) {
  // Asked before the file is opened: a half-done initialisation may already have left a my.cnf,
  // and its values must not pass for those of a working server.
  if (lifecycle::half_initialised(folder.root)) return std::nullopt;
  auto text = read_my_cnf(folder.config());
  if (!text) return std::nullopt;
  return read_server_options(*text, engine.server_groups);
}

// A path of my.cnf; a relative one lies below `base` (the working folder for the data
// folder, the data folder for the logs).
fs::path cnf_path(const std::optional<std::string>& value, const fs::path& base, const fs::path& fallback) {
  // An absent or empty value gives `fallback` as it stands. With base /r/data, "err/a.log" becomes
  // /r/data/err/a.log, while "/var/log/a.log" keeps its own place.
  if (!value || value->empty()) return fallback;
  const fs::path p(*value);
  return cleaned_path(p.is_absolute() ? p : base / p);
}

fs::path cnf_data_folder(const MyCnfServerOptions& cnf, const MysqlDataFolder& folder) {
  return cnf_path(cnf.datadir, folder.root, folder.data());
}

// An absolute folder the record's settings name; none for an empty or relative one.
std::optional<fs::path> setting_folder(const ServiceData& record, const std::string& key) {
  // A value that is not a string counts as none too, so init_options falls back to the record's
  // own folder instead of failing on odd metadata.
  const Json* v = metadata_entry(record, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const fs::path p(v->get<std::string>());
  if (!p.is_absolute()) return std::nullopt;
  return cleaned_path(p);
}

constexpr std::string_view kDataFailed = "设置数据目录失败: ";
constexpr std::string_view kLogFailed = "设置日志目录失败: ";
constexpr std::string_view kPortFailed = "设置端口失败: ";
// set_port writes the port under this group as well as the server's, so a client reading the same
// my.cnf looks for the server where it listens.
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

// The check has to come before the conversion: stoul throws on text that is no number, and the
// cast alone would turn 70000 into 4464.
std::optional<std::uint16_t> port_number(const std::string& text) {
  if (!check_port(text)) return std::nullopt;
  return static_cast<std::uint16_t>(std::stoul(text));
}

}  // namespace

// Reads datadir from whatever my.cnf is there, without asking whether the initialisation finished;
// effective_at is the one that asks. None when the file cannot be read.
std::optional<fs::path> MysqlService::named_data_folder(const Located& at) const {
  auto text = read_my_cnf(at.folder.config());
  if (!text) return std::nullopt;
  return cnf_data_folder(read_server_options(*text, engine_.server_groups), at.folder);
}

// The probe mysql_start_state hands to initialised_data. symlink_status does not follow links, so
// a link named "mysql" does not count, and with the error code a missing or unreadable folder
// answers false instead of throwing.
bool holds_system_schema(const fs::path& data) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(data / "mysql", ec));
}

// Starts from the record's own folders and replaces them with those my.cnf names once the folder
// proves initialised. On an early return the defaults stay, so both folders hold a path in every
// outcome.
MysqlStartState mysql_start_state(const MysqlEngine& engine, const MysqlDataFolder& folder) {
  MysqlStartState state;
  state.data_folder = folder.data();
  state.log_folder = folder.logs();
  // The ledger a finished initialisation keeps, or the my.cnf an older release's wrote
  // and nothing but an initialisation writes: a half-done one is redone.
  if (!lifecycle::initialised(folder.root, std::nullopt, [&] { return entry_exists(folder.config()); })) return state;
  // Set before my.cnf is read: a file that cannot be read must not make an initialised folder look
  // fresh. The reason goes into config_error, which refusal() turns into the answer.
  state.initialised = true;
  auto text = read_my_cnf(folder.config());
  if (!text) {
    state.config_error = text.error().message();
    return state;
  }
  const auto cnf = read_server_options(*text, engine.server_groups);
  // The data folder has to be known first, because a relative log-error lies below it. With root
  // /r, datadir "data" and log-error "err/a.log", the log folder is /r/data/err.
  state.data_folder = cnf_data_folder(cnf, folder);
  state.log_folder = cnf_path(cnf.log_error, state.data_folder, folder.error_log()).parent_path();
  state.data = lifecycle::initialised_data(true, state.data_folder, holds_system_schema);
  return state;
}

// Says why an initialised folder cannot be used as it is; one not initialised passes. config_error
// is looked at before `data`, since mysql_start_state returns without probing the data folder when
// my.cnf cannot be read.
Status MysqlStartState::refusal(const MysqlDataFolder& folder) const {
  if (!initialised) return {};
  if (config_error)
    return Error(fmt::format("配置文件无法读取: {} ({})；如需重新初始化请使用重置功能", quoted_file(folder.config()),
                             *config_error));
  if (auto st = lifecycle::refuse_unready(data, "数据目录", data_folder); !st) return st;
  // The record's own logs/ is made again; a log folder elsewhere may be a disk not mounted.
  if (!path_within(log_folder, folder.root) && !path_exists(log_folder))
    return lifecycle::refuse_unready(lifecycle::InitialisedData::Missing, "日志目录", log_folder);
  return {};
}

// Fails only when the record has no folder. An initialised folder whose my.cnf cannot be read
// still answers true.
Result<bool> MysqlService::is_initialized(const std::string& environment_id, const ServiceData& service_data) const {
  auto folder = lifecycle::record_folder(environment_id, service_type(), service_data.version);
  if (!folder) return std::move(folder).error();
  return mysql_start_state(engine_, MysqlDataFolder{*folder}).initialised;
}

bool MysqlService::initialised_at(const Located& at) const { return mysql_start_state(engine_, at.folder).initialised; }

// What an initialisation would be given. Each setting stands alone: an unusable one falls back to
// its default without affecting the others.
MysqlInitOptions MysqlService::init_options(const Located& at, const ServiceData& record) const {
  MysqlInitOptions o;
  o.data = setting_folder(record, engine_.key("DATA")).value_or(at.folder.data());
  o.logs = setting_folder(record, engine_.key("LOG")).value_or(at.folder.logs());
  if (const Json* v = metadata_entry(record, engine_.key("PORT"))) {
    // The port may be stored as a number, as set_port does, or as a string: 3307 and "3307" both
    // give "3307". Anything else, a negative number included, becomes empty text, and o.port
    // changes only if check_port accepts the text.
    const std::string port = v->is_number_unsigned() ? std::to_string(v->get<std::uint64_t>())
                             : v->is_string()        ? v->get<std::string>()
                                                     : std::string();
    if (check_port(port)) o.port = port;
  }
  return o;
}

// One view of the settings for reading and for the setters' checks. The setters call it under the
// record's lock, so what they compare against cannot be changed by another holder of that lock
// before they save.
MysqlEffective MysqlService::effective_at(const Located& at, const ServiceData& record) const {
  MysqlEffective e;
  e.config = at.folder.config();
  auto cnf = initialised_cnf(engine_, at.folder);
  // Both must hold before the values of my.cnf are taken; otherwise they come from the record's
  // settings below.
  if (cnf && initialised_at(at)) {
    e.initialised = true;
    // e.data is filled before the log path, which is resolved against it when relative.
    e.data = cnf_data_folder(*cnf, at.folder);
    e.error_log = cnf_path(cnf->log_error, e.data, at.folder.error_log());
    e.logs = e.error_log.parent_path();
    // A my.cnf without a port, or with an empty one, leaves the server on MySQL's default, 3306.
    e.port = cnf->port && !cnf->port->empty() ? *cnf->port : "3306";
    e.bind_address = cnf->bind_address.value_or("");
    return e;
  }
  // The same options the initialisation starts from, so what is shown before it matches what it
  // will be given.
  const MysqlInitOptions o = init_options(at, record);
  e.data = o.data;
  e.logs = o.logs;
  e.error_log = o.logs / "error.log";
  e.port = o.port;
  e.bind_address = o.bind_address;
  return e;
}

Result<MysqlEffective> MysqlService::effective(const std::string& environment_id, const ServiceData& record) const {
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  return effective_at(*at, record);
}

// `fresh` means the folder is not in use yet; it is passed on inverted, as check_log_setting
// passes whether the folder is the one now in use. The path must also be expressible as an option
// value, since it ends up in my.cnf.
Status MysqlService::check_data_choice(const MysqlDataFolder& folder, const fs::path& data, bool fresh) {
  if (!data.is_absolute()) return Error("数据目录必须是绝对路径: " + quoted_file(data));
  if (auto value = option_path_value(data); !value) return std::move(value).error();
  return lifecycle::check_folder_choice("数据目录", data, folder.root, !fresh);
}


CommandResponse MysqlService::get_config(const std::string& environment_id, const ServiceData& caller) const {
  // The stored record's settings; the caller's copy only while it is not stored (no
  // environment chosen, a record not saved yet). A read changes nothing either way.
  auto stored = lifecycle::stored_record(environment_id, caller, service_type());
  const ServiceData& record = stored ? *stored : caller;
  Json data = record.metadata ? Json(*record.metadata) : Json(nullptr);
  auto e = effective(environment_id, record);
  // Without a record folder (no environment chosen) the metadata alone.
  if (!e || !(data.is_null() || data.is_object())) return CommandResponse::ok("获取配置成功", std::move(data));
  if (data.is_null()) data = Json::object();
  // These are set after the metadata was copied, so a stored entry of the same name gives way to
  // the value in effect. The conversion is lossy because a path may hold bytes that are not UTF-8,
  // which JSON text cannot carry.
  data["configPath"] = to_utf8_lossy(e->config.string());
  data["dataPath"] = to_utf8_lossy(e->data.string());
  data["logPath"] = to_utf8_lossy(e->logs.string());
  // Given as a number, and left out when the text in my.cnf is not a valid port; bindIp is
  // likewise left out when no address is set.
  if (auto port = port_number(e->port)) data["port"] = *port;
  if (!e->bind_address.empty()) data["bindIp"] = to_utf8_lossy(e->bind_address);
  return CommandResponse::ok("获取配置成功", std::move(data));
}

// An empty path means the record's own data folder. Once initialised at /srv/db, only /srv/db
// passes, and an empty path is refused too unless that is the record's own folder. Before that,
// the own folder needs no check and any other goes through check_data_choice.
Status MysqlService::check_data_setting(const Located& at, const MysqlEffective& now, const std::string& path) const {
  const fs::path chosen = path.empty() ? at.folder.data() : fs::path(path);
  if (now.initialised && !same_path(chosen, now.data))
    return Error(fmt::format("{} 的数据目录已初始化于 {}，不能改为 {}：此设置不会移动数据库", engine_.display,
                             quoted_file(now.data), quoted_file(chosen)));
  if (!now.initialised && !same_path(chosen, at.folder.data()))
    return check_data_choice(at.folder, chosen, true);
  return {};
}

Status MysqlService::check_log_setting(const Located& at, const MysqlEffective& now, const std::string& path) const {
  // Cleaned before the checks, in the same way set_log_path cleans it, so the folder checked is
  // the folder later created and written to my.cnf. Unlike the data folder, the logs may move
  // after the initialisation.
  const fs::path chosen = cleaned_path(path.empty() ? at.folder.logs() : fs::path(path));
  if (!chosen.is_absolute()) return Error("日志目录必须是绝对路径: " + quoted_file(chosen));
  if (auto value = option_path_value(chosen); !value) return std::move(value).error();
  if (same_path(chosen, at.folder.logs())) return {};
  // The logs go in with the user's files, and a reset would have to tell them apart.
  return lifecycle::check_folder_choice("日志目录", chosen, at.folder.root, same_path(chosen, now.logs));
}

// Checks a whole record before it is saved, with the same rules the single setters use. Only what
// changed is checked, so an old value left alone does not block saving something else.
Status MysqlService::check_change(const std::string& environment_id, const ServiceData* before,
                                  const ServiceData& after) const {
  // Gives the new value when it is added or differs, else null. From 3306 to 3307 gives 3307; an
  // unchanged or removed key gives null. Without a `before`, every key present counts as changed.
  const auto changed = [&](const std::string& key) -> const Json* {
    const Json* a = before ? metadata_entry(*before, key) : nullptr;
    const Json* b = metadata_entry(after, key);
    return b != nullptr && (a == nullptr || *a != *b) ? b : nullptr;
  };
  // A root password the client's option file cannot hold would lock every client command out.
  if (const Json* password = changed(engine_.key("ROOT_PASSWORD")); password && password->is_string())
    if (auto text = client_password_text(password->get<std::string>()); !text) return std::move(text).error();
  if (const Json* port = changed(engine_.key("PORT"))) {
    // dump() turns other types into text for check_port to judge: -1 becomes "-1" and true becomes
    // "true". init_options, which has to go on, uses empty text instead.
    const std::string text = port->is_number_unsigned() ? std::to_string(port->get<std::uint64_t>())
                             : port->is_string()        ? port->get<std::string>()
                                                        : port->dump();
    if (auto st = check_port(text); !st) return st;
  }
  const Json* data = changed(engine_.key("DATA"));
  const Json* logs = changed(engine_.key("LOG"));
  if ((data == nullptr || !data->is_string()) && (logs == nullptr || !logs->is_string())) return {};
  auto at = locate(environment_id, after.version);
  if (!at) return {};  // no folder of its own: the save says why
  // Measured against the record as it was: `after` already holds the new choice, and before an
  // initialisation the chosen log folder would then look like the one in use. A new record has
  // only `after`.
  const MysqlEffective now = effective_at(*at, before ? *before : after);
  if (data && data->is_string())
    if (auto st = check_data_setting(*at, now, data->get<std::string>()); !st) return st;
  if (logs && logs->is_string())
    if (auto st = check_log_setting(*at, now, logs->get<std::string>()); !st) return st;
  return {};
}

// Last step of set_log_path and set_port, run while they hold the record's lock. my.cnf is written
// first and the record saved second; if the save fails, the old text is put back so the two agree.
// `old_text` must therefore be the file's content as read under that same lock.
CommandResponse MysqlService::apply_setting(const Located& at, const std::string& environment_id,
                                            const ServiceData& record, const std::string& old_text,
                                            const std::string& text, bool changes, const std::string& key,
                                            const Json& value, std::string_view done, std::string_view failed) const {
  const fs::path config = at.folder.config();
  // Equal texts leave the file untouched, and then there is nothing to restore below either.
  if (text != old_text) {
    if (auto written = replace_own_file(config, text); !written)
      return CommandResponse::fail(fmt::format("{}写入配置文件失败: {}", failed, written.error().message()));
  }
  Status saved = service_neighbours().set_metadata(environment_id, record, key, value);
  if (!saved) {
    // The reply tells what my.cnf holds now: a revert that fails leaves the change in it.
    if (text != old_text)
      if (auto reverted = replace_own_file(config, old_text); !reverted)
        return CommandResponse::fail(fmt::format("{}{}；恢复配置文件 {} 失败，其中仍是新的设置: {}", failed,
                                                 saved.error().message(), quoted_file(config),
                                                 reverted.error().message()));
    return setting_refused(failed, saved.error());
  }
  // The hint to restart is added only when the value differs from the one in effect and a server
  // is running. Setting port 3306 again on a server using 3306 gives the plain answer.
  const bool later = changes && lifecycle::server_pid(at.place).has_value();
  return CommandResponse::ok(std::string(done) + (later ? "，重启服务后生效" : ""));
}

// Only stores the setting and leaves my.cnf alone: an initialised folder accepts just the data
// folder it already has, and an earlier choice is read by init_options when the initialisation
// runs.
CommandResponse MysqlService::set_data_path(const std::string& environment_id, const ServiceData& caller,
                                            const std::string& path) const {
  const std::string key = engine_.key("DATA");
  auto at = locate(environment_id, caller.version);
  // No record folder (no environment chosen): the manager answers why.
  if (!at) return store(environment_id, caller, key, path, "设置数据目录成功", kDataFailed);
  // `held` has to live until the save is done, as it keeps the lock. From here on held->record,
  // the stored state, replaces the caller's copy, which may be out of date.
  auto held = lifecycle::lock_stored(environment_id, caller, service_type());
  if (!held) return setting_refused(kDataFailed, held.error());
  if (auto st = check_data_setting(*at, effective_at(*at, held->record), path); !st)
    return setting_refused(kDataFailed, st.error());
  return store(environment_id, held->record, key, path, "设置数据目录成功", kDataFailed);
}

CommandResponse MysqlService::set_log_path(const std::string& environment_id, const ServiceData& caller,
                                           const std::string& path) const {
  const std::string key = engine_.key("LOG");
  auto at = locate(environment_id, caller.version);
  if (!at) return store(environment_id, caller, key, path, "设置日志目录成功", kLogFailed);
  auto held = lifecycle::lock_stored(environment_id, caller, service_type());
  if (!held) return setting_refused(kLogFailed, held.error());
  const ServiceData& record = held->record;
  const MysqlEffective now = effective_at(*at, record);
  if (auto st = check_log_setting(*at, now, path); !st) return setting_refused(kLogFailed, st.error());
  const fs::path chosen = cleaned_path(path.empty() ? at->folder.logs() : fs::path(path));
  // Before the initialisation there is no my.cnf to edit; the stored path is enough. It is stored
  // as given, so an empty one goes on meaning the record's own folder.
  if (!now.initialised) return store(environment_id, record, key, path, "设置日志目录成功", kLogFailed);
  std::error_code ec;
  // The server does not create the folder of its error log and would fail to start without it, so
  // it is made before my.cnf names it. A folder already there is no error.
  fs::create_directories(chosen, ec);
  if (ec) return CommandResponse::fail(fmt::format("{}创建日志目录失败 {}: {}", kLogFailed, quoted_file(chosen), ec.message()));
  auto old_text = read_my_cnf(now.config);
  if (!old_text) return setting_refused(kLogFailed, old_text.error());
  const auto cnf = read_server_options(*old_text, engine_.server_groups);
  std::string text = *old_text;
  // Keeps the file name in use and changes only the folder: /a/x.err moved to /b becomes /b/x.err.
  // A missing option, or a value ending in a slash, has no file name and takes the fallback.
  const auto name_of = [](const std::optional<std::string>& value, std::string_view fallback) {
    const std::string name = value ? fs::path(*value).filename().string() : std::string();
    return name.empty() ? std::string(fallback) : name;
  };
  // The three logs move together. The edits gather in `text`, so a path refused at the second or
  // third option leaves my.cnf as it was.
  for (const auto& [option, file] : {std::pair{"log-error", name_of(cnf.log_error, "error.log")},
                                     {"general_log_file", name_of(cnf.general_log_file, engine_.general_log)},
                                     {"slow_query_log_file", name_of(cnf.slow_query_log_file, "slow-query.log")}}) {
    auto value = option_path_value(chosen / file);
    if (!value) return setting_refused(kLogFailed, value.error());
    text = set_option(text, engine_.server_groups, option, *value);
  }
  return apply_setting(*at, environment_id, record, *old_text, text, !same_path(chosen, now.logs), key,
                       path, "设置日志目录成功", kLogFailed);
}

// The port is checked before anything is located or locked. The rest follows set_log_path: store
// only while not initialised, otherwise edit my.cnf and save through apply_setting.
CommandResponse MysqlService::set_port(const std::string& environment_id, const ServiceData& caller,
                                       std::uint16_t port) const {
  const std::string key = engine_.key("PORT");
  const std::string text = std::to_string(port);
  if (auto st = check_port(text); !st) return setting_refused(kPortFailed, st.error());
  auto at = locate(environment_id, caller.version);
  if (!at) return store(environment_id, caller, key, port, "设置端口成功", kPortFailed);
  auto held = lifecycle::lock_stored(environment_id, caller, service_type());
  if (!held) return setting_refused(kPortFailed, held.error());
  const ServiceData& record = held->record;
  const MysqlEffective now = effective_at(*at, record);
  if (!now.initialised) return store(environment_id, record, key, port, "设置端口成功", kPortFailed);
  auto old_text = read_my_cnf(now.config);
  if (!old_text) return setting_refused(kPortFailed, old_text.error());
  // The inner call sets the server's port, the outer one the client group's in the resulting text;
  // both reach the file in one write.
  const std::string cnf = set_option(set_option(*old_text, engine_.server_groups, "port", text), kClientGroups, "port", text);
  return apply_setting(*at, environment_id, record, *old_text, cnf, now.port != text, key, port, "设置端口成功",
                       kPortFailed);
}

}  // namespace quoma
