#pragma once
// Start-up: brings the whole program up in its fixed order and runs the event loop. The
// order: the application context (on an 8 MiB thread; failure: 101); the single-instance
// check (a later window launch sends {"args", "cwd"} to the running one and ends, having
// touched nothing); the manager initialisers (the shell profiles get an empty managed
// block only when the launch opens the window); logging (standard output and the page's
// "log://log"); the command line (before any display, so subcommands need none); the
// display (none: one line on standard error, 101); the window; the setup hook (tray,
// close handler).

namespace quoma {

// Returns the process exit code; in practice the process ends inside the event loop
// (tray quit, quit_app: 0) or earlier (hand-over to a running copy: 0; a command-line
// subcommand: its code; no context or no display: 101).
int run(int argc, char** argv);

}  // namespace quoma
