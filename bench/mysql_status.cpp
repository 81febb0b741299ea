// Latency of get_mariadb_service_status through the dispatcher, in process, for records
// whose servers run (started beforehand by bench/mysql_servers.sh in its sandbox): 100
// calls per record, every record in turn. Prints one summary line (target p99 < 20 ms).
//   bench_mysql_status <version> <env id>...
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/dispatch.hpp"

int main(int argc, char** argv) {
  using Clock = std::chrono::steady_clock;
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_mysql_status <version> <env id>...\n");
    return 2;
  }
  const std::string version = argv[1];
  std::vector<quoma::Json> calls;
  for (int i = 2; i < argc; ++i) {
    // The records bench/mysql_servers.sh stored (tests/rig/mysql_family.sh's ids).
    quoma::Json record = {{"id", std::string("s-") + argv[i]}, {"name", "mariadb"}, {"type", "mariadb"}, {"version", version},
                          {"status", "active"}, {"createdAt", "t"}, {"updatedAt", "t"}};
    calls.push_back({{"environmentId", argv[i]}, {"serviceData", record}});
  }
  std::vector<double> ms;
  int running = 0;
  for (int round = 0; round < 100; ++round) {
    for (const auto& args : calls) {
      auto start = Clock::now();
      auto r = quoma::test::call_command("get_mariadb_service_status", args);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      running += r.json["data"]["isRunning"] == true;
    }
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1))]; };
  std::printf("mariadb status of %zu running records, %zu calls: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%d answered running)\n",
              calls.size(), ms.size(), at(0.5), at(0.99), ms.back(), running);
  return running == static_cast<int>(ms.size()) ? 0 : 1;
}
