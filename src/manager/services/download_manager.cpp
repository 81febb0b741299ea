/*
 * Keeps the table of download tasks and decides who may touch a task's files. register_task enters
 * a run under its id with a fresh generation number; the install steps then report through
 * begin_install, end_install and release_install, handing in their copy of the task. mutex_ guards
 * the table, and the generation in the copy shows whether the id still belongs to that run or has
 * been taken by a newer one. Cancelling marks the task and removes its archive and folders, unless
 * an install is running, which then has to clean up itself. The HTTP client has its own lock and
 * is rebuilt when the settings change.
 */
#include "manager/services/download_manager.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

Error not_found(const std::string& id) { return Error(fmt::format("未找到下载任务: {}", id)); }

Error fs_error(const std::string& what, const fs::path& path, const std::error_code& ec) {
  return Error(fmt::format("{} {}: {}", what, quoted_path(path.string()), ec.message()));
}

// Removes whatever is at `path`: a folder with its contents, anything else as a file.
std::error_code remove_any(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return ec;
}

bool exists_no_follow(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself, so a dangling symbolic link counts as existing. A lookup that fails
  // counts as absent.
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// Makes `folder` with what is missing above it; answers the folders made, outermost first.
Result<std::vector<fs::path>> make_folder_noting(const fs::path& folder) {
  std::vector<fs::path> missing;
  // Climbs until something exists, putting each missing folder in front: for /a/b/c with only /a
  // present, the list becomes /a/b, /a/b/c.
  for (fs::path at = folder; !at.empty() && !exists_no_follow(at); at = at.parent_path()) {
    missing.insert(missing.begin(), at);
    // The root is its own parent, so without this check the loop might never end.
    if (at == at.parent_path()) break;
  }
  std::error_code ec;
  // An empty list only says that something is there. If it is no directory, create_directories
  // below supplies the error.
  if (missing.empty() && fs::is_directory(folder, ec)) return missing;
  fs::create_directories(folder, ec);
  if (!ec) return missing;
  // Undoes a partial creation from the innermost folder outwards; rmdir simply fails for those
  // that were never made.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) ::rmdir(it->c_str());
  return fs_error("创建目录失败", folder, ec);
}

// What a run made on its way to the archive: each folder while it is empty (rmdir refuses
// one that holds anything, and anything that is no folder), innermost first.
void remove_made_folders(std::vector<fs::path>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    if (::rmdir(it->c_str()) == 0) {
      log::debug(log_module::kDownload, "已删除下载创建的目录: {}", quoted_path(it->string()));
    } else if (errno != ENOENT) {
      log::debug(log_module::kDownload, "保留目录 {}: {}", quoted_path(it->string()), std::strerror(errno));
    }
  }
  // Folders that were kept are forgotten too, so a second clean-up does not try them again.
  made.clear();
}

// Under the map lock: the archive, then the folders.
Status discard_locked(DownloadTask& task) {
  Status archive;
  if (exists_no_follow(task.target_path)) {
    if (auto ec = remove_any(task.target_path)) {
      archive = fs_error("删除下载文件失败", task.target_path, ec);
    } else {
      log::debug(log_module::kDownload, "已清理下载文件: {}", quoted_path(task.target_path.string()));
    }
  }
  // Comes after the archive, since rmdir refuses a folder that still holds it. The folders are
  // tried even when the archive could not be removed, and that first error is what the caller
  // gets.
  remove_made_folders(task.made_folders);
  return archive;
}

// A task whose transfer or install is still under way.
bool is_active(const DownloadTask& task) {
  switch (task.status) {
    case DownloadStatus::Pending:
    case DownloadStatus::Downloading:
    case DownloadStatus::Installing:
      return true;
    case DownloadStatus::Downloaded:
      // With a callback the install is still to come, so the id stays taken; without one, a
      // finished download is the end of the task.
      return task.completion_callback != nullptr;
    default:
      // A cancelled install may still be unpacking. Until it lets go, a new run under the same id
      // would work on the same files.
      return task.install_running;
  }
}

}  // namespace

std::string download_task_id(std::string_view type, std::string_view version) {
  // "mysql" and "8.0" give "mysql-8.0". Two requests for the same type and version therefore meet
  // in one table entry.
  return fmt::format("{}-{}", type, version);
}

Result<std::shared_ptr<DownloadManager>> DownloadManager::create(HttpSettings settings) {
  auto client = HttpClient::create(std::move(settings));
  if (!client) return Error("Failed to create HTTP client");
  return std::shared_ptr<DownloadManager>(new DownloadManager(std::move(*client), nullptr));
}

Result<std::shared_ptr<DownloadManager>> DownloadManager::create_following(std::function<HttpSettings()> load) {
  // Called once here for the first client; the function itself is kept, so client() can load the
  // settings again on each call.
  auto client = HttpClient::create(load());
  if (!client) return Error("Failed to create HTTP client");
  return std::shared_ptr<DownloadManager>(new DownloadManager(std::move(*client), std::move(load)));
}

Result<std::shared_ptr<const HttpClient>> DownloadManager::client() const {
  // Without a loader the settings are fixed, and so is the client.
  if (!load_settings_) {
    std::scoped_lock lock(client_mutex_);
    return client_;
  }
  HttpSettings settings = load_settings_();
  {
    std::scoped_lock lock(client_mutex_);
    // Unchanged settings keep the existing client.
    if (client_->settings() == settings) return client_;
  }
  // Built outside the lock: it reads the authority files.
  auto fresh = HttpClient::create(std::move(settings));
  if (!fresh) return Error("Failed to create HTTP client");
  std::scoped_lock lock(client_mutex_);
  // Two threads may both get here, and the later one's client stays. Callers that hold the former
  // client keep it alive through their shared_ptr.
  client_ = std::move(*fresh);
  return client_;
}

Result<std::shared_ptr<DownloadManager>> global_download_manager() {
  static std::mutex mutex;
  // The pointer is allocated and never deleted, so the manager is not torn down by static
  // destructors while other threads may still use it at exit.
  static std::shared_ptr<DownloadManager>* instance = new std::shared_ptr<DownloadManager>;
  std::scoped_lock lock(mutex);
  // A failed creation leaves the pointer empty, so the next call tries again.
  if (!*instance) {
    auto created = DownloadManager::create_following(load_http_settings);
    if (!created) return std::move(created).error();
    *instance = std::move(*created);
  }
  return *instance;
}

std::optional<DownloadTask> DownloadManager::get_task_status(const std::string& id) const {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return std::nullopt;
  // Returns a copy: later changes to the table do not show in it.
  return it->second;
}

Status DownloadManager::update_task_status(const std::string& id, DownloadStatus status,
                                           std::optional<std::string> error_message) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return not_found(id);
  // Sets the status unconditionally, even over Cancelled; advance_task_status is the variant that
  // respects a cancellation.
  it->second.status = status;
  if (error_message) it->second.error_message = std::move(error_message);
  return {};
}

Result<bool> DownloadManager::advance_task_status(const std::string& id, DownloadStatus status,
                                                  std::optional<std::string> error_message) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return not_found(id);
  // False tells the caller that the task was cancelled, as opposed to the error for an unknown id.
  if (it->second.status == DownloadStatus::Cancelled) return false;
  it->second.status = status;
  if (error_message) it->second.error_message = std::move(error_message);
  return true;
}

// Takes the table as a parameter and does not lock, so the caller must hold mutex_. If a run with
// generation 4 is replaced by one with generation 5, a copy from the first counts as stopped even
// though the id is active again.
bool DownloadManager::stopped(const TaskMap& tasks, const DownloadTask& copy) {
  auto it = tasks.find(copy.id);
  return it == tasks.end() || it->second.status == DownloadStatus::Cancelled ||
         it->second.generation != copy.generation;
}

bool DownloadManager::is_stopped(const DownloadTask& copy) const {
  std::scoped_lock lock(mutex_);
  // The answer can be out of date once the lock is released. begin_install and end_install
  // therefore repeat the check under the same lock as their change.
  return stopped(tasks_, copy);
}

Result<bool> DownloadManager::begin_install(const DownloadTask& copy) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(copy.id);
  if (it == tasks_.end()) return not_found(copy.id);
  if (stopped(tasks_, copy)) return false;
  it->second.status = DownloadStatus::Installing;
  // Set together with the status under one lock, so cancel_download either stops the install
  // before it starts or sees the flag and leaves the files alone.
  it->second.install_running = true;
  return true;
}

Result<bool> DownloadManager::end_install(const DownloadTask& copy, DownloadStatus status,
                                          std::optional<std::string> error_message) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(copy.id);
  if (it == tasks_.end()) return not_found(copy.id);
  // For a cancelled run install_running stays set here; release_install has to clear it after the
  // clean-up, or the id would remain active.
  if (stopped(tasks_, copy)) return false;
  it->second.status = status;
  if (error_message) it->second.error_message = std::move(error_message);
  it->second.install_running = false;
  // Installed, the folders are the install's; failed, the install task has cleaned up.
  it->second.made_folders.clear();
  return true;
}

void DownloadManager::release_install(const DownloadTask& copy) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(copy.id);
  // Compares only the generation and does not use stopped(), because a cancelled run is just the
  // one that must be released.
  if (it == tasks_.end() || it->second.generation != copy.generation) return;
  it->second.install_running = false;
  it->second.made_folders.clear();
}

Status DownloadManager::discard_run(const DownloadTask& copy) { return discard_run(copy.id, copy.generation); }

Status DownloadManager::discard_run(const std::string& id, std::uint64_t generation) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(id);
  // Success without doing anything: if a newer run holds the id, the archive and folders are now
  // its own.
  if (it == tasks_.end() || it->second.generation != generation) return {};
  return discard_locked(it->second);
}

Status DownloadManager::cancel_download(const std::string& id) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return not_found(id);
  DownloadTask& task = it->second;
  task.status = DownloadStatus::Cancelled;
  // The install task owns the tree while it unpacks; it sees the cancellation at its
  // next step and cleans up itself. A transfer under way finds the task cancelled before
  // it writes or opens its archive again.
  if (task.install_running) return {};
  // An error from here concerns the clean-up only; the task is already cancelled.
  return discard_locked(task);
}

Result<std::uint64_t> DownloadManager::register_task(DownloadTask task, const fs::path& target_folder,
                                                    Overwrite overwrite) {
  std::optional<DownloadTask> previous;
  {
    // Held from the activity check to the insertion, so two simultaneous starts of one id cannot
    // both pass.
    std::scoped_lock lock(mutex_);
    auto it = tasks_.find(task.id);
    if (it != tasks_.end()) {
      // A second transfer would write into the archive the first is still writing.
      if (is_active(it->second)) return Error(fmt::format("下载任务正在进行中: {}", task.id));
      previous = it->second;
    }
    auto made = make_folder_noting(target_folder);
    if (!made) return std::move(made).error();
    // What an earlier run made and had not removed yet is this run's to remove now: that
    // run's clean-up finds its id taken and leaves it.
    if (previous) task.made_folders = previous->made_folders;
    // Appended behind the inherited folders, so that the clean-up, which walks backwards, takes
    // the newest first.
    task.made_folders.insert(task.made_folders.end(), made->begin(), made->end());
    // Each registration gets its own number, which is how copies of earlier runs are told apart
    // from this one.
    task.generation = next_generation_++;
    tasks_.insert_or_assign(task.id, task);
  }
  // Puts the table entry back as it was found: the earlier record if there was one, otherwise
  // none. It takes the lock itself, so it may be called only after the block above has released
  // it.
  auto restore = [&](Error error) -> Error {
    std::scoped_lock lock(mutex_);
    if (previous) {
      tasks_.insert_or_assign(task.id, *previous);
    } else {
      tasks_.erase(task.id);
    }
    return error;
  };
  // Without Overwrite::Yes, whatever is at the target path is left there.
  if (overwrite == Overwrite::Yes && exists_no_follow(task.target_path)) {
    if (auto rm = remove_any(task.target_path)) return restore(fs_error("删除文件失败", task.target_path, rm));
    log::debug(log_module::kDownload, "已清理现有文件: {}", quoted_path(task.target_path.string()));
  }
  return task.generation;
}

Status DownloadManager::start_download(const std::string& id, std::vector<std::string> urls,
                                       const fs::path& target_folder, const std::string& filename,
                                       Overwrite overwrite, CompletionCallback callback) {
  // Checked before registering, so there is nothing to undo.
  if (urls.empty()) return Error("下载URL列表不能为空");
  auto task = DownloadTask::create(id, std::move(urls), target_folder / filename, filename, std::move(callback));
  auto generation = register_task(std::move(task), target_folder, overwrite);
  if (!generation) return std::move(generation).error();
  Status done = download_with_fallback(id);
  if (!done) {
    // The generation limits the clean-up to this run, even if the id has been reused meanwhile. A
    // failed clean-up is only logged, so the caller gets the download's own error.
    if (auto st = discard_run(id, *generation); !st) log::error(log_module::kDownload, "{}", st.error().message());
  }
  return done;
}

}  // namespace quoma
