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
  // Replaces the configuration; when `quomaFolder` changed, creates the new data root and
  // copies the old services and envs folders into it first (the old root stays). The
  // file is written on every call. A relative `quomaFolder` is refused, and a failure
  // before the copy ends, leave the configuration unchanged; a failure to write the file
  // leaves the new one in memory. A file that could not be used nor kept aside at
  // creation is not replaced ("写入配置文件失败").
  Status set_app_config(AppConfig config);

  std::string get_services_folder() const;
  std::string get_envs_folder() const;
  // The folder holding `.quoma.json` (the home folder).
  Result<std::string> get_app_config_folder_path() const;
  const std::filesystem::path& config_path() const { return config_path_; }

 private:
  AppConfigManager(AppConfig config, std::filesystem::path path, bool file_replaceable)
      : config_(std::move(config)), config_path_(std::move(path)), file_replaceable_(file_replaceable) {}

  AppConfig config_;
  std::filesystem::path config_path_;
  bool file_replaceable_;
};

// Copies a folder tree into `to` (created when missing): folders are walked, everything
// else is copied as a regular file with its permission bits, following links. Files of
// the same name in the target are replaced, others stay. Stops at the first failure.
Status copy_dir_all(const std::filesystem::path& from, const std::filesystem::path& to);

// Start-up: creates the instance; a failure is logged and returned (callers ignore it).
Status initialize_config_manager();

// Each takes the configuration lock only for the read. Fails with the creation error
// or kPoisonedLock.
Result<std::string> current_services_folder();
Result<std::string> current_envs_folder();
Result<AppConfig> current_app_config();

}  // namespace quoma
