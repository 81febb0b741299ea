/*
 * Turns the snapshot structs into the JSON that is sent out. The SystemInfo overload is the entry
 * point: it converts its disks and network interfaces through the other two overloads and nests
 * the resulting arrays in its own object. Byte, packet and memory figures go in as 64-bit
 * integers, and only the percentages pass through floating point.
 */
#include "manager/system_info.hpp"

namespace quoma {

// The result is not capped: 1 of 4 gives 25, but 3 of 2 gives 150, so a caller must pass a part no
// larger than the whole to stay within 100.
float percent_of(std::uint64_t part, std::uint64_t whole) {
  // Floating-point division by zero would give NaN or infinity, and JSON has no number for either.
  if (whole == 0) return 0.0F;
  return static_cast<float>(part) / static_cast<float>(whole) * 100.0F;
}

// Floats are widened to double as they are: 12.3f is written 12.300000190734863.
Json to_json(const DiskInfo& d) {
  return Json{{"name", d.name},
              {"mount_point", d.mount_point},
              {"total_space", d.total_space},
              {"available_space", d.available_space},
              {"used_space", d.used_space},
              {"usage_percent", static_cast<double>(d.usage_percent)},
              {"file_system", d.file_system}};
}

Json to_json(const NetworkInterface& n) {
  return Json{{"name", n.name},
              {"bytes_received", n.bytes_received},
              {"bytes_transmitted", n.bytes_transmitted},
              {"packets_received", n.packets_received},
              {"packets_transmitted", n.packets_transmitted},
              {"errors_on_received", n.errors_on_received},
              {"errors_on_transmitted", n.errors_on_transmitted}};
}

Json to_json(const SystemInfo& s) {
  // Built as an array from the start, so a machine without disks still sends an empty list.
  Json disks = Json::array();
  for (const auto& d : s.disks) disks.push_back(to_json(d));
  Json nics = Json::array();
  for (const auto& n : s.network_interfaces) nics.push_back(to_json(n));
  return Json{{"cpu_usage", static_cast<double>(s.cpu_usage)},
              {"cpu_user_usage", static_cast<double>(s.cpu_user_usage)},
              {"cpu_system_usage", static_cast<double>(s.cpu_system_usage)},
              {"cpu_count", s.cpu_count},
              {"cpu_brand", s.cpu_brand},
              {"memory_total", s.memory_total},
              {"memory_used", s.memory_used},
              {"memory_available", s.memory_available},
              {"memory_usage_percent", static_cast<double>(s.memory_usage_percent)},
              {"disks", std::move(disks)},
              {"network_interfaces", std::move(nics)},
              {"ip_addresses", s.ip_addresses},
              {"uptime", s.uptime},
              {"os_name", s.os_name},
              {"os_version", s.os_version},
              {"hostname", s.hostname}};
}

}  // namespace quoma
