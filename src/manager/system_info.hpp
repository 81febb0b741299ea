#pragma once
// The system snapshot sent to the dashboard and the settings dialog. Keys are the field
// names themselves (snake case); the reply is a sorted JSON value.

#include <cstdint>
#include <string>
#include <vector>

#include "types/serde.hpp"

namespace quoma {

struct DiskInfo {
  std::string name;
  std::string mount_point;
  std::uint64_t total_space = 0;
  std::uint64_t available_space = 0;
  std::uint64_t used_space = 0;
  float usage_percent = 0;
  std::string file_system = "Unknown";
};

// Cumulative counters of one interface, not rates.
struct NetworkInterface {
  std::string name;
  std::uint64_t bytes_received = 0;
  std::uint64_t bytes_transmitted = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t packets_transmitted = 0;
  std::uint64_t errors_on_received = 0;
  std::uint64_t errors_on_transmitted = 0;
};

struct SystemInfo {
  float cpu_usage = 0;
  // The parts of cpu_usage spent in user programs and in the kernel, measured alike.
  float cpu_user_usage = 0;
  float cpu_system_usage = 0;
  std::uint64_t cpu_count = 0;
  std::string cpu_brand = "Unknown";
  std::uint64_t memory_total = 0;
  std::uint64_t memory_used = 0;
  std::uint64_t memory_available = 0;
  float memory_usage_percent = 0;
  std::vector<DiskInfo> disks;
  std::vector<NetworkInterface> network_interfaces;
  std::vector<std::string> ip_addresses;
  std::uint64_t uptime = 0;
  std::string os_name = "Unknown";
  std::string os_version = "Unknown";
  std::string hostname = "Unknown";
};

// part / whole * 100 in single precision; 0 when whole is 0.
float percent_of(std::uint64_t part, std::uint64_t whole);

Json to_json(const DiskInfo& disk);
Json to_json(const NetworkInterface& nic);
Json to_json(const SystemInfo& info);

}  // namespace quoma
