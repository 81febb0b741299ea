/*
 * Reads the machine's figures from /proc, os-release, uname and gethostname into members that the
 * accessors hand out. CPU usage is a difference between two samples, so each refresh compares with
 * the sample kept by the previous one, or by the constructor, and then stores its own.
 */
#include "manager/system_source.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <climits>

#include "core/read_file.hpp"

namespace quoma {
namespace {

// A file that cannot be read becomes empty text, which the parsers turn into their empty results.
std::string slurp(const char* path) { return read_proc_file(path).value_or(""); }

std::optional<std::string> non_empty(std::string s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

SystemSource::SystemSource() { last_sample_ = parse_proc_stat(slurp("/proc/stat")); }

void SystemSource::refresh() {
  auto sample = parse_proc_stat(slurp("/proc/stat"));
  auto brand = parse_cpu_brand(slurp("/proc/cpuinfo")).value_or("");
  cpus_.clear();
  for (std::size_t i = 0; i < sample.size(); ++i) {
    Cpu cpu;
    // A CPU that came online since the last sample has no interval yet.
    if (i < last_sample_.size()) {
      cpu.usage = cpu_usage_between(last_sample_[i], sample[i]);
      const CpuSplit split = cpu_split_between(last_sample_[i], sample[i]);
      cpu.user_usage = split.user;
      cpu.system_usage = split.system;
    }
    cpu.brand = brand;
    cpus_.push_back(std::move(cpu));
  }
  // Replaced only after the loop, which still needs the old sample.
  last_sample_ = std::move(sample);

  memory_ = parse_meminfo(slurp("/proc/meminfo"));
  uptime_ = parse_uptime(slurp("/proc/uptime")).value_or(0);

  auto release = parse_os_release(slurp("/etc/os-release"));
  if (release.empty()) release = parse_os_release(slurp("/usr/lib/os-release"));
  utsname uts{};
  bool have_uts = uname(&uts) == 0;
  os_name_ = non_empty(release["NAME"]);
  // Only the name falls back to uname; a missing VERSION_ID leaves the version without a value.
  if (!os_name_ && have_uts) os_name_ = non_empty(uts.sysname);
  os_version_ = non_empty(release["VERSION_ID"]);

  // One byte longer than the length passed below, so a cut-off name still ends in a zero.
  char host[HOST_NAME_MAX + 1] = {};
  host_name_ = gethostname(host, sizeof host - 1) == 0 ? non_empty(host) : std::nullopt;
}

}  // namespace quoma
