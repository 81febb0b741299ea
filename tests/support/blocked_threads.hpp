#pragma once
// What the threads of this process wait in, read from /proc: the sign that a thread has
// reached a wait that another holds it at (a lock, the pause between tries for a lock)
// where the code under test shows nothing else.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quoma::test {

struct BlockedThread {
  pid_t tid = 0;
  long call = 0;                 // the system call it is in: SYS_futex, SYS_clock_nanosleep...
  std::uintptr_t first_arg = 0;  // for a futex, the address waited on
};

// The threads of this process that are inside a system call now.
std::vector<BlockedThread> blocked_threads();

// Whether a thread of this process waits on a futex within the `size` bytes at `object`
// (a std::mutex that the object holds).
bool thread_waits_within(const void* object, std::size_t size);

// Whether thread `tid` of this process is in a pause (std::this_thread::sleep_for).
bool thread_pauses(pid_t tid);

}  // namespace quoma::test
