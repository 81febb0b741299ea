#pragma once
// What the dashboard shows of an environment's running servers: for each record whose
// server runs (found as its status finds it), the processor time and memory of the
// server's processes, that is its pid and every descendant, read from /proc.
//
// The meter keeps the previous processor times of the processes it measured, so each
// measure covers the time since the one before; a process it has not seen yet counts
// over its lifetime. Thread-safe: one mutex over that state, held only while figures are
// read, never while a service looks its server up.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "manager/process_figures.hpp"
#include "types/records.hpp"
#include "types/serde.hpp"

namespace quoma {

struct ServerUsage {
  std::string id;
  std::string name;
  std::string type;
  std::string version;
  std::size_t processes = 0;
  double cpu_percent = 0;         // of one core
  std::uint64_t memory_bytes = 0;  // proportional set size of its processes
};

Json to_json(const ServerUsage& usage);

// The running server of the record as stored (the caller's copy names it), as its service
// finds it: none for types without a server and for a record that is not stored.
std::optional<pid_t> running_server_pid(const std::string& env_id, const ServiceData& record);

// What the meter reads of this machine; tests give fixtures.
struct ProcessSource {
  std::function<std::optional<pid_t>(const std::string& env_id, const ServiceData& record)> server_pid;
  std::function<std::map<pid_t, pid_t>()> parents;
  std::function<std::optional<ProcessStat>(pid_t)> stat;
  std::function<std::optional<std::uint64_t>(pid_t)> memory;
  std::function<double()> now;  // seconds since boot, the clock of ProcessStat::start_ticks
  double ticks_per_second = 100;
};
ProcessSource system_process_source();

class ServerUsageMeter {
 public:
  explicit ServerUsageMeter(ProcessSource source) : source_(std::move(source)) {}
  static ServerUsageMeter& global();

  // The running servers among `records`, in their order.
  std::vector<ServerUsage> measure(const std::string& env_id, const std::vector<ServiceData>& records);

 private:
  struct Sample {
    std::uint64_t start_ticks = 0;
    std::uint64_t cpu_ticks = 0;
    double at = 0;
  };
  // A process as the last scan found it; a pid whose start time differs now is another one.
  struct Member {
    pid_t pid = 0;
    std::uint64_t start_ticks = 0;
  };
  struct Tree {
    std::vector<Member> members;
    double scanned_at = 0;
  };
  // A server's processes; the whole process table is read again only every few seconds.
  const std::vector<Member>& processes_of(pid_t root, double now);
  double cpu_percent(pid_t pid, const ProcessStat& stat, double now, std::map<pid_t, Sample>& next);

  ProcessSource source_;
  std::mutex mutex_;
  std::map<pid_t, Sample> samples_;
  std::map<pid_t, Tree> trees_;
};

}  // namespace quoma
