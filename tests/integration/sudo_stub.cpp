/*
 * Writes an executable shell script into a temporary folder and reads back what it recorded. The
 * script finds that folder from its own path, so test and script exchange plain files there.
 */
#include "sudo_stub.hpp"

#include <sstream>

namespace quoma::test {

namespace {

// Each call overwrites args but appends to calls and stdin. After the shifts only the command is
// left: for "mv a b", $# is 3, so the eval reads ${2}, which is a. Once tmp_mode exists, later
// calls skip that step.
constexpr const char* kSudoScript = R"SH(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args"
printf '%s\n' "$*" >> "$dir/calls"
printf 'LC_ALL=%s LANGUAGE=%s\n' "${LC_ALL-unset}" "${LANGUAGE-unset}" > "$dir/env"
IFS= read -r pw
printf '%s\n' "$pw" >> "$dir/stdin"
while [ -e "$dir/hold" ]; do sleep 0.02; done
if [ -e "$dir/stderr" ]; then cat "$dir/stderr" >&2; exit 1; fi
if [ "$pw" != right ]; then
  echo "Sorry, try again." >&2
  echo "sudo: 1 incorrect password attempt" >&2
  exit 1
fi
while [ "$1" != "--" ]; do shift; done
shift
if [ -e "$dir/fail-$(basename "$1")" ]; then cat "$dir/fail-$(basename "$1")" >&2; exit 1; fi
# The private folder of the first call's source (its last but one argument).
if [ ! -e "$dir/tmp_mode" ] && [ $# -ge 3 ]; then
  eval "source=\${$(($# - 1))}"
  tmp_dir=$(dirname "$source")
  stat -c '%a' "$tmp_dir" > "$dir/tmp_mode"
  ls -A "$tmp_dir" > "$dir/tmp_list"
fi
exec "$@"
)SH";

}  // namespace

// root_ is declared before dir_, so its path is ready here. The script needs the execute bit to be
// run as a program.
SudoStub::SudoStub() : dir_(root_.path()) {
  write_file(dir_ / "sudo", kSudoScript);
  std::filesystem::permissions(dir_ / "sudo", std::filesystem::perms::owner_all);
}

namespace {

std::vector<std::string> stub_lines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace

std::vector<std::string> SudoStub::args() const { return stub_lines(dir_ / "args"); }

std::vector<std::string> SudoStub::calls() const {
  // The script creates this file on its first run, so no file means no calls.
  if (!std::filesystem::exists(dir_ / "calls")) return {};
  return stub_lines(dir_ / "calls");
}

}  // namespace quoma::test
