// get_system_info against this machine's own figures.
#include <net/if.h>
#include <sys/statvfs.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/read_file.hpp"
#include "lib/dispatcher.hpp"
#include "manager/mount_table.hpp"
#include "manager/system_info_manager.hpp"
#include "manager/system_info_parsers.hpp"
#include "support/eventually.hpp"

namespace quoma {
namespace {

// Turns the callback reply into a blocking call: the callback fulfils the promise and get() waits
// for it. The callback holds p by reference, so the wait must end before this function returns.
Json call_system_info(const std::string& name) {
  std::promise<Reply> p;
  auto f = p.get_future();
  EXPECT_TRUE(dispatch_command(command_table(), name, Json::object(), nullptr,
                               [&p](Reply r) { p.set_value(std::move(r)); }));
  Reply r = f.get();
  EXPECT_FALSE(r.rejected) << r.text;
  return Json::parse(r.text);
}

// An unreadable file becomes an empty string, which the parsers then receive.
std::string slurp(const char* path) { return read_proc_file(path).value_or(""); }

TEST(GetSystemInfo, MatchesThisMachine) {
  Json info = call_system_info("get_system_info");
  // This command answers with the bare figures, not with the success, message and data wrapper
  // that get_service_resource_usage returns.
  ASSERT_FALSE(info.contains("success")) << info.dump();

  // Online processors, as /proc/stat lists them; nproc would give this process's affinity.
  ProcessOptions online_run;
  online_run.argv = {"getconf", "_NPROCESSORS_ONLN"};
  auto online = run_process(online_run);
  ASSERT_TRUE(online.ok());
  // stoull stops at the newline getconf prints after the number.
  EXPECT_EQ(info["cpu_count"].get<std::uint64_t>(), std::stoull(online->out));

  auto mem = parse_meminfo(slurp("/proc/meminfo"));
  // The total can be compared exactly; used memory changes between the two readings, so it only
  // gets an upper bound.
  EXPECT_EQ(info["memory_total"].get<std::uint64_t>(), mem.total);
  EXPECT_LE(info["memory_used"].get<std::uint64_t>(), mem.total);

  // The disks are the block devices' file systems and the root: what df says of "/" is
  // there, and nothing held in memory.
  struct statvfs root {};
  ASSERT_EQ(::statvfs("/", &root), 0);
  ASSERT_FALSE(info["disks"].empty());
  EXPECT_EQ(info["disks"][0]["mount_point"], "/");
  // f_blocks counts units of f_frsize, not f_bsize: 1000 blocks of 4096 bytes are 4096000 bytes.
  EXPECT_EQ(info["disks"][0]["total_space"].get<std::uint64_t>(), std::uint64_t{root.f_blocks} * root.f_frsize);
  const auto mounts = parse_mountinfo(slurp("/proc/self/mountinfo"));
  for (const auto& d : info["disks"]) {
    // Several mounts can share one mount point, so the loop checks each match instead of stopping
    // at the first.
    for (const auto& m : mounts) {
      if (m.mount_point != d["mount_point"]) continue;
      EXPECT_NE(m.fs_type, "tmpfs") << d.dump();
      EXPECT_NE(m.fs_type, "devtmpfs") << d.dump();
    }
  }

  bool other_than_loopback = false;
  // The array ends with an entry whose index is 0 and must be released with if_freenameindex. On
  // null the flag stays false, and the check for a non-empty list is skipped, as on a machine with
  // loopback alone.
  if (auto* names = if_nameindex()) {
    for (auto* n = names; n->if_index != 0; ++n) other_than_loopback |= std::string(n->if_name) != "lo";
    if_freenameindex(names);
  }
  if (other_than_loopback) {
    EXPECT_FALSE(info["network_interfaces"].empty());
  }
  for (const auto& nic : info["network_interfaces"]) EXPECT_NE(nic["name"], "lo");
  EXPECT_FALSE(info["ip_addresses"].empty());

  EXPECT_GT(info["uptime"].get<std::uint64_t>(), 0U);
  EXPECT_NE(info["hostname"], "Unknown");
  EXPECT_NE(info["os_name"], "Unknown");
}

TEST(GetSystemInfo, CpuUsageWhileAThreadSpinsIsPlausible) {
  auto& manager = SystemInfoManager::global();
  // Usage is measured between two calls. This one starts the interval before the thread spins, and
  // the later one closes it.
  ASSERT_TRUE(manager.get_system_info().ok());
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> spun_ms{0};
  std::thread busy([&] {
    // volatile keeps the compiler from removing a loop whose result nobody uses.
    volatile std::uint64_t x = 0;
    while (!stop) {
      x = x + 1;
      // The clock is read once in 4096 rounds, so that the thread spends its time in the loop
      // rather than in clock calls.
      if (x % 4096 != 0) continue;
      timespec used{};
      ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
      // This is the thread's own CPU time, not elapsed time: 1 s and 250000000 ns give 1250 ms.
      // Waiting for a core adds nothing.
      spun_ms = std::int64_t{used.tv_sec} * 1000 + used.tv_nsec / 1000000;
    }
  });
  // The interval holds user time once the loop has had its share of a core, however busy
  // the machine is.
  EXPECT_TRUE(test::eventually([&] { return spun_ms >= 500; }));
  // Sampled while the thread still spins. The assertion on the result waits until after join,
  // because returning with a joinable std::thread would terminate the program.
  auto info = manager.get_system_info();
  stop = true;
  busy.join();
  ASSERT_TRUE(info.ok());
  EXPECT_GT(info->cpu_usage, 0.0F);
  EXPECT_LE(info->cpu_usage, 100.0F);
  // The busy loop runs in user mode; user and system are parts of the total.
  EXPECT_GT(info->cpu_user_usage, 0.0F);
  // The small margin allows for rounding in the float percentages.
  EXPECT_LE(info->cpu_user_usage + info->cpu_system_usage, info->cpu_usage + 0.01F);
}

TEST(GetSystemInfo, ParallelCallsBothAnswer) {
  // Without launch::async the library may defer each call until get(), and the two would run one
  // after the other.
  auto a = std::async(std::launch::async, [] { return call_system_info("get_system_info"); });
  auto b = std::async(std::launch::async, [] { return call_system_info("get_system_info"); });
  EXPECT_TRUE(a.get().contains("cpu_count"));
  EXPECT_TRUE(b.get().contains("cpu_count"));
}

TEST(GetServiceResourceUsage, NoServerRunningIsAnEmptyList) {
  std::promise<Reply> p;
  auto f = p.get_future();
  Json record = {{"id", "pg"},        {"name", "PostgreSQL"}, {"type", "postgresql"}, {"version", "16.2"},
                 {"status", "active"}, {"createdAt", "t"},     {"updatedAt", "t"}};
  Json args = {{"environmentId", "no-such-env"}, {"serviceDatas", Json::array({record})}};
  ASSERT_TRUE(dispatch_command(command_table(), "get_service_resource_usage", args, nullptr,
                               [&p](Reply r) { p.set_value(std::move(r)); }));
  Reply r = f.get();
  ASSERT_FALSE(r.rejected) << r.text;
  // Comparing parsed values makes key order and spacing irrelevant, while an extra or missing
  // field still fails.
  EXPECT_EQ(Json::parse(r.text), Json::parse(R"({"data":{"services":[]},"message":"获取服务资源使用情况成功","success":true})"));
}

TEST(SystemInfoManager, BrokenLockAnswersFailedToLock) {
  // A manager of its own, since poisoning the one from global() would break other tests in this
  // process.
  SystemInfoManager manager;
  manager.poison();
  auto info = manager.get_system_info();
  ASSERT_FALSE(info.ok());
  EXPECT_EQ(info.error().message(), "Failed to lock system");
}

}  // namespace
}  // namespace quoma
