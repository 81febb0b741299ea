/*
 * Takes a service version from download to installed tree. download_and_install refuses early what
 * cannot succeed, then starts a download whose callback hands run_install_task to the worker pool.
 * That task checks the archive's SHA-256 before the service unpacks it, then runs the extras and
 * records the final status. install_tree builds in a scratch folder beside the version's folder
 * and renames the result into place, so a half-unpacked tree never stands under the version's
 * name. Device and inode, noted before and after the unpacking, tell end_unfinished whether there
 * is a new tree to remove.
 */
#include "manager/services/installable.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "core/scratch_names.hpp"
#include "core/worker_pool.hpp"
#include "manager/app_config_manager.hpp"
#include "manager/services/archive_digest.hpp"
#include "manager/services/archive_extract.hpp"
#include "manager/services/install_folders.hpp"
#include "manager/services/sha256.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

Status verify_archive(const DownloadTask& task, const ServiceSources& sources, const std::string& version,
                      const HttpClient& client, const std::vector<std::pair<std::string, std::string>>& extra) {
  // `version` and `archive` come first and the caller's extra pairs are appended, all for
  // expected_digest to use.
  std::vector<std::pair<std::string, std::string>> vars{{"version", version}, {"archive", task.filename}};
  vars.insert(vars.end(), extra.begin(), extra.end());
  auto expected = expected_digest(sources, task.filename, task.url, client, vars);
  if (!expected) return std::move(expected).error();
  std::string actual = task.archive_sha256;
  // A digest already noted in the task is used as it is; only an empty one makes the archive be
  // read again from disk.
  if (actual.empty()) {
    auto computed = sha256_file(task.target_path);
    if (!computed) return std::move(computed).error();
    actual = *computed;
  }
  if (actual != *expected)
    return Error(fmt::format("归档校验失败: {} 的 SHA-256 不匹配 (期望 {}, 实际 {})", task.filename, *expected, actual));
  return {};
}

namespace {

Error file_error(std::string_view what, const fs::path& path, const std::error_code& ec) {
  return Error(fmt::format("{} {}: {}", what, quoted_path(path.string()), ec.message()));
}

// Puts the complete tree `scratch` at `install_dir`, whose earlier content goes aside first
// and is removed afterwards. An interruption between the two renames leaves no version
// folder (not installed), never a mixed one.
Status move_into_place(const fs::path& scratch, const fs::path& install_dir) {
  const fs::path parent = install_dir.parent_path();
  const std::string name = install_dir.filename().string();
  std::error_code ec;
  fs::path aside;
  // The link itself is examined, so even a dangling link at the install path is moved aside rather
  // than taken for a free name.
  if (fs::exists(fs::symlink_status(install_dir, ec))) {
    // A sibling name keeps both renames within one parent folder, so no tree has to be copied.
    aside = parent / scratch_name("." + name + ".old");
    fs::rename(install_dir, aside, ec);
    if (ec) return file_error("移动文件失败", install_dir, ec);
  }
  fs::rename(scratch, install_dir, ec);
  // The new tree could not take the name, so the earlier version gets it back. The error reported
  // is that of the failed rename, whatever becomes of the way back.
  if (ec) {
    std::error_code back;
    if (!aside.empty()) fs::rename(aside, install_dir, back);
    return file_error("移动文件失败", scratch, ec);
  }
  if (!aside.empty()) fs::remove_all(aside, ec);  // a leftover is removed as abandoned later
  return {};
}

}  // namespace

// Runs `unpack`, `finish` and `stop` in that order, each only if the one before succeeded, and all
// before the existing version is touched. `finish` therefore works on the scratch path, not on the
// final one. A failure at any of these steps removes the scratch tree and leaves the installed
// version as it was.
Status install_tree(const fs::path& install_dir, const TreeStep& unpack, const TreeStep& finish,
                    const StopCheck& stop) {
  const fs::path parent = install_dir.parent_path();
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return file_error("创建目录失败", parent, ec);
  remove_abandoned_scratch(parent);
  const fs::path scratch = parent / scratch_name("." + install_dir.filename().string() + ".unpack");
  fs::create_directory(scratch, ec);
  if (ec) return file_error("创建目录失败", scratch, ec);
  Status built = unpack(scratch);
  if (built && finish) built = finish(scratch);
  // The last point at which a cancel costs nothing: after this the earlier version is moved away.
  if (built && stop) built = stop();
  if (built) built = move_into_place(scratch, install_dir);
  if (!built) fs::remove_all(scratch, ec);
  return built;
}

// The number of bytes an archive may unpack to: its size times the configured ratio, but at least
// 16 MiB. With a ratio of 10, a 1 MiB archive would come to 10 MiB and is raised to 16, while a
// 100 MiB one may reach 1000 MiB. An archive whose size cannot be read gets the floor.
std::uint64_t unpack_limit(const fs::path& archive) {
  constexpr std::uint64_t kFloor = std::uint64_t{16} << 20;
  std::error_code ec;
  const auto size = fs::file_size(archive, ec);
  if (ec) return kFloor;
  const double limit = load_unpack_settings().max_ratio * static_cast<double>(size);
  // Converting a double beyond the range of 64 bits is undefined, so a product close to 2^64
  // (about 1.84e19) is capped before the cast.
  if (limit >= 1.8e19) return std::numeric_limits<std::uint64_t>::max();
  return std::max(kFloor, static_cast<std::uint64_t>(limit));
}

Status unpack_standard(const DownloadTask& task, const fs::path& install_dir, const StopCheck& stop,
                       const TreeStep& finish) {
  const std::string& name = task.filename;
  ExtractOptions options;
  options.should_stop = stop;
  options.max_bytes = unpack_limit(task.target_path);
  TreeStep unpack;
  if (ends_with(name, ".tar.gz") || ends_with(name, ".tar.xz") || ends_with(name, ".tgz")) {
    // Drops the tarball's single top folder: "node-v1/bin/node" lands as "bin/node", where the
    // installed check looks for it.
    options.strip_components = 1;
    // The lambda refers to this call's locals, which is sound because install_tree runs it before
    // returning.
    unpack = [&](const fs::path& tree) { return extract_archive(task.target_path, tree, options); };
  } else if (ends_with(name, ".zip")) {
    unpack = [&](const fs::path& tree) { return extract_zip_into(task.target_path, tree, options); };
  }
  if (unpack) {
    if (auto st = install_tree(install_dir, unpack, finish, stop); !st) return st;
  }
  // The archive lay in the install folder that the tree replaced, unless it lay elsewhere.
  std::error_code ec;
  if (fs::exists(fs::symlink_status(task.target_path, ec))) {
    fs::remove(task.target_path, ec);
    if (ec) return Error(fmt::format("删除归档失败 {}: {}", quoted_path(task.target_path.string()), ec.message()));
  }
  return {};
}

Result<fs::path> FolderInstallable::get_install_path(const std::string& version) const {
  return version_install_folder(type(), version);
}

// A type string that names no known service type is never installed.
bool InstallableService::is_installed(const std::string& version) const {
  const auto kind = service_type_from_string(type());
  return kind && version_installed(*kind, version);
}

// Returns the first match in the order the directories are read, which is unspecified, so with
// several matches the caller cannot rely on which one it gets. Unreadable folders are skipped,
// linked folders are not entered, and an error during the walk ends it with no result.
std::optional<fs::path> find_named_file(const fs::path& tree, std::initializer_list<std::string_view> names,
                                        LinkedFiles linked) {
  std::error_code ec;
  fs::recursive_directory_iterator it(tree, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    std::error_code kind;
    // With Count a link to a regular file matches too; otherwise only a regular file itself does.
    // A folder bearing one of the names is passed over and still searched.
    const auto status = linked == LinkedFiles::Count ? fs::status(it->path(), kind) : it->symlink_status(kind);
    if (status.type() == fs::file_type::regular) return it->path();
  }
  return std::nullopt;
}

// Handles the direct entries of `dir` only, not its subfolders. A missing `dir` is a success, as
// there is nothing to change.
Status make_files_executable(const fs::path& dir, const fs::path& root) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(dir, ec))) return {};
  // The root is resolved as well, since the targets below are: comparing them with an unresolved
  // root would reject everything when the root is reached through a link.
  const fs::path real_root = fs::canonical(root, ec);
  if (ec) return Error(fmt::format("无法解析目录 {}: {}", quoted_path(root.string()), ec.message()));
  fs::directory_iterator it(dir, ec);
  if (ec) return Error(fmt::format("读取目录失败 {}: {}", quoted_path(dir.string()), ec.message()));
  for (const auto& item : it) {
    fs::path target = fs::canonical(item.path(), ec);
    if (ec) {  // a broken link
      ec.clear();
      continue;
    }
    // A link may lead out of the tree: "bin/tool" pointing at "/usr/bin/tool" is skipped, so a
    // file that is not part of the install keeps its mode.
    if (!path_within(target, real_root) || !fs::is_regular_file(fs::symlink_status(target))) continue;
    // Resolved above, so the last component is no link; refuse one swapped in since.
    if (::fchmodat(AT_FDCWD, target.c_str(), 0755, AT_SYMLINK_NOFOLLOW) != 0)
      return system_error("设置权限失败 " + quoted_path(target.string()), errno);
  }
  return {};
}

namespace {

// A folder as the file system knows it, to tell a tree an install put in place from the
// folder that was there before.
struct TreeIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const TreeIdentity&) const = default;
};

// None when the path could not be formed or nothing is there. A link is identified as itself, not
// by its target.
std::optional<TreeIdentity> tree_identity(const Result<fs::path>& dir) {
  struct stat st {};
  if (!dir || ::lstat(dir->c_str(), &st) != 0) return std::nullopt;
  return TreeIdentity{st.st_dev, st.st_ino};
}

// What a failed or cancelled install made goes: the tree it put in place of the version's
// folder (while that tree is still there), then the archive and the folders its download
// made. A folder that was there before the download stays, and so does what it held.
void remove_unfinished(const InstallableService& service, DownloadManager& manager, const DownloadTask& task,
                       const std::string& version, const std::optional<TreeIdentity>& placed) {
  const auto dir = service.get_install_path(version);
  // Compared again at the moment of removal: if another folder has taken the path since `placed`
  // was noted, it stays.
  if (placed && tree_identity(dir) == placed) {
    std::error_code ec;
    fs::remove_all(*dir, ec);
    if (ec) log::error("install", "删除未完成的安装失败 {}: {}", quoted_path(dir->string()), ec.message());
  }
  if (auto st = manager.discard_run(task); !st) log::error("install", "{}", st.error().message());
}

// The end of an install that did not finish: its leftovers go, then the task's status.
void end_unfinished(const InstallableService& service, DownloadManager& manager, const DownloadTask& task,
                    const std::string& version, const std::optional<TreeIdentity>& placed, const Status& result) {
  const std::string name(service.display_name());
  remove_unfinished(service, manager, task, version, placed);
  // A stopped task already has its status, so it is only released; it must not be turned into a
  // failure.
  if (manager.is_stopped(task)) {
    log::info("install", "{} {} 安装已取消", name, version);
    manager.release_install(task);
    return;
  }
  // A good `result` gets here when the install itself worked but could not be recorded as
  // Installed because of a cancel.
  const std::string error = result ? std::string("安装已取消") : result.error().message();
  auto ended = manager.end_install(task, DownloadStatus::Failed, "安装失败: " + error);
  if (!ended) {
    log::error("install", "更新任务状态失败: {}", ended.error().message());
  } else if (!*ended) {
    manager.release_install(task);  // cancelled meanwhile
  }
  log::error("install", "{} {} 安装失败: {}", name, version, error);
}

}  // namespace

// Runs the whole install of a downloaded archive and returns only when the task has ended, cleanup
// included. `task` is a copy; whether it was stopped meanwhile is asked of the manager each time.
void run_install_task(const std::shared_ptr<InstallableService>& service,
                      const std::shared_ptr<DownloadManager>& manager, DownloadTask task, std::string version) {
  const std::string name(service->display_name());
  auto started = manager->begin_install(task);
  if (!started) {
    log::error("install", "更新任务状态失败: {}", started.error().message());
    return;
  }
  // Cancelled before the install began, so no tree was placed and there is none to remove.
  if (!*started) {
    log::info("install", "{} {} 安装已取消", name, version);
    return;
  }
  log::info("install", "{} {} 开始安装", name, version);
  StopCheck stop = [&]() -> Status {
    if (manager->is_stopped(task)) return Error("安装已取消");
    return {};
  };
  // Must be read before install_archive, which may replace the folder; it is what the identity
  // taken afterwards is compared with.
  const auto before = tree_identity(service->get_install_path(version));
  auto http = manager->client();
  // A missing client becomes a failed result instead of an early return, because the task has
  // already begun and still has to be brought to an end.
  Status result = http ? verify_archive(task, service->sources_for(version), version, **http)
                       : Status(std::move(http).error());
  if (result) result = service->install_archive(task, version, stop);
  std::optional<TreeIdentity> placed = tree_identity(service->get_install_path(version));
  // The same folder as before means no new tree was placed. If the folder is inode 41 and the
  // digest fails, it is still 41, and cleanup must not delete it whole. If unpacking put inode 57
  // there and a cancel follows, 57 is removed.
  if (placed == before) placed.reset();
  std::optional<std::string> note;
  // Extras cannot fail the install: they can only return a note, which is stored with the
  // Installed status.
  if (result && !manager->is_stopped(task)) note = service->install_extras(*manager, task, version, stop);
  if (result && !manager->is_stopped(task)) {
    auto ended = manager->end_install(task, DownloadStatus::Installed, std::move(note));
    if (!ended) {
      log::error("install", "更新任务状态失败: {}", ended.error().message());
      return;
    }
    // False means a cancel came before the status could be set; control then falls through to the
    // cleanup below, although the tree is complete.
    if (*ended) {
      log::info("install", "{} {} 安装成功", name, version);
      return;
    }
  }
  end_unfinished(*service, *manager, task, version, placed, result);
}

// The default for services with nothing to add after the archive: no note.
std::optional<std::string> InstallableService::install_extras(DownloadManager&, const DownloadTask&,
                                                              const std::string&, const StopCheck&) {
  return std::nullopt;
}

std::string download_text(const InstallableService& service, const std::string& text, const std::string& version,
                          const std::string& error) {
  return fill_template(text, {{"name", std::string(service.display_name())}, {"version", version}, {"error", error}});
}

// Failures while preparing come back as an Error; once the download has been tried, they come back
// as an outcome marked unsuccessful, with the service's own text. Success means only that the
// archive was downloaded: the install runs on in the worker pool.
Result<DownloadOutcome> download_and_install(const std::shared_ptr<InstallableService>& service,
                                             const std::shared_ptr<DownloadManager>& manager,
                                             const std::string& version) {
  const std::string name(service->display_name());
  const DownloadTexts texts = service->download_texts();
  // Comes first because the version goes into paths and the task id below.
  if (auto st = check_folder_name(version, "版本"); !st) return std::move(st).error();
  if (service->is_installed(version))
    return DownloadOutcome{texts.installed_is_success, download_text(*service, texts.already_installed, version), {}};
  auto info = service->build_download_info(version);
  if (!info) return std::move(info).error();
  // An archive the check could never accept is not fetched at all.
  if (const ServiceSources sources = service->sources_for(version); !has_digest_source(sources, info->filename))
    return missing_digest_error(sources, info->filename);
  auto folder = service->get_install_path(version);
  if (!folder) return std::move(folder).error();
  const std::string id = download_task_id(service->type(), version);
  // The task as the download left it: the install task it starts may have moved it on (to
  // "installing", or MongoDB's shell tool "downloading") before the reply reads it.
  auto ended = std::make_shared<std::optional<DownloadTask>>();
  auto callback = std::make_shared<const std::function<void(DownloadTask)>>(
      [service, manager, version, name, ended](DownloadTask finished) {
        log::info("install", "{} {} 下载完成: {} - {}", name, version, finished.id, finished.filename);
        *ended = finished;
        // The install writes into the data root after the command has answered: it keeps
        // the command's hold of the data root's lock until it ends, so no move copies a
        // half-made install.
        auto hold = std::make_shared<std::optional<DataRootWriteHold>>(DataRootWriteHold::share_current());
        // The install runs on a pool thread, so the lambda owns shared pointers and copies and
        // refers to nothing on this call's stack.
        WorkerPool::global().spawn([service, manager, version, finished = std::move(finished), hold]() mutable {
          std::optional<DataRootReadPass> pass;
          if (*hold) pass.emplace();
          run_install_task(service, manager, std::move(finished), version);
          hold->reset();
        });
      });
  auto st = manager->start_download(id, info->urls, *folder, info->filename, Overwrite::Yes, std::move(callback));
  if (!st) return DownloadOutcome{false, download_text(*service, texts.download_failed, version, st.error().message()), {}};
  auto task = manager->get_task_status(id);
  if (!task) return DownloadOutcome{false, download_text(*service, texts.task_missing, version), {}};
  // Prefers the snapshot the callback took; when there is none, the manager's current view of the
  // task is returned.
  return DownloadOutcome{true, download_text(*service, texts.downloaded, version), *ended ? *ended : std::move(task)};
}

}  // namespace quoma
