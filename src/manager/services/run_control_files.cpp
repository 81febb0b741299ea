// The files a record's server leaves in its folders: its pid file, read as something
// anyone may have replaced, and the way cleared before a start for what the server writes.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "manager/services/run_control.hpp"

namespace quoma::run_control {

namespace fs = std::filesystem;

namespace {

std::string shown_entry(const fs::path& path) { return quoted_path(path.string()); }

// What a pid file path held when it was last reported: a poll every half second reports
// an odd pid file once, not at every poll.
void report_odd_pid_file(const fs::path& path, const SmallFile& file) {
  // Polls may come from several threads, so the lock covers both the lookup and the log call. The
  // map is never destroyed, so a thread still polling while the process exits cannot touch a dead
  // one.
  static std::mutex mutex;
  static auto* reported = new std::map<std::string, std::string>();  // leaked on purpose
  std::string state;
  if (file.too_large) {
    state = fmt::format("大小 {} 字节，超过 {} 字节", file.size, kPidFileLimit);
  } else if (file.kind != EntryKind::Regular && file.kind != EntryKind::Missing) {
    state = std::string(entry_kind_words(file.kind));
  }
  std::scoped_lock lock(mutex);
  if (state.empty()) {
    // A missing or ordinary file forgets the earlier report, so the same oddity coming back later
    // is logged again.
    reported->erase(path.string());
    return;
  }
  // try_emplace leaves an existing entry alone, so `it->second` is still the last reported state.
  // The size is part of that text: a file growing from 5000 to 6000 bytes is reported twice.
  auto [it, fresh] = reported->try_emplace(path.string(), state);
  if (!fresh && it->second == state) return;
  it->second = state;
  log::warn(log_module::kRunControl, "进程号文件 {} 不是普通的进程号文件 ({})，视为过期，不读取它", shown_entry(path), state);
}

std::string_view written_words(Written what) {
  switch (what) {
    case Written::PidFile: return "进程号文件";
    case Written::Log: return "日志";
    case Written::Socket: return "套接字";
  }
  return "文件";
}

Status remove_entry(const fs::path& path, std::string_view kind, Written what) {
  // unlink acts on a link itself, not its target. ENOENT passes because the path is then already
  // free.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return Error(fmt::format("无法删除 {} 处的{}: {}", shown_entry(path), kind, std::strerror(errno)));
  log::warn(log_module::kRunControl, "删除了 {} 处的{}: 服务器的{}不经由它写入", shown_entry(path), kind, written_words(what));
  return {};
}

// The folders between `folder` (excluded) and `path` (excluded), in order; none when
// `path` does not lie below `folder`.
std::optional<std::vector<fs::path>> folders_between(const fs::path& folder, const fs::path& path) {
  // Normalised as text only: resolving links here would hide the very links clear_way looks for.
  const fs::path base = folder.lexically_normal();
  const fs::path full = path.lexically_normal();
  auto b = base.begin(), f = full.begin();
  for (; b != base.end(); ++b, ++f) {
    if (b->empty()) continue;  // a trailing separator
    // Compared component by component, so /data/rec does not count as holding /data/record/x.
    if (f == full.end() || *f != *b) return std::nullopt;
  }
  std::vector<fs::path> out;
  fs::path at = base;
  for (; f != full.end(); ++f) {
    if (f->empty()) continue;
    at /= *f;
    out.push_back(at);
  }
  if (out.empty()) return std::nullopt;  // `path` is `folder` itself
  // The last entry is `path` itself. For /r and /r/run/a/s.sock this leaves /r/run and /r/run/a.
  out.pop_back();
  return out;
}

}  // namespace

std::optional<pid_t> first_pid(std::string_view text) {
  text = text.substr(0, text.find_first_of("\r\n"));
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  // The whole trimmed line must be the number: "12 34" stops early, "-5" parses but is no pid, and
  // a value too large for pid_t sets `ec`.
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

std::optional<pid_t> find_server(const fs::path& pid_file, const ServerIdentity& identity) {
  const SmallFile file = read_small_file(pid_file, kPidFileLimit);
  // Called before the readable check, so that good and missing files also reach it and clear an
  // earlier report.
  report_odd_pid_file(pid_file, file);
  if (!file.readable()) return std::nullopt;
  auto pid = first_pid(file.text);
  if (!pid || !is_server(*pid, identity)) return std::nullopt;
  return pid;
}

std::optional<std::string> pid_file_line(const fs::path& pid_file, std::size_t index) {
  const SmallFile file = read_small_file(pid_file, kPidFileLimit);
  if (!file.readable()) return std::nullopt;
  std::string_view rest = file.text;
  // Each round drops one line. With "12\n/data\n" and index 1, one round leaves "/data\n"; a text
  // with too few newlines gives none.
  for (std::size_t i = 0; i < index; ++i) {
    auto nl = rest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(nl + 1);
  }
  // Nothing after the final newline is no line, so index 2 of that text gives none, while a blank
  // line between others comes back as an empty string.
  if (rest.empty()) return std::nullopt;
  std::string line(rest.substr(0, rest.find('\n')));
  auto end = line.find_last_not_of(" \t\r");
  line.erase(end == std::string::npos ? 0 : end + 1);
  return line;
}

Status clear_way(const fs::path& folder, const fs::path& path, Written what) {
  auto between = folders_between(folder, path);
  if (!between) return {};
  // Outermost first: lstat spares only the last component from being followed, so each folder must
  // be known not to be a link before anything below it is looked at.
  for (const auto& step : *between) {
    struct stat st {};
    if (::lstat(step.c_str(), &st) != 0) break;  // made when needed, below nothing odd
    if (S_ISLNK(st.st_mode))
      return Error(fmt::format("{} 是符号链接，服务器的{} {} 会经由它写到别处；请删除该链接后再启动", shown_entry(step),
                               written_words(what), shown_entry(path)));
    if (!S_ISDIR(st.st_mode)) break;  // the server says what is wrong with it
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  const auto kind = entry_kind_words(S_ISLNK(st.st_mode)    ? EntryKind::Link
                                     : S_ISDIR(st.st_mode)  ? EntryKind::Folder
                                     : S_ISFIFO(st.st_mode) ? EntryKind::Fifo
                                     : S_ISSOCK(st.st_mode) ? EntryKind::Socket
                                     : S_ISREG(st.st_mode)  ? EntryKind::Regular
                                                            : EntryKind::Device);
  if (S_ISDIR(st.st_mode)) {
    // rmdir succeeds only on an empty folder, so test and removal are one step and a file created
    // meanwhile is not lost.
    if (::rmdir(path.c_str()) == 0) {
      log::warn(log_module::kRunControl, "删除了 {} 处的空文件夹: 服务器要在此写入{}", shown_entry(path), written_words(what));
      return {};
    }
    return Error(fmt::format("{} 是一个不为空的文件夹，服务器要在此写入{}；请移走它后再启动", shown_entry(path),
                             written_words(what)));
  }
  if (S_ISREG(st.st_mode)) {
    if (what != Written::PidFile) return {};
    // Asked before the size: a large file with another name loses only this name, so it need not
    // refuse the start.
    if (st.st_nlink > 1) return remove_entry(path, "硬链接", what);
    // The limit is inclusive, matching what find_server accepts: 4096 bytes is removed, 4097
    // refuses the start.
    if (static_cast<std::uintmax_t>(st.st_size) <= kPidFileLimit) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return Error(fmt::format("无法删除过期的进程号文件 {}: {}", shown_entry(path), std::strerror(errno)));
      return {};
    }
    return Error(fmt::format("{} 不是进程号文件 (大小 {} 字节，进程号文件不超过 {} 字节)，可能是用户的文件；请移走它后再启动",
                             shown_entry(path), st.st_size, kPidFileLimit));
  }
  if (S_ISSOCK(st.st_mode) && what == Written::Socket) return {};
  // Left here are links, FIFOs and devices, and a socket where a pid file or log belongs.
  return remove_entry(path, kind, what);
}

}  // namespace quoma::run_control
