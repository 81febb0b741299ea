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

// Copies a temporary file over the hosts file with `sudo -S`, the password on sudo's
// standard input. sudo and cp are run by their absolute paths in the system folders
// (system_program.hpp), never looked up on PATH. The temporary file lies in a fresh private (0700) folder under the
// user's temporary folder and is removed with it afterwards. sudo runs with LC_ALL=C so
// that its "Sorry, try again" can be recognised whatever the user's language.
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
