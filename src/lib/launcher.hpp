#pragma once
// The `quoma` executable. A launch that only runs the command line ends here without
// loading GTK and WebKit, whose ~180 libraries cost more to bind than the command takes;
// every other launch becomes `quoma-window` (same folder, same process, same arguments).

namespace quoma {

inline constexpr const char* kWindowProgram = "quoma-window";

// Returns the exit code of a command-line launch; does not return when it hands the
// launch to the window program.
int run_launcher(int argc, char** argv);

}  // namespace quoma
