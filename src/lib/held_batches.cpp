#include "lib/held_batches.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>
#include <utility>

namespace quoma {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A timer a little early still reads the calls it was planned for.
constexpr milliseconds kEarly{25};

// One thread runs the timers and the reads they start: a held poll's read wakes that thread
// alone, neither the main loop nor a worker per call.
class ThreadHoldClock : public HoldClock {
 public:
  ThreadHoldClock() : thread_([this] { run(); }) {}
  ~ThreadHoldClock() override {
    {
      std::scoped_lock lock(mutex_);
      ending_ = true;
    }
    wake_.notify_one();
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the last holder went away during one of its own tasks
    } else {
      thread_.join();
    }
  }

  void after(milliseconds delay, std::function<void()> task) override {
    {
      std::scoped_lock lock(mutex_);
      tasks_.emplace(Clock::now() + delay, std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
      if (tasks_.empty()) {
        wake_.wait(lock);
        continue;
      }
      auto due = tasks_.begin()->first;
      if (Clock::now() < due) {
        wake_.wait_until(lock, due);
        continue;
      }
      auto task = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
      lock.unlock();
      task();
      task = nullptr;  // its captures go before the lock is taken again
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, std::function<void()>> tasks_;  // guarded by mutex_
  bool ending_ = false;                                             // guarded by mutex_
  std::thread thread_;
};

}  // namespace

std::shared_ptr<HoldClock> make_hold_clock() { return std::make_shared<ThreadHoldClock>(); }

struct BatchHolder::Held {
  std::uint64_t id = 0;
  std::vector<BatchCall> calls;
  std::shared_ptr<AppHandle> app;
  Done done;
  Clock::time_point since;
  std::vector<Reply> replies;           // the last read of each call
  std::vector<Clock::time_point> read;  // when each call was last read
  bool reading = false;                 // a read is out
  bool kicked = false;                  // every call is due at the next read
  bool read_once = false;               // every call has a reply
  bool released = false;                // to answer once the first read is in
  bool answered = false;
  unsigned generation = 0;  // a timer of an older plan finds another generation and does nothing
};

// Once, after `answered` was set: the answer's callback goes with it, so that what it holds is
// released here and now rather than by whichever thread drops the batch last.
void BatchHolder::finish(Held& held) {
  auto done = std::move(held.done);
  held.done = nullptr;
  done(std::move(held.replies));
}

// Under `lock`, which it releases: the batch is answered with what it read.
void BatchHolder::conclude(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Held>& held) {
  held->answered = true;
  forget(held);
  lock.unlock();
  finish(*held);
}

BatchHolder::BatchHolder(const CommandTable& table, std::shared_ptr<HoldClock> clock, milliseconds longest)
    : table_(table), clock_(std::move(clock)), longest_(longest) {}

bool BatchHolder::holdable(const std::vector<BatchCall>& calls) const {
  return !calls.empty() && std::all_of(calls.begin(), calls.end(), [this](const BatchCall& c) {
           const CommandEntry* entry = table_.find(c.command);
           // Held reads run on the clock's thread: never a command of the main thread.
           return c.unless && c.every && entry != nullptr && entry->mode == CommandMode::Task;
         });
}

void BatchHolder::submit(std::uint64_t id, std::vector<BatchCall> calls, std::shared_ptr<AppHandle> app, Done done) {
  if (!holdable(calls)) {
    dispatch_batch(table_, std::move(calls), app, std::move(done));
    return;
  }
  auto held = std::make_shared<Held>();
  held->id = id;
  held->app = std::move(app);
  held->done = std::move(done);
  held->since = clock_->now();
  held->replies.resize(calls.size());
  held->read.resize(calls.size());
  held->calls = std::move(calls);
  held->reading = true;
  std::shared_ptr<Held> replaced;
  {
    std::scoped_lock lock(mutex_);
    auto [it, fresh] = held_.try_emplace(id, held);
    if (!fresh) replaced = std::exchange(it->second, held);
  }
  if (replaced) answer_now(replaced);
  // The first read goes to the workers, as any batch does: the caller is the main loop.
  std::vector<BatchCall> first;
  first.reserve(held->calls.size());
  for (const auto& c : held->calls) first.push_back({c.command, c.args, std::nullopt, std::nullopt});
  std::weak_ptr<BatchHolder> self = weak_from_this();
  dispatch_batch(table_, std::move(first), held->app, [self, held](std::vector<Reply> replies) {
    if (auto holder = self.lock()) holder->after_read(held, every_call(*held), std::move(replies));
  });
}

std::vector<std::size_t> BatchHolder::every_call(const Held& held) {
  std::vector<std::size_t> all(held.calls.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

void BatchHolder::forget(const std::shared_ptr<Held>& held) {
  auto it = held_.find(held->id);
  if (it != held_.end() && it->second == held) held_.erase(it);
}

// For a batch already out of the map: answers with the last read, or once the first is in.
void BatchHolder::answer_now(const std::shared_ptr<Held>& held) {
  {
    std::scoped_lock lock(mutex_);
    if (held->answered) return;
    if (!held->read_once) {
      held->released = true;
      return;
    }
    held->answered = true;
  }
  finish(*held);
}

void BatchHolder::after_read(const std::shared_ptr<Held>& held, const std::vector<std::size_t>& indices,
                             std::vector<Reply> replies) {
  std::unique_lock lock(mutex_);
  held->reading = false;
  if (held->answered) return;
  auto now = clock_->now();
  bool changed = false;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    std::size_t i = indices[k];
    held->replies[i] = std::move(replies[k]);
    held->read[i] = now;
    changed = changed || reply_tag(held->replies[i]) != *held->calls[i].unless;
  }
  held->read_once = true;
  if (changed || held->released || now - held->since >= longest_) {
    conclude(lock, held);
    return;
  }
  plan(held, held->kicked ? milliseconds(0) : next_read(*held, now));
}

Clock::duration BatchHolder::next_read(const Held& held, Clock::time_point now) const {
  auto next = held.since + longest_;
  for (std::size_t i = 0; i < held.calls.size(); ++i) next = std::min(next, held.read[i] + *held.calls[i].every);
  return std::max(Clock::duration(0), next - now);
}

void BatchHolder::plan(const std::shared_ptr<Held>& held, Clock::duration delay) {
  unsigned generation = ++held->generation;
  std::weak_ptr<BatchHolder> self = weak_from_this();
  clock_->after(std::chrono::ceil<milliseconds>(delay), [self, held, generation] {
    if (auto holder = self.lock()) holder->on_timer(held, generation);
  });
}

// On the clock's thread: reads the calls that are due there and then.
void BatchHolder::on_timer(const std::shared_ptr<Held>& held, unsigned generation) {
  std::unique_lock lock(mutex_);
  if (held->answered || held->reading || generation != held->generation) return;
  auto now = clock_->now();
  if (now - held->since >= longest_) {
    conclude(lock, held);
    return;
  }
  std::vector<std::size_t> due;
  for (std::size_t i = 0; i < held->calls.size(); ++i)
    if (held->kicked || now + kEarly >= held->read[i] + *held->calls[i].every) due.push_back(i);
  held->kicked = false;
  if (due.empty()) {
    plan(held, next_read(*held, now));
    return;
  }
  held->reading = true;
  lock.unlock();
  std::vector<Reply> replies;
  replies.reserve(due.size());
  for (std::size_t i : due) {
    const auto& call = held->calls[i];
    replies.push_back(run_command_here(table_, call.command, call.args, held->app).value_or(Reply::reject(not_found_text(call.command))));
  }
  after_read(held, due, std::move(replies));
}

void BatchHolder::kick() {
  std::scoped_lock lock(mutex_);
  for (auto& [id, held] : held_) {
    // Kicks that come faster than the reads make one read: the planned one reads everything.
    if (std::exchange(held->kicked, true)) continue;
    // A read that is out plans the kicked one when it comes in.
    if (!held->reading) plan(held, milliseconds(0));
  }
}

void BatchHolder::release(std::uint64_t id) {
  std::shared_ptr<Held> held;
  {
    std::scoped_lock lock(mutex_);
    auto it = held_.find(id);
    if (it == held_.end()) return;
    held = it->second;
    held_.erase(it);
  }
  answer_now(held);
}

void BatchHolder::release_all() {
  std::map<std::uint64_t, std::shared_ptr<Held>> all;
  {
    std::scoped_lock lock(mutex_);
    all.swap(held_);
  }
  for (auto& [id, held] : all) answer_now(held);
}

std::size_t BatchHolder::held() const {
  std::scoped_lock lock(mutex_);
  return held_.size();
}

}  // namespace quoma
