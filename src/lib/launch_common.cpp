/*
 * Builds the application context on a thread of its own and hands it back, with failures going
 * through fail_start to finish_process, which ends the process.
 */
#include "lib/launch_common.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

namespace quoma {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

// Lives on the stack of build_context_or_exit, which joins the thread before reading it; `result`
// stays empty until the builder has returned.
struct ContextJob {
  std::optional<Result<AppContext>> result;
};

void* build_context_thread(void* arg) {
  static_cast<ContextJob*>(arg)->result.emplace(build_app_context());
  return nullptr;
}

}  // namespace

void finish_process(int code) {
  // _exit skips the stdio flush, so buffered output would be lost without these calls.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

void fail_start(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  finish_process(101);
}

AppContext build_context_or_exit() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number instead of setting errno, so rc is what strerror gets.
  if (rc != 0) fail_start(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fail_start(fmt::format("error while creating the generated application context: {}",
                           job.result ? job.result->error().full() : "no result"));
  }
  return std::move(**job.result);
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

}  // namespace quoma
