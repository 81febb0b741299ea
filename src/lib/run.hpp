#pragma once
// Start-up: brings the whole program up in its fixed order and runs the event loop.

namespace quoma {

// Returns the process exit code; in practice the process ends inside the event loop
// (tray quit, quit_app: 0) or earlier (hand-over to a running copy: 0; a command-line
// subcommand: its code; no context or no display: 101).
int run(int argc, char** argv);

}  // namespace quoma
