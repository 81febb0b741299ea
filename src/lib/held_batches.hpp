#pragma once
// The page's polls, held in the window process while their answers would not change what
// the page shows. A poll that already has an answer sends, with each call, the tag of the
// reply it holds (`unless`) and its interval (`every`); while every fresh reply carries the
// same tag, the batch is not answered: the window reads each call again at its own interval
// and answers once one reply differs, or after `longest` at the latest. An idle page then
// sends one message per change instead of one per interval: each message wakes both of
// the window's processes, which costs them far more than the calls do.
//
// Thread-safe; the answer comes once per batch, on a worker or the clock's thread, never
// under the holder's lock.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/batch_dispatch.hpp"

namespace quoma {

// When the next read of a held batch runs, and on which thread: the reads run on the clock's
// thread (one of its own in the window, the test's in tests).
class HoldClock {
 public:
  virtual ~HoldClock() = default;
  // Runs `task` once, `delay` from now. Never runs it before returning.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
};

// The window's clock: a thread of its own that runs the timers in order.
std::shared_ptr<HoldClock> make_hold_clock();

class BatchHolder : public std::enable_shared_from_this<BatchHolder> {
 public:
  using Done = std::function<void(std::vector<Reply>)>;

  BatchHolder(const CommandTable& table, std::shared_ptr<HoldClock> clock,
              std::chrono::milliseconds longest = std::chrono::seconds(30));

  // Answers `done` with one reply per call. Held only when every call gives `unless` and
  // `every` and is a worker command (held reads run on the clock's thread); `id` names the
  // batch for `release` (a later batch of the same id replaces it). The first read goes to
  // the workers, the later ones run on the clock's thread.
  void submit(std::uint64_t id, std::vector<BatchCall> calls, std::shared_ptr<AppHandle> app, Done done);
  // Every held batch reads all its calls again now: after a command that may have changed
  // what they read (a server started), the page sees it at once.
  void kick();
  // Answers the batch now with what it last read: its polls have stopped.
  void release(std::uint64_t id);
  // Answers every held batch (the page was loaded again).
  void release_all();
  std::size_t held() const;

 private:
  struct Held;
  bool holdable(const std::vector<BatchCall>& calls) const;
  static std::vector<std::size_t> every_call(const Held& held);
  void answer_now(const std::shared_ptr<Held>& held);
  static void finish(Held& held);
  void conclude(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Held>& held);
  // Under the lock: takes the batch out of the map, unless another of its id replaced it.
  void forget(const std::shared_ptr<Held>& held);
  void after_read(const std::shared_ptr<Held>& held, const std::vector<std::size_t>& indices,
                  std::vector<Reply> replies);
  void on_timer(const std::shared_ptr<Held>& held, unsigned generation);
  // Under the lock: how long until the first call is due again (or the hold ends).
  std::chrono::steady_clock::duration next_read(const Held& held, std::chrono::steady_clock::time_point now) const;
  // Under the lock: the next read, `delay` from now; an earlier plan then does nothing.
  void plan(const std::shared_ptr<Held>& held, std::chrono::steady_clock::duration delay);

  const CommandTable& table_;
  std::shared_ptr<HoldClock> clock_;
  std::chrono::milliseconds longest_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<Held>> held_;  // guarded by mutex_
};

}  // namespace quoma
