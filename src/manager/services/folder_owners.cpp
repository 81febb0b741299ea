#include "manager/services/folder_owners.hpp"

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "manager/record_files.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/server_lookup.hpp"
#include "manager/services/server_registry.hpp"
#include "manager/services/service_neighbours.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;

namespace {

std::vector<RecordFolder> folders_of(const std::string& env_id, const ServiceData& record) {
  auto registered = registration_of(record.service_type);
  if (!registered || !registered->folders) return {};
  std::vector<RecordFolder> out = registered->folders(env_id, record);
  // Where the paths lead: a link to another record's folder is that folder.
  for (auto& f : out) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(f.path, ec);
    f.path = cleaned_path(ec ? f.path : resolved);
  }
  return out;
}

bool shared(const RecordFolder& a, const RecordFolder& b) {
  if (a.path.empty() || b.path.empty()) return false;
  if (a.file || b.file) return a.file == b.file && same_path(a.path, b.path);
  return path_within(a.path, b.path) || path_within(b.path, a.path);
}

Error taken_by(const RecordFolder& mine, const std::string& env_id, const ServiceData& other) {
  const std::string owner = other.id.empty() ? server_name(env_id, other)
                                             : fmt::format("{} 的服务数据 {} (ID: {})", server_name(env_id, other),
                                                           other.name, other.id);
  return Error(fmt::format("{} {} 已由 {} 使用，一个{}只能属于一条服务数据", mine.what,
                           quoted_path(mine.path.string()), owner, mine.file ? "配置文件" : "目录"));
}

Status check_against_others(const std::string& env_id, const ServiceData& record,
                            const std::vector<RecordFolder>& mine) {
  if (mine.empty()) return {};
  auto envs = service_neighbours().envs_folder();
  if (!envs) return {};  // no store to compare with: the save says why
  for (const auto& other : server_records(*envs, "", std::nullopt, "")) {
    // The record's own place, under any copy of it.
    if (other.env_id == env_id && other.record.service_type == record.service_type &&
        other.record.version == record.version)
      continue;
    for (const auto& theirs : folders_of(other.env_id, other.record)) {
      for (const auto& f : mine) {
        if (shared(f, theirs)) return taken_by(f, other.env_id, other.record);
      }
    }
  }
  return {};
}

}  // namespace

Status check_folders_owned(const std::string& env_id, const ServiceData* before, const ServiceData& after) {
  std::vector<RecordFolder> changed = folders_of(env_id, after);
  if (before) {
    const auto kept = folders_of(env_id, *before);
    std::erase_if(changed, [&](const RecordFolder& f) {
      for (const auto& k : kept)
        if (k.file == f.file && same_path(k.path, f.path)) return true;
      return false;
    });
  }
  return check_against_others(env_id, after, changed);
}

Status check_place_folders(const fs::path& record_folder) {
  // Whichever record the place holds: the start has found it the caller's under its lock.
  auto place = read_record_place(record_file(record_folder), ServiceData{});
  if (!place.record) return {};
  const std::string env_id = record_folder.parent_path().parent_path().filename().string();
  return check_against_others(env_id, *place.record, folders_of(env_id, *place.record));
}

}  // namespace quoma::lifecycle
