/*
 * Checks BatchHolder with a small command table and a clock that the tests move by hand. A
 * submitted batch gets its first read on worker threads; after that it is either answered or
 * waiting on the clock for its next read. Advancing the clock runs the planned reads, whose values
 * come from a shared HoldWorld, and the tests change that world between steps to make a read
 * differ from the tag the caller sent. Read counters and answer counts then show when a batch was
 * read, and that it was answered once.
 */
#include "lib/held_batches.hpp"
#include "support/eventually.hpp"

#include <atomic>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quoma {
namespace {

using namespace std::chrono_literals;

// Time moves only when the test says so; due tasks run on the test's thread.
class ManualHoldClock : public HoldClock {
 public:
  // Keyed by the absolute due time, so a later advance only has to compare keys. The lock is
  // needed because the first read of a batch ends on a worker, which may plan the next one while
  // the test thread looks at the clock.
  void after(std::chrono::milliseconds delay, std::function<void()> task) override {
    std::scoped_lock lock(mutex_);
    tasks_.emplace(now_ + delay, std::move(task));
  }
  std::chrono::steady_clock::time_point now() const override {
    std::scoped_lock lock(mutex_);
    return now_;
  }
  std::size_t pending() const {
    std::scoped_lock lock(mutex_);
    return tasks_.size();
  }
  // Moves in steps from one due task to the next instead of jumping to the end. A task that plans
  // itself again 500 ms later is therefore placed relative to its own due time: advance(2000ms)
  // runs it at 500, 1000, 1500 and 2000.
  void advance(std::chrono::milliseconds by) {
    auto until = now() + by;
    for (;;) {
      std::function<void()> task;
      {
        std::scoped_lock lock(mutex_);
        // A task due exactly at the end still runs, which is why advance(0ms) is enough for work
        // planned with no delay.
        if (tasks_.empty() || tasks_.begin()->first > until) {
          now_ = until;
          return;
        }
        now_ = tasks_.begin()->first;
        task = std::move(tasks_.begin()->second);
        tasks_.erase(tasks_.begin());
      }
      // Runs with the mutex released: a task may call now() or after(), which take the same
      // non-recursive mutex and would otherwise deadlock.
      task();
    }
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{};
  // A multimap, since two batches with equal intervals are due at the same instant and a map would
  // drop the second task.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks_;
};

// What the commands read, and how often they were read.
struct HoldWorld {
  std::atomic<int> status{0};
  std::atomic<int> status_reads{0};
  std::atomic<int> list_reads{0};
  std::atomic<int> gated_reads{0};  // begun, whether or not the gate has opened
  // Must stay above opened, whose initializer takes the future from it.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
};

// The handlers keep a reference to w, so the world has to outlive the table and any read still
// running.
CommandTable hold_table(HoldWorld& w) {
  CommandTable t;
  t.add({"status", CommandMode::Task, {}, [&w](const CallContext&, const Args&) {
           ++w.status_reads;
           return Reply::value(Json{{"running", w.status.load()}});
         }});
  t.add({"list", CommandMode::Task, {}, [&w](const CallContext&, const Args&) {
           ++w.list_reads;
           return Reply::value(Json::array({"a", "b"}));
         }});
  t.add({"gated", CommandMode::Task, {}, [&w](const CallContext&, const Args&) {
           // Counted before the wait, so a test can tell that the read has begun while it is still
           // blocked.
           ++w.gated_reads;
           w.opened.wait();
           return Reply::value(Json(7));
         }});
  t.add({"on_main", CommandMode::MainThread, {}, [](const CallContext&, const Args&) { return Reply::value(Json(1)); }});
  return t;
}

// Filled in by the callback: replies first, then count. A thread that sees count above zero can
// therefore read replies without a lock.
struct HoldAnswer {
  std::atomic<int> count{0};
  std::vector<Reply> replies;
};

// Members are built from top to bottom: the table's handlers refer to world, and holder is given
// the table and the clock, so this order matters.
struct HoldFixture {
  HoldWorld world;
  CommandTable table = hold_table(world);
  std::shared_ptr<ManualHoldClock> clock = std::make_shared<ManualHoldClock>();
  std::shared_ptr<BatchHolder> holder = std::make_shared<BatchHolder>(table, clock, 30s);

  // The tag a caller would hold if it had already seen this value; passing it to poll means
  // "answer only when it differs".
  std::string tag_of(const Json& value) { return reply_tag(Reply::value(value)); }

  BatchCall poll(std::string command, std::optional<std::string> unless, std::chrono::milliseconds every) {
    return {std::move(command), Json::object(), std::move(unless), every};
  }

  // Returns once the first read, which the workers make, is in: answered, or planned again.
  std::shared_ptr<HoldAnswer> submit(std::uint64_t id, std::vector<BatchCall> calls) {
    auto answer = std::make_shared<HoldAnswer>();
    // Taken before the submit, so a changed number of planned tasks shows that the first read
    // ended without an answer.
    auto planned = clock->pending();
    // The callback shares ownership of the answer, which keeps it alive if a late reply comes
    // after the test has dropped it.
    holder->submit(id, std::move(calls), nullptr, [answer](std::vector<Reply> replies) {
      answer->replies = std::move(replies);
      ++answer->count;
    });
    test::eventually([&] { return answer->count != 0 || clock->pending() != planned; });
    return answer;
  }
};

TEST(HeldBatches, ABatchWithoutTagsOrIntervalsIsAnsweredAtOnce) {
  HoldFixture f;
  for (auto calls : {std::vector<BatchCall>{{"status", Json::object(), std::nullopt, std::nullopt}},
                     // A tag without an interval, or the other way round, holds nothing.
                     std::vector<BatchCall>{{"status", Json::object(), f.tag_of({{"running", 0}}), std::nullopt}},
                     std::vector<BatchCall>{f.poll("status", std::nullopt, 500ms)},
                     // One call that may not be held answers the whole batch.
                     std::vector<BatchCall>{f.poll("status", f.tag_of({{"running", 0}}), 500ms),
                                            f.poll("list", std::nullopt, 500ms)},
                     // Held reads run off the main thread: never a command of the main thread.
                     std::vector<BatchCall>{f.poll("status", f.tag_of({{"running", 0}}), 500ms),
                                            f.poll("on_main", f.tag_of(Json(1)), 500ms)}}) {
    auto answer = f.submit(1, calls);
    EXPECT_EQ(answer->count, 1);
    // status comes first in all five batches, so the same text is expected whatever the second
    // call is.
    EXPECT_EQ(answer->replies[0].text, R"({"running":0})");
  }
  EXPECT_EQ(f.holder->held(), 0U);
}

TEST(HeldBatches, HeldWhileNothingChangesAndAnsweredAtTheFirstReadThatDiffers) {
  HoldFixture f;
  auto answer = f.submit(1, {f.poll("status", f.tag_of({{"running", 0}}), 500ms)});
  EXPECT_EQ(answer->count, 0);
  EXPECT_EQ(f.holder->held(), 1U);
  f.clock->advance(2000ms);
  EXPECT_EQ(answer->count, 0);
  EXPECT_EQ(f.world.status_reads, 5);  // at once, then every 500 ms
  f.world.status = 1;
  // The last read was at 2000 ms, so the next is due at 2500. Stopping at 2499 shows that a change
  // is noticed by a read, not when it happens.
  f.clock->advance(499ms);
  EXPECT_EQ(answer->count, 0);
  f.clock->advance(1ms);
  ASSERT_EQ(answer->count, 1);
  EXPECT_EQ(answer->replies[0].text, R"({"running":1})");
  EXPECT_EQ(f.holder->held(), 0U);
  f.clock->advance(5000ms);
  EXPECT_EQ(f.world.status_reads, 6);  // an answered batch reads nothing more
}

TEST(HeldBatches, AStaleTagIsAnsweredAtOnce) {
  HoldFixture f;
  // Set before the submit, so the very first read already differs from the tag and the clock never
  // has to move.
  f.world.status = 1;
  auto answer = f.submit(1, {f.poll("status", f.tag_of({{"running", 0}}), 500ms)});
  ASSERT_EQ(answer->count, 1);
  EXPECT_EQ(answer->replies[0].text, R"({"running":1})");
}

TEST(HeldBatches, EachCallIsReadAtItsOwnInterval) {
  HoldFixture f;
  auto answer = f.submit(1, {f.poll("status", f.tag_of({{"running", 0}}), 500ms),
                             f.poll("list", f.tag_of(Json::array({"a", "b"})), 3000ms)});
  f.clock->advance(6000ms);
  EXPECT_EQ(answer->count, 0);
  // One read at the submit and 12 more in 6000 ms at 500 ms; the list makes one and then two, at
  // 3000 and 6000.
  EXPECT_EQ(f.world.status_reads, 13);
  EXPECT_EQ(f.world.list_reads, 3);
}

TEST(HeldBatches, AKickReadsEveryHeldBatchAtOnce) {
  HoldFixture f;
  auto answer = f.submit(1, {f.poll("status", f.tag_of({{"running", 0}}), 3000ms)});
  f.clock->advance(100ms);
  // Kicks faster than the reads make one read.
  for (int i = 0; i < 5; ++i) f.holder->kick();
  f.clock->advance(0ms);
  EXPECT_EQ(answer->count, 0);
  // The first read plus a single one for the five kicks.
  EXPECT_EQ(f.world.status_reads, 2);
  f.world.status = 1;
  f.holder->kick();
  f.clock->advance(0ms);
  ASSERT_EQ(answer->count, 1);
  EXPECT_EQ(answer->replies[0].text, R"({"running":1})");
  // The plan the kick replaced reads nothing.
  f.clock->advance(10000ms);
  EXPECT_EQ(f.world.status_reads, 3);
}

TEST(HeldBatches, AnsweredAfterTheLongestHoldEvenUnchanged) {
  HoldFixture f;
  // With 7 s between reads the regular ones fall at 7, 14, 21 and 28 s and the next at 35, so an
  // answer at 30 s can only come from the hold limit.
  auto answer = f.submit(1, {f.poll("status", f.tag_of({{"running", 0}}), 7000ms)});
  f.clock->advance(29999ms);
  EXPECT_EQ(answer->count, 0);
  f.clock->advance(1ms);
  ASSERT_EQ(answer->count, 1);
  EXPECT_EQ(answer->replies[0].text, R"({"running":0})");
}

TEST(HeldBatches, ReleasedOrReplacedBatchesAnswerWithTheirLastRead) {
  HoldFixture f;
  auto first = f.submit(1, {f.poll("status", f.tag_of({{"running", 0}}), 500ms)});
  auto other = f.submit(2, {f.poll("status", f.tag_of({{"running", 0}}), 500ms)});
  // Reusing id 1 ends the first batch and holds this one in its place, so two are still held: this
  // one and id 2.
  auto again = f.submit(1, {f.poll("list", f.tag_of(Json::array({"a", "b"})), 500ms)});
  ASSERT_EQ(first->count, 1);
  EXPECT_EQ(first->replies[0].text, R"({"running":0})");
  EXPECT_EQ(f.holder->held(), 2U);
  f.holder->release(2);
  // Releasing an id a second time, or one that was never held, does nothing.
  f.holder->release(2);
  f.holder->release(99);
  EXPECT_EQ(other->count, 1);
  f.holder->release_all();
  EXPECT_EQ(again->count, 1);
  EXPECT_EQ(again->replies[0].text, R"(["a","b"])");
  f.clock->advance(5000ms);
  // Still one answer per batch after the times of the old plans have passed.
  EXPECT_EQ(first->count + other->count + again->count, 3);
}

TEST(HeldBatches, ReleasedBeforeItsFirstReadAnswersOnceThatReadIsIn) {
  HoldFixture f;
  std::promise<std::vector<Reply>> replies;
  // Submitted directly, because the fixture's submit would wait for a first read that the gate
  // keeps from ending. The value 7 matches the tag, so it is the release that brings the answer
  // out, not a change.
  f.holder->submit(1, {f.poll("gated", f.tag_of(Json(7)), 500ms)}, nullptr,
                   [&](std::vector<Reply> r) { replies.set_value(std::move(r)); });
  f.holder->release(1);
  auto answered = replies.get_future();
  // The read is under way, and the release has been taken in.
  EXPECT_TRUE(test::eventually([&] { return f.world.gated_reads == 1; }));
  EXPECT_EQ(answered.wait_for(0ms), std::future_status::timeout);
  f.world.gate.set_value();
  auto r = answered.get();
  ASSERT_EQ(r.size(), 1U);
  EXPECT_EQ(r[0].text, "7");
}

TEST(HeldBatches, TagsTellRepliesApart) {
  EXPECT_EQ(reply_tag(Reply::value(Json(1))), reply_tag(Reply::value(Json(1))));
  EXPECT_NE(reply_tag(Reply::value(Json(1))), reply_tag(Reply::value(Json(2))));
  // A rejection is not the value of the same text.
  EXPECT_NE(reply_tag(Reply::reject("x")), reply_tag(Reply{false, "x"}));
  // A tag has its own length and is not the reply text, which here is a single character.
  EXPECT_EQ(reply_tag(Reply::value(Json(1))).size(), 16U);
}

}  // namespace
}  // namespace quoma
