#pragma once
// One download's record, kept by the DownloadManager under its id and copied out to
// callers. Plain data: the manager's map lock guards the stored instances.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/serde.hpp"

namespace quoma {

enum class DownloadStatus { Pending, Downloading, Downloaded, Installing, Installed, Failed, Cancelled };

std::string_view download_status_text(DownloadStatus status);
std::optional<DownloadStatus> parse_download_status(std::string_view text);

struct DownloadTask;
// Run once when the transfer has succeeded; shared between copies of a task.
using CompletionCallback = std::shared_ptr<const std::function<void(DownloadTask)>>;

struct DownloadTask {
  std::string id;
  std::vector<std::string> urls;
  std::uint64_t current_url_index = 0;
  std::string url;
  std::filesystem::path target_path;
  std::string filename;
  std::uint64_t total_size = 0;
  std::uint64_t downloaded_size = 0;
  DownloadStatus status = DownloadStatus::Pending;
  double progress = 0.0;
  std::optional<std::string> error_message;
  std::vector<std::string> failed_urls;
  CompletionCallback completion_callback;
  // Lower-case hex SHA-256 of the bytes the last successful attempt wrote; computed while
  // the body streams so the archive check needs no second read. Never sent to the page.
  std::string archive_sha256;
  // Which registration this record belongs to: a transfer or install task that finds
  // another generation under its id stops, as if cancelled. Never sent to the page.
  std::uint64_t generation = 0;
  // Set while the install task runs; the id cannot be registered again meanwhile.
  bool install_running = false;
  // The folders the registration made on the way to the archive's, outermost first: a run
  // that ends without an install removes them again. Never sent to the page.
  std::vector<std::filesystem::path> made_folders;

  static DownloadTask create(std::string id, std::vector<std::string> urls, std::filesystem::path target_path,
                             std::string filename, CompletionCallback callback);

  // Records the current address as failed and moves on to the next one; false (index,
  // url and status unchanged) when none is left.
  bool switch_to_next_url();

  // The twelve page-visible fields in declaration order.
  OrderedJson to_json() const;
};

}  // namespace quoma
