#pragma once
// A child process that loops writing a file until the test kills it: forked with the
// body to run, killed (SIGKILL) and reaped however the test ends, so a failed check
// never leaves it running.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace quoma::test {

class ForkedWriter {
 public:
  // Runs `body` in a child; the child exits when `body` returns. valid() is false when
  // fork failed.
  explicit ForkedWriter(const std::function<void()>& body) : pid_(::fork()) {
    if (pid_ == 0) {
      body();
      ::_exit(0);
    }
  }
  ~ForkedWriter() { (void)kill(); }
  ForkedWriter(const ForkedWriter&) = delete;
  ForkedWriter& operator=(const ForkedWriter&) = delete;

  bool valid() const { return pid_ > 0; }
  // Kills the child wherever it is and returns its wait status.
  int kill() {
    int status = 0;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    return status;
  }

 private:
  pid_t pid_;
};

}  // namespace quoma::test
