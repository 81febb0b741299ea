#pragma once
// A stand-in `sudo` for the fast hosts tests (real sudo runs in the black-box test). It
// records beside itself its last call's arguments ("args"), every call's on a line
// ("calls"), its environment, and every call's password line ("stdin"); it accepts the
// password "right", and then runs the command after "--". Files beside it steer it:
//   hold           while it exists, the stub waits (after reading the password);
//   stderr         when present, printed to standard error, then exit 1 (any password);
//   fail-<program> when present, printed to standard error instead of running that
//                  program (say fail-mv), then exit 1.

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quoma::test {

class SudoStub {
 public:
  SudoStub();
  std::string program() const { return (dir_ / "sudo").string(); }
  std::filesystem::path file(const std::string& name) const { return dir_ / name; }
  std::vector<std::string> args() const;
  std::vector<std::string> calls() const;
  std::string recorded(const std::string& name) const { return read_file(dir_ / name); }

 private:
  TempDir root_;
  std::filesystem::path dir_;
};

}  // namespace quoma::test
