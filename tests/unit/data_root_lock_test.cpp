// The data root's lock between writers and a move. flock locks of separate open files
// exclude each other within one process as between processes, so one process shows both
// sides.
#include "manager/data_root_lock.hpp"

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quoma {
namespace {
using namespace std::chrono_literals;

// Waits (at most a minute) until a new writer is turned away: a move holds the gate.
void wait_until_writers_are_refused(const std::filesystem::path& home) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (DataRootWriteHold::begin(home).ok()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the move never took the gate";
    std::this_thread::sleep_for(1ms);
  }
}

TEST(DataRootLock, AMoveWaitsForTheWritersUnderWayWhileNewWritersAreTurnedAway) {
  test::TempDir home;
  std::optional<DataRootWriteHold> first(DataRootWriteHold::begin(home.path()).value());
  std::optional<DataRootWriteHold> second(DataRootWriteHold::begin(home.path()).value());  // writers share

  auto move = std::async(std::launch::async, [&] { return DataRootMoveLock::acquire(home.path(), 60s); });
  wait_until_writers_are_refused(home.path());
  auto refused = DataRootWriteHold::begin(home.path());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), kDataRootMoving);
  EXPECT_EQ(move.wait_for(0s), std::future_status::timeout) << "two writers are still under way";
  // What a writer under way hands on (an install task) is no new writer: it goes on.
  std::optional<DataRootWriteHold> handed(first->share().value());

  first.reset();
  second.reset();
  EXPECT_EQ(move.wait_for(0s), std::future_status::timeout) << "the handed-on hold is still under way";
  handed.reset();
  auto moving = move.get();
  ASSERT_TRUE(moving.ok()) << moving.error().full();

  EXPECT_EQ(DataRootWriteHold::begin(home.path()).error().message(), kDataRootMoving);
  auto other = DataRootMoveLock::acquire(home.path(), 60s);
  ASSERT_FALSE(other.ok()) << "a second move is refused at once, not after the wait";
  EXPECT_EQ(other.error().message(), kDataRootMoving);

  { auto gone = std::move(*moving); }
  EXPECT_TRUE(DataRootWriteHold::begin(home.path()).ok()) << "writers begin again once the move has ended";
}

TEST(DataRootLock, AMoveWhoseWaitRunsOutLeavesTheGateAgain) {
  test::TempDir home;
  auto writer = DataRootWriteHold::begin(home.path());
  ASSERT_TRUE(writer.ok());
  auto move = DataRootMoveLock::acquire(home.path(), 50ms);
  ASSERT_FALSE(move.ok());
  EXPECT_EQ(move.error().message(), kWritersOutlastedMove);
  EXPECT_TRUE(DataRootWriteHold::begin(home.path()).ok());
}

// A thread's current hold is what the work it hands on shares; outside its scope there is
// none, and a shared hold keeps a move out after the one it came from has gone.
TEST(DataRootLock, TheCurrentHoldIsHandedOnOnlyWithinItsScope) {
  test::TempDir home;
  EXPECT_FALSE(DataRootWriteHold::share_current().has_value());
  std::optional<DataRootWriteHold> handed;
  {
    auto hold = DataRootWriteHold::begin(home.path());
    ASSERT_TRUE(hold.ok());
    DataRootWriteHold::Scope scope(*hold);
    handed = DataRootWriteHold::share_current();
    ASSERT_TRUE(handed.has_value());
  }
  EXPECT_FALSE(DataRootWriteHold::share_current().has_value());
  EXPECT_FALSE(DataRootMoveLock::acquire(home.path(), 50ms).ok()) << "the handed-on hold still counts";
  handed.reset();
  EXPECT_TRUE(DataRootMoveLock::acquire(home.path(), 50ms).ok());
}

}  // namespace
}  // namespace quoma
