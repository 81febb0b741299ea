// What run control reads from /proc: process state, owner, program, and TCP listeners.
// Every read goes through read_proc_file: a process may end in the middle of it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "core/read_file.hpp"
#include "manager/services/run_control.hpp"

namespace quoma::run_control {

namespace fs = std::filesystem;

namespace {

std::string proc_path(pid_t pid, std::string_view leaf) { return "/proc/" + std::to_string(pid) + "/" + std::string(leaf); }

// /proc/<pid>/<leaf>; empty when the process is gone, even if it ends mid-read.
std::string proc_text(pid_t pid, std::string_view leaf) { return read_proc_file(proc_path(pid, leaf)).value_or(""); }

std::string first_line(std::string text) {
  text.resize(std::min(text.size(), text.find('\n')));
  return text;
}

// The state letter of /proc/<pid>/stat (the field after the parenthesised name, which
// may itself hold blanks and parentheses); 0 when the process does not exist.
char process_state(pid_t pid) {
  const std::string line = first_line(proc_text(pid, "stat"));
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return 0;
  return line[close + 2];
}

// The fields of /proc/<pid>/stat after the parenthesised name (state first); empty when
// the process does not exist.
std::vector<std::string> stat_fields(pid_t pid) {
  const std::string line = first_line(proc_text(pid, "stat"));
  std::vector<std::string> fields;
  auto close = line.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(line.substr(close + 1));
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

double boot_time() {
  std::istringstream in(read_proc_file("/proc/stat").value_or(""));
  std::string key;
  double value = 0;
  while (in >> key) {
    if (key == "btime" && in >> value) return value;
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return 0;
}

bool owned_by_us(pid_t pid) {
  struct stat st {};
  return ::stat(proc_path(pid, "").c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

fs::path normal(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

bool inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}


// The inodes of listening TCP sockets on `port` (or of every listening socket when port
// is 0), from one /proc/net table.
void listening_inodes(const char* table, std::uint16_t port, std::set<unsigned long>& inodes) {
  std::istringstream in(read_proc_file(table).value_or(""));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retrans, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uid >> timeout >> inode)) continue;
    if (state != "0A") continue;  // TCP_LISTEN
    auto colon = local.rfind(':');
    if (colon == std::string::npos) continue;
    unsigned value = 0;
    auto text = std::string_view(local).substr(colon + 1);
    if (std::from_chars(text.data(), text.data() + text.size(), value, 16).ec != std::errc{}) continue;
    if (port == 0 || value == port) inodes.insert(inode);
  }
}

std::set<unsigned long> listeners(std::uint16_t port) {
  std::set<unsigned long> inodes;
  listening_inodes("/proc/net/tcp", port, inodes);
  listening_inodes("/proc/net/tcp6", port, inodes);
  return inodes;
}

bool holds_socket(pid_t pid, const std::set<unsigned long>& inodes) {
  auto dir = proc_path(pid, "fd");
  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  char target[64];
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    auto link = dir + "/" + e->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 8) continue;
    std::string_view t(target, static_cast<std::size_t>(n));
    if (!t.starts_with("socket:[") || t.back() != ']') continue;
    unsigned long inode = 0;
    auto digits = t.substr(8, t.size() - 9);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), inode).ec == std::errc{} && inodes.count(inode)) {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

std::vector<std::string> process_arguments(pid_t pid) {
  std::istringstream in(proc_text(pid, "cmdline"));
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

std::vector<pid_t> own_processes() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = 0;
    std::string_view name = e->d_name;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{} || pid <= 0) continue;
    if (owned_by_us(pid) && process_alive(pid)) pids.push_back(pid);
  }
  ::closedir(proc);
  return pids;
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  char state = process_state(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

namespace {

bool runs_program(pid_t pid, const ServerIdentity& identity, const std::vector<std::string>& args) {
  std::error_code ec;
  auto exe = fs::read_symlink(proc_path(pid, "exe"), ec);
  if (ec) return false;
  std::string exe_text = exe.string();
  if (constexpr std::string_view gone = " (deleted)"; exe_text.ends_with(gone)) exe_text.resize(exe_text.size() - gone.size());
  if (identity.program_only ? normal(exe_text) == normal(identity.program) : inside(normal(exe_text), normal(identity.root)))
    return true;
  // A script: the interpreter is the exe, the program one of the first two arguments.
  auto program = normal(identity.program);
  for (std::size_t i = 0; i < args.size() && i < 2; ++i) {
    if (!args[i].empty() && args[i].front() == '/' && normal(args[i]) == program) return true;
  }
  return false;
}

// An argument naming a file ("--defaults-file=/f/my.cnf", or "/f/my.cnf"): the text before
// the path, and the path; none for any other argument.
std::optional<std::pair<std::string_view, std::string_view>> path_argument(std::string_view arg) {
  const auto at = arg.starts_with('/') ? 0 : arg.find("=/");
  if (at == std::string_view::npos) return std::nullopt;
  const auto path = at == 0 ? 0 : at + 1;
  return std::pair{arg.substr(0, path), arg.substr(path)};
}

// The same argument, a path in it spelt either way: a server started through a linked
// record folder and looked for through the real one (or the other way round) is the same
// server.
bool same_argument(const std::string& have, const std::string& want) {
  if (have == want) return true;
  auto a = path_argument(have), b = path_argument(want);
  return a && b && a->first == b->first && normal(fs::path(a->second)) == normal(fs::path(b->second));
}

bool carries(const std::vector<std::string>& args, const std::vector<std::string>& wanted) {
  if (wanted.empty() || args.size() < wanted.size()) return false;
  return std::search(args.begin(), args.end(), wanted.begin(), wanted.end(), same_argument) != args.end();
}

bool works_in(pid_t pid, const fs::path& folder, bool below) {
  std::error_code ec;
  auto cwd = fs::read_symlink(proc_path(pid, "cwd"), ec);
  if (ec) return false;
  return below ? inside(cwd, normal(folder)) : cwd == normal(folder);
}

}  // namespace

bool is_server(pid_t pid, const ServerIdentity& identity) {
  if (!process_alive(pid) || !owned_by_us(pid)) return false;
  auto args = process_arguments(pid);
  if (!runs_program(pid, identity, args)) return false;
  if (!identity.cwd && identity.arguments.empty()) return true;
  return (identity.cwd && works_in(pid, *identity.cwd, identity.cwd_below)) || carries(args, identity.arguments);
}

std::optional<double> process_start_time(pid_t pid) {
  auto fields = stat_fields(pid);
  // starttime is field 22 of stat, the 20th after the name.
  if (fields.size() < 20) return std::nullopt;
  static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  static const double booted = boot_time();
  return booted + std::strtod(fields[19].c_str(), nullptr) / ticks;
}

std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  DIR* proc = ::opendir("/proc");
  if (!proc) return {};
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = 0;
    std::string_view name = e->d_name;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{} || pid <= 0) continue;
    auto fields = stat_fields(pid);
    if (fields.size() < 2 || fields[0] == "Z" || fields[0] == "X") continue;
    children.emplace(static_cast<pid_t>(std::atoi(fields[1].c_str())), pid);
  }
  ::closedir(proc);
  std::vector<pid_t> found;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t parent = todo.back();
    todo.pop_back();
    auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      if (std::find(found.begin(), found.end(), it->second) != found.end()) continue;
      found.push_back(it->second);
      todo.push_back(it->second);
    }
  }
  return found;
}

std::optional<pid_t> find_listener(std::uint16_t port) {
  auto inodes = listeners(port);
  if (inodes.empty()) return std::nullopt;
  DIR* proc = ::opendir("/proc");
  if (!proc) return std::nullopt;
  std::optional<pid_t> found;
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = 0;
    std::string_view name = e->d_name;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{} || pid <= 0) continue;
    if (!owned_by_us(pid) || !holds_socket(pid, inodes)) continue;
    found = pid;
    break;
  }
  ::closedir(proc);
  return found;
}

bool port_has_listener(std::uint16_t port) { return !listeners(port).empty(); }

bool listens_on(pid_t pid, std::uint16_t port) {
  auto inodes = listeners(port);
  return !inodes.empty() && holds_socket(pid, inodes);
}

std::string process_name(pid_t pid) {
  return first_line(proc_text(pid, "comm"));
}

bool own_process_named(std::string_view name) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = 0;
    std::string_view entry = e->d_name;
    if (std::from_chars(entry.data(), entry.data() + entry.size(), pid).ec != std::errc{} || pid <= 0) continue;
    if (!owned_by_us(pid) || process_name(pid) != name || !process_alive(pid)) continue;
    found = true;
    break;
  }
  ::closedir(proc);
  return found;
}

}  // namespace quoma::run_control
