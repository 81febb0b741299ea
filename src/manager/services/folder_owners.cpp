#include "manager/services/folder_owners.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/folder_identity.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "manager/folder_claims.hpp"
#include "manager/record_files.hpp"
#include "manager/services/init_ledger.hpp"
#include "manager/services/record_store.hpp"
#include "manager/services/server_lookup.hpp"
#include "manager/services/server_registry.hpp"
#include "manager/services/service_neighbours.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;

namespace {

// A folder with where it leads: a link or a bind mount onto another record's folder is
// that folder.
struct ClaimedFolder {
  RecordFolder folder;
  std::vector<FolderKey> chain;
};

std::vector<ClaimedFolder> folders_of(const std::string& env_id, const ServiceData& record) {
  auto registered = registration_of(record.service_type);
  if (!registered || !registered->folders) return {};
  std::vector<ClaimedFolder> out;
  for (auto& f : registered->folders(env_id, record)) {
    if (f.path.empty()) continue;
    f.path = cleaned_path(f.path);
    auto chain = folder_chain(f.path);
    out.push_back({std::move(f), std::move(chain)});
  }
  return out;
}

bool shared(const ClaimedFolder& a, const ClaimedFolder& b) {
  if (a.folder.file || b.folder.file) return a.folder.file == b.folder.file && same_entry_key(a.chain, b.chain);
  return entry_within(a.chain, b.chain) || entry_within(b.chain, a.chain);
}

std::string owner_name(const std::string& env_id, const ServiceData& other) {
  return other.id.empty() ? server_name(env_id, other)
                          : fmt::format("{} 的服务数据 {} (ID: {})", server_name(env_id, other), other.name, other.id);
}

Error taken_by(const RecordFolder& mine, const std::string& env_id, const ServiceData& other) {
  return Error(fmt::format("{} {} 已由 {} 使用，一个{}只能属于一条服务数据", mine.what,
                           quoted_path(mine.path.string()), owner_name(env_id, other),
                           mine.file ? "配置文件" : "目录"));
}

// Whether the record's finished initialisation made or filled the folder that stands at
// `path` now (not one a link or mount put there since).
bool made_by_record(const std::string& env_id, const ServiceData& record, const fs::path& path) {
  auto folder = record_folder(env_id, record.service_type, record.version);
  if (!folder) return false;
  auto kept = initialised_ledger(*folder);
  if (!kept || !*kept) return false;
  return (*kept)->lists_folder(path);
}

enum class ClaimSide { Newcomer, Start };

// `Start`: the record already stored; of two records on one folder the one whose own
// initialisation made it keeps it, the other is refused.
Status check_against_others(const std::string& env_id, const ServiceData& record, const std::vector<ClaimedFolder>& mine,
                            ClaimSide side) {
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
        if (!shared(f, theirs)) continue;
        if (side == ClaimSide::Start && !f.folder.file && made_by_record(env_id, record, f.folder.path) &&
            !made_by_record(other.env_id, other.record, theirs.folder.path))
          continue;
        return taken_by(f.folder, other.env_id, other.record);
      }
    }
  }
  return {};
}

// A record's own folders are apart too: logs written into its data folder would be taken
// for the database's files, and the other way round.
Status check_own_folders(const std::vector<ClaimedFolder>& all, const std::vector<ClaimedFolder>& changed) {
  for (const auto& c : changed) {
    if (c.folder.file) continue;
    for (const auto& other : all) {
      if (other.folder.file || other.folder.what == c.folder.what) continue;
      if (!shared(c, other)) continue;
      return Error(fmt::format("{} {} 与{} {} 是同一个目录或相互包含，{}和{}必须是不同的目录", c.folder.what,
                               quoted_path(c.folder.path.string()), other.folder.what,
                               quoted_path(other.folder.path.string()), other.folder.what, c.folder.what));
    }
  }
  return {};
}

}  // namespace

Status check_folders_owned(const std::string& env_id, const ServiceData* before, const ServiceData& after) {
  const std::vector<ClaimedFolder> all = folders_of(env_id, after);
  std::vector<ClaimedFolder> changed = all;
  if (before) {
    const auto kept = folders_of(env_id, *before);
    std::erase_if(changed, [&](const ClaimedFolder& f) {
      for (const auto& k : kept)
        if (k.folder.file == f.folder.file && k.folder.what == f.folder.what && same_path(k.folder.path, f.folder.path))
          return true;
      return false;
    });
  }
  if (auto st = check_own_folders(all, changed); !st) return st;
  return check_against_others(env_id, after, changed, ClaimSide::Newcomer);
}

std::vector<EntryId> folders_of_others(const std::string& env_id, const ServiceData& record) {
  std::vector<EntryId> out;
  auto envs = service_neighbours().envs_folder();
  if (!envs) return out;
  for (const auto& other : server_records(*envs, "", std::nullopt, "")) {
    if (other.env_id == env_id && other.record.service_type == record.service_type &&
        other.record.version == record.version)
      continue;
    for (const auto& theirs : folders_of(other.env_id, other.record)) {
      struct stat st{};
      if (::stat(theirs.folder.path.c_str(), &st) == 0) out.push_back({st.st_dev, st.st_ino});
    }
  }
  return out;
}

Status check_place_folders(const fs::path& record_folder) {
  // Whichever record the place holds: the start has found it the caller's under its lock.
  auto place = read_record_place(record_file(record_folder), ServiceData{});
  if (!place.record) return {};
  const std::string env_id = record_folder.parent_path().parent_path().filename().string();
  // Decided as the saves decide, under the store's claim lock.
  std::optional<FileLock> claims;
  if (auto envs = service_neighbours().envs_folder()) {
    auto locked = lock_folder_claims(*envs);
    if (!locked) return std::move(locked).error();
    claims = std::move(*locked);
  }
  return check_against_others(env_id, *place.record, folders_of(env_id, *place.record), ClaimSide::Start);
}

}  // namespace quoma::lifecycle
