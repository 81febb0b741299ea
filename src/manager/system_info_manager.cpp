/*
 * Gathers one snapshot of the machine for each call and guards the shared figure source with a
 * mutex. A call first refreshes the source and then builds the reply from it, adding disks,
 * interfaces and addresses, which the free functions read from the system directly and which need
 * no lock. An exception that leaves a locked scope sets the poisoned flag, and later calls then
 * return an error instead of figures.
 */
#include "manager/system_info_manager.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <map>

#include "core/process.hpp"
#include "core/read_file.hpp"
#include "manager/mount_table.hpp"

namespace quoma {
namespace {

// Marks the manager broken when an exception leaves the scope that holds its mutex.
class PoisonOnThrow {
 public:
  // The count of exceptions in flight is taken at entry, so a guard built while another exception
  // is already unwinding does not mistake that one for a failure in its own scope.
  explicit PoisonOnThrow(std::atomic<bool>& flag) : flag_(flag), exceptions_(std::uncaught_exceptions()) {}
  ~PoisonOnThrow() {
    if (std::uncaught_exceptions() > exceptions_) flag_ = true;
  }
  PoisonOnThrow(const PoisonOnThrow&) = delete;
  PoisonOnThrow& operator=(const PoisonOnThrow&) = delete;

 private:
  std::atomic<bool>& flag_;
  int exceptions_;
};

// Owns the list from getifaddrs and frees it once; a copy would free it twice, hence the deleted
// copy operations. After a failure head is null, so loops over the list simply run zero times.
struct IfaddrsList {
  ifaddrs* head = nullptr;
  IfaddrsList() {
    if (getifaddrs(&head) != 0) head = nullptr;
  }
  ~IfaddrsList() {
    if (head != nullptr) freeifaddrs(head);
  }
  IfaddrsList(const IfaddrsList&) = delete;
  IfaddrsList& operator=(const IfaddrsList&) = delete;
};

std::string or_unknown(const std::optional<std::string>& s) { return s ? *s : "Unknown"; }

}  // namespace

SystemInfoManager& SystemInfoManager::global() {
  // Leaked on purpose: no destructor may race a worker at exit.
  static SystemInfoManager* instance = [] {
    auto* m = new SystemInfoManager();
    // The initialiser of a static runs once even when several threads arrive together, so this
    // refresh needs no mutex.
    m->source_.refresh();
    return m;
  }();
  return *instance;
}

SystemInfoManager::SystemInfoManager() = default;

// The mutex is taken twice, once to refresh and once to gather. Another call may refresh in
// between, and gather then reads those newer figures.
Result<SystemInfo> SystemInfoManager::get_system_info() {
  {
    std::scoped_lock lock(mutex_);
    // Declared after the lock and so destroyed before it: the flag is set while the mutex is still
    // held, and the next holder is certain to see it.
    PoisonOnThrow guard(poisoned_);
    // A poisoned source is left untouched here; the second block reports the error.
    if (!poisoned_) source_.refresh();
  }
  std::scoped_lock lock(mutex_);
  if (poisoned_) return Error("Failed to lock system");
  PoisonOnThrow guard(poisoned_);
  return gather();
}

// Must run with mutex_ held, since it reads source_ through references that a refresh would
// change.
SystemInfo SystemInfoManager::gather() {
  SystemInfo info;
  const auto& cpus = source_.cpus();
  info.cpu_count = cpus.size();
  // Without this test an unreadable CPU list would divide by zero; the defaults of 0 and "Unknown"
  // stay instead. Otherwise each figure is the plain mean over the CPUs: 30 and 50 give 40.
  if (!cpus.empty()) {
    float sum = 0, user = 0, system = 0;
    for (const auto& c : cpus) {
      sum += c.usage;
      user += c.user_usage;
      system += c.system_usage;
    }
    const auto count = static_cast<float>(cpus.size());
    info.cpu_usage = sum / count;
    info.cpu_user_usage = user / count;
    info.cpu_system_usage = system / count;
    info.cpu_brand = cpus.front().brand.empty() ? "Unknown" : cpus.front().brand;
  }
  info.memory_total = source_.memory_total();
  info.memory_used = source_.memory_used();
  info.memory_available = source_.memory_available();
  info.memory_usage_percent = percent_of(info.memory_used, info.memory_total);
  info.disks = read_disks();
  info.network_interfaces = read_network_interfaces();
  info.ip_addresses = read_ip_addresses();
  info.uptime = source_.uptime();
  info.os_name = or_unknown(source_.os_name());
  info.os_version = or_unknown(source_.os_version());
  info.hostname = or_unknown(source_.host_name());
  return info;
}

// statvfs gives what df prints, without a program started at each poll; only local
// disks are asked, so a hung network mount never holds the call.
std::vector<DiskInfo> read_disks() {
  auto table = read_whole_file(std::filesystem::path("/proc/self/mountinfo"));
  if (!table) return {};
  return disks_of(disk_mounts(parse_mountinfo(*table), system_block_device), system_space);
}

std::vector<NetworkInterface> read_network_interfaces() {
  // getifaddrs returns an entry for each address, so one interface can appear several times; its
  // flags are merged under its name.
  std::map<std::string, unsigned> flags;
  IfaddrsList list;
  for (ifaddrs* a = list.head; a != nullptr; a = a->ifa_next)
    if (a->ifa_name != nullptr) flags[a->ifa_name] |= a->ifa_flags;

  std::vector<NetworkInterface> out;
  for (auto& nic : parse_proc_net_dev(read_proc_file("/proc/net/dev").value_or(""))) {
    auto it = flags.find(nic.name);
    // An interface that getifaddrs did not name is dropped too, so the result is empty when that
    // call fails.
    if (it == flags.end() || (it->second & IFF_UP) == 0 || (it->second & IFF_LOOPBACK) != 0) continue;
    out.push_back(std::move(nic));
  }
  return out;
}

std::vector<std::string> read_ip_addresses() {
  std::vector<std::string> out;
  IfaddrsList list;
  for (ifaddrs* a = list.head; a != nullptr; a = a->ifa_next) {
    if (a->ifa_addr == nullptr) continue;
    char buf[INET6_ADDRSTRLEN] = {};
    // Stays null for families other than IPv4 and IPv6, such as the link-layer entries, which are
    // then skipped.
    const void* raw = nullptr;
    if (a->ifa_addr->sa_family == AF_INET) raw = &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr;
    if (a->ifa_addr->sa_family == AF_INET6) raw = &reinterpret_cast<sockaddr_in6*>(a->ifa_addr)->sin6_addr;
    if (raw == nullptr || inet_ntop(a->ifa_addr->sa_family, raw, buf, sizeof buf) == nullptr) continue;
    if (auto listed = listed_address(buf)) out.push_back(std::move(*listed));
  }
  // listed_address drops loopback, so this entry appears only when nothing else was found.
  if (out.empty()) out.emplace_back("127.0.0.1");
  return out;
}

}  // namespace quoma
