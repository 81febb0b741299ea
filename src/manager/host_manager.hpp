#pragma once
// The managed block of the system hosts file. The file is the only store: every
// operation reads it afresh, and the five changing ones write the whole file back
// through a HostsFileWriter (sudo with the user's password).
//
// Not thread-safe by itself: callers hold HOST_MANAGER's lock over a whole operation.
// Other processes of the application (a second window, the command line, the harness)
// are kept out by a file lock each operation holds from reading the file until the
// writer has returned: "hosts-<digest of the file's path>.lock" in the private runtime
// folder (core/private_files.hpp), so every process working on one hosts file takes the
// same lock. Without it two read-modify-writes interleave and one loses the other's
// entries.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/file_lock.hpp"
#include "manager/host_entry.hpp"
#include "manager/hosts_writer.hpp"

namespace quoma {

class HostManager {
 public:
  HostManager(std::string hosts_path, std::shared_ptr<HostsFileWriter> writer);

  const std::string& hosts_path() const { return hosts_path_; }
  // The lock file other processes of the application take for this hosts file.
  Result<std::filesystem::path> lock_path() const;

  Result<std::vector<HostEntry>> get_hosts() const;
  Status add_host(const HostEntry& entry, const std::string& password);
  Status update_host(const HostEntry& old_entry, const HostEntry& new_entry,
                     const std::string& password);
  Status delete_host(const std::string& ip, const std::string& hostname,
                     const std::string& password);
  Status toggle_host(const std::string& ip, const std::string& hostname,
                     const std::string& password);
  Status clear_hosts(const std::string& password);

 private:
  enum class Edit { Update, Delete, Toggle };
  // The shared procedure of update, delete and toggle.
  Status edit_matching(Edit edit, const std::string& ip, const std::string& hostname,
                       const HostEntry* replacement, const std::string& password);
  // The file's text ("" when it does not exist), with a malformed block refused.
  Result<std::string> read_hosts_file() const;
  // What FileLock protects (the lock file is beside it), and the lock taken for a whole
  // operation; its failure is "获取 hosts 文件锁失败: " and the cause.
  Result<std::filesystem::path> lock_base() const;
  Result<FileLock> lock_across_processes() const;
  Status write_hosts_file(const std::string& content, const std::string& password);

  std::string hosts_path_;
  std::shared_ptr<HostsFileWriter> writer_;
};

// HOST_MANAGER's lock and manager. A command that ends abnormally (an exception) while
// it holds the lock poisons it for the rest of the run, like the page expects.
class SharedHostManager {
 public:
  explicit SharedHostManager(HostManager manager) : manager_(std::move(manager)) {}

  class Guard {
   public:
    explicit Guard(SharedHostManager& owner);
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();
    bool poisoned() const { return owner_.poisoned_; }
    HostManager& operator*() { return owner_.manager_; }
    HostManager* operator->() { return &owner_.manager_; }

   private:
    SharedHostManager& owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  // Waits while another operation holds the lock.
  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  HostManager manager_;
};

// The hosts file HOST_MANAGER works on: QUOMA_HOSTS_FILE when set (tests), else
// /etc/hosts.
std::string default_hosts_path();

// The process-wide instance, created on first use (its creation cannot fail) and kept
// until the process ends.
SharedHostManager& HOST_MANAGER();

}  // namespace quoma
