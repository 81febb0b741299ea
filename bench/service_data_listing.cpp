// Listing one environment's service data records out of a data root of 50 environments
// with 10 records each (the figure aimed for: p50 < 2 ms in process).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "core/guarded.hpp"
#include "manager/env_serv_data_manager.hpp"

namespace {
namespace fs = std::filesystem;
using namespace quoma;

// Owns a temporary data root for the whole run: the constructor fills it with 500 records, the
// destructor deletes the directory.
struct Root {
  fs::path home;
  std::unique_ptr<EnvServDataManager> manager;
  Root() {
    char tmpl[] = "/tmp/quoma-bench-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template must be a writable array.
    home = mkdtemp(tmpl);
    DataRootFolders folders{home / "envs", home / "services"};
    manager = std::make_unique<EnvServDataManager>(fixed_manager_hooks(folders, nullptr));
    const ServiceType types[] = {ServiceType::Mysql, ServiceType::Mariadb, ServiceType::Postgresql,
                                 ServiceType::Mongodb, ServiceType::Nginx, ServiceType::Nodejs,
                                 ServiceType::Python, ServiceType::Host, ServiceType::SSL, ServiceType::Custom};
    for (int e = 0; e < 50; ++e) {
      int i = 0;
      for (auto type : types) {
        ServiceData r;
        r.id = "r" + std::to_string(i);
        r.name = "Service " + std::to_string(i);
        r.service_type = type;
        r.version = "1." + std::to_string(i);
        // The sort values fall from 10 to 1 while the ids rise from r0 to r9. i advances here, so
        // the lines that use it must stay above.
        r.sort = 10 - i++;
        r.metadata = Json{{"PORT", 3306}, {"DATA", "/some/where"}};
        r.created_at = r.updated_at = "2026-01-01T00:00:00Z";
        (void)manager->save_service_data("env" + std::to_string(e), r);
      }
    }
  }
  ~Root() { fs::remove_all(home); }
};

void BM_ListOneEnvironment(benchmark::State& state) {
  // Static, so the records are written once, outside the timed loop, and shared by the
  // repetitions.
  static Root root;
  int e = 0;
  for (auto _ : state) {
    // Cycles through env0 to env49, so successive calls do not list the same environment.
    auto list = root.manager->get_environment_all_service_datas("env" + std::to_string(e++ % 50));
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_ListOneEnvironment)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
