#pragma once
// The cross-process half of the shell manager's lock: the FileLock beside each profile
// ("<profile>.lock"), taken in profile order by every process of the application across
// each read-modify-write of the profiles, so the window, the command line and the
// harness never interleave their changes.
//
// Spans nest. The files are locked by the first `hold` inside the outermost span and
// stay locked until that span ends; the shell manager opens an outer span for the whole
// time its mutex's guard is held, so a sequence of operations (an activation) is one
// step for other processes too. Not thread-safe: the owner's mutex guards it.

#include <filesystem>
#include <vector>

#include "core/error.hpp"
#include "core/file_lock.hpp"

namespace quoma {

class ProfileLocks {
 public:
  explicit ProfileLocks(std::vector<std::filesystem::path> profiles) : profiles_(std::move(profiles)) {}

  // Ends its span when it goes away.
  class Span {
   public:
    Span(Span&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Span& operator=(Span&&) = delete;
    ~Span() {
      if (owner_ != nullptr) owner_->leave();
    }

   private:
    friend class ProfileLocks;
    explicit Span(ProfileLocks* owner) : owner_(owner) { owner_->enter(); }
    ProfileLocks* owner_;
  };

  // Opens a span and locks the files unless they are held already; waits for another
  // process as FileLock does. On failure no span is open and no file is locked.
  Result<Span> hold();

  // An outer span that locks nothing by itself (the mutex guard's).
  void enter() { ++depth_; }
  void leave();

 private:
  std::vector<std::filesystem::path> profiles_;
  std::vector<FileLock> held_;
  int depth_ = 0;
};

}  // namespace quoma
