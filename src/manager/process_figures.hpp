#pragma once
// Figures of processes from /proc: parents, processor time and memory. The readers of the
// texts are pure, so fixtures can pin them; the rest reads this machine's /proc.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace quoma {

// From /proc/<pid>/stat.
struct ProcessStat {
  pid_t parent = 0;
  std::uint64_t cpu_ticks = 0;    // user + system time, clock ticks
  std::uint64_t start_ticks = 0;  // start time, clock ticks after boot
};
// The name in parentheses may itself hold blanks and parentheses: fields are counted from
// the last ')'.
std::optional<ProcessStat> parse_process_stat(std::string_view text);

// The "Pss:" figure of /proc/<pid>/smaps_rollup, in bytes: the process's share of the pages
// it maps, each shared page divided among its users, so the processes of one server add up
// without counting shared memory once per process.
std::optional<std::uint64_t> parse_pss(std::string_view text);

// `roots` and every descendant of theirs, roots first, each once; `parents` maps the live
// processes to their parents.
std::vector<pid_t> process_tree(const std::vector<pid_t>& roots, const std::map<pid_t, pid_t>& parents);

// This machine: one process's stat, memory (Pss, else resident pages) and every live
// process's parent. None (or an empty map) when /proc cannot tell.
std::optional<ProcessStat> read_process_stat(pid_t pid);
std::optional<std::uint64_t> read_process_memory(pid_t pid);
std::map<pid_t, pid_t> read_process_parents();

}  // namespace quoma
