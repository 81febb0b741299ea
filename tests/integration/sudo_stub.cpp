#include "sudo_stub.hpp"

#include <sstream>

namespace quoma::test {

namespace {

constexpr const char* kSudoScript = R"SH(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/args"
printf 'LC_ALL=%s LANGUAGE=%s\n' "${LC_ALL-unset}" "${LANGUAGE-unset}" > "$dir/env"
IFS= read -r pw
printf '%s' "$pw" > "$dir/stdin"
while [ -e "$dir/hold" ]; do sleep 0.02; done
if [ -e "$dir/stderr" ]; then cat "$dir/stderr" >&2; exit 1; fi
if [ "$pw" != right ]; then
  echo "Sorry, try again." >&2
  echo "sudo: 1 incorrect password attempt" >&2
  exit 1
fi
while [ "$1" != "--" ]; do shift; done
shift
tmp_dir=$(dirname "$3")
stat -c '%a' "$tmp_dir" > "$dir/tmp_mode"
ls -A "$tmp_dir" > "$dir/tmp_list"
exec "$@"
)SH";

}  // namespace

SudoStub::SudoStub() : dir_(root_.path()) {
  write_file(dir_ / "sudo", kSudoScript);
  std::filesystem::permissions(dir_ / "sudo", std::filesystem::perms::owner_all);
}

std::vector<std::string> SudoStub::args() const {
  std::vector<std::string> out;
  std::istringstream in(read_file(dir_ / "args"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace quoma::test
