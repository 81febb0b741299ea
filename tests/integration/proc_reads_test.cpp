// Reading /proc while the processes read about end: a read that fails half-way (ESRCH)
// means "gone", never an exception out of a status poll or a stop.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/read_file.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/run_control.hpp"

namespace quoma {
namespace {

using namespace std::chrono_literals;

pid_t sleeping_child() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::pause();
    ::_exit(0);
  }
  return pid;
}

TEST(ProcReads, AFileOpenedBeforeItsProcessEndedReadsAsGone) {
  // Opened while the process lives, read after it was reaped: the kernel answers ESRCH,
  // the very failure a stream turns into an exception. /proc/self/fd/N reaches the
  // same open file again through a path.
  for (const char* leaf : {"stat", "cmdline", "comm", "status"}) {
    pid_t pid = sleeping_child();
    ASSERT_GT(pid, 0);
    UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/" + leaf).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0) << leaf;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(read_proc_file("/proc/self/fd/" + std::to_string(fd.get())), std::nullopt) << leaf;
    EXPECT_EQ(read_proc_file("/proc/" + std::to_string(pid) + "/" + leaf), std::nullopt) << leaf;
    EXPECT_TRUE(run_control::process_arguments(pid).empty());
    EXPECT_FALSE(run_control::process_alive(pid));
  }
  auto own = read_proc_file("/proc/self/stat");
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->substr(0, std::to_string(::getpid()).size()), std::to_string(::getpid()));
}

TEST(ProcReads, ScansWhileProcessesComeAndGoNeverThrow) {
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) {
      pid_t pid = ::fork();
      if (pid == 0) ::_exit(0);
      if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
  });
  const auto until = std::chrono::steady_clock::now() + 1s;
  std::size_t scans = 0;
  EXPECT_NO_THROW({
    while (std::chrono::steady_clock::now() < until) {
      for (pid_t pid : run_control::own_processes()) {
        run_control::process_arguments(pid);
        run_control::process_name(pid);
        run_control::process_start_time(pid);
      }
      run_control::descendants(::getpid());
      run_control::find_listener(1);
      ++scans;
    }
  });
  stop = true;
  churn.join();
  EXPECT_GT(scans, 0u);
}

}  // namespace
}  // namespace quoma
