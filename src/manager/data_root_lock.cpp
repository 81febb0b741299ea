#include "manager/data_root_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/paths.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

thread_local const DataRootWriteHold* t_current = nullptr;

Result<UniqueFd> open_lock_file(const fs::path& path) {
  // CLOEXEC: a server we start must not inherit the hold and keep it after we are gone.
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) return system_error(quoted_path(path.string()), errno);
  return fd;
}

// flock without waiting: true when taken, false when another open file holds it.
Result<bool> try_flock(int fd, int operation, const fs::path& path) {
  for (;;) {
    if (::flock(fd, operation | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return system_error(quoted_path(path.string()), errno);
  }
}

// Whether the gate is held exclusively, that is by a move, rather than shared by writers
// passing it: a shared probe is refused only by an exclusive holder.
Result<bool> gate_held_by_move(const fs::path& gate) {
  auto probe = open_lock_file(gate);
  if (!probe) return std::move(probe).error();
  auto shared = try_flock(probe->get(), LOCK_SH, gate);
  if (!shared) return std::move(shared).error();
  return !*shared;
}

// Takes `fd` exclusively, waiting until `deadline`; `give_up` says whether to stop early
// (with its error). Polls with a growing pause, as FileLock does: flock has no timed wait.
template <class GiveUp>
Result<bool> wait_exclusive(int fd, const fs::path& path, std::chrono::steady_clock::time_point deadline,
                            GiveUp give_up) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    auto taken = try_flock(fd, LOCK_EX, path);
    if (!taken || *taken) return taken;
    if (auto stop = give_up(); !stop) return std::move(stop).error();
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace

fs::path data_root_lock_path(const fs::path& home) { return home / ".quoma-data-root.lock"; }
fs::path data_root_gate_path(const fs::path& home) { return home / ".quoma-data-root.gate"; }

Result<DataRootWriteHold> DataRootWriteHold::begin(const fs::path& home) {
  const fs::path gate_path = data_root_gate_path(home), lock_path = data_root_lock_path(home);
  // Without a home folder no process can hold the lock (nor have a configuration to move).
  std::error_code ec;
  if (!fs::is_directory(home, ec)) return DataRootWriteHold(UniqueFd(), lock_path);
  auto gate = open_lock_file(gate_path);
  if (!gate) return std::move(gate).error();
  auto passed = try_flock(gate->get(), LOCK_SH, gate_path);
  if (!passed) return std::move(passed).error();
  if (!*passed) return Error(std::string(kDataRootMoving));
  auto lock = open_lock_file(lock_path);
  if (!lock) return std::move(lock).error();
  // Never refused while the gate is passed: a move takes the lock only behind the gate.
  auto taken = try_flock(lock->get(), LOCK_SH, lock_path);
  if (!taken) return std::move(taken).error();
  if (!*taken) return Error(std::string(kDataRootMoving));
  return DataRootWriteHold(std::move(*lock), lock_path);
}

Result<DataRootWriteHold> DataRootWriteHold::share() const {
  if (!fd_.valid()) return DataRootWriteHold(UniqueFd(), path_);
  auto lock = open_lock_file(path_);
  if (!lock) return std::move(lock).error();
  auto taken = try_flock(lock->get(), LOCK_SH, path_);
  if (!taken) return std::move(taken).error();
  if (!*taken) return Error(std::string(kDataRootMoving));
  return DataRootWriteHold(std::move(*lock), path_);
}

std::optional<DataRootWriteHold> DataRootWriteHold::share_current() {
  if (t_current == nullptr) return std::nullopt;
  auto shared = t_current->share();
  if (!shared) return std::nullopt;
  return std::move(*shared);
}

DataRootWriteHold::Scope::Scope(const DataRootWriteHold& hold) : previous_(t_current) { t_current = &hold; }
DataRootWriteHold::Scope::~Scope() { t_current = previous_; }

Result<DataRootMoveLock> DataRootMoveLock::acquire(const fs::path& home, std::chrono::milliseconds wait) {
  const fs::path gate_path = data_root_gate_path(home), lock_path = data_root_lock_path(home);
  auto gate = open_lock_file(gate_path);
  if (!gate) return std::move(gate).error();
  // Writers hold the gate only while they pass it; another move holds it to its end.
  const auto gate_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto gated = wait_exclusive(gate->get(), gate_path, gate_deadline, [&]() -> Status {
    auto moving = gate_held_by_move(gate_path);
    if (!moving) return std::move(moving).error();
    if (*moving) return Error(std::string(kDataRootMoving));
    return {};
  });
  if (!gated) return std::move(gated).error();
  if (!*gated) return Error(std::string(kDataRootMoving));

  auto lock = open_lock_file(lock_path);
  if (!lock) return std::move(lock).error();
  auto taken = wait_exclusive(lock->get(), lock_path, std::chrono::steady_clock::now() + wait, [] { return Status{}; });
  if (!taken) return std::move(taken).error();
  if (!*taken) return Error(std::string(kWritersOutlastedMove));
  return DataRootMoveLock(std::move(*gate), std::move(*lock));
}

}  // namespace quoma
