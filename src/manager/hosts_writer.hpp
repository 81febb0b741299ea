#pragma once
// Writing the hosts file with administrator rights. The writer is passed to HostManager,
// so tests can point it at a stand-in `sudo`.

#include <string>

#include "core/error.hpp"

namespace quoma {

class HostsFileWriter {
 public:
  virtual ~HostsFileWriter() = default;
  // Replaces the file at `hosts_path` with `content`. The password lives only for the
  // call: it is never stored, logged or placed on a command line.
  virtual Status write(const std::string& hosts_path, const std::string& content,
                       const std::string& password) = 0;
};

// Writes the new content to a temporary file in a fresh private (0700) folder under the
// user's temporary folder (removed with it afterwards), then, through `sudo -S` with the
// password on sudo's standard input for each call:
//   1. `install` makes it a file beside the hosts file (".quoma_hosts_temp.<uid>" in the
//      same folder) with the old file's owner and mode;
//   2. `mv` renames it over the hosts file, so that a reader, or a write killed at any
//      moment, finds the old file or the new one whole, never a truncated one.
// A hosts file mounted over (a bind mount, as containers have it), one that is not a
// regular file, or one whose rename is refused (EBUSY, EXDEV) is written in place as it
// always was: `cp` of the temporary file over it. A hosts file that is a link has the file
// it names replaced, the link left. sudo and the programs it runs are taken by their
// absolute paths in the system folders (system_program.hpp), never looked up on PATH. sudo
// runs with LC_ALL=C so that its "Sorry, try again" can be recognised whatever the
// user's language. No lock here: HostManager holds its own across the whole operation.
//
// Errors (outermost message): "写入临时文件失败", "启动 sudo 命令失败",
// "密码错误，请重新输入", "写入 hosts 文件失败: {sudo's error output}".
class SudoHostsFileWriter : public HostsFileWriter {
 public:
  // `sudo_program`: an absolute path (tests give a stand-in); empty for the system's sudo.
  explicit SudoHostsFileWriter(std::string sudo_program = {})
      : sudo_program_(std::move(sudo_program)) {}
  Status write(const std::string& hosts_path, const std::string& content,
               const std::string& password) override;

 private:
  std::string sudo_program_;
};

}  // namespace quoma
