/*
 * Feeds fixed samples to the parsers behind the system information: disk sizes, network counters,
 * addresses, processor times and several /proc and /etc texts. No test reads the running machine,
 * so results do not depend on the host. Processor load needs two parsed samples, because
 * /proc/stat holds running totals and the load lies in their difference. The last test checks the
 * JSON built from a filled SystemInfo.
 */
#include "manager/system_info_parsers.hpp"

#include <gtest/gtest.h>

namespace quoma {
namespace {

constexpr std::uint64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024, TiB = GiB * 1024;

// Suffixes are powers of 1024, so 1.5T is 1.5 * 1024^4 = 1649267441664. A repeated unit letter
// does no harm, but 228Gi yields 0, as do negative numbers, a leading blank and hex. A value too
// large for 64 bits stops at the maximum instead of wrapping.
TEST(ParseDiskSize, Table) {
  struct Case {
    const char* text;
    std::uint64_t bytes;
  } cases[] = {
      {"1.5T", 1649267441664ULL}, {"512M", 512 * MiB}, {"4096", 4096}, {"2k", 2048},
      {"10GG", 10 * GiB},         {"-", 0},            {"", 0},        {"228Gi", 0},
      {"0B", 0},                  {"abc", 0},          {"4.0K", 4096}, {"460G", 460 * GiB},
      {"+3K", 3 * KiB},           {"-5G", 0},          {"1e3", 1000},  {" 5", 0},
      {"0x10", 0},                {"99999999999T", 18446744073709551615ULL},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_disk_size(c.text), c.bytes) << '"' << c.text << '"';
}

TEST(ParseProcNetDev, ReadsCountersByColumn) {
  // Eight receive columns come before the transmit columns, so sent bytes, packets and errors are
  // numbers 9, 10 and 11 after the colon.
  const char* text =
      "Inter-|   Receive                                                |  Transmit\n"
      " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n"
      "    lo:    3367      31    0    0    0     0          0         0     3367      31    0    0    0     0       0          0\n"
      "  eth0: 347216544    9885    2    0    0     0          0         0   739625    6402    7    0    0     0       0          0\n"
      "wlan0:123 4 5 0 0 0 0 0 678 9 10 0 0 0 0 0\n"
      "  bad0: 1 2 3\n";
  auto nics = parse_proc_net_dev(text);
  // The two heading lines and bad0, which has just three numbers, yield no entry.
  ASSERT_EQ(nics.size(), 3U);
  EXPECT_EQ(nics[0].name, "lo");
  const auto& eth = nics[1];
  EXPECT_EQ(eth.name, "eth0");
  EXPECT_EQ(eth.bytes_received, 347216544U);
  EXPECT_EQ(eth.packets_received, 9885U);
  EXPECT_EQ(eth.errors_on_received, 2U);
  EXPECT_EQ(eth.bytes_transmitted, 739625U);
  EXPECT_EQ(eth.packets_transmitted, 6402U);
  EXPECT_EQ(eth.errors_on_transmitted, 7U);
  EXPECT_EQ(nics[2].name, "wlan0");  // first number glued to the colon
  EXPECT_EQ(nics[2].bytes_received, 123U);
  EXPECT_EQ(nics[2].errors_on_transmitted, 10U);
}

// Stricter than parse_disk_size: the whole text must be a number, so 1a is 0. One past the 64-bit
// maximum also gives 0 here, not the maximum.
TEST(ParseCounter, Table) {
  struct Case {
    const char* text;
    std::uint64_t value;
  } cases[] = {{"42", 42}, {"+7", 7}, {"-", 0}, {"-3", 0}, {"+", 0}, {"", 0},
               {"18446744073709551615", 18446744073709551615ULL}, {"18446744073709551616", 0}, {"1a", 0}};
  for (const auto& c : cases) EXPECT_EQ(parse_counter(c.text), c.value) << c.text;
}

// Anything in 127.x.x.x is left out, not just 127.0.0.1. The private 172 range runs from 172.16 to
// 172.31, so the rows with 172.15 and 172.32 sit just outside it. Link-local addresses are listed
// without a mark, and IPv6 text is rewritten in its short form.
TEST(ListedAddress, Table) {
  struct Case {
    const char* text;
    const char* listed;  // nullptr: not listed
  } cases[] = {
      {"127.0.0.1", nullptr},         {"127.8.9.1", nullptr},
      {"192.168.1.5", "192.168.1.5 (private)"}, {"17.5.7.8", "17.5.7.8"},
      {"172.15.0.1", "172.15.0.1"},   {"172.31.255.1", "172.31.255.1 (private)"},
      {"172.32.0.1", "172.32.0.1"},   {"10.1.2.3", "10.1.2.3 (private)"},
      {"169.254.1.1", "169.254.1.1"}, {"::1", nullptr},
      {"fe80::1", "fe80::1"},         {"2001:0db8:0000::1", "2001:db8::1"},
      {"abc", nullptr},               {"", nullptr},
  };
  for (const auto& c : cases) {
    auto got = listed_address(c.text);
    if (c.listed == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      // The fallback text makes a missing address fail as a readable mismatch instead of reading
      // an empty optional.
      EXPECT_EQ(got.value_or("<none>"), c.listed) << c.text;
    }
  }
}

TEST(ProcStat, PerCpuLinesAndUsage) {
  const char* before =
      "cpu  10 0 10 80 0 0 0 0 0 0\n"
      "cpu0 5 0 5 40 0 0 0 0 0 0\n"
      "cpu1 5 0 5 40 0 0 0 0 0 0\n"
      "intr 1 2 3\n";
  const char* after =
      "cpu  60 0 10 130 0 0 0 0 0 0\n"
      "cpu0 55 0 5 40 0 0 0 0 0 0\n"
      "cpu1 5 0 5 80 10 0 0 0 0 0\n";
  auto a = parse_proc_stat(before), b = parse_proc_stat(after);
  // The summary line "cpu" and the intr line are left out, so index 0 is cpu0.
  ASSERT_EQ(a.size(), 2U);
  ASSERT_EQ(b.size(), 2U);
  // User time grows from 5 to 55 and nothing else moves, so 50 of 50 new ticks are busy.
  EXPECT_FLOAT_EQ(cpu_usage_between(a[0], b[0]), 100.0F);
  // Idle grows by 40 and iowait by 10, which makes up all 50 new ticks.
  EXPECT_FLOAT_EQ(cpu_usage_between(a[1], b[1]), 0.0F);  // iowait counts as idle
  // The total difference is 0 here, so the share must not be computed by dividing by it.
  EXPECT_FLOAT_EQ(cpu_usage_between(a[0], a[0]), 0.0F);  // no time passed
}

// Two samples of /proc/stat from a machine with two processors, taken a second apart.
TEST(ProcStat, UserAndSystemSharesAreMeasured) {
  const char* before =
      "cpu  4705 356 584 3699176 23 0 4 0 0 0\n"
      "cpu0 2300 200 300 1849500 10 0 2 0 0 0\n"
      "cpu1 2405 156 284 1849676 13 0 2 0 0 0\n";
  // cpu0: 60 user + 10 nice, 15 system + 3 irq + 2 softirq, 10 idle; cpu1: 5 steal, 95 idle.
  const char* after =
      "cpu  4775 366 604 3699281 23 3 6 5 0 0\n"
      "cpu0 2360 210 315 1849510 10 3 4 0 0 0\n"
      "cpu1 2405 156 284 1849771 13 0 2 5 0 0\n";
  auto a = parse_proc_stat(before), b = parse_proc_stat(after);
  ASSERT_EQ(b.size(), 2U);
  // The differences for cpu0 add up to 100 ticks, so ticks read directly as percent: 60 + 10 user,
  // 15 + 3 + 2 system.
  auto busy = cpu_split_between(a[0], b[0]);
  EXPECT_FLOAT_EQ(busy.user, 70.0F);
  EXPECT_FLOAT_EQ(busy.system, 20.0F);
  EXPECT_FLOAT_EQ(cpu_usage_between(a[0], b[0]), 90.0F);
  auto stolen = cpu_split_between(a[1], b[1]);  // steal is busy time, but neither user nor system
  EXPECT_FLOAT_EQ(stolen.user, 0.0F);
  EXPECT_FLOAT_EQ(stolen.system, 0.0F);
  // 5 stolen ticks of 100, which is why usage can exceed user plus system.
  EXPECT_FLOAT_EQ(cpu_usage_between(a[1], b[1]), 5.0F);
  auto none = cpu_split_between(b[0], b[0]);
  EXPECT_FLOAT_EQ(none.user + none.system, 0.0F);
}

TEST(ProcFiles, MeminfoUptimeCpuinfoOsRelease) {
  auto mem = parse_meminfo("MemTotal:       24682120 kB\nMemFree:  100 kB\nMemAvailable:   20662788 kB\n");
  EXPECT_EQ(mem.total, 24682120ULL * 1024);
  EXPECT_EQ(mem.available, 20662788ULL * 1024);
  // Without a MemAvailable line the free memory stands in: 4 * 1024 = 4096.
  EXPECT_EQ(parse_meminfo("MemTotal: 10 kB\nMemFree: 4 kB\n").available, 4096U);

  // The fraction is cut off, not rounded: 12345.67 gives 12345.
  EXPECT_EQ(parse_uptime("12345.67 99.0\n"), 12345U);
  EXPECT_FALSE(parse_uptime("").has_value());

  // The first model name wins, and the double blank inside it is kept.
  EXPECT_EQ(parse_cpu_brand("processor\t: 0\nmodel name\t: Intel(R) Xeon(R)  CPU\nmodel name : other\n"),
            "Intel(R) Xeon(R)  CPU");
  EXPECT_FALSE(parse_cpu_brand("processor : 0\nCPU implementer : 0x41\n").has_value());

  // Outer quotes of either kind are removed. Double quotes inside single ones stay, and a
  // backslash escape inside double quotes is undone.
  auto os = parse_os_release(
      "# comment\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\nID=debian\nQUOTED='a \"b\"'\nESC=\"x\\\"y\"\n");
  EXPECT_EQ(os["NAME"], "Debian GNU/Linux");
  EXPECT_EQ(os["VERSION_ID"], "12");
  EXPECT_EQ(os["ID"], "debian");
  EXPECT_EQ(os["QUOTED"], "a \"b\"");
  EXPECT_EQ(os["ESC"], "x\"y");
}

TEST(SystemInfoJson, SortedKeysAndWidenedFloats) {
  SystemInfo info;
  info.cpu_usage = 12.3F;
  info.disks.push_back(DiskInfo{"/dev/sda1", "/", 1, 1, 0, 0, "Unknown"});
  auto text = to_json(info).dump();
  EXPECT_EQ(text.find("\"cpu_brand\""), 1U);  // keys sorted: cpu_brand comes first
  // 12.3 has no exact float form, so widening it to double shows the digits of the nearest float.
  EXPECT_NE(text.find("12.300000190734863"), std::string::npos);
  EXPECT_NE(text.find("{\"available_space\":1,\"file_system\":\"Unknown\""), std::string::npos);
}

}  // namespace
}  // namespace quoma
