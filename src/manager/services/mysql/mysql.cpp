#include "manager/services/mysql/mysql.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "manager/services/server_lifecycle.hpp"
#include "manager/services/service_neighbours.hpp"
#include "manager/services/version_list.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

bool is_server_name(const fs::path& name) { return name == "mysqld" || name == "mysqld.exe"; }

// The first regular file (links to one count) named mysqld or mysqld.exe, depth first,
// never descending through links; unreadable entries are passed over.
std::optional<fs::path> walk_for_server(const fs::path& root) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    if (is_server_name(it->path().filename()) && fs::is_regular_file(it->path(), kind)) return it->path();
  }
  return std::nullopt;
}

// Moves the entries of `tree` (a folder inside `install`) up into `install`, keeping
// the server's libraries and share files beside its program.
Status lift_tree(const fs::path& tree, const fs::path& install) {
  std::error_code ec;
  const fs::path scratch = install / fmt::format(".quoma-tree-{}", ::getpid());
  fs::rename(tree, scratch, ec);
  if (ec) return Error(fmt::format("移动服务器目录失败 {}: {}", quoted_path(tree.string()), ec.message()));
  for (const auto& entry : fs::directory_iterator(scratch, ec)) {
    const fs::path target = install / entry.path().filename();
    if (fs::exists(fs::symlink_status(target)))
      return Error(fmt::format("移动服务器目录失败: {} 已存在", quoted_path(target.string())));
    fs::rename(entry.path(), target, ec);
    if (ec) return Error(fmt::format("移动服务器目录失败 {}: {}", quoted_path(entry.path().string()), ec.message()));
  }
  if (ec) return Error(fmt::format("读取目录失败 {}: {}", quoted_path(scratch.string()), ec.message()));
  fs::remove(scratch, ec);
  return {};
}

// Mode 0755 for the server program, following a link only to a file inside `install`.
Status make_runnable(const fs::path& program, const fs::path& install) {
  std::error_code ec;
  const fs::path root = fs::canonical(install, ec);
  const fs::path target = ec ? fs::path() : fs::canonical(program, ec);
  if (ec) return Error(fmt::format("无法读取 {}: {}", quoted_path(program.string()), ec.message()));
  auto [end, _] = std::mismatch(root.begin(), root.end(), target.begin(), target.end());
  if (end != root.end() || !fs::is_regular_file(fs::symlink_status(target)))
    return Error(fmt::format("服务器程序不在安装目录中: {}", quoted_path(program.string())));
  if (::fchmodat(AT_FDCWD, target.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0)
    return system_error("设置权限失败 " + quoted_path(target.string()), errno);
  return {};
}

// The server program at bin/mysqld of `tree`: a tree the archive nested one level
// deeper is lifted whole; a lone program elsewhere is moved into bin/. Then mode 0755.
// No program at all is no failure: the version simply never counts as installed.
Status complete_server_tree(const fs::path& tree) {
  fs::path program = tree / "bin" / "mysqld";
  if (!path_exists(program)) {
    auto found = walk_for_server(tree);
    if (!found) return {};
    const fs::path bin = found->parent_path();
    if (bin == tree / "bin") {
      program = *found;
    } else if (bin.filename() == "bin") {
      if (auto st = lift_tree(bin.parent_path(), tree); !st) return st;
      program = tree / "bin" / found->filename();
    } else {
      std::error_code ec;
      fs::create_directories(tree / "bin", ec);
      program = tree / "bin" / found->filename();
      fs::rename(*found, program, ec);
      if (ec) return Error(fmt::format("移动 {} 失败: {}", quoted_path(found->string()), ec.message()));
    }
  }
  return make_runnable(program, tree);
}

}  // namespace

OrderedJson MysqlService::versions_json() const {
  return dated_versions_json(engine_.versions, VersionKeys::VersionFirst);
}

Result<fs::path> MysqlService::get_install_path(const std::string& version) const {
  if (auto st = check_folder_name(version, "版本"); !st) return std::move(st).error();
  auto folder = service_neighbours().services_folder();
  if (!folder) return std::move(folder).error();
  return *folder / std::string(engine_.type) / version;
}

bool MysqlService::is_installed(const std::string& version) const {
  auto dir = get_install_path(version);
  return dir && path_exists(*dir / "bin" / "mysqld");
}

ServiceSources MysqlService::sources_for(const std::string& version) const {
  ServiceSources builtin;
  for (auto url : engine_.urls) builtin.urls.emplace_back(url);
  builtin.archive = engine_.archive;
  for (const auto& [v, name] : engine_.archives) builtin.archives.emplace(v, name);
  for (const auto& [name, hex] : engine_.sha256) builtin.sha256.emplace(name, hex);
  if (!engine_.sha256_list.empty()) builtin.sha256_list = std::string(engine_.sha256_list);
  ServiceSources base = resolve_sources(engine_.type, builtin);
  for (const auto& series : engine_.series) {
    ServiceSources own = base;
    own.archive = series.archive;
    // The series' own addresses, unless the file replaced the engine's.
    if (!series.urls.empty() && base.urls == builtin.urls) own.urls.assign(series.urls.begin(), series.urls.end());
    own = resolve_sources(engine_.type, own, series.part);
    if (!version.empty() && version.starts_with(series.version_prefix)) return own;
    // The archive check looks digests up by archive name, so every series' pins count.
    if (version.empty()) base.sha256.insert(own.sha256.begin(), own.sha256.end());
  }
  return base;
}

Status MysqlService::check_install_script_path(const fs::path& install) const {
  if (engine_.install_db_script.empty() || install.string().find_first_of(" \t\n") == std::string::npos) return {};
  return Error(fmt::format("{} 的初始化脚本 {} 无法处理路径中的空格: {}，请将数据目录换到不含空格的路径",
                           engine_.display, fs::path(engine_.install_db_script).filename().string(),
                           quoted_path(install.string())));
}

namespace {

// "8.0" of "8.0.35": the folder the vendor's archives keep a release in.
std::string release_series(const std::string& version) {
  const auto first = version.find('.');
  const auto second = first == std::string::npos ? first : version.find('.', first + 1);
  return version.substr(0, second);
}

}  // namespace

Result<DownloadInfo> MysqlService::build_download_info(const std::string& version) const {
  // A version whose data folders could never be initialised is refused before the download.
  auto dir = get_install_path(version);
  if (!dir) return std::move(dir).error();
  if (auto st = check_install_script_path(*dir); !st) return std::move(st).error();
  ServiceSources src = sources_for(version);
  DownloadInfo info;
  info.filename = archive_name(src, version, {{"version", version}});
  for (const auto& url : src.urls)
    info.urls.push_back(
        fill_template(url, {{"version", version}, {"series", release_series(version)}, {"archive", info.filename}}));
  return info;
}

Status MysqlService::install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) {
  auto dir = get_install_path(version);
  if (!dir) return std::move(dir).error();
  // The tree is completed before it moves into place, so a version is never found
  // installed without its server where it belongs.
  return unpack_standard(task, *dir, stop, complete_server_tree);
}

Result<fs::path> MysqlService::getservice_data_folder(const std::string& environment_id,
                                                      const std::string& version) const {
  if (auto st = check_folder_name(environment_id, "环境 ID"); !st) return std::move(st).error();
  if (auto st = check_folder_name(version, "版本"); !st) return std::move(st).error();
  auto envs = service_neighbours().envs_folder();
  if (!envs) return std::move(envs).error();
  return *envs / environment_id / std::string(engine_.type) / version;
}

Result<MysqlService::Located> MysqlService::locate(const std::string& environment_id,
                                                   const std::string& version) const {
  auto install = get_install_path(version);
  if (!install) return std::move(install).error();
  auto folder = getservice_data_folder(environment_id, version);
  if (!folder) return std::move(folder).error();
  MysqlDataFolder data{*folder};
  // Its own my.cnf tells the record's server from another record's of the same version.
  run_control::ServerIdentity identity{*install / "bin" / "mysqld", *install, std::nullopt,
                                       {"--defaults-file=" + data.config().string()}};
  return Located{*install, data, identity};
}

std::shared_ptr<MysqlService> global_mysql_service() {
  static auto* instance = new std::shared_ptr<MysqlService>(std::make_shared<MysqlService>(mysql_engine()));
  return *instance;
}

std::shared_ptr<MysqlService> global_mariadb_service() {
  static auto* instance = new std::shared_ptr<MysqlService>(std::make_shared<MysqlService>(mariadb_engine()));
  return *instance;
}

}  // namespace quoma
