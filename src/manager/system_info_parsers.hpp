#pragma once
// Pure readers of the texts the system snapshot is built from: the /proc and /etc files.
// Kept free of I/O so that fixtures can pin them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/system_info.hpp"

namespace quoma {

// Lines split at line feeds, a carriage return before the feed dropped.
std::vector<std::string_view> output_lines(std::string_view text);
// Maximal runs of non-whitespace.
std::vector<std::string_view> tokens(std::string_view line);

// A `df -h` size ("460G", "1.5T", "4096", "-"): bytes; never fails (unreadable gives 0).
std::uint64_t parse_disk_size(std::string_view text);

// An optional '+' and decimal digits only; anything else (or an overflow) gives 0.
std::uint64_t parse_counter(std::string_view token);
// /proc/net/dev: every interface with its counters, in file order (loopback included;
// the caller filters).
std::vector<NetworkInterface> parse_proc_net_dev(std::string_view text);

// An address as the dashboard lists it, or none when it is not listed (loopback, or not
// an address at all). Private IPv4 ranges carry the suffix " (private)".
std::optional<std::string> listed_address(std::string_view text);

// Jiffies of one logical CPU from /proc/stat: idle (idle + iowait), user (user + nice:
// guest time is already in it), system (system + irq + softirq) and the total, which
// also holds steal time.
struct CpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t total = 0;
  std::uint64_t user = 0;
  std::uint64_t system = 0;
};
// The per-CPU lines ("cpu0", "cpu1", …) of /proc/stat, in order; the summary line skipped.
std::vector<CpuTimes> parse_proc_stat(std::string_view text);
// Busy share of the interval between two samples, 0 to 100; 0 for an empty interval.
float cpu_usage_between(const CpuTimes& before, const CpuTimes& after);
// The user and system shares of the same interval, 0 to 100 each.
struct CpuSplit {
  float user = 0;
  float system = 0;
};
CpuSplit cpu_split_between(const CpuTimes& before, const CpuTimes& after);

// The first "model name" of /proc/cpuinfo.
std::optional<std::string> parse_cpu_brand(std::string_view text);

struct MemoryFigures {
  std::uint64_t total = 0;
  std::uint64_t available = 0;
};
// MemTotal and MemAvailable of /proc/meminfo, in bytes (MemFree when MemAvailable is missing).
MemoryFigures parse_meminfo(std::string_view text);

// Whole seconds of /proc/uptime's first figure.
std::optional<std::uint64_t> parse_uptime(std::string_view text);

// KEY=value lines of os-release, quotes and backslash escapes removed.
std::map<std::string, std::string> parse_os_release(std::string_view text);

}  // namespace quoma
