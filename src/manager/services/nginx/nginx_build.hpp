#pragma once
// Building Nginx from its source archive: the checks before anything is built (an install
// folder nginx's build can take as prefix, a tool chain), the configure arguments, and the
// unpack, configure, make and make install steps. Every program runs from an argument
// vector with the source folder as its working folder.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "manager/services/installable.hpp"

namespace quoma::nginx_build {

// The Debian packages that hold what the build needs.
inline constexpr const char* kBuildPackages = "build-essential libpcre2-dev zlib1g-dev libssl-dev";

// Refuses an install folder that nginx's configure and Makefile cannot carry as prefix:
// its shell code splits the path at blanks, its install rules quote it in single quotes
// and make expands '$'; quotes and backslashes end up in C strings, '|' in sed
// expressions. Checked before the download, so nothing is fetched in vain.
Status check_prefix(const std::filesystem::path& install_dir);

// The compiler ($CC or cc) and make on PATH, and the PCRE2, zlib and OpenSSL headers in
// one of `include_dirs`; a failure names what is missing and the Debian packages.
Status check_toolchain(const std::vector<std::filesystem::path>& include_dirs);
const std::vector<std::filesystem::path>& system_include_dirs();

// --prefix=<install_dir> and the four modules, one argument each.
std::vector<std::string> configure_arguments(const std::filesystem::path& install_dir);

// The number of online processors, at least 1.
unsigned online_processors();

// Builds the sources of `archive` for prefix `install_dir` inside `tree`, a scratch folder
// that moves to `install_dir` once complete: unpacks them (top folder dropped) into
// <tree>/src, checks the tool chain, runs configure, make -j<online processors> and
// make install DESTDIR=<tree>/.stage there, then lays what was installed directly into
// `tree` and removes the sources and the stage. `stop` is asked while each program runs;
// a cancellation ends the running program.
Status build_into(const std::filesystem::path& archive, const std::filesystem::path& install_dir,
                  const std::filesystem::path& tree, const StopCheck& stop);

}  // namespace quoma::nginx_build
