#include "lib/held_batches.hpp"

#include <algorithm>

namespace quoma {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A timer a little early still reads the calls it was planned for.
constexpr milliseconds kEarly{25};

bool holdable(const std::vector<BatchCall>& calls) {
  return !calls.empty() && std::all_of(calls.begin(), calls.end(), [](const BatchCall& c) {
           return c.unless.has_value() && c.every.has_value();
         });
}

}  // namespace

struct BatchHolder::Held {
  std::uint64_t id = 0;
  std::vector<BatchCall> calls;
  std::shared_ptr<AppHandle> app;
  Done done;
  Clock::time_point since;
  std::vector<Reply> replies;           // the last read of each call
  std::vector<Clock::time_point> read;  // when each call was last read
  bool reading = false;                 // a read is out
  bool again = false;                   // kicked while a read was out
  bool read_once = false;               // every call has a reply
  bool released = false;                // to answer once the first read is in
  bool answered = false;
  unsigned generation = 0;  // a timer of an older plan finds another generation and does nothing
};

BatchHolder::BatchHolder(const CommandTable& table, std::shared_ptr<HoldClock> clock, milliseconds longest)
    : table_(table), clock_(std::move(clock)), longest_(longest) {}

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
  read(held, every_call(*held));
}

std::vector<std::size_t> BatchHolder::every_call(const Held& held) {
  std::vector<std::size_t> all(held.calls.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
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
  held->done(held->replies);
}

void BatchHolder::forget(const std::shared_ptr<Held>& held) {
  auto it = held_.find(held->id);
  if (it != held_.end() && it->second == held) held_.erase(it);
}

// Called with `reading` set; dispatches outside the lock.
void BatchHolder::read(const std::shared_ptr<Held>& held, std::vector<std::size_t> indices) {
  std::vector<BatchCall> calls;
  calls.reserve(indices.size());
  for (std::size_t i : indices) calls.push_back({held->calls[i].command, held->calls[i].args, std::nullopt, std::nullopt});
  std::weak_ptr<BatchHolder> self = weak_from_this();
  dispatch_batch(table_, std::move(calls), held->app,
                 [self, held, indices = std::move(indices)](std::vector<Reply> replies) {
                   if (auto holder = self.lock()) holder->after_read(held, indices, std::move(replies));
                 });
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
    held->answered = true;
    forget(held);
    lock.unlock();
    held->done(held->replies);
    return;
  }
  if (held->again) {
    held->again = false;
    held->reading = true;
    lock.unlock();
    read(held, every_call(*held));
    return;
  }
  plan(held);
}

void BatchHolder::plan(const std::shared_ptr<Held>& held) {
  auto now = clock_->now();
  auto next = held->since + longest_;
  for (std::size_t i = 0; i < held->calls.size(); ++i) next = std::min(next, held->read[i] + *held->calls[i].every);
  auto delay = std::max(milliseconds(0), std::chrono::ceil<milliseconds>(next - now));
  unsigned generation = ++held->generation;
  std::weak_ptr<BatchHolder> self = weak_from_this();
  clock_->after(delay, [self, held, generation] {
    if (auto holder = self.lock()) holder->on_timer(held, generation);
  });
}

void BatchHolder::on_timer(const std::shared_ptr<Held>& held, unsigned generation) {
  std::unique_lock lock(mutex_);
  if (held->answered || held->reading || generation != held->generation) return;
  auto now = clock_->now();
  if (now - held->since >= longest_) {
    held->answered = true;
    forget(held);
    lock.unlock();
    held->done(held->replies);
    return;
  }
  std::vector<std::size_t> due;
  for (std::size_t i = 0; i < held->calls.size(); ++i)
    if (now + kEarly >= held->read[i] + *held->calls[i].every) due.push_back(i);
  if (due.empty()) {
    plan(held);
    return;
  }
  held->reading = true;
  lock.unlock();
  read(held, std::move(due));
}

void BatchHolder::kick() {
  std::vector<std::shared_ptr<Held>> now;
  {
    std::scoped_lock lock(mutex_);
    for (auto& [id, held] : held_) {
      if (held->reading) {
        held->again = true;
        continue;
      }
      ++held->generation;
      held->reading = true;
      now.push_back(held);
    }
  }
  for (auto& held : now) read(held, every_call(*held));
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
