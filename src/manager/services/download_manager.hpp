#pragma once
// The shared downloader: one record per download (DownloadTask) in one process-wide
// DownloadManager, transfers over an ordered list of addresses with fall-back, progress
// for the page's polls, cancellation, and a completion action that starts the service's
// install task.
//
// Locking: one mutex guards the task map. Every operation holds it for a short
// synchronous section and never across network waits. The few file operations that decide
// what a run owns happen under it: a registration makes the archive's folder, a transfer
// opens its archive, and a run that ends without an install removes its archive and the
// folders it made; so no registration makes or writes them while another run's clean-up
// looks. No other lock is taken while it is held. A second mutex guards only the current
// HTTP client and is never held with the first.
//
// What a run made goes when it ends without an install (its transfer failed or was
// cancelled, its install failed or was cancelled): its archive, and the folders its
// registration made while they are empty. A folder that was there before stays.
//
// Transfers run synchronously on the calling worker; the pool grows on demand, so a
// long transfer does not starve the page's polls. A transfer tries each address once,
// streams the body to the archive file and takes its SHA-256 on the way; an answer that
// is a web page (Content-Type text/html) fails its address like an error status.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "manager/services/download_task.hpp"
#include "manager/services/http_client.hpp"

namespace quoma {

enum class Overwrite { No, Yes };

class DownloadManager {
 public:
  using TaskMap = std::map<std::string, DownloadTask>;

  static Result<std::shared_ptr<DownloadManager>> create(HttpSettings settings);
  // A manager whose HTTP settings are read again through `load` at each use of its
  // client, so a change of the sources file takes effect at the next request.
  static Result<std::shared_ptr<DownloadManager>> create_following(std::function<HttpSettings()> load);

  std::optional<DownloadTask> get_task_status(const std::string& id) const;
  // Sets the status whatever it was; a given text replaces error_message.
  Status update_task_status(const std::string& id, DownloadStatus status,
                            std::optional<std::string> error_message = std::nullopt);
  // For install tasks: like update_task_status, but a cancelled task stays cancelled
  // and the answer is false.
  Result<bool> advance_task_status(const std::string& id, DownloadStatus status,
                                   std::optional<std::string> error_message = std::nullopt);
  // True when the task of this copy was cancelled or replaced by a new registration
  // (or is gone): its transfer or install must stop.
  bool is_stopped(const DownloadTask& copy) const;
  // Install tasks: begin marks the task installing and holds the id against a new
  // registration (false when the task is already stopped). end sets the final status
  // and frees the id; when the task was stopped it answers false and the install task
  // cleans up (discard_run) and then calls release_install.
  Result<bool> begin_install(const DownloadTask& copy);
  Result<bool> end_install(const DownloadTask& copy, DownloadStatus status,
                           std::optional<std::string> error_message = std::nullopt);
  void release_install(const DownloadTask& copy);
  // Marks the task cancelled and removes what its run made (discard_run). While the
  // install task runs, nothing is deleted: the install task stops at its next step and
  // cleans up itself.
  Status cancel_download(const std::string& id);
  // Removes what the run of this copy made, unless a newer registration holds its id: the
  // archive, then the folders its registration made, innermost first, each only while it
  // is empty. Fails only when the archive cannot be removed (the folders are tried anyway).
  Status discard_run(const DownloadTask& copy);

  // Registers a task (refused while one of the same id is still pending, downloading,
  // downloaded with an install to come, or installing), makes `target_folder` and runs the
  // task. Answers once the transfer has ended and the completion action, if any, has run;
  // a transfer that fails or is cancelled leaves nothing behind (discard_run).
  Status start_download(const std::string& id, std::vector<std::string> urls,
                        const std::filesystem::path& target_folder, const std::string& filename,
                        Overwrite overwrite, CompletionCallback callback);
  // Runs the registered task over its remaining addresses.
  Status download_with_fallback(const std::string& id);

  // Direct access for install tasks that rewrite their task in place before calling
  // download_with_fallback again (a second archive under the same task). Such a rewrite
  // should clear completion_callback, or the second success runs the action again, and
  // keep generation, install_running and made_folders as they are.
  template <class F>
  auto with_tasks(F&& f) {
    std::scoped_lock lock(mutex_);
    return f(tasks_);
  }

  // The client for the current settings; the caller keeps it for the requests it makes.
  // Fails when those settings name an extra authority that cannot be read.
  Result<std::shared_ptr<const HttpClient>> client() const;

 private:
  DownloadManager(std::shared_ptr<const HttpClient> client, std::function<HttpSettings()> load)
      : load_settings_(std::move(load)), client_(std::move(client)) {}
  Status download_file(DownloadTask& task);  // one attempt on a private copy
  Status finish_success(const DownloadTask& copy);
  // is_stopped with the map's lock already held.
  static bool stopped(const TaskMap& tasks, const DownloadTask& copy);
  Status discard_run(const std::string& id, std::uint64_t generation);
  // The registered task's generation.
  Result<std::uint64_t> register_task(DownloadTask task, const std::filesystem::path& target_folder,
                                      Overwrite overwrite);

  std::function<HttpSettings()> load_settings_;  // empty: the settings given at creation
  mutable std::mutex client_mutex_;  // guards client_ alone; taken with no other lock held
  mutable std::shared_ptr<const HttpClient> client_;
  mutable std::mutex mutex_;
  TaskMap tasks_;
  std::uint64_t next_generation_ = 1;
};

// The process-wide manager: created at first use, following the HTTP settings of the
// sources file; a failed creation is tried again at the next use.
Result<std::shared_ptr<DownloadManager>> global_download_manager();

// The task id of a service version: "nodejs-v20.19.1".
std::string download_task_id(std::string_view type, std::string_view version);

}  // namespace quoma
