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
//
// The store decides, across processes: every operation that writes takes the store's
// lock (envs/.environments.lock, a FileLock every process takes, the command line
// included), reads the stored environment under it and decides from that reading. A
// deleted environment's id is noted (envs/.deleted-environments, the newest 4096) before
// its folder goes, so that no stale copy brings it back: a save or create of it is
// refused, and so is an activation or deactivation of one that is not stored. Lock order:
// this manager's mutex, the store's lock, the guard's server locks (5 s), the shell
// manager's, the configuration's (briefly, before the store's).

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/error.hpp"
#include "core/file_lock.hpp"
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
  // success false naming that environment, which stays as it is; a deleted id too.
  Result<EnvironmentResult> create_environment(const Environment& env) const;
  // Writes the caller's record as envs/<id>/environment.json, stored or never stored;
  // data the record. One that was deleted answers success false, writing nothing.
  Result<EnvironmentResult> save_environment(const Environment& env) const;
  // Deactivates the stored environment first when it is active, notes it deleted, then
  // removes its folder with everything in it. One that is not stored answers success
  // false, removing nothing.
  Result<EnvironmentResult> delete_environment(const Environment& env) const;
  Result<bool> is_environment_exists(const Environment& env) const;
  // Empties the shell block, writes the stored environment's echo line and saves it as
  // active: its `status` and `updatedAt` alone change, whatever else the caller's copy
  // says. One that is not stored answers success false, changing nothing.
  Result<EnvironmentResult> activate_environment(const Environment& env) const;
  // Refuses, changing nothing, while a server of one of its records runs or when it is not
  // stored; else empties the shell block and saves the stored record as inactive.
  Result<EnvironmentResult> deactivate_environment(const Environment& env) const;

  // The store's lock, for a caller deciding from a listing (the command line): held
  // across get_all_environments and the `_held` operations below, which never take it.
  Result<FileLock> lock_store() const;
  Result<EnvironmentResult> delete_held(const Environment& env, const FileLock& held) const;
  // The command line's current environment: `isDefault` true on the stored environment
  // `id` and false on every other; only those whose mark changes, and the target, are
  // written (with a new `updatedAt`). One that is not stored answers success false.
  Result<EnvironmentResult> make_default_held(const std::string& id, const FileLock& held) const;

 private:
  // The stored environment of `id` (none when it is not stored) and whether that id was
  // deleted, read under the held store lock; `body` decides from it.
  struct Stored {
    std::optional<Environment> env;
    bool deleted = false;
    std::string unreadable;  // why a file in its place could not be read
  };
  Result<EnvironmentResult> with_stored(const Environment& env,
                                        const std::function<Result<EnvironmentResult>(const Stored&)>& body) const;
  Result<Stored> read_stored(const std::string& id) const;
  Result<EnvironmentResult> switch_environment(Environment stored, bool activate) const;
  // Writes the record; the store's lock is held.
  Result<EnvironmentResult> write_environment(const Environment& env) const;
  ManagerHooks hooks_;
};

// Start-up: creates the instance; a failure is logged and returned (callers ignore it).
Status initialize_environment_manager();

}  // namespace quoma
