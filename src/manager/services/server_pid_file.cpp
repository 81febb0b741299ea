#include "manager/services/server_pid_file.hpp"

#include <charconv>
#include <cmath>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "manager/services/run_control.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;

namespace {

// postmaster.pid's state line while the server accepts connections, padded as the
// postmaster pads it so that its own later rewrite of the line fits.
constexpr std::string_view kPostmasterReady = "ready   ";

// "key shmid", each right-aligned in nine columns, of the System V segment the postmaster
// made (its creator pid); empty when there is none: a later postmaster skips an empty line,
// while a made-up id could name someone else's segment and stop it starting.
std::string shared_memory_line(pid_t pid) {
  std::istringstream in(read_proc_file("/proc/sysvipc/shm").value_or(""));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long long key = 0, id = 0, perms = 0, size = 0;
    pid_t creator = 0;
    if (!(fields >> key >> id >> perms >> size >> creator)) continue;
    if (creator == pid && key >= 0) return fmt::format("{:>9} {:>9}", key, id);
  }
  return {};
}

std::string postmaster_text(pid_t pid, const fs::path& data) {
  const auto heard = run_control::listeners_of(pid);
  std::uint16_t port = 0;
  std::string address, sockets;
  if (!heard.tcp.empty()) {
    port = heard.tcp.front().port;
    address = heard.tcp.front().address;
    if (address == "0.0.0.0" || address == "::") address = "*";
  }
  for (const auto& path : heard.unix_paths) {
    const std::string name = fs::path(path).filename().string();
    if (!name.starts_with(".s.PGSQL.")) continue;
    sockets = fs::path(path).parent_path().string();
    if (port == 0) std::from_chars(name.data() + 9, name.data() + name.size(), port);
    break;
  }
  const long started = std::lround(run_control::process_start_time(pid).value_or(0));
  return fmt::format("{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n", pid, data.string(), started, port, sockets, address,
                     shared_memory_line(pid), kPostmasterReady);
}

// The folder the pid file lies in, below which nothing may be a link.
fs::path pid_folder(const ServerPlace& place) {
  switch (place.rule().pid_in) {
    case PidIn::RecordFolder: return place.record;
    case PidIn::DataFolder: return place.data;
    case PidIn::Configuration: break;
  }
  return {};
}

}  // namespace

std::optional<std::string> pid_file_text(const ServerPlace& place, pid_t pid) {
  switch (place.rule().pid_text) {
    case PidText::Pid: return std::to_string(pid) + "\n";
    case PidText::Postmaster: return postmaster_text(pid, place.data);
    case PidText::ServersOwn: break;
  }
  return std::nullopt;
}

Status put_pid_file_right(const ServerPlace& place, pid_t pid) {
  if (place.rule().pid_text == PidText::ServersOwn) return {};
  const fs::path path = place.pid_file();
  const SmallFile now = read_small_file(path, run_control::kPidFileLimit);
  const bool names_it = now.readable() && run_control::first_pid(now.text) == pid;
  if (names_it && now.links == 1) return {};
  // A second name of the right file (a user's hard link) keeps the lines; the pid file
  // becomes a file of its own.
  auto text = names_it ? std::optional(now.text) : pid_file_text(place, pid);
  if (!text) return {};
  // Links, FIFOs, sockets, devices, other names and stale text go, never what they lead to.
  if (auto st = run_control::clear_way(pid_folder(place), path, run_control::Written::PidFile); !st) return st;
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);  // a cleaner's emptied tmp/, say
  auto file = TemporaryFile::write(path, *text, 0600);
  Status written = file ? std::move(*file).rename_over(path) : Status(std::move(file).error());
  if (!written) return Error("写入进程号文件失败: " + written.error().message());
  log::warn(log_module::kRunControl, "进程号文件 {} 没有指向正在运行的 {} 服务器 (pid {})，已重写它 (原来: {})",
            quoted_path(path.string()), place.rule().display, pid,
            names_it ? "另有硬链接" : entry_kind_words(now.kind));
  return {};
}

}  // namespace quoma::lifecycle
