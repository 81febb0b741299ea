#include "manager/hosts_writer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/process.hpp"
#include "core/system_program.hpp"
#include "core/unicode.hpp"

namespace quoma {

namespace {

namespace fs = std::filesystem;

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

// What runs as root, each by its path in the system folders.
struct HostsRootPrograms {
  std::string sudo;
  std::string install;
  std::string mv;
  std::string cp;
  std::string rm;
};

Result<HostsRootPrograms> hosts_root_programs(const std::string& sudo_override) {
  HostsRootPrograms p;
  if (!sudo_override.empty()) {
    if (sudo_override.front() != '/') return Error("sudo 必须是绝对路径: " + sudo_override);
    p.sudo = sudo_override;
  } else if (auto found = system_program_path("sudo")) {
    p.sudo = *found;
  } else {
    return Error("系统目录中找不到 sudo");
  }
  const std::pair<std::string HostsRootPrograms::*, const char*> tools[] = {
      {&HostsRootPrograms::install, "install"},
      {&HostsRootPrograms::mv, "mv"},
      {&HostsRootPrograms::cp, "cp"},
      {&HostsRootPrograms::rm, "rm"}};
  for (const auto& [field, name] : tools) {
    auto found = system_program_path(name);
    if (!found) return Error(fmt::format("系统目录中找不到 {}", name));
    p.*field = *found;
  }
  return p;
}

// One command run as root: the password and a line feed on sudo's standard input only.
Result<ProcessOutput> run_as_root(const std::string& sudo, const std::vector<std::string>& command,
                                  const std::string& password) {
  ProcessOptions options;
  // "-p ''": no prompt mixed into the error output; "--": no path read as an option.
  options.argv = {sudo, "-S", "-p", "", "--"};
  options.argv.insert(options.argv.end(), command.begin(), command.end());
  options.env_set = {{"LC_ALL", "C"}};
  options.env_unset = {"LANGUAGE"};
  options.stdin_data = password + "\n";
  auto run = run_process(options);
  std::fill(options.stdin_data->begin(), options.stdin_data->end(), '\0');
  if (!run) return std::move(run).error().context("启动 sudo 命令失败");
  return run;
}

Status run_as_root_ok(const std::string& sudo, const std::vector<std::string>& command,
                      const std::string& password) {
  auto run = run_as_root(sudo, command, password);
  if (!run) return std::move(run).error();
  if (run->success()) return {};
  return map_sudo_failure(*run);
}

// The file a write replaces, and what the new file takes over from it.
struct ReplacedHostsFile {
  std::string path;       // the hosts file, or the file its link names
  bool in_place = false;  // only a copy into the file itself works, or keeps what it is
  mode_t mode = 0644;
  std::optional<std::pair<uid_t, gid_t>> owner;  // none: a new file, root's
};

bool is_mounted_over(const struct statx& sx) {
  return (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

ReplacedHostsFile replaced_hosts_file(const std::string& hosts_path) {
  ReplacedHostsFile t;
  t.path = hosts_path;
  struct stat st {};
  if (::lstat(hosts_path.c_str(), &st) != 0) {
    t.in_place = errno != ENOENT;  // a file that cannot be looked at is copied over, as before
    return t;
  }
  if (S_ISLNK(st.st_mode)) {
    std::error_code ec;
    auto resolved = fs::canonical(hosts_path, ec);
    if (ec) {
      t.in_place = true;  // a dangling link: cp makes the file it names
      return t;
    }
    t.path = resolved.string();
  }
  struct statx sx {};
  if (::statx(AT_FDCWD, t.path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0 ||
      !S_ISREG(sx.stx_mode)) {
    t.in_place = true;
    return t;
  }
  // A file mounted over (containers bind-mount their hosts file) cannot be renamed over.
  t.in_place = is_mounted_over(sx);
  t.mode = sx.stx_mode & 07777;
  t.owner = std::pair<uid_t, gid_t>{sx.stx_uid, sx.stx_gid};
  return t;
}

// The form the write had always: cp truncates the file and writes it anew, in place.
Status copy_hosts_in_place(const HostsRootPrograms& p, const std::string& temp,
                           const std::string& target, const std::string& password) {
  return run_as_root_ok(p.sudo, {p.cp, "--", temp, target}, password);
}

bool hosts_rename_refused(const ProcessOutput& out) {
  return out.err.find("Device or resource busy") != std::string::npos ||
         out.err.find("Invalid cross-device link") != std::string::npos;
}

// The new file is made beside the old one with its owner and mode, then renamed over it:
// a reader, or a write killed at any moment, finds the old file or the new one whole.
// Where the rename cannot work, the copy in place.
Status replace_hosts_by_rename(const HostsRootPrograms& p, const std::string& temp,
                               const ReplacedHostsFile& target, const std::string& password) {
  // One name per user: what a killed write left is replaced by the next one.
  const std::string beside =
      (fs::path(target.path).parent_path() / fmt::format(".{}.{}", kTempName, ::getuid())).string();
  std::vector<std::string> install = {p.install, "-m", fmt::format("{:o}", target.mode)};
  if (target.owner) {
    install.insert(install.end(), {"-o", std::to_string(target.owner->first), "-g",
                                   std::to_string(target.owner->second)});
  }
  install.insert(install.end(), {"-T", "--", temp, beside});
  if (auto made = run_as_root_ok(p.sudo, install, password); !made) return made;

  auto moved = run_as_root(p.sudo, {p.mv, "-f", "-T", "--", beside, target.path}, password);
  if (moved && moved->success()) return {};
  Status outcome = !moved ? Status(std::move(moved).error())
                   : hosts_rename_refused(*moved)
                       ? copy_hosts_in_place(p, temp, target.path, password)
                       : map_sudo_failure(*moved);
  if (auto removed = run_as_root(p.sudo, {p.rm, "-f", "--", beside}, password);
      !removed || !removed->success()) {
    log::warn(log_module::kHosts, "删除临时文件失败: {}", beside);
  }
  return outcome;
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

  auto programs = hosts_root_programs(sudo_program_);
  if (!programs) return std::move(programs).error().context("启动 sudo 命令失败");
  const ReplacedHostsFile target = replaced_hosts_file(hosts_path);
  if (target.in_place) return copy_hosts_in_place(*programs, temp, target.path, password);
  return replace_hosts_by_rename(*programs, temp, target, password);
}

}  // namespace quoma
