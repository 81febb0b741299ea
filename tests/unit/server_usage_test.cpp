#include "manager/server_usage.hpp"

#include <gtest/gtest.h>

#include "manager/process_figures.hpp"

namespace quoma {
namespace {

TEST(ProcessStat, FieldsCountFromTheLastParenthesis) {
  // A process may name itself with blanks and parentheses.
  auto stat = parse_process_stat(
      "4242 (postgres: (wal) writer) S 4200 4200 4200 0 -1 4194368 211 0 0 0 17 9 0 0 20 0 1 0 123456 "
      "228478976 1933 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 3 0 0 0 0 0\n");
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->parent, 4200);
  EXPECT_EQ(stat->cpu_ticks, 26U);
  EXPECT_EQ(stat->start_ticks, 123456U);
  EXPECT_FALSE(parse_process_stat("4242 (cut short) S 1 2 3").has_value());
  EXPECT_FALSE(parse_process_stat("").has_value());
}

TEST(ProcessMemory, PssOfSmapsRollup) {
  EXPECT_EQ(parse_pss("55d0c-7ffd [rollup]\nRss:               24676 kB\nPss:                9841 kB\n"
                      "Pss_Anon:            3320 kB\nShared_Clean:      15212 kB\n"),
            9841U * 1024);
  EXPECT_FALSE(parse_pss("Rss: 100 kB\n").has_value());
}

TEST(ProcessTree, RootsThenDescendantsEachOnce) {
  // 10 is a server with two children, one of which has a child; 20 is someone else's.
  std::map<pid_t, pid_t> parents{{10, 1}, {11, 10}, {12, 10}, {13, 12}, {20, 1}, {21, 20}};
  EXPECT_EQ(process_tree({10}, parents), (std::vector<pid_t>{10, 11, 12, 13}));
  EXPECT_EQ(process_tree({12, 10}, parents), (std::vector<pid_t>{12, 10, 13, 11}));
  EXPECT_EQ(process_tree({99}, parents), std::vector<pid_t>{99});  // gone since: the caller skips it
}

// A machine of fixtures: processes with their figures, and a clock, both moved by the test.
struct FakeMachine {
  struct Process {
    pid_t parent;
    std::uint64_t cpu_ticks;
    std::uint64_t start_ticks;
    std::uint64_t memory;
  };
  std::map<pid_t, Process> processes;
  std::map<std::string, pid_t> servers;  // record id -> the pid its service finds
  double now = 1000;
  int table_reads = 0;

  ProcessSource source() {
    return ProcessSource{
        [this](const std::string&, const ServiceData& r) -> std::optional<pid_t> {
          auto it = servers.find(r.id);
          if (it == servers.end()) return std::nullopt;
          return it->second;
        },
        [this] {
          ++table_reads;
          std::map<pid_t, pid_t> parents;
          for (const auto& [pid, p] : processes) parents[pid] = p.parent;
          return parents;
        },
        [this](pid_t pid) -> std::optional<ProcessStat> {
          auto it = processes.find(pid);
          if (it == processes.end()) return std::nullopt;
          return ProcessStat{it->second.parent, it->second.cpu_ticks, it->second.start_ticks};
        },
        [this](pid_t pid) -> std::optional<std::uint64_t> {
          auto it = processes.find(pid);
          if (it == processes.end()) return std::nullopt;
          return it->second.memory;
        },
        [this] { return now; },
        100,
    };
  }
};

ServiceData record(const std::string& id, ServiceType type, const std::string& name) {
  ServiceData r;
  r.id = id;
  r.name = name;
  r.service_type = type;
  r.version = "16.2";
  return r;
}

class ServerUsageMeterTest : public ::testing::Test {
 protected:
  FakeMachine machine;
  std::vector<ServiceData> records{record("pg", ServiceType::Postgresql, "PostgreSQL"),
                                   record("ng", ServiceType::Nginx, "Nginx"),
                                   record("js", ServiceType::Nodejs, "Node.js")};
};

TEST_F(ServerUsageMeterTest, RunningServersWithTheirProcessesFigures) {
  // PostgreSQL: the postmaster (started at 900 s) and two backends; Nginx is stopped.
  machine.processes = {{500, {1, 2000, 90000, 30 << 20}},
                       {501, {500, 300, 90000, 8 << 20}},
                       {502, {500, 700, 95000, 10 << 20}},
                       {600, {1, 50, 90000, 1 << 20}}};  // someone else's
  machine.servers = {{"pg", 500}};
  ServerUsageMeter meter(machine.source());
  auto first = meter.measure("e1", records);
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0].id, "pg");
  EXPECT_EQ(first[0].name, "PostgreSQL");
  EXPECT_EQ(first[0].type, "postgresql");
  EXPECT_EQ(first[0].processes, 3U);
  EXPECT_EQ(first[0].memory_bytes, 48U << 20);
  // Never seen before: over each process's lifetime. 20 s and 3 s over 100 s, 7 s over 50 s.
  EXPECT_NEAR(first[0].cpu_percent, 20.0 + 3.0 + 14.0, 1e-9);

  // Two seconds later: the postmaster used 0.5 s, the first backend ended, a new one started.
  machine.now = 1002;
  machine.processes[500].cpu_ticks += 50;
  machine.processes.erase(501);
  machine.processes[503] = {500, 40, 100100, 2 << 20};  // started at 1001 s, 0.4 s since
  machine.processes[502].cpu_ticks += 10;
  auto second = meter.measure("e1", records);
  ASSERT_EQ(second.size(), 1U);
  // The new backend is not in the tree read 2 s ago; the next read of the table finds it.
  EXPECT_EQ(second[0].processes, 2U);
  EXPECT_NEAR(second[0].cpu_percent, 25.0 + 5.0, 1e-9);
  EXPECT_EQ(machine.table_reads, 1);

  machine.now = 1012;
  auto later = meter.measure("e1", records);
  ASSERT_EQ(later.size(), 1U);
  EXPECT_EQ(later[0].processes, 3U);
  EXPECT_EQ(machine.table_reads, 2);
}

TEST_F(ServerUsageMeterTest, APidTakenByAnotherProcessIsMeasuredAfresh) {
  machine.processes = {{700, {1, 100, 100000, 4 << 20}}, {701, {700, 100, 100000, 1 << 20}}};
  machine.servers = {{"ng", 700}};
  ServerUsageMeter meter(machine.source());
  (void)meter.measure("e1", records);
  // The worker ended and its pid went to a process that is no child of the master.
  machine.now = 1002;
  machine.processes[701] = {1, 5000, 100150, 900 << 20};
  auto usage = meter.measure("e1", records);
  ASSERT_EQ(usage.size(), 1U);
  EXPECT_EQ(usage[0].processes, 1U);
  EXPECT_EQ(usage[0].memory_bytes, 4U << 20);
  // A restarted server on the same pid is read anew as well.
  machine.now = 1004;
  machine.processes = {{700, {1, 10, 100300, 6 << 20}}};
  usage = meter.measure("e1", records);
  ASSERT_EQ(usage.size(), 1U);
  EXPECT_EQ(usage[0].memory_bytes, 6U << 20);
  EXPECT_NEAR(usage[0].cpu_percent, 10.0, 1e-9);  // 0.1 s over its 1 s of life
}

TEST_F(ServerUsageMeterTest, NoneRunningGivesAnEmptyList) {
  machine.servers = {{"pg", 800}};  // found, but gone before its figures were read
  ServerUsageMeter meter(machine.source());
  EXPECT_TRUE(meter.measure("e1", records).empty());
  EXPECT_EQ(to_json(ServerUsage{"pg", "PostgreSQL", "postgresql", "16.2", 3, 1.5, 1024}).dump(),
            R"({"cpuPercent":1.5,"id":"pg","memoryBytes":1024,"name":"PostgreSQL","processes":3,"type":"postgresql","version":"16.2"})");
}

}  // namespace
}  // namespace quoma
