#pragma once
// The `quoma` executable. A launch that only runs the command line ends here without
// loading GTK and WebKit, whose ~180 libraries cost more to bind than the command takes;
// every other launch becomes `quoma-window` (same folder, same process, same arguments),
// and so does `env delete`, which needs the services' running-server guard.
//
// Linked with --as-needed from the objects of quoma_base it uses, it needs only
// libstdc++, libfmt and libc at start (tests/blackbox/cli_launcher_libraries.sh): what a
// subcommand asks of a service (offered versions, the installed check, Node.js's
// activation) lives apart from the service classes, whose install road would link
// libcurl, libarchive and libcrypto (install_folders.hpp, nodejs_catalogue.cpp,
// mongodb_catalogue.cpp); a launcher that stops linking has reached past them.

namespace quoma {

inline constexpr const char* kWindowProgram = "quoma-window";

// Returns the exit code of a command-line launch; does not return when it hands the
// launch to the window program.
int run_launcher(int argc, char** argv);

}  // namespace quoma
