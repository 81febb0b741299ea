#pragma once
// Environments: one envs/<id>/environment.json per environment under the data root.
//
// ENVIRONMENT_MANAGER (EnvironmentManager::global) is the one process-wide instance,
// behind a Guarded mutex, created on first use. Callers hold its lock for a whole
// operation; the operations take the shell manager's lock (activation, deactivation)
// and, briefly, the configuration lock, in that order. Never held together with the
// service-data manager's lock.
//
// Every operation that creates, changes or deletes a folder first checks the id as a
// folder name: an id of "", ".", ".." or one holding '/' or NUL is refused before
// anything is touched. Creating and saving refuse a name or id holding a control
// character (a line break would end the echo line that names the environment in every
// terminal), naming it.

#include <memory>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/guarded.hpp"
#include "manager/manager_hooks.hpp"
#include "types/records.hpp"

namespace quoma {

// What a successful operation answers; a failing one returns an Error whose outermost
// message is the text the commands reject the call with.
struct EnvironmentResult {
  bool success = true;
  std::string message;
  std::optional<Json> data;
};

class EnvironmentManager {
 public:
  using Handle = std::shared_ptr<Guarded<EnvironmentManager>>;

  explicit EnvironmentManager(ManagerHooks hooks = default_manager_hooks()) : hooks_(std::move(hooks)) {}
  // The process-wide instance, created first when needed.
  static Result<Handle> global();

  // Every readable environment, in listing order; unreadable files are logged and left out.
  Result<std::vector<Environment>> get_all_environments() const;
  // Saves a new environment; data {environment: record}. An id already stored answers
  // success false naming that environment, which stays as it is.
  Result<EnvironmentResult> create_environment(const Environment& env) const;
  // Writes envs/<id>/environment.json in place; data the record.
  Result<EnvironmentResult> save_environment(const Environment& env) const;
  // Deactivates the stored environment first when it is active, then removes its folder
  // with everything in it. One that is not stored answers success false, removing nothing.
  Result<EnvironmentResult> delete_environment(const Environment& env) const;
  Result<bool> is_environment_exists(const Environment& env) const;
  // Empties the shell block, writes the echo line, saves the record as active.
  Result<EnvironmentResult> activate_environment(Environment env) const;
  // Refuses, changing nothing, while a server of one of its records runs; else empties the
  // shell block and saves the record as inactive.
  Result<EnvironmentResult> deactivate_environment(Environment env) const;

 private:
  Result<EnvironmentResult> switch_environment(Environment env, bool activate) const;
  // save_environment without the check of its texts: a switch saves what is stored.
  Result<EnvironmentResult> write_environment(const Environment& env) const;
  ManagerHooks hooks_;
};

// Start-up: creates the instance; a failure is logged and returned (callers ignore it).
Status initialize_environment_manager();

}  // namespace quoma
