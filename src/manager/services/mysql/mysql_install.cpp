// MySQL's and MariaDB's install side: offered versions, sources by release series, the
// download and the install task's own steps, and the two process-wide instances.
#include "manager/services/mysql/mysql.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "manager/services/root_needs.hpp"
#include "manager/services/version_list.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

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
  if (!path_within(target, root) || !fs::is_regular_file(fs::symlink_status(target)))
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
    auto found = find_named_file(tree, {"mysqld", "mysqld.exe"}, LinkedFiles::Count);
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
  if (auto type = service_type_from_string(engine_.type))
    if (auto st = root_needs::check_download(*type, version); !st) return std::move(st).error();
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

ServiceType MysqlService::service_type() const {
  return service_type_from_string(engine_.type).value_or(ServiceType::Mysql);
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
