#pragma once
// What the two entry points (the command-line launcher and the window) share before
// either decides what the launch is for.

#include <string>

#include "context/app_context.hpp"

namespace quoma {

// Flushes the standard streams and ends the process without running static destructors
// (worker threads may still hold managers).
[[noreturn]] void finish_process(int code);

// Prints `line` to stderr and ends with the exit code of a failed start (101).
[[noreturn]] void fail_start(const std::string& line);

// Builds the application context on a thread with an 8 MiB stack, or ends the process.
AppContext build_context_or_exit();

std::string current_dir();

}  // namespace quoma
