#pragma once
// The application configuration in force and the data root it names.
//
// APP_CONFIG_MANAGER (AppConfigManager::global) is the one process-wide instance, behind
// a Guarded mutex, created on first use; a failed creation is retried at the next use.
// Its lock is the last in the lock order (environment or service-data manager, then
// shell manager, then this one): a holder of this lock takes no other lock. Other
// subsystems hold it only to read a folder text (current_services_folder and friends)
// and build their paths after releasing it, so a change of the data root is followed
// at their next call.

#include <filesystem>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "core/guarded.hpp"
#include "manager/app_config.hpp"
#include "manager/app_config_file.hpp"
#include "manager/data_root_lock.hpp"

namespace quoma {

class AppConfigManager {
 public:
  using Handle = std::shared_ptr<Guarded<AppConfigManager>>;

  // Reads `.quoma.json` in the home folder (app_config_file: a missing file gets the
  // defaults written; one that cannot be used is kept as it is and the defaults serve
  // this run), and creates the data root with its services and envs folders.
  static Result<AppConfigManager> create(const std::filesystem::path& home);
  static Result<AppConfigManager> create();
  // The process-wide instance, created first when needed. Creations are serialised.
  static Result<Handle> global();

  AppConfig get_app_config() const { return config_; }
  // `config` as a change would store it: a data root other than the one in force in its
  // normal form (data_root_rules), and refused when the rules refuse it (relative, the
  // file-system root, the home folder, a system folder, a folder holding the root in force).
  // A root written as the one in force is taken as it is.
  Result<AppConfig> checked_change(AppConfig config) const;
  // Whether setting `config` copies the data root: its folder text differs from the one
  // in force, the old root exists and is not the same folder written differently. Such a
  // change goes through the move (data_root_move.*), which holds the lock only briefly.
  bool moves_data_root(const AppConfig& config) const;
  // Replaces a configuration that moves no data root (refused otherwise, and while a move
  // is under way). A changed `quomaFolder` whose old root is gone (or is the same folder)
  // gets the new root with its services and envs folders. The file is written on every
  // call. The data root goes through checked_change first; a refusal, or a failure to
  // create a folder, leaves the configuration unchanged; a failure to write the file leaves the new one in memory. A
  // file that could not be used nor kept aside at creation is not replaced
  // ("写入配置文件失败").
  Status set_app_config(AppConfig config);

  // Another process may have replaced the file since this one read or wrote it (a move
  // committed there): when its stamp changed, the file is read again and what it says is
  // put in force. A file that cannot be used now leaves the configuration in force as it
  // is (logged once per change). Not while this process moves the data root itself.
  void follow_file();
  // The same during this process's move, once it holds the data root's lock: the root it
  // is to move must still be the one in force.
  void follow_file_in_move() { reread_if_changed(); }

  // A data-root move in steps, each under the lock: begin marks it under way (fails with
  // kDataRootMoving while another is), and from then on until end_move every reader of
  // the data root's folders (current_services_folder and friends, the managers' hooks)
  // fails with kDataRootMoving instead of reading a half-moved root. commit_move writes
  // `config` to the file and only then puts it in force: a failure changes nothing.
  Status begin_move();
  Status commit_move(AppConfig config);
  void end_move() { moving_ = false; }
  bool moving() const { return moving_; }
  // kDataRootMoving while a move is under way, unless this thread holds a DataRootReadPass.
  Status check_readable() const;

  std::string get_services_folder() const;
  std::string get_envs_folder() const;
  // The folder holding `.quoma.json` (the home folder).
  Result<std::string> get_app_config_folder_path() const;
  const std::filesystem::path& config_path() const { return config_path_; }

 private:
  AppConfigManager(AppConfig config, std::filesystem::path path, LoadedAppConfig loaded)
      : config_(std::move(config)),
        config_path_(std::move(path)),
        file_replaceable_(loaded.file_replaceable),
        stamp_(loaded.stamp) {}

  Status write_file(const AppConfig& config);
  void reread_if_changed();

  AppConfig config_;
  std::filesystem::path config_path_;
  bool file_replaceable_;
  FileStamp stamp_;  // the file as this process last read or wrote it
  bool moving_ = false;
};

// Lets the thread that holds it read the data root's folders while a move is under way:
// the move's own checks of the old root (its servers' status) read them, and so does a
// writer that was under way when this process's move began (the move waits for it to end
// before it copies anything).
class DataRootReadPass {
 public:
  DataRootReadPass();
  ~DataRootReadPass();
  DataRootReadPass(const DataRootReadPass&) = delete;
  DataRootReadPass& operator=(const DataRootReadPass&) = delete;
};

// Start-up: creates the instance; a failure is logged and returned (callers ignore it).
Status initialize_config_manager();

// The process-wide instance's follow_file; a manager that cannot be had is left alone.
void follow_app_config();

// A writer's hold on the data root (data_root_lock.hpp) beside the process-wide
// configuration's file, and then that configuration followed (follow_file): a writer works
// on the data root in force once it holds the lock, whatever moved while it waited to
// begin. Fails with kDataRootMoving while a move holds or awaits the lock.
Result<DataRootWriteHold> begin_data_root_write();

// Each takes the configuration lock only for the read. Fails with the creation error,
// kPoisonedLock, or (the two folders) kDataRootMoving.
Result<std::string> current_services_folder();
Result<std::string> current_envs_folder();
Result<AppConfig> current_app_config();

}  // namespace quoma
