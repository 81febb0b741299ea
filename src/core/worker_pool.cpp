/*
 * Runs tasks on detached threads, started when queued tasks outnumber idle workers and ended after
 * 30 seconds without work. spawn queues a task and wakes or starts a worker; worker_loop takes
 * tasks in order. The queue and the counters are guarded by mutex_, which is not held while a task
 * runs, so a task may call spawn.
 */
#include "core/worker_pool.hpp"

#include <chrono>
#include <exception>
#include <thread>

#include "core/log.hpp"

namespace quoma {

WorkerPool& WorkerPool::global() {
  static auto* pool = new WorkerPool;
  return *pool;
}

void WorkerPool::spawn(Task task) {
  // The handing thread's quoted inputs go with the work: an install task's records quote
  // its command's version as the command's own do.
  if (auto inputs = log::InputScope::current()) {
    task = [inputs = std::move(inputs), task = std::move(task)] {
      log::InputScope scope(inputs);
      task();
    };
  }
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // The queue already includes this task and any that a woken worker has yet to take. With one
  // idle worker and one such task, a second makes 2 against 1 and starts a thread.
  if (idle_ >= queue_.size()) {
    work_cv_.notify_one();
    return;
  }
  ++threads_;
  lock.unlock();
  std::thread([this] { worker_loop(); }).detach();
}

void WorkerPool::worker_loop() {
  using namespace std::chrono_literals;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      ++idle_;
      // The condition is tested once more at the timeout, so a task queued at the last moment is
      // still taken.
      bool woke = work_cv_.wait_for(lock, 30s, [this] { return !queue_.empty(); });
      --idle_;
      if (!woke) {
        --threads_;
        return;
      }
    }
    Task task = std::move(queue_.front());
    queue_.pop_front();
    // Raised under the same lock that takes the task, so wait_idle cannot find the queue empty and
    // busy_ at 0 in between.
    ++busy_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::error("runtime", "任务异常结束: {}", e.what());
    } catch (...) {
      log::error("runtime", "任务异常结束");
    }
    task = nullptr;  // release captures before reporting idle
    lock.lock();
    --busy_;
    if (busy_ == 0 && queue_.empty()) idle_cv_.notify_all();
  }
}

void WorkerPool::wait_idle() {
  std::unique_lock lock(mutex_);
  // A task must not call this: busy_ counts the task itself, so the wait would not end.
  idle_cv_.wait(lock, [this] { return busy_ == 0 && queue_.empty(); });
}

std::size_t WorkerPool::threads() const {
  std::scoped_lock lock(mutex_);
  return threads_;
}

}  // namespace quoma
