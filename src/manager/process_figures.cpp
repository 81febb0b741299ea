/*
 * Takes process figures out of /proc: the read functions fetch a file and the parse functions pick
 * numbers from its text. A process may end between being listed and being read, so a missing file
 * is an ordinary empty answer, not an error. The map from read_process_parents is in the form
 * process_tree needs to find descendants.
 */
#include "manager/process_figures.hpp"

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <set>
#include <string>

#include "core/read_file.hpp"
#include "manager/system_info_parsers.hpp"

namespace quoma {
namespace {

// The whole token must be a number that fits 64 bits: "12a", "-1" and an empty token give none.
std::optional<std::uint64_t> stat_number(std::string_view token) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  if (ec != std::errc() || end != token.data() + token.size() || token.empty()) return std::nullopt;
  return value;
}

// A path, not a text: a unity batch may hold another file's reader of texts.
std::filesystem::path proc_file(pid_t pid, std::string_view name) {
  return std::filesystem::path("/proc") / std::to_string(pid) / name;
}

}  // namespace

// "1234 (post gres) S 1 1234 1234 0 -1 4194560 … utime stime … starttime …": after the
// name, field 0 is the state, 1 the parent, 11 and 12 the times, 19 the start.
std::optional<ProcessStat> parse_process_stat(std::string_view text) {
  const auto close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  auto t = tokens(text.substr(close + 1));
  // Index 19 is the last one read, so later fields may be absent.
  if (t.size() < 20) return std::nullopt;
  auto parent = stat_number(t[1]);
  auto user = stat_number(t[11]);
  auto system = stat_number(t[12]);
  auto start = stat_number(t[19]);
  if (!parent || !user || !system || !start) return std::nullopt;
  return ProcessStat{static_cast<pid_t>(*parent), *user + *system, *start};
}

std::optional<std::uint64_t> parse_pss(std::string_view text) {
  for (auto line : output_lines(text)) {
    auto t = tokens(line);
    // The whole first token is compared, so a line such as "Pss_Anon:" does not match. "Pss: 1200
    // kB" gives 1200 * 1024 = 1228800 bytes.
    if (t.size() >= 3 && t[0] == "Pss:" && t[2] == "kB") {
      if (auto kib = stat_number(t[1])) return *kib * 1024;
    }
  }
  return std::nullopt;
}

// Turns the child-to-parent map round, then uses `out` as both result and queue. With root 10 and
// parents 11->10, 12->10 and 13->11 the result is 10, 11, 12, 13. A root missing from `parents` is
// still listed.
std::vector<pid_t> process_tree(const std::vector<pid_t>& roots, const std::map<pid_t, pid_t>& parents) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& [pid, parent] : parents) children.emplace(parent, pid);
  std::vector<pid_t> out;
  std::set<pid_t> seen;
  for (pid_t root : roots)
    if (seen.insert(root).second) out.push_back(root);
  // Breadth first over what was found so far; `seen` ends any cycle a racing read made.
  for (std::size_t i = 0; i < out.size(); ++i) {
    // `out` grows inside this loop and may move its storage, hence the index in place of an
    // iterator.
    auto [from, to] = children.equal_range(out[i]);
    for (auto it = from; it != to; ++it)
      if (seen.insert(it->second).second) out.push_back(it->second);
  }
  return out;
}

std::optional<ProcessStat> read_process_stat(pid_t pid) {
  auto text = read_whole_file(proc_file(pid, "stat"));
  if (!text) return std::nullopt;
  return parse_process_stat(*text);
}

std::optional<std::uint64_t> read_process_memory(pid_t pid) {
  if (auto rollup = read_whole_file(proc_file(pid, "smaps_rollup"))) {
    // A rollup without a usable Pss figure also falls through to statm.
    if (auto pss = parse_pss(*rollup)) return pss;
  }
  // Kernels before 4.14 have no smaps_rollup: resident pages, shared ones included.
  auto statm = read_whole_file(proc_file(pid, "statm"));
  if (!statm) return std::nullopt;
  auto t = tokens(*statm);
  if (t.size() < 2) return std::nullopt;
  // The second statm field counts resident pages, not bytes: 500 pages of 4096 bytes make 2048000.
  auto pages = stat_number(t[1]);
  if (!pages) return std::nullopt;
  return *pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::map<pid_t, pid_t> read_process_parents() {
  std::map<pid_t, pid_t> parents;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return parents;
  while (const dirent* entry = ::readdir(dir)) {
    // /proc also holds entries such as "self" and "meminfo"; only names that are numbers are
    // processes.
    auto pid = stat_number(entry->d_name);
    if (!pid) continue;
    // A process that ended since the listing has no stat and stays out of the map.
    if (auto stat = read_process_stat(static_cast<pid_t>(*pid))) parents[static_cast<pid_t>(*pid)] = stat->parent;
  }
  ::closedir(dir);
  return parents;
}

}  // namespace quoma
