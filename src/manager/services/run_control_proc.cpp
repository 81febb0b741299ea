// What run control reads from /proc about processes: state, owner, parent, program and tie.
// Every read goes through read_proc_file: a process may end in the middle of it.
#include <dirent.h>
#include <fcntl.h>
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

#include "core/path_within.hpp"
#include "core/read_file.hpp"
#include "core/unique_fd.hpp"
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

// The /proc entries that are processes.
template <class F>
void each_process(F&& f) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* e = ::readdir(proc)) {
    pid_t pid = 0;
    std::string_view name = e->d_name;
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc{} || pid <= 0) continue;
    f(pid);
  }
  ::closedir(proc);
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
  each_process([&](pid_t pid) {
    if (owned_by_us(pid) && process_alive(pid)) pids.push_back(pid);
  });
  return pids;
}

bool process_stopped(pid_t pid) {
  if (pid <= 0) return false;
  const char state = process_state(pid);
  return state == 'T' || state == 't';
}

bool process_alive(pid_t pid) {
  if (pid <= 0) return false;
  char state = process_state(pid);
  return state != 0 && state != 'Z' && state != 'X';
}

namespace {

// An argument naming a file ("--defaults-file=/f/my.cnf", "/f/my.cnf", or a folder in
// double quotes as PostgreSQL's -k takes it, the same folder as unquoted): the text before
// the path, and the path; none for any other argument.
std::optional<std::pair<std::string_view, std::string_view>> path_argument(std::string_view arg) {
  if (arg.size() > 2 && arg.starts_with("\"/") && arg.ends_with('"') &&
      arg.substr(1, arg.size() - 2).find('"') == std::string_view::npos)
    return std::pair{arg.substr(0, 0), arg.substr(1, arg.size() - 2)};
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

// Whether the program is a script ("#!"): only then can an interpreter run it.
bool is_script(const fs::path& program) {
  UniqueFd fd(::open(program.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  char head[2] = {};
  return fd.valid() && ::read(fd.get(), head, 2) == 2 && head[0] == '#' && head[1] == '!';
}

// An identity with its paths resolved once, for a pass over every process: the kernel
// names a process's program and working folder by their resolved paths already, so most
// processes cost one readlink, and one read of their arguments only where the program is
// a script.
class Matcher {
 public:
  explicit Matcher(const ServerIdentity& identity)
      : identity_(identity),
        program_(normal(identity.program)),
        root_(normal(identity.root)),
        cwd_(identity.cwd ? std::optional(normal(*identity.cwd)) : std::nullopt),
        names_{identity.program.filename().string(), program_.filename().string()},
        script_(is_script(program_)) {}

  // Whether the process is the identity's: none, another program of the install (a
  // wrapper's, a client's), or the program itself.
  enum class Match { None, OfInstall, Itself };
  Match match(pid_t pid) const {
    std::error_code ec;
    std::string exe = fs::read_symlink(proc_path(pid, "exe"), ec).string();
    if (ec) return Match::None;  // gone, a kernel thread, or another user's
    if (constexpr std::string_view gone = " (deleted)"; exe.ends_with(gone)) exe.resize(exe.size() - gone.size());
    bool itself = exe == program_;
    const bool installed = itself || path_within(exe, root_);
    if (!installed && !script_) return Match::None;
    std::optional<std::vector<std::string>> args;
    auto arguments = [&]() -> const std::vector<std::string>& {
      if (!args) args = process_arguments(pid);
      return *args;
    };
    if (!itself && script_) itself = runs_script(arguments());
    if (!itself && (identity_.program_only || !installed)) return Match::None;
    if (!process_alive(pid) || !owned_by_us(pid)) return Match::None;
    const bool tied = (!cwd_ && identity_.arguments.empty()) || (cwd_ && works_in(pid)) ||
                      carries(arguments(), identity_.arguments);
    if (!tied) return Match::None;
    if (!identity_.record_arguments.empty() && !carries(arguments(), identity_.record_arguments)) return Match::None;
    return itself ? Match::Itself : Match::OfInstall;
  }

 private:
  // A script: the interpreter is the exe, the program one of the first two arguments.
  bool runs_script(const std::vector<std::string>& args) const {
    for (std::size_t i = 0; i < args.size() && i < 2; ++i) {
      if (args[i].empty() || args[i].front() != '/') continue;
      const std::string name = fs::path(args[i]).filename().string();
      if (name != names_[0] && name != names_[1]) continue;
      if (normal(args[i]) == program_) return true;
    }
    return false;
  }

  bool works_in(pid_t pid) const {
    std::error_code ec;
    auto cwd = fs::read_symlink(proc_path(pid, "cwd"), ec);
    if (ec) return false;
    return identity_.cwd_below ? path_within(cwd, *cwd_) : cwd == *cwd_;
  }

  const ServerIdentity& identity_;
  fs::path program_, root_;
  std::optional<fs::path> cwd_;
  std::string names_[2];
  bool script_;
};

}  // namespace

bool carries_arguments(pid_t pid, const std::vector<std::string>& wanted) { return carries(process_arguments(pid), wanted); }

bool is_server(pid_t pid, const ServerIdentity& identity) { return Matcher(identity).match(pid) != Matcher::Match::None; }

std::vector<ServerProcess> server_processes(const ServerIdentity& identity) {
  const Matcher matcher(identity);
  std::vector<ServerProcess> out;
  each_process([&](pid_t pid) {
    const auto match = matcher.match(pid);
    if (match == Matcher::Match::None) return;
    if (auto parent = parent_of(pid)) out.push_back({pid, *parent, match == Matcher::Match::Itself});
  });
  return out;
}

std::optional<pid_t> parent_of(pid_t pid) {
  auto fields = stat_fields(pid);
  if (fields.size() < 2 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  return static_cast<pid_t>(std::atoi(fields[1].c_str()));
}

bool leads_group(pid_t pid) {
  auto fields = stat_fields(pid);
  // state, ppid, pgrp
  return fields.size() >= 3 && std::atoi(fields[2].c_str()) == pid;
}

std::optional<double> process_start_time(pid_t pid) {
  auto fields = stat_fields(pid);
  // starttime is field 22 of stat, the 20th after the name.
  if (fields.size() < 20) return std::nullopt;
  static const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  // Read each time: the kernel moves the boot time with every step of the wall clock, so
  // the start comes out on the wall clock as it reads now.
  return boot_time() + std::strtod(fields[19].c_str(), nullptr) / ticks;
}

std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  each_process([&](pid_t pid) {
    if (auto parent = parent_of(pid)) children.emplace(*parent, pid);
  });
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

std::string process_name(pid_t pid) {
  return first_line(proc_text(pid, "comm"));
}

}  // namespace quoma::run_control
