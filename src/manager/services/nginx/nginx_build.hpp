#pragma once
// Building Nginx from its source archive: the tool-chain check before anything is built
// (what the install folder must not hold is one of the data root's limits,
// root_limits.hpp), the configure arguments, and the unpack, configure, make and make
// install steps. Every program runs from an argument vector with the source folder as its
// working folder.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "manager/services/installable.hpp"

namespace quoma::nginx_build {

// The Debian packages that hold what the build needs.
inline constexpr const char* kBuildPackages = "build-essential libpcre2-dev zlib1g-dev libssl-dev";

// The compiler ($CC or cc) and make on PATH, and the PCRE2, zlib and OpenSSL headers in
// one of `include_dirs`; a failure names what is missing and the Debian packages.
Status check_toolchain(const std::vector<std::filesystem::path>& include_dirs);
const std::vector<std::filesystem::path>& system_include_dirs();

// An empty --prefix (nothing of the install folder is built in: every server is run with
// -p <install folder>/) and the four modules, one argument each.
std::vector<std::string> configure_arguments();

// The number of online processors, at least 1.
unsigned online_processors();

// Builds the sources of `archive` inside `tree`, a scratch folder that moves to the
// install folder once complete: unpacks them (top folder dropped) into <tree>/src, checks
// the tool chain, runs ./configure, make -j<online processors> and make install
// DESTDIR=../.stage there, then lays what was installed directly into `tree` and removes
// the sources and the stage. Every path the build sees is relative to the source folder,
// so blanks and quotes in the data root reach neither configure's shell code nor the
// Makefile. `stop` is asked while each program runs; a cancellation ends the running
// program.
Status build_into(const std::filesystem::path& archive, const std::filesystem::path& tree, const StopCheck& stop);

}  // namespace quoma::nginx_build
