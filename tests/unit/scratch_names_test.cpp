// Scratch names and their writers: a name is its writer's while that very process runs,
// told by its pid and start; a pid given to another process, a zombie or a gone process
// leave it abandoned. An older release's names (no start) keep their pid-only rule.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>

#include <fmt/format.h>

#include "core/scratch_names.hpp"
#include "manager/process_figures.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

// A child that waits until it is killed.
pid_t waiting_child() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  return child;
}

TEST(ScratchNames, AWriterIsThatVeryProcessWhileItRuns) {
  test::TempDir dir;
  const pid_t live = waiting_child();
  const pid_t zombie = waiting_child();
  const pid_t gone = waiting_child();
  const auto live_start = read_process_stat(live), zombie_start = read_process_stat(zombie),
             gone_start = read_process_stat(gone);
  ASSERT_TRUE(live_start && zombie_start && gone_start);
  ::kill(zombie, SIGKILL);
  ::kill(gone, SIGKILL);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
  struct Case {
    std::string name;
    bool alive;
  };
  const Case cases[] = {
      {scratch_name("own"), true},
      {fmt::format("live.tmp-{}-{}-0badf00d", live, live_start->start_ticks), true},
      {fmt::format("reused.tmp-{}-{}-0badf00d", live, live_start->start_ticks + 1), false},
      {fmt::format("zombie.tmp-{}-{}-0badf00d", zombie, zombie_start->start_ticks), false},
      {fmt::format("gone.tmp-{}-{}-0badf00d", gone, gone_start->start_ticks), false},
      {fmt::format("init.tmp-1-{}-0badf00d", read_process_stat(1) ? read_process_stat(1)->start_ticks + 7 : 7), false},
      {fmt::format("older.tmp-{}-0badf00d", live), true},
      {fmt::format("older-digits.tmp-{}-12345678", live), true},
      {fmt::format("older-gone.tmp-{}-0badf00d", gone), false},
  };
  for (const auto& c : cases) test::write_file(dir / c.name / "x", "");
  for (const auto& c : cases) {
    const std::string base = c.name.substr(0, c.name.find(".tmp-"));
    const auto found = scratch_entries(dir.path(), base);
    ASSERT_EQ(found.size(), 1u) << c.name;
    EXPECT_EQ(found[0].writer_alive, c.alive) << c.name;
  }
  remove_abandoned_scratch(dir.path());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(dir / c.name), c.alive) << c.name;
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  ::waitpid(zombie, nullptr, 0);
}

}  // namespace
}  // namespace quoma
