#pragma once
// What a server command's reply adds when the lifecycle did more than asked: a stop that
// had to kill, the leftovers a start or a stop ended. The lifecycle's modules and the
// order of its steps: ARCHITECTURE.md, "Server lifecycle".

#include <sys/types.h>

#include <string>
#include <vector>

#include "manager/services/run_control.hpp"

namespace quoma::lifecycle {

// " (服务器没有按时退出，已强制结束)" after a stop's message when it had to kill.
std::string stop_note(run_control::StopResult result);

// " (已结束上次留下的 2 个进程: 81, 82)" after a reply's message, or nothing.
std::string leftovers_note(const std::vector<pid_t>& ended);

}  // namespace quoma::lifecycle
