/*
 * Builds the suffixes for a reply's message; each brings its own leading space and is empty when
 * there is nothing to tell.
 */
#include "manager/services/server_lifecycle.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quoma::lifecycle {

std::string stop_note(run_control::StopResult result) {
  return result == run_control::StopResult::Killed ? " (服务器没有按时退出，已强制结束)" : "";
}

std::string leftovers_note(const std::vector<pid_t>& ended) {
  if (ended.empty()) return {};
  return fmt::format(" (已结束上次留下的 {} 个进程: {})", ended.size(), fmt::join(ended, ", "));
}

}  // namespace quoma::lifecycle
