/*
 * Makes stub programs that log how they were called, and reads the logs back. Each run of a stub
 * adds one line of arguments to a log, which stub_calls splits into calls and wait_for_stub_calls
 * polls.
 */
#include "support/stub_program.hpp"

#include <thread>

#include "support/temp_dir.hpp"

namespace quoma::test {

void write_stub(const std::filesystem::path& dir, const std::string& name, int exit_code) {
  auto log = dir / (name + ".calls");
  // Byte 0x1f (octal 037) parts the arguments, so they may hold spaces but neither that byte nor a
  // newline. Lines gather in the .tmp file, and a copy is renamed over the log so a reader sees
  // whole lines.
  std::string script = "#!/bin/sh\n"
                       "{ sep=''; for a in \"$@\"; do printf '%s%s' \"$sep\" \"$a\"; sep=$(printf '\\037'); done; "
                       "printf '\\n'; } >> '" + log.string() + ".tmp'\n"
                       "cp '" + log.string() + ".tmp' '" + log.string() + ".new' && mv '" + log.string() + ".new' '" +
                       log.string() + "'\n"
                       "exit " + std::to_string(exit_code) + "\n";
  write_file(dir / name, script);
  std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
}

std::vector<std::vector<std::string>> stub_calls(const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::vector<std::string>> calls;
  auto log = dir / (name + ".calls");
  if (!std::filesystem::exists(log)) return calls;
  std::string text = read_file(log);
  std::size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) break;
    std::string line = text.substr(start, nl - start);
    std::vector<std::string> args;
    std::size_t s = 0;
    while (true) {
      auto sep = line.find('\x1f', s);
      args.push_back(line.substr(s, sep == std::string::npos ? std::string::npos : sep - s));
      if (sep == std::string::npos) break;
      s = sep + 1;
    }
    // The split yields one empty argument for an empty line; clearing it makes a call without
    // arguments read as such. A call with a single empty argument reads the same.
    if (line.empty()) args.clear();
    calls.push_back(std::move(args));
    start = nl + 1;
  }
  return calls;
}

std::vector<std::vector<std::string>> wait_for_stub_calls(const std::filesystem::path& dir, const std::string& name,
                                                          std::size_t count, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    auto calls = stub_calls(dir, name);
    // At the time limit the calls so far are returned, so the caller must check how many came.
    if (calls.size() >= count || std::chrono::steady_clock::now() > until) return calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace quoma::test
