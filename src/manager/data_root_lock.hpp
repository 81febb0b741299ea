#pragma once
// The data root's lock, shared by every process of the application (the window, the
// command line, quoma-invoke): flock on two files beside `.quoma.json` in the home folder,
// which stays where it is while the data root moves.
//
// - A writer (a command that may write records, the configuration or server state) holds
//   `.quoma-data-root.lock` shared for its whole run: writers never keep each other out.
// - A data-root move holds it exclusively from before its checks until after its commit:
//   it begins once every writer already under way has ended, and no writer runs meanwhile.
// - So that a stream of writers never starves a move, a move first takes the gate
//   `.quoma-data-root.gate` exclusively and keeps it to its end. A writer passes the gate
//   (shared, never waiting) on its way to the lock and leaves it at once: while a move
//   holds the gate, waiting for writers or moving, every new writer is refused with
//   kDataRootMoving instead of waiting.
//
// flock locks belong to open files, not to processes: two holds in one process exclude each
// other as two processes' would, so the window's own writers and its move keep apart too,
// and the thread of a move must not hold a writer's hold itself. This lock comes first in
// the lock order: it is taken before any manager's lock, a writer never waits for it, and a
// move waits for it holding nothing else. The files are left in place (FileLock's reason).

#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"
#include "core/unique_fd.hpp"

namespace quoma {

inline constexpr std::string_view kDataRootMoving = "数据目录正在迁移，请等待迁移完成后再试";

// How long a move waits for the writers under way (a first initialisation of a database can
// take a minute on a slow machine, an install from source longer).
inline constexpr std::chrono::milliseconds kMoveWaitForWriters{std::chrono::minutes(5)};
inline constexpr std::string_view kWritersOutlastedMove =
    "其他 Quoma 命令仍在使用数据目录，等待其结束超时，数据目录未迁移，请稍后再试";

std::filesystem::path data_root_lock_path(const std::filesystem::path& home);
std::filesystem::path data_root_gate_path(const std::filesystem::path& home);

// A writer's hold: the lock shared. Released when the hold goes away.
class DataRootWriteHold {
 public:
  // Takes the lock shared without waiting; fails with kDataRootMoving while a move holds
  // the gate (moving, or waiting for the writers under way), or with the system's error.
  // Without a home folder the hold holds nothing: no process could hold the lock there.
  static Result<DataRootWriteHold> begin(const std::filesystem::path& home);

  // A second hold on the same lock, for work that outlives the call holding this one (an
  // install task): it never waits, since no move can hold the lock while this one is held.
  Result<DataRootWriteHold> share() const;

  // The hold the calling thread runs under (set by a Scope), shared: for work the thread
  // hands to another; none when the thread runs under no hold.
  static std::optional<DataRootWriteHold> share_current();

  // Makes `hold` the calling thread's current hold until the scope ends.
  class Scope {
   public:
    explicit Scope(const DataRootWriteHold& hold);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    const DataRootWriteHold* previous_;
  };

  DataRootWriteHold(DataRootWriteHold&&) noexcept = default;
  DataRootWriteHold& operator=(DataRootWriteHold&&) noexcept = default;

 private:
  DataRootWriteHold(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  UniqueFd fd_;
  std::filesystem::path path_;
};

// A move's hold: the gate and the lock, both exclusive.
class DataRootMoveLock {
 public:
  // Takes the gate (new writers are refused from then on), then waits up to `wait` for the
  // writers under way to end. Fails at once with kDataRootMoving when another move holds
  // the gate; with kWritersOutlastedMove when the wait runs out, the gate left again.
  static Result<DataRootMoveLock> acquire(const std::filesystem::path& home,
                                          std::chrono::milliseconds wait = kMoveWaitForWriters);

  DataRootMoveLock(DataRootMoveLock&&) noexcept = default;
  DataRootMoveLock& operator=(DataRootMoveLock&&) noexcept = default;

 private:
  DataRootMoveLock(UniqueFd gate, UniqueFd lock) : gate_(std::move(gate)), lock_(std::move(lock)) {}
  // Members go in reverse order: the lock is left before the gate, so a writer that passes
  // the gate never finds the lock still held.
  UniqueFd gate_;
  UniqueFd lock_;
};

}  // namespace quoma
