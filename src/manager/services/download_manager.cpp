#include "manager/services/download_manager.hpp"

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
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// A task whose transfer or install is still under way.
bool is_active(const DownloadTask& task) {
  switch (task.status) {
    case DownloadStatus::Pending:
    case DownloadStatus::Downloading:
    case DownloadStatus::Installing:
      return true;
    case DownloadStatus::Downloaded:
      return task.completion_callback != nullptr;
    default:
      return task.install_running;
  }
}

}  // namespace

std::string download_task_id(std::string_view type, std::string_view version) {
  return fmt::format("{}-{}", type, version);
}

Result<std::shared_ptr<DownloadManager>> DownloadManager::create(HttpSettings settings) {
  auto client = HttpClient::create(std::move(settings));
  if (!client) return Error("Failed to create HTTP client");
  return std::shared_ptr<DownloadManager>(new DownloadManager(std::move(*client), nullptr));
}

Result<std::shared_ptr<DownloadManager>> DownloadManager::create_following(std::function<HttpSettings()> load) {
  auto client = HttpClient::create(load());
  if (!client) return Error("Failed to create HTTP client");
  return std::shared_ptr<DownloadManager>(new DownloadManager(std::move(*client), std::move(load)));
}

Result<std::shared_ptr<const HttpClient>> DownloadManager::client() const {
  if (!load_settings_) {
    std::scoped_lock lock(client_mutex_);
    return client_;
  }
  HttpSettings settings = load_settings_();
  {
    std::scoped_lock lock(client_mutex_);
    if (client_->settings() == settings) return client_;
  }
  // Built outside the lock: it reads the authority files.
  auto fresh = HttpClient::create(std::move(settings));
  if (!fresh) return Error("Failed to create HTTP client");
  std::scoped_lock lock(client_mutex_);
  client_ = std::move(*fresh);
  return client_;
}

Result<std::shared_ptr<DownloadManager>> global_download_manager() {
  static std::mutex mutex;
  static std::shared_ptr<DownloadManager>* instance = new std::shared_ptr<DownloadManager>;
  std::scoped_lock lock(mutex);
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
  return it->second;
}

Status DownloadManager::update_task_status(const std::string& id, DownloadStatus status,
                                           std::optional<std::string> error_message) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return not_found(id);
  it->second.status = status;
  if (error_message) it->second.error_message = std::move(error_message);
  return {};
}

Result<bool> DownloadManager::advance_task_status(const std::string& id, DownloadStatus status,
                                                  std::optional<std::string> error_message) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return not_found(id);
  if (it->second.status == DownloadStatus::Cancelled) return false;
  it->second.status = status;
  if (error_message) it->second.error_message = std::move(error_message);
  return true;
}

bool DownloadManager::stopped(const TaskMap& tasks, const DownloadTask& copy) {
  auto it = tasks.find(copy.id);
  return it == tasks.end() || it->second.status == DownloadStatus::Cancelled ||
         it->second.generation != copy.generation;
}

bool DownloadManager::is_stopped(const DownloadTask& copy) const {
  std::scoped_lock lock(mutex_);
  return stopped(tasks_, copy);
}

Result<bool> DownloadManager::begin_install(const DownloadTask& copy) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(copy.id);
  if (it == tasks_.end()) return not_found(copy.id);
  if (stopped(tasks_, copy)) return false;
  it->second.status = DownloadStatus::Installing;
  it->second.install_running = true;
  return true;
}

Result<bool> DownloadManager::end_install(const DownloadTask& copy, DownloadStatus status,
                                          std::optional<std::string> error_message) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(copy.id);
  if (it == tasks_.end()) return not_found(copy.id);
  if (stopped(tasks_, copy)) return false;
  it->second.status = status;
  if (error_message) it->second.error_message = std::move(error_message);
  it->second.install_running = false;
  return true;
}

void DownloadManager::release_install(const DownloadTask& copy) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(copy.id);
  if (it != tasks_.end() && it->second.generation == copy.generation) it->second.install_running = false;
}

Status DownloadManager::cancel_download(const std::string& id) {
  std::scoped_lock lock(mutex_);
  auto it = tasks_.find(id);
  if (it == tasks_.end()) return not_found(id);
  DownloadTask& task = it->second;
  const bool install_running = task.install_running;
  task.status = DownloadStatus::Cancelled;
  // The install task owns the tree while it unpacks; it sees the cancellation at its
  // next step and cleans up itself.
  if (install_running || !exists_no_follow(task.target_path)) return {};
  if (auto ec = remove_any(task.target_path)) return fs_error("删除下载文件失败", task.target_path, ec);
  log::debug(log_module::kDownload, "已清理取消的下载文件: {}", quoted_path(task.target_path.string()));
  const fs::path folder = task.target_path.parent_path();
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!ec) {
    log::debug(log_module::kDownload, "已强制删除父目录及其内容: {}", quoted_path(folder.string()));
  } else if (ec != std::errc::no_such_file_or_directory) {
    log::error(log_module::kDownload, "强制删除父目录失败: {}, 错误: {}", quoted_path(folder.string()), ec.message());
  }
  return {};
}

Status DownloadManager::register_task(DownloadTask task, const fs::path& target_folder, Overwrite overwrite) {
  std::optional<DownloadTask> previous;
  {
    std::scoped_lock lock(mutex_);
    auto it = tasks_.find(task.id);
    if (it != tasks_.end()) {
      // A second transfer would write into the archive the first is still writing.
      if (is_active(it->second)) return Error(fmt::format("下载任务正在进行中: {}", task.id));
      previous = it->second;
    }
    task.generation = next_generation_++;
    tasks_.insert_or_assign(task.id, task);
  }
  auto restore = [&](Error error) -> Status {
    std::scoped_lock lock(mutex_);
    if (previous) {
      tasks_.insert_or_assign(task.id, *previous);
    } else {
      tasks_.erase(task.id);
    }
    return error;
  };
  std::error_code ec;
  if (!fs::is_directory(target_folder, ec)) {
    fs::create_directories(target_folder, ec);
    if (ec) return restore(fs_error("创建目录失败", target_folder, ec));
  }
  if (overwrite == Overwrite::Yes && exists_no_follow(task.target_path)) {
    if (auto rm = remove_any(task.target_path)) return restore(fs_error("删除文件失败", task.target_path, rm));
    log::debug(log_module::kDownload, "已清理现有文件: {}", quoted_path(task.target_path.string()));
  }
  return {};
}

Status DownloadManager::start_download(const std::string& id, std::vector<std::string> urls,
                                       const fs::path& target_folder, const std::string& filename,
                                       Overwrite overwrite, CompletionCallback callback) {
  if (urls.empty()) return Error("下载URL列表不能为空");
  auto task = DownloadTask::create(id, std::move(urls), target_folder / filename, filename, std::move(callback));
  if (auto st = register_task(std::move(task), target_folder, overwrite); !st) return st;
  return download_with_fallback(id);
}

}  // namespace quoma
