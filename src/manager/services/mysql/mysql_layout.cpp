// Where a record's server keeps what: its my.cnf tells once the folder is initialised;
// before that, the record's settings tell what the initialisation will write.
#include <fmt/format.h>

#include "core/home.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/utf8.hpp"
#include "manager/services/mysql/my_cnf.hpp"
#include "manager/services/mysql/my_cnf_options.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/mysql/mysql_internal.hpp"
#include "manager/services/server_lifecycle.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace mysql_detail {

fs::path clean_path(const fs::path& path) {
  fs::path p = path.lexically_normal();
  // "/srv/db/" normalises to a path with an empty last component, and parent_path() turns that
  // into "/srv/db". The root "/" has no relative part and stays as it is.
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

// Compares the text of the paths only: one folder reached through a link and directly counts as
// two.
bool same_path(const fs::path& a, const fs::path& b) { return clean_path(a) == clean_path(b); }

namespace {

// Whether `inner` is `outer` or lies below it (both absolute).
bool path_within(const fs::path& inner, const fs::path& outer) {
  const fs::path in = clean_path(inner);
  const fs::path out = clean_path(outer);
  auto i = in.begin();
  // Goes component by component, so "/srv/db2" is not within "/srv/db" as a plain prefix test
  // would have it. An `inner` that runs out first, "/srv" against "/srv/db", is outside; equal
  // paths count as within.
  for (auto o = out.begin(); o != out.end(); ++o, ++i)
    if (i == in.end() || *i != *o) return false;
  return true;
}

}  // namespace

Status check_data_choice(const MysqlDataFolder& folder, const fs::path& data, bool fresh) {
  const std::string shown = quoted_path(to_utf8_lossy(data.string()));
  if (!data.is_absolute()) return Error("数据目录必须是绝对路径: " + shown);
  // Only whether my.cnf can hold the path matters here; the converted value is dropped.
  if (auto value = option_path_value(data); !value) return std::move(value).error();
  const auto home = home_dir();
  // Asks whether the record's folder or the home folder lies in `data`, not the reverse, so a data
  // folder below either of them passes.
  if (path_within(folder.root, data) || (home && path_within(*home, data)))
    return Error(fmt::format("数据目录不能是 {}：它包含服务的记录目录或用户主目录", shown));
  // empty_record_data passes false, since the folder it is about to empty normally has content.
  if (!fresh) return {};
  std::error_code ec;
  const auto status = fs::status(data, ec);
  if (!fs::exists(status)) return {};
  if (!fs::is_directory(status)) return Error("数据目录不是文件夹: " + shown);
  // A folder that cannot be listed is refused along with a non-empty one.
  if (!fs::is_empty(data, ec) || ec)
    return Error(fmt::format("数据目录不为空: {}，请选择一个空文件夹或尚不存在的路径", shown));
  return {};
}

}  // namespace mysql_detail

namespace {

using mysql_detail::clean_path;

// The record's my.cnf as its server reads it, while the folder is initialised.
std::optional<MyCnfServerOptions> initialised_cnf(const MysqlEngine& engine, const MysqlDataFolder& folder) {
  // Comes before the read, so a my.cnf left by an unfinished initialisation does not make the
  // record count as initialised.
  if (lifecycle::half_initialised(folder.root)) return std::nullopt;
  auto text = read_whole_file(folder.config());
  if (!text) return std::nullopt;
  return read_server_options(*text, engine.server_groups);
}

// A path of my.cnf; a relative one lies below `base` (the working folder for the data
// folder, the data folder for the logs).
fs::path cnf_path(const std::optional<std::string>& value, const fs::path& base, const fs::path& fallback) {
  if (!value || value->empty()) return fallback;
  const fs::path p(*value);
  return clean_path(p.is_absolute() ? p : base / p);
}

// start_server runs the server in the record's folder, so a relative datadir starts there: "db"
// under /srv/r gives /srv/r/db.
fs::path cnf_data_folder(const MyCnfServerOptions& cnf, const MysqlDataFolder& folder) {
  return cnf_path(cnf.datadir, folder.root, folder.data());
}

// Does not follow links: a link whose target is gone still counts as present.
bool entry_present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The pointer leads into the record's own metadata and is good only while that stays unchanged. A
// key holding JSON null gives a non-null pointer, so callers check the type as well.
const Json* mysql_setting(const ServiceData& record, const std::string& key) {
  if (!record.metadata || !record.metadata->is_object()) return nullptr;
  auto it = record.metadata->find(key);
  return it == record.metadata->end() ? nullptr : &*it;
}

// An absolute folder the record's settings name; none for an empty or relative one.
std::optional<fs::path> setting_folder(const ServiceData& record, const std::string& key) {
  const Json* v = mysql_setting(record, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  const fs::path p(v->get<std::string>());
  if (!p.is_absolute()) return std::nullopt;
  return clean_path(p);
}

}  // namespace

// Needs both a readable my.cnf and the data folder it names. Works from the record's folder alone,
// without locate() and its install path.
Result<bool> MysqlService::is_initialized(const std::string& environment_id, const ServiceData& service_data) const {
  auto folder = getservice_data_folder(environment_id, service_data.version);
  if (!folder) return std::move(folder).error();
  const MysqlDataFolder at{*folder};
  auto cnf = initialised_cnf(engine_, at);
  return cnf && entry_present(cnf_data_folder(*cnf, at));
}

// The same test for a record already located; start_use and the launcher's prepare step choose
// between running and initialising by it.
bool MysqlService::initialised_at(const Located& at) const {
  auto cnf = initialised_cnf(engine_, at.folder);
  return cnf && entry_present(cnf_data_folder(*cnf, at.folder));
}

// Unusable settings are passed over without an error: a relative data folder gives way to the
// record's own, and a port check_port rejects leaves the default.
MysqlInitOptions MysqlService::init_options(const Located& at, const ServiceData& record) const {
  MysqlInitOptions o;
  o.data = setting_folder(record, engine_.key("DATA")).value_or(at.folder.data());
  o.logs = setting_folder(record, engine_.key("LOG")).value_or(at.folder.logs());
  if (const Json* v = mysql_setting(record, engine_.key("PORT"))) {
    // 3307 and "3307" both give "3307"; a negative or fractional number, or another type, gives an
    // empty string.
    const std::string port = v->is_number_unsigned() ? std::to_string(v->get<std::uint64_t>())
                             : v->is_string()        ? v->get<std::string>()
                                                     : std::string();
    if (check_port(port)) o.port = port;
  }
  return o;
}

MysqlEffective MysqlService::effective_at(const Located& at, const ServiceData& record) const {
  MysqlEffective e;
  e.config = at.folder.config();
  auto cnf = initialised_cnf(engine_, at.folder);
  // The test of initialised_at, repeated here because the parsed my.cnf is needed below.
  if (cnf && entry_present(cnf_data_folder(*cnf, at.folder))) {
    e.initialised = true;
    e.data = cnf_data_folder(*cnf, at.folder);
    // Needs e.data set first, as a relative log path starts there: with data in /srv/r/data,
    // "../logs/e.log" gives /srv/r/logs/e.log, and e.logs becomes /srv/r/logs.
    e.error_log = cnf_path(cnf->log_error, e.data, at.folder.error_log());
    e.logs = e.error_log.parent_path();
    // 3306 is the port MySQL listens on when none is configured.
    e.port = cnf->port && !cnf->port->empty() ? *cnf->port : "3306";
    e.bind_address = cnf->bind_address.value_or("");
    return e;
  }
  const MysqlInitOptions o = init_options(at, record);
  e.data = o.data;
  e.logs = o.logs;
  e.error_log = o.logs / "error.log";
  e.port = o.port;
  // init_options takes no bind address from the record, so this is the default of
  // MysqlInitOptions.
  e.bind_address = o.bind_address;
  return e;
}

Result<MysqlEffective> MysqlService::effective(const std::string& environment_id, const ServiceData& record) const {
  auto at = locate(environment_id, record.version);
  if (!at) return std::move(at).error();
  return effective_at(*at, record);
}

Status MysqlService::empty_record_data(const Located& at) const {
  // A data folder elsewhere holds the record's database too. Its my.cnf may have been
  // edited by hand: a folder holding the record's or the home folder is never emptied.
  if (auto text = read_whole_file(at.folder.config())) {
    // Parsed directly rather than through initialised_cnf, so an outside data folder is found even
    // when the initialisation stopped halfway.
    const fs::path data = cnf_data_folder(read_server_options(*text, engine_.server_groups), at.folder);
    if (entry_present(data) && !mysql_detail::path_within(data, at.folder.root)) {
      // A refusal or failure here returns before the record's own folder is touched.
      if (auto st = mysql_detail::check_data_choice(at.folder, data, false); !st) return st;
      log::info(engine_.type, "清空数据目录: {}", quoted_path(to_utf8_lossy(data.string())));
      if (auto st = lifecycle::empty_but_record(data); !st) return st;
    }
  }
  // Also covers a data folder inside the record's folder, which the branch above leaves alone.
  return lifecycle::empty_but_record(at.folder.root);
}

}  // namespace quoma
