// Processor time of one dashboard poll in the window's process: get_system_info, and
// get_service_resource_usage for an environment with a running server (this process and
// two children stand in for a server's processes).
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "manager/server_usage.hpp"
#include "manager/system_info_manager.hpp"

namespace {

using namespace quoma;

void BM_GetSystemInfo(benchmark::State& state) {
  auto& manager = SystemInfoManager::global();
  for (auto _ : state) benchmark::DoNotOptimize(manager.get_system_info());
}
BENCHMARK(BM_GetSystemInfo)->MeasureProcessCPUTime()->UseRealTime();

// The meter as the window runs it, with this process found as the record's server; the
// process table is read again every 10 s, as in the window.
void BM_ServerUsage(benchmark::State& state) {
  pid_t children[2];
  for (auto& c : children) {
    c = ::fork();
    if (c == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  ProcessSource source = system_process_source();
  source.server_pid = [](const std::string&, const ServiceData&) -> std::optional<pid_t> { return ::getpid(); };
  ServerUsageMeter meter(source);
  ServiceData record;
  record.id = "pg";
  record.service_type = ServiceType::Postgresql;
  std::vector<ServiceData> records{record};
  for (auto _ : state) benchmark::DoNotOptimize(meter.measure("e", records));
  for (pid_t c : children) {
    ::kill(c, SIGTERM);
    ::waitpid(c, nullptr, 0);
  }
}
BENCHMARK(BM_ServerUsage)->MeasureProcessCPUTime()->UseRealTime();

void BM_ProcessTable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_process_parents());
}
BENCHMARK(BM_ProcessTable)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
