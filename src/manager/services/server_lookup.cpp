/*
 * Turns a stored record into the process that serves it: the type's registration builds the place,
 * a search from the identity rules runs on it, and the pid comes back paired with a display name.
 * The two public look-ups differ only in the search they pass. A separate walk of the envs tree,
 * environment then type then version, yields the records such look-ups take.
 */
#include "manager/services/server_lookup.hpp"

#include <system_error>

#include <fmt/format.h>

#include "manager/record_files.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/server_registry.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;

namespace {

// The record's server found by `find` on the place its service gives.
Result<std::optional<RunningServer>> found_by(const std::string& env_id, const ServiceData& record,
                                              std::optional<pid_t> (*find)(const ServerPlace&)) {
  auto registered = registration_of(record.service_type);
  // An unregistered type is an empty success, while a place that cannot be built is an error, so
  // "nothing runs" stays distinct from "could not look".
  if (!registered) return std::optional<RunningServer>();
  auto place = registered->place(env_id, record);
  if (!place) return std::move(place).error();
  auto pid = find(*place);
  if (!pid) return std::optional<RunningServer>();
  return std::optional(RunningServer{*pid, server_name(env_id, record)});
}

// The record in a version folder, or the folder's type and version alone.
ServiceData record_in(const fs::path& folder, ServiceType type) {
  auto place = read_record_place(record_file(folder), ServiceData{});
  if (place.record) return std::move(*place.record);
  // A folder named 8.0.36 without a usable record gives version 8.0.36; the other fields keep
  // their defaults.
  ServiceData bare;
  bare.service_type = type;
  bare.version = folder.filename().string();
  return bare;
}

}  // namespace

std::string server_name(const std::string& env_id, const ServiceData& record) {
  return fmt::format("{} {} (环境 {})", server_display(record.service_type), record.version, env_id);
}

Result<std::optional<RunningServer>> running_server(const std::string& env_id, const ServiceData& record) {
  return found_by(env_id, record, find_running);
}

Result<std::optional<RunningServer>> running_or_left(const std::string& env_id, const ServiceData& record) {
  return found_by(env_id, record, find_running_or_left);
}

std::vector<ServerRecord> server_records(const fs::path& envs, const std::string& only_env,
                                         std::optional<ServiceType> only_type, const std::string& only_version) {
  std::vector<ServerRecord> out;
  std::error_code ec;
  // Each level has its own error code: a folder that cannot be listed ends only its own loop, and
  // a missing envs folder gives an empty list.
  for (fs::directory_iterator env(envs, ec), end; !ec && env != end; env.increment(ec)) {
    const std::string env_id = env->path().filename().string();
    if (!only_env.empty() && env_id != only_env) continue;
    std::error_code type_ec;
    for (fs::directory_iterator type(env->path(), type_ec); !type_ec && type != end; type.increment(type_ec)) {
      auto kind = service_type_from_string(type->path().filename().string());
      if (!kind || (only_type && *kind != *only_type) || !registration_of(*kind)) continue;
      std::error_code version_ec;
      for (fs::directory_iterator v(type->path(), version_ec); !version_ec && v != end; v.increment(version_ec)) {
        // A failed check reads as no directory, so the entry is skipped and the walk goes on.
        std::error_code kind_ec;
        if (!v->is_directory(kind_ec)) continue;
        if (!only_version.empty() && v->path().filename() != only_version) continue;
        out.push_back({env_id, record_in(v->path(), *kind)});
      }
    }
  }
  return out;
}

}  // namespace quoma::lifecycle
