#pragma once
// The machine's own figures: CPUs with their usage since the previous refresh, memory,
// uptime, the operating system's name and version and the host name. Read from /proc,
// /etc/os-release, uname and gethostname. Not thread-safe: the owner serialises calls.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manager/system_info_parsers.hpp"

namespace quoma {

class SystemSource {
 public:
  struct Cpu {
    float usage = 0;  // percent since the previous refresh
    float user_usage = 0;    // the part of it spent in user programs
    float system_usage = 0;  // the part spent in the kernel
    std::string brand;
  };

  // Takes the first CPU sample, so the first refresh already measures an interval.
  SystemSource();

  // Reads every figure afresh; CPU usage covers the time since the previous refresh.
  void refresh();

  const std::vector<Cpu>& cpus() const { return cpus_; }
  std::uint64_t memory_total() const { return memory_.total; }
  std::uint64_t memory_available() const { return memory_.available; }
  std::uint64_t memory_used() const {
    return memory_.total > memory_.available ? memory_.total - memory_.available : 0;
  }
  std::uint64_t uptime() const { return uptime_; }
  const std::optional<std::string>& os_name() const { return os_name_; }
  const std::optional<std::string>& os_version() const { return os_version_; }
  const std::optional<std::string>& host_name() const { return host_name_; }

 private:
  std::vector<CpuTimes> last_sample_;
  std::vector<Cpu> cpus_;
  MemoryFigures memory_;
  std::uint64_t uptime_ = 0;
  std::optional<std::string> os_name_, os_version_, host_name_;
};

}  // namespace quoma
