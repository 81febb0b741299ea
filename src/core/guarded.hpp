#pragma once
// A value behind a mutex that remembers when a holder failed inside: if an exception
// leaves a scope while a Guard is held, the value is marked broken ("poisoned") and
// every later lock() answers kPoisonedLock instead of handing out a value in an
// unknown state. The flag is never cleared.

#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace quoma {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// A value that ties a lock of its own to each guard's span: `on_guard_acquired` runs
// once the mutex is taken, `on_guard_released` before it is let go (the shell manager
// keeps its profiles' file locks for the whole span).
template <class T>
concept GuardHooked = requires(T& value) {
  value.on_guard_acquired();
  value.on_guard_released();
};

template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poison();
      if constexpr (GuardHooked<T>) owner_->value_.on_guard_released();
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded* owner)
        : owner_(owner), lock_(owner->mutex_), exceptions_(std::uncaught_exceptions()) {
      if constexpr (GuardHooked<T>) owner_->value_.on_guard_acquired();
    }
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // Blocks until the lock is free; fails with kPoisonedLock once a holder has failed.
  Result<Guard> lock() {
    Guard guard(this);
    if (poisoned()) return Error(std::string(kPoisonedLock));
    return guard;
  }
  void poison() { poisoned_.store(true); }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace quoma
