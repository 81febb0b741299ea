#pragma once
// The system-information manager: one process-wide instance holding the figure source
// behind its mutex. Calls are serialised: a call holds the mutex while it gathers its
// snapshot. If a holder fails inside, the mutex counts as broken
// from then on and every call answers "Failed to lock system".

#include <atomic>
#include <mutex>

#include "core/error.hpp"
#include "manager/system_info.hpp"
#include "manager/system_source.hpp"

namespace quoma {

class SystemInfoManager {
 public:
  // The process-wide instance, created (and sampled once) on first use; never destroyed.
  static SystemInfoManager& global();
  // A separate manager (tests); the application uses global() only.
  SystemInfoManager();

  Result<SystemInfo> get_system_info();

  // Marks the mutex broken, as a holder that failed inside would.
  void poison() { poisoned_ = true; }

 private:
  SystemInfo gather();

  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  SystemSource source_;
};

// The local disks (mount_table.hpp) with their space; empty when the mount table cannot
// be read.
std::vector<DiskInfo> read_disks();
// Counters of the interfaces that are up, loopback left out: /proc/net/dev + getifaddrs.
std::vector<NetworkInterface> read_network_interfaces();
// The listed addresses of every interface, in getifaddrs order; never empty.
std::vector<std::string> read_ip_addresses();

}  // namespace quoma
