#pragma once
// Runs the shell tool (bin/mongosh of an install folder) to completion with a script.
//
// The script goes to the tool's standard input, and the tool is told to read it as a file
// ("--file /dev/stdin"): a piped script would otherwise run in interactive mode, echo
// every value and could exit 0 after a failing statement. So the exit status is success
// exactly when every statement succeeded. Scripts that return data end in
// print(JSON.stringify(...)); parse_mongosh_json reads that last line.
//
// Secrets (passwords) travel only inside the script, never in the arguments. The script
// is never logged; the tool's output is redacted (the given secrets, an address's
// password) before it is logged or handed back, since the tool may echo a failing line.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "types/serde.hpp"

namespace quoma {

struct MongoshRun {
  // After the program: the address or "--port N", "--quiet", ...
  std::vector<std::string> args;
  std::string script;
  // Values the output must not show (the passwords the script carries).
  std::vector<std::string> secrets;
  std::chrono::milliseconds timeout{std::chrono::minutes(2)};
};

struct MongoshOutput {
  int exit_code = -1;
  bool timed_out = false;
  std::string out;  // redacted
  std::string err;  // redacted
  bool success() const { return exit_code == 0 && !timed_out; }
  // What a caller puts into its failure message: standard error trimmed, else standard
  // output, else the exit status.
  std::string failure_text() const;
};

// Fails only when the tool cannot be started; a failing script is a MongoshOutput whose
// success() is false.
Result<MongoshOutput> run_mongosh(const std::filesystem::path& mongosh, const MongoshRun& run);

// The last non-empty line of the output read as JSON.
Result<Json> parse_mongosh_json(const MongoshOutput& output);

// A value as a script literal: a double-quoted JSON string, quotes, backslashes and
// control characters escaped (invalid UTF-8 becomes U+FFFD).
std::string js_string_literal(std::string_view value);

}  // namespace quoma
