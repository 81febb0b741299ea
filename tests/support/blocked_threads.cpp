/*
 * Reads from /proc which system call each thread of this process is in, and answers two questions
 * from that: whether a thread waits on a futex inside an object, and whether one thread sleeps.
 * Each question reads afresh and holds only for that moment.
 */
#include "support/blocked_threads.hpp"

#include <sys/syscall.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace quoma::test {

std::vector<BlockedThread> blocked_threads() {
  std::vector<BlockedThread> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    // "<number> <first argument> ...", or "running" for a thread that is in none.
    std::ifstream in(task.path() / "syscall");
    long call = -1;
    std::string first;
    // The word "running" is no number and fails the extraction, so such a thread is left out.
    if (!(in >> call >> first)) continue;
    out.push_back({static_cast<pid_t>(std::stol(task.path().filename().string())), call,
                   static_cast<std::uintptr_t>(std::stoull(first, nullptr, 16))});
  }
  return out;
}

bool thread_waits_within(const void* object, std::size_t size) {
  const auto begin = reinterpret_cast<std::uintptr_t>(object);
  auto threads = blocked_threads();
  return std::any_of(threads.begin(), threads.end(), [&](const BlockedThread& t) {
    // The range is half open: 40 bytes at 0x1000 match 0x1000 to 0x1027, not 0x1028.
    return t.call == SYS_futex && t.first_arg >= begin && t.first_arg < begin + size;
  });
}

bool thread_pauses(pid_t tid) {
  auto threads = blocked_threads();
  return std::any_of(threads.begin(), threads.end(), [&](const BlockedThread& t) {
    return t.tid == tid && (t.call == SYS_clock_nanosleep || t.call == SYS_nanosleep);
  });
}

}  // namespace quoma::test
