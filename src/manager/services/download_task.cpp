/*
 * Gives a download record its state wording, creation, step from a failed address to the next, and
 * the JSON the page reads. One table serves both directions of the wording, so text and parser
 * agree. The step takes no lock itself, so a caller stepping a stored record must hold the map's
 * lock.
 */
#include "manager/services/download_task.hpp"

#include <array>
#include <utility>

namespace quoma {

namespace {
constexpr std::array<std::pair<DownloadStatus, std::string_view>, 7> kStatusTexts{{
    {DownloadStatus::Pending, "pending"},
    {DownloadStatus::Downloading, "downloading"},
    {DownloadStatus::Downloaded, "downloaded"},
    {DownloadStatus::Installing, "installing"},
    {DownloadStatus::Installed, "installed"},
    {DownloadStatus::Failed, "failed"},
    {DownloadStatus::Cancelled, "cancelled"},
}};
}  // namespace

std::string_view download_status_text(DownloadStatus status) {
  for (const auto& [s, text] : kStatusTexts)
    if (s == status) return text;
  return "pending";
}

// Matches exactly, case included: "failed" is found, while "Failed" gives nullopt and leaves the
// caller to decide about unknown text.
std::optional<DownloadStatus> parse_download_status(std::string_view text) {
  for (const auto& [s, t] : kStatusTexts)
    if (t == text) return s;
  return std::nullopt;
}

DownloadTask DownloadTask::create(std::string id, std::vector<std::string> urls, std::filesystem::path target_path,
                                  std::string filename, CompletionCallback callback) {
  DownloadTask task;
  task.id = std::move(id);
  // Copied out before the next line moves the list away; an empty list leaves url empty.
  task.url = urls.empty() ? std::string() : urls.front();
  task.urls = std::move(urls);
  task.target_path = std::move(target_path);
  task.filename = std::move(filename);
  task.completion_callback = std::move(callback);
  return task;
}

bool DownloadTask::switch_to_next_url() {
  // Recorded before the end check, so the last address is listed too: with two addresses and index
  // 1, 1 + 1 >= 2 answers false after the second was added.
  if (current_url_index < urls.size()) failed_urls.push_back(urls[current_url_index]);
  if (current_url_index + 1 >= urls.size()) return false;
  ++current_url_index;
  url = urls[current_url_index];
  status = DownloadStatus::Pending;
  total_size = 0;
  downloaded_size = 0;
  progress = 0.0;
  return true;
}

OrderedJson DownloadTask::to_json() const {
  OrderedJson out;
  out["id"] = id;
  out["urls"] = urls;
  out["current_url_index"] = current_url_index;
  out["url"] = url;
  out["target_path"] = target_path.string();
  out["filename"] = filename;
  out["total_size"] = total_size;
  out["downloaded_size"] = downloaded_size;
  out["status"] = std::string(download_status_text(status));
  out["progress"] = progress;
  out["error_message"] = error_message ? OrderedJson(*error_message) : OrderedJson(nullptr);
  out["failed_urls"] = failed_urls;
  return out;
}

}  // namespace quoma
