#include "manager/hosts_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "core/process.hpp"
#include "core/system_program.hpp"
#include "core/unicode.hpp"

namespace quoma {

namespace {

constexpr std::string_view kTempName = "quoma_hosts_temp";

// A private folder holding the temporary copy; removed with its contents on scope exit.
class PrivateTempDir {
 public:
  PrivateTempDir() = default;
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;
  ~PrivateTempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);  // a failure to delete is ignored
  }

  Status create() {
    std::error_code ec;
    auto base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / "quoma-hosts-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) return system_error("mkdtemp " + templ, errno);
    path_ = templ;
    return {};
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

Status write_new_file(const std::string& path, std::string_view content) {
  // 0644: cp gives a hosts file it creates the mode of its source.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return system_error("open " + path, errno);
  std::size_t done = 0;
  int err = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return system_error("write " + path, err);
  return {};
}

Status map_sudo_failure(const ProcessOutput& out) {
  std::string err = unicode::to_utf8_lossy(out.err);
  if (err.find("incorrect password") != std::string::npos ||
      err.find("Sorry, try again") != std::string::npos) {
    return Error(err).context("密码错误，请重新输入");
  }
  return Error("写入 hosts 文件失败: " + err);
}

struct PrivilegedPrograms {
  std::string sudo;
  std::string cp;
};

Result<PrivilegedPrograms> privileged_programs(const std::string& sudo_override) {
  PrivilegedPrograms p;
  if (!sudo_override.empty()) {
    if (sudo_override.front() != '/') return Error("sudo 必须是绝对路径: " + sudo_override);
    p.sudo = sudo_override;
  } else if (auto found = system_program_path("sudo")) {
    p.sudo = *found;
  } else {
    return Error("系统目录中找不到 sudo");
  }
  auto cp = system_program_path("cp");
  if (!cp) return Error("系统目录中找不到 cp");
  p.cp = *cp;
  return p;
}

}  // namespace

Status SudoHostsFileWriter::write(const std::string& hosts_path, const std::string& content,
                                  const std::string& password) {
  PrivateTempDir dir;
  std::string temp;
  Status written = dir.create();
  if (written) {
    temp = dir.path() + "/" + std::string(kTempName);
    written = write_new_file(temp, content);
  }
  if (!written) return std::move(written).context("写入临时文件失败");

  auto programs = privileged_programs(sudo_program_);
  if (!programs) return std::move(programs).error().context("启动 sudo 命令失败");
  ProcessOptions options;
  // "-p ''": no prompt mixed into the error output; "--": no path read as an option.
  options.argv = {programs->sudo, "-S", "-p", "", "--", programs->cp, "--", temp, hosts_path};
  options.env_set = {{"LC_ALL", "C"}};
  options.env_unset = {"LANGUAGE"};
  options.stdin_data = password + "\n";
  auto run = run_process(options);
  std::fill(options.stdin_data->begin(), options.stdin_data->end(), '\0');
  if (!run) return std::move(run).error().context("启动 sudo 命令失败");
  if (run->success()) return {};
  return map_sudo_failure(*run);
}

}  // namespace quoma
