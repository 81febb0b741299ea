// MongoDB's install side: offered versions, the server's and the shell tool's sources and
// addresses, and the install task's own steps: the server archive's tree with mongod in
// bin/, then the shell tool fetched through the same download task.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "manager/services/archive_extract.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/root_needs.hpp"

namespace quoma {

namespace fs = std::filesystem;

OrderedJson MongodbService::versions_json() const {
  return dated_versions_json(get_available_versions(), VersionKeys::Alphabetical);
}

// Reads only the text before the first dot, or the whole text when there is no dot, and drops one
// leading '+'. So "7.0.14" gives 7 and "+8" gives 8, while "", "+", "v7.0" and "++7" give nullopt.
// Callers must treat nullopt as a case of its own.
std::optional<std::uint32_t> mongodb_major_version(std::string_view version) {
  std::string_view head = version.substr(0, version.find('.'));
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  if (head.empty()) return std::nullopt;
  for (char c : head)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), value);
  // Only digits are left by now, so this catches overflow: a number above 4294967295 sets ec and
  // counts as no version.
  if (ec != std::errc() || end != head.data() + head.size()) return std::nullopt;
  return value;
}

// The && binds tighter than the ?:, so a version whose major can't be read takes the same branch
// as one below 7. "8.0.1" gets 2.5.8; "6.0.19" and "latest" get 1.10.6.
std::string MongodbService::get_mongosh_version_for_mongodb(std::string_view version) {
  auto major = mongodb_major_version(version);
  return major && *major >= 7 ? "2.5.8" : "1.10.6";
}

// Splits at the same major as the shell version choice, again with unreadable versions on the
// older side. The result fills {platform} in the server's archive name.
std::string MongodbService::server_platform(std::string_view version) {
  auto major = mongodb_major_version(version);
  return major && *major >= 7 ? "debian12" : "ubuntu2204";
}

// {platform} and {version} are filled first, giving a name such as
// mongodb-linux-x86_64-debian12-7.0.14.tgz; that finished name then fills {archive} in the
// address.
ServiceSources MongodbService::builtin_sources() {
  return {
      {"https://fastdl.mongodb.org/linux/{archive}"},
      "mongodb-linux-x86_64-{platform}-{version}.tgz",
      {},
      "https://fastdl.mongodb.org/linux/{archive}.sha256",
  };
}

ServiceSources MongodbService::builtin_shell_sources() {
  // No checksum file lies beside mongosh's archives: the vendor publishes the digests in
  // its download feed only.
  ServiceSources sources{{"https://downloads.mongodb.com/compass/{archive}"}, "mongosh-{shellVersion}-linux-x64.tgz", {}, {}};
  sources.sha256_feed = "https://downloads.mongodb.com/compass/mongosh.json";
  return sources;
}

ServiceSources MongodbService::sources() const { return resolve_sources("mongodb", builtin_sources()); }

// Shares the "mongodb" key with the server's sources; the extra "shell" argument is what keeps the
// two lookups apart.
ServiceSources MongodbService::shell_sources() const {
  return resolve_sources("mongodb", builtin_shell_sources(), "shell");
}

// The root check runs before anything is built, so a refused version yields an error and no
// address. The file name has to be settled before the loop because each address may embed it, and
// the addresses keep the order of the configured sources.
Result<DownloadInfo> MongodbService::build_download_info(const std::string& version) const {
  if (auto st = root_needs::check_download(ServiceType::Mongodb, version); !st) return std::move(st).error();
  const ServiceSources src = sources();
  DownloadInfo info;
  info.filename = archive_name(src, version, {{"version", version}, {"platform", server_platform(version)}});
  for (const auto& url : src.urls)
    info.urls.push_back(fill_template(url, {{"version", version}, {"archive", info.filename}}));
  return info;
}

// Takes both versions: the shell's picks the archive name, and MongoDB's is handed along so that a
// template may use either placeholder.
DownloadInfo MongodbService::build_mongosh_download_info(const std::string& version,
                                                         const std::string& shell_version) const {
  const ServiceSources src = shell_sources();
  DownloadInfo info;
  info.filename = archive_name(src, shell_version, {{"shellVersion", shell_version}, {"version", version}});
  for (const auto& url : src.urls)
    info.urls.push_back(
        fill_template(url, {{"shellVersion", shell_version}, {"version", version}, {"archive", info.filename}}));
  return info;
}

DownloadTexts MongodbService::download_texts() const {
  DownloadTexts texts;
  // Both states carry the same text, so the message alone does not tell a caller whether the
  // version is installed.
  texts.installed = "检查 MongoDB 安装状态成功";
  texts.not_installed = "检查 MongoDB 安装状态成功";
  return texts;
}

std::shared_ptr<MongodbService> global_mongodb_service() {
  // The static is a pointer that is never deleted, so the service stays usable while other statics
  // are destroyed at exit. The language makes the first call's initialisation happen once even
  // with several threads.
  static auto* instance = new std::shared_ptr<MongodbService>(std::make_shared<MongodbService>());
  return *instance;
}


namespace {

bool name_ends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first: with a shorter text the subtraction would wrap around and
  // substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// What `path` resolves to when that is a regular file inside `root`; a link leading out
// of the tree (an archive can carry one) is never followed.
std::optional<fs::path> regular_file_inside(const fs::path& path, const fs::path& root) {
  std::error_code ec;
  // Both paths are made canonical, so a root that is itself reached through a link still compares
  // correctly. A path that does not exist fails here too and gives nullopt.
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path target = fs::canonical(path, ec);
  if (ec || !path_within(target, real_root) || !fs::is_regular_file(fs::symlink_status(target, ec)))
    return std::nullopt;
  return target;
}

// Depth-first, in listing order, at most `levels` levels below `root`; unreadable
// entries are skipped.
std::optional<fs::path> find_program(const fs::path& root, int levels, const std::vector<std::string>& names) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  if (ec) return std::nullopt;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    // Direct entries of the root have depth 0, so with levels = 4 descent stops at depth 3 and the
    // deepest match is root/a/b/c/mongod.
    if (it.depth() >= levels - 1) it.disable_recursion_pending();
    const std::string name = it->path().filename().string();
    // The order of the names gives no priority: whichever listed name the walk meets first wins.
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    // A directory of that name or a link leading out of the tree is passed over and the walk goes
    // on. The entry's own path is returned, not the resolved one, so its file name is still one of
    // the names asked for.
    if (regular_file_inside(it->path(), root)) return it->path();
  }
  return std::nullopt;
}

Status set_mode_755(const fs::path& path, const fs::path& root) {
  auto target = regular_file_inside(path, root);
  if (!target) return Error(fmt::format("无法设置权限 {}: 不是安装目录内的文件", quoted_path(path.string())));
  // Works on the resolved path, and the flag keeps a link put there after the check from being
  // followed.
  if (::fchmodat(AT_FDCWD, target->c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0)
    return system_error("设置权限失败 " + quoted_path(target->string()), errno);
  return {};
}

// mongod (or mongod.exe) into bin/ at mode 0755; an archive without one is left as it is.
Status place_server_program(const fs::path& dir) {
  std::error_code ec;
  const fs::path standard = dir / "bin" / "mongod";
  std::optional<fs::path> candidate;
  // A mongod already in its standard place wins without a search; the rename below is then skipped
  // and only the mode is set.
  if (fs::exists(standard, ec)) {
    candidate = standard;
  } else {
    candidate = find_program(dir, 4, {"mongod", "mongod.exe"});
  }
  if (!candidate) return {};
  fs::create_directories(dir / "bin", ec);
  if (ec) return Error(fmt::format("创建目录失败 {}: {}", quoted_path((dir / "bin").string()), ec.message()));
  // The found file keeps its name, so a mongod.exe ends up as bin/mongod.exe, not bin/mongod.
  const fs::path destination = dir / "bin" / candidate->filename();
  if (*candidate != destination) {
    fs::rename(*candidate, destination, ec);
    if (ec)
      return Error(fmt::format("移动 {} 失败: {}", quoted_path(candidate->string()), ec.message()));
  }
  return set_mode_755(destination, dir);
}

}  // namespace

Status MongodbService::install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) {
  auto dir = get_install_path(version);
  if (!dir) return std::move(dir).error();
  // The tree is completed before it moves into place, so a version is never found
  // installed without its server program.
  return unpack_standard(task, *dir, stop, [](const fs::path& tree) -> Status {
    // Runs first so that a mongod found elsewhere in the tree is already in bin/ when the next
    // step goes over that folder.
    if (auto st = place_server_program(tree); !st) return st;
    // The rest of bin/ (mongos, install_compass) stays usable as shipped.
    return make_files_executable(tree / "bin", tree);
  });
}

namespace {

// The shell tool's steps after its transfer: archive check, scratch unpacking, the copy
// into bin/. Errors carry the text the task's note shows.
class ShellInstall {
 public:
  // Manager and service are held by reference and must outlive this object; install_extras uses it
  // as a temporary within one statement.
  ShellInstall(DownloadManager& manager, const MongodbService& service, std::string version, fs::path dir)
      : manager_(manager), service_(service), version_(std::move(version)), dir_(std::move(dir)) {}

  Status run(const DownloadTask& server_task, const StopCheck& stop) {
    const std::string shell_version = MongodbService::get_mongosh_version_for_mongodb(version_);
    log::info(log_module::kMongodb, "开始下载 mongosh {}（使用 task: {}）", shell_version, server_task.id);
    const DownloadInfo info = service_.build_mongosh_download_info(version_, shell_version);
    log::debug(log_module::kMongodb, "mongosh {} 下载 URL: {}", shell_version, info.urls);
    const fs::path archive = dir_ / info.filename;
    const ServiceSources sources = service_.shell_sources();
    // Asked before the task is touched: an archive with no digest to check against is not
    // downloaded at all.
    if (!has_digest_source(sources, info.filename)) return missing_digest_error(sources, info.filename);
    // Must precede the transfer, which is given nothing but the task's id and so depends on the
    // addresses and target written here.
    if (auto st = retarget(server_task, info, archive); !st) return st;
    if (auto st = manager_.download_with_fallback(server_task.id); !st) {
      std::error_code ec;
      fs::remove(archive, ec);  // what the failed transfer wrote
      return st;
    }
    if (auto st = stop(); !st) return st;
    // A failure to move the status on is only logged; the check and the unpacking still go ahead.
    if (auto advanced = manager_.advance_task_status(server_task.id, DownloadStatus::Installing); !advanced)
      log::error(log_module::kMongodb, "更新任务状态为 Installing 失败: {}", advanced.error().message());
    // Fetched again by id, because server_task was handed in before the task was pointed at the
    // shell's archive.
    auto finished = manager_.get_task_status(server_task.id);
    if (!finished) return Error(fmt::format("未找到 task: {}", server_task.id));
    auto http = manager_.client();
    // Without an HTTP client the check counts as failed, so the archive is removed just as on a
    // wrong digest.
    Status checked = http ? verify_archive(*finished, sources, version_, **http, {{"shellVersion", shell_version}})
                          : Status(std::move(http).error());
    if (!checked) {
      std::error_code ec;
      fs::remove(archive, ec);  // never unpacked, never kept
      return checked;
    }
    return unpack_and_copy(archive, stop);
  }

 private:
  // Points the task at the shell tool's archive: same id, so the page's polls and the
  // cancel command keep addressing it; no completion action, so its end starts no
  // second install.
  Status retarget(const DownloadTask& server_task, const DownloadInfo& info, const fs::path& archive) {
    return manager_.with_tasks([&](DownloadManager::TaskMap& tasks) -> Status {
      auto it = tasks.find(server_task.id);
      if (it == tasks.end()) return Error(fmt::format("未找到 task: {}", server_task.id));
      DownloadTask& task = it->second;
      // A different generation means the id no longer stands for the install this one began with.
      // The test and the changes below share one with_tasks call.
      if (task.generation != server_task.generation || task.status == DownloadStatus::Cancelled)
        return Error("安装已取消");
      task.urls = info.urls;
      task.current_url_index = 0;
      // The guard matters: front() on an empty list is undefined behaviour.
      task.url = info.urls.empty() ? std::string() : info.urls.front();
      task.target_path = archive;
      task.filename = info.filename;
      // The counters still hold the server's transfer; zeroing them lets progress start again for
      // the second archive.
      task.total_size = 0;
      task.downloaded_size = 0;
      task.progress = 0.0;
      task.status = DownloadStatus::Downloading;
      task.failed_urls.clear();
      task.error_message.reset();
      task.completion_callback.reset();
      // A digest kept from the server's archive must not be carried over to the shell's.
      task.archive_sha256.clear();
      return {};
    });
  }

  Status unpack_and_copy(const fs::path& archive, const StopCheck& stop) {
    log::info(log_module::kMongodb, "开始解压 mongosh: {}", quoted_path(archive.string()));
    std::error_code ec;
    fs::create_directories(dir_ / "bin", ec);
    if (ec) return Error(fmt::format("创建目录失败 {}: {}", quoted_path((dir_ / "bin").string()), ec.message()));
    if (!fs::exists(archive, ec)) return Error(fmt::format("mongosh 压缩文件不存在: {}", quoted_path(archive.string())));
    log::info(log_module::kMongodb, "mongosh 压缩文件大小: {} 字节", fs::file_size(archive, ec));
    const fs::path scratch = dir_ / "temp_mongosh";
    // Clears what an earlier attempt may have left, so the search below can't pick up an old
    // mongosh. An error here is overwritten by the next call's result.
    fs::remove_all(scratch, ec);
    fs::create_directories(scratch, ec);
    if (ec) return Error(fmt::format("创建目录失败 {}: {}", quoted_path(scratch.string()), ec.message()));
    const std::string name = archive.filename().string();
    // A name with another ending is not unpacked; the scratch folder stays empty and the search
    // below reports that no mongosh was found.
    if (name_ends_with(name, ".zip") || name_ends_with(name, ".tgz") || name_ends_with(name, ".tar.gz")) {
      log::info(log_module::kMongodb, "使用 {} 解压 mongosh...", name_ends_with(name, ".zip") ? "unzip" : "tar");
      ExtractOptions options;
      options.should_stop = stop;
      options.max_bytes = unpack_limit(archive);
      if (auto st = extract_archive(archive, scratch, options); !st)
        return Error("解压 mongosh 失败: " + st.error().message());
      log::info(log_module::kMongodb, "mongosh 解压成功");
    }
    auto found = find_program(scratch, 5, {"mongosh"});
    if (!found) return Error("未找到 mongosh 可执行文件");
    const fs::path destination = dir_ / "bin" / "mongosh";
    // Also needed for a repeated install: copy_file without options fails when the destination
    // exists.
    fs::remove(destination, ec);  // a link there must not be written through
    // Resolved once more so that a link inside the scratch folder is copied as the file it leads
    // to.
    fs::copy_file(*regular_file_inside(*found, scratch), destination, ec);
    if (ec) return Error(fmt::format("复制 mongosh 失败: {}", ec.message()));
    if (auto st = set_mode_755(destination, dir_); !st) return st;
    log::info(log_module::kMongodb, "mongosh 已复制到: {}", quoted_path(destination.string()));
    // The tool is in place by now, so errors from these two removals are ignored and don't turn
    // success into failure.
    fs::remove_all(scratch, ec);
    fs::remove(archive, ec);
    log::info(log_module::kMongodb, "mongosh 安装完成");
    return {};
  }

  DownloadManager& manager_;
  const MongodbService& service_;
  // MongoDB's version, not the shell's; run derives the shell's from it.
  std::string version_;
  fs::path dir_;
};

}  // namespace

// The server is already installed here, so a shell failure comes back as a note rather than an
// error. nullopt covers both success and cancellation.
std::optional<std::string> MongodbService::install_extras(DownloadManager& manager, const DownloadTask& task,
                                                          const std::string& version, const StopCheck& stop) {
  auto dir = get_install_path(version);
  if (!dir) return "MongoDB 已安装，但 mongosh 安装失败: " + dir.error().message();
  log::info(log_module::kMongodb, "MongoDB {} 安装成功，开始下载 mongosh", version);
  const std::string shell_version = get_mongosh_version_for_mongodb(version);
  Status shell = ShellInstall(manager, *this, version, *dir).run(task, stop);
  if (shell) {
    log::info(log_module::kMongodb, "mongosh {} 安装成功", shell_version);
    return std::nullopt;
  }
  if (!stop()) return std::nullopt;  // cancelled: the install task ends it cancelled
  const std::string& error = shell.error().message();
  log::error(log_module::kMongodb, "mongosh 安装失败: {}，但 MongoDB 已安装成功", error);
  return "MongoDB 已安装，但 mongosh 安装失败: " + error;
}

}  // namespace quoma
