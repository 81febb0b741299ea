#include "manager/server_usage.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/server_lookup.hpp"

#include <time.h>
#include <unistd.h>

#include <algorithm>


namespace quoma {
namespace {

// New processes of a server (PostgreSQL's backends) show up within this many seconds.
constexpr double kTreeRescanSeconds = 10;

double boot_clock_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

Json to_json(const ServerUsage& u) {
  return Json{{"id", u.id},
              {"name", u.name},
              {"type", u.type},
              {"version", u.version},
              {"processes", u.processes},
              {"cpuPercent", u.cpu_percent},
              {"memoryBytes", u.memory_bytes}};
}

std::optional<pid_t> running_server_pid(const std::string& env_id, const ServiceData& record) {
  if (!lifecycle::server_rule(record.service_type)) return std::nullopt;
  // The stored record names the server's folders (PGDATA, NGINX_CONF, …): the page's copy
  // may be older than a setting.
  auto stored = lifecycle::stored_record(env_id, record, record.service_type);
  if (!stored) return std::nullopt;
  auto found = lifecycle::running_server(env_id, *stored);
  if (!found || !*found) return std::nullopt;
  return (*found)->pid;
}

ProcessSource system_process_source() {
  return ProcessSource{running_server_pid, read_process_parents, read_process_stat, read_process_memory,
                       boot_clock_seconds, static_cast<double>(::sysconf(_SC_CLK_TCK))};
}

ServerUsageMeter& ServerUsageMeter::global() {
  // Leaked on purpose: no destructor may race a worker at exit.
  static auto* meter = new ServerUsageMeter(system_process_source());
  return *meter;
}

std::vector<ServerUsage> ServerUsageMeter::measure(const std::string& env_id, const std::vector<ServiceData>& records) {
  // The services look their servers up without our lock: they may take their own.
  std::vector<std::pair<const ServiceData*, pid_t>> running;
  for (const auto& record : records)
    if (auto pid = source_.server_pid(env_id, record)) running.emplace_back(&record, *pid);

  std::scoped_lock lock(mutex_);
  const double now = source_.now();
  std::map<pid_t, Sample> next;
  std::vector<ServerUsage> out;
  for (const auto& [record, root] : running) {
    ServerUsage usage{record->id, record->name, std::string(to_string(record->service_type)), record->version};
    for (const Member& member : processes_of(root, now)) {
      auto stat = source_.stat(member.pid);
      if (!stat || stat->start_ticks != member.start_ticks) continue;  // ended meanwhile
      ++usage.processes;
      usage.cpu_percent += cpu_percent(member.pid, *stat, now, next);
      usage.memory_bytes += source_.memory(member.pid).value_or(0);
    }
    if (usage.processes > 0) out.push_back(std::move(usage));
  }
  samples_ = std::move(next);
  std::erase_if(trees_, [&](const auto& entry) {
    return std::none_of(running.begin(), running.end(), [&](const auto& r) { return r.second == entry.first; });
  });
  return out;
}

const std::vector<ServerUsageMeter::Member>& ServerUsageMeter::processes_of(pid_t root, double now) {
  Tree& tree = trees_[root];
  auto root_stat = source_.stat(root);
  const bool same_root = !tree.members.empty() && root_stat && tree.members.front().start_ticks == root_stat->start_ticks;
  if (!same_root || now - tree.scanned_at >= kTreeRescanSeconds) {
    tree.members.clear();
    for (pid_t pid : process_tree({root}, source_.parents()))
      if (auto stat = source_.stat(pid)) tree.members.push_back({pid, stat->start_ticks});
    tree.scanned_at = now;
  }
  return tree.members;
}

// Percent of one core since the process's previous sample, or over its lifetime when it
// has none (a pid whose start time changed is another process).
double ServerUsageMeter::cpu_percent(pid_t pid, const ProcessStat& stat, double now, std::map<pid_t, Sample>& next) {
  next[pid] = Sample{stat.start_ticks, stat.cpu_ticks, now};
  const double hz = source_.ticks_per_second;
  auto it = samples_.find(pid);
  double since = stat.start_ticks / hz;
  std::uint64_t used = stat.cpu_ticks;
  if (it != samples_.end() && it->second.start_ticks == stat.start_ticks && stat.cpu_ticks >= it->second.cpu_ticks) {
    since = it->second.at;
    used = stat.cpu_ticks - it->second.cpu_ticks;
  }
  const double seconds = now - since;
  if (seconds <= 0) return 0;
  return static_cast<double>(used) / hz / seconds * 100.0;
}

}  // namespace quoma
