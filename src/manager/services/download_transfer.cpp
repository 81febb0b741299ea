// The transfer of a registered task: passes over its addresses, one attempt each.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/download_manager.hpp"
#include "manager/services/sha256.hpp"

namespace quoma {

namespace {

using Clock = std::chrono::steady_clock;

// The archive file of one attempt; closed on every path out.
class OutFile {
 public:
  Status open(const std::filesystem::path& path) {
    // O_TRUNC discards what an earlier address's attempt left at the same path, so the bytes of
    // two attempts do not mix in one archive.
    fd_ = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd_.valid()) return system_error("创建文件失败 " + quoted_path(path.string()), errno);
    return {};
  }
  bool is_open() const { return fd_.valid(); }
  // write may take fewer bytes than offered, so the loop drops what was taken and offers the rest;
  // a signal's EINTR just repeats the call.
  Status write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return system_error("写入文件失败", errno);
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  Status close() {
    // release gives up ownership first, so the destructor does not close the same descriptor
    // again; the result is checked because a delayed write error can first show here.
    if (::close(fd_.release()) != 0) return system_error("关闭文件失败", errno);
    return {};
  }

 private:
  UniqueFd fd_;
};

// A web page (a mirror's "not found" page, a download site's landing page) answered with
// 200 is no archive.
bool is_web_page(std::string_view content_type) {
  // Without a semicolon find gives npos and substr takes the whole text. "Text/HTML ;
  // charset=utf-8" is cut to "Text/HTML ", trimmed, then lowered to "text/html".
  std::string media(content_type.substr(0, content_type.find(';')));
  while (!media.empty() && (media.back() == ' ' || media.back() == '\t')) media.pop_back();
  for (char& c : media) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return media == "text/html";
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::vector<std::string> quoted;
  quoted.reserve(items.size());
  for (const auto& item : items) quoted.push_back(quoted_path(item));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

}  // namespace

// Each pass takes a fresh copy of the record and transfers without holding the lock throughout,
// then looks the record up again before changing it, since a cancellation or a new registration
// may have come meanwhile. The loop ends on success, on a stop, or when no address is left.
Status DownloadManager::download_with_fallback(const std::string& id) {
  for (;;) {
    std::optional<DownloadTask> copy = get_task_status(id);
    if (!copy) return Error(fmt::format("未找到下载任务: {}", id));
    if (copy->status == DownloadStatus::Cancelled) return Error("下载已取消");

    Status attempt = download_file(*copy);
    if (attempt) return finish_success(*copy);

    std::unique_lock lock(mutex_);
    auto it = tasks_.find(id);
    // Another registration may hold the id now: its address index and status must not be changed
    // on behalf of this run.
    if (it == tasks_.end() || it->second.generation != copy->generation) return attempt;
    DownloadTask& task = it->second;
    if (task.status == DownloadStatus::Cancelled) {
      log::info(log_module::kDownload, "检测到任务已取消，停止重试: {}", id);
      return attempt;
    }
    if (task.switch_to_next_url()) {
      // Copied while the lock is held, because the log line after unlock must not read the stored
      // record.
      const std::string next = task.url;
      lock.unlock();
      log::warn(log_module::kDownload, "下载失败，切换到备用URL: {} -> {}", attempt.error().message(), next);
      continue;
    }
    task.status = DownloadStatus::Failed;
    task.error_message = fmt::format("所有下载地址都失败了。失败的URLs: {}。最后错误: {}",
                                     quoted_list(task.failed_urls), attempt.error().message());
    return attempt;
  }
}

// Publishes the result under the lock, then runs the action on a copy after releasing it: mutex_
// is not recursive, so an action calling back into the manager would otherwise deadlock.
Status DownloadManager::finish_success(const DownloadTask& copy) {
  CompletionCallback callback;
  std::optional<DownloadTask> fresh;
  {
    std::scoped_lock lock(mutex_);
    auto it = tasks_.find(copy.id);
    if (it == tasks_.end()) return Error(fmt::format("未找到下载任务: {}", copy.id));
    // A cancel after the last chunk has already removed the archive: no install.
    if (stopped(tasks_, copy)) return Error("下载已取消");
    it->second.status = DownloadStatus::Downloaded;
    it->second.progress = 100.0;
    it->second.archive_sha256 = copy.archive_sha256;
    callback = it->second.completion_callback;
    if (callback) fresh = it->second;
  }
  if (callback && *callback && fresh) (*callback)(std::move(*fresh));
  return {};
}

Status DownloadManager::download_file(DownloadTask& task) {
  log::info(log_module::kDownload, "开始下载文件: {} -> {}", task.url, quoted_path(task.target_path.string()));
  log::info(log_module::kDownload, "正在连接下载服务器...");
  OutFile file;
  Sha256 digest;
  std::uint64_t counter = 0;
  auto clock = Clock::now();

  // Both refusals come before the file is opened, so an error answer neither creates nor truncates
  // the archive.
  auto on_head = [&](const HttpResponseHead& head) -> Status {
    if (head.status < 200 || head.status > 299) {
      std::string message = "下载失败，状态码: " + head.status_text;
      log::error(log_module::kDownload, "{}", message);
      return Error(message);
    }
    if (is_web_page(head.content_type)) {
      std::string message = fmt::format("下载失败: 服务器返回的是网页 (Content-Type: {})，不是归档", head.content_type);
      log::error(log_module::kDownload, "{}", message);
      return Error(message);
    }
    {
      // Opened under the lock: a cancellation's or a new registration's look at the
      // archive never misses one that appears after it.
      std::scoped_lock lock(mutex_);
      if (stopped(tasks_, task)) return Error("下载已取消");
      // There is no end check because this relies on stopped answering true for a missing id,
      // under this same lock.
      auto it = tasks_.find(task.id);
      it->second.status = DownloadStatus::Downloading;
      it->second.total_size = head.content_length;
      if (auto st = file.open(task.target_path); !st) return st;
    }
    task.status = DownloadStatus::Downloading;
    task.total_size = head.content_length;
    log::info(log_module::kDownload, "文件大小: {} 字节 ({:.2} MB)", head.content_length,
              static_cast<double>(head.content_length) / 1048576.0);
    clock = Clock::now();
    log::info(log_module::kDownload, "开始下载数据流...");
    return {};
  };

  auto on_chunk = [&](std::string_view chunk) -> Status {
    if (is_stopped(task)) {
      log::info(log_module::kDownload, "下载已取消: {}", task.id);
      return Error("下载已取消");
    }
    // Written and hashed without the map's lock, so a slow disk does not hold up polls; hashing
    // follows the write, so the digest covers only bytes that reached the file.
    if (auto st = file.write_all(chunk); !st) return st;
    digest.update(chunk);
    counter += chunk.size();
    std::scoped_lock lock(mutex_);
    auto it = tasks_.find(task.id);
    // The record went away or was replaced after the check above; the counters now there belong to
    // another run, and the next stop check ends this one.
    if (it == tasks_.end() || it->second.generation != task.generation) return {};
    DownloadTask& stored = it->second;
    stored.downloaded_size = counter;
    // A total of 0 leaves progress untouched instead of dividing by it; otherwise 5 MB of 20 MB
    // gives 25.0.
    if (stored.total_size != 0)
      stored.progress = static_cast<double>(counter) / static_cast<double>(stored.total_size) * 100.0;
    if (Clock::now() - clock >= std::chrono::seconds(1)) {
      log::debug(log_module::kDownload, "下载进度 [{}]: {:.1f}% ({}/{} 字节)", task.id, stored.progress, counter,
                 stored.total_size);
      clock = Clock::now();
    }
    return {};
  };

  // A stalled transfer still sees a cancellation, without waiting for the time limit.
  auto should_abort = [&]() -> Status {
    if (is_stopped(task)) return Error("下载已取消");
    return {};
  };

  auto http = client();
  if (!http) return std::move(http).error();
  if (auto st = (*http)->get(task.url, on_head, on_chunk, should_abort); !st) return st;
  // Catches a get that succeeded without on_head having opened the archive.
  if (!file.is_open()) return Error("下载失败: 未收到响应");
  // Closed before success is reported, so a failed close fails this address and the completion
  // action finds the file fully written.
  if (auto st = file.close(); !st) return st;
  log::info(log_module::kDownload, "文件下载完成: {} ({} 字节)", quoted_path(task.target_path.string()), counter);
  task.archive_sha256 = digest.hex();
  return {};
}

}  // namespace quoma
