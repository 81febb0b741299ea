#pragma once
// The asynchronous runtime: a pool of worker threads that grows on demand.
// Handlers block on files, child processes and pauses, so a task never waits for a free
// worker: when none is idle a new thread is started. Idle threads linger a while and
// then end. Every task runs inside a catch-all: an escaping exception is logged, never
// std::terminate.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quoma {

class WorkerPool {
 public:
  using Task = std::function<void()>;

  // The process-wide pool; leaked on purpose so no destructor races a worker at exit.
  static WorkerPool& global();

  void spawn(Task task);
  // Blocks until no task is queued or running (the developer harness waits on it so
  // that background work, such as an install, ends before the process).
  void wait_idle();
  std::size_t threads() const;

 private:
  void worker_loop();

  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::deque<Task> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  std::size_t busy_ = 0;
};

}  // namespace quoma
