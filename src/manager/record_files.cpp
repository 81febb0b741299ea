#include "manager/record_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>

#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/scratch_names.hpp"
#include "core/utf8.hpp"
#include "manager/manager_hooks.hpp"
#include "manager/service_secrets.hpp"
#include "types/record_json.hpp"

#include <fmt/format.h>

namespace quoma {
namespace fs = std::filesystem;

Result<std::string> read_text_file(const fs::path& path) {
  // A regular file only, opened without blocking: a FIFO left in place of a record file
  // would otherwise hold every listing, guard and move that reads it.
  auto text = read_regular_file(path, kRecordFileLimit);
  if (!text) return text;
  if (!is_valid_utf8(*text)) return Error("stream did not contain valid UTF-8");
  return text;
}

Status replace_file(const fs::path& path, std::string_view text) {
  // A reader (or a crash) never meets a truncated record: a half-written environment.json
  // would make the environment vanish from every listing.
  auto file = TemporaryFile::write(path, text);
  if (!file) return std::move(file).error();
  return std::move(*file).rename_over(path);
}

Result<FileLock> lock_in_record_folder(const fs::path& folder, std::string_view name,
                                       std::chrono::milliseconds wait) {
  std::error_code ec;
  auto present = [&] { return fs::is_directory(fs::symlink_status(folder, ec)); };
  auto missing = [&] { return Error("服务数据目录不存在: " + quoted_path(folder.string())); };
  // Never made here: a lock file would bring back the folder of a deleted record.
  if (!present()) return missing();
  auto lock = FileLock::acquire(folder / std::string(name), wait);
  if (!lock) return present() ? std::move(lock) : Result<FileLock>(missing());
  if (!lock->still_named()) return missing();
  return lock;
}

Result<FileLock> lock_record_file(const fs::path& record_file, std::chrono::milliseconds wait) {
  return lock_in_record_folder(record_file.parent_path(), record_file.filename().string(), wait);
}

RecordPlace read_record_place(const fs::path& record_file, const ServiceData& caller) {
  auto text = read_text_file(record_file);
  if (!text) return {};
  auto record = file_read(*text, std::type_identity<ServiceData>{});
  if (!record) return {};
  const bool callers = record->id == caller.id && record->service_type == caller.service_type;
  return {callers ? RecordPlace::Holds::Caller : RecordPlace::Holds::Another, std::move(*record),
          secret_keys_in_file(*text)};
}

Error place_taken(const ServiceData& stored) {
  return Error(fmt::format("该位置已有服务数据: {} (ID: {})，同一环境中每种服务的每个版本只能有一条服务数据",
                           stored.name, stored.id));
}

namespace {

constexpr const char* kDeletedIds = "deleted-records";

std::vector<std::string> deleted_ids(const fs::path& file) {
  std::vector<std::string> ids;
  auto text = read_text_file(file);
  if (!text) return ids;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty()) ids.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return ids;
}

}  // namespace

Status note_deleted_record(const fs::path& env_folder, const std::string& id) {
  // An id holding a line break could not be read back as one entry.
  if (id.empty() || id.find('\n') != std::string::npos) return {};
  const fs::path file = env_folder / kDeletedIds;
  auto lock = FileLock::acquire(file);
  if (!lock) return std::move(lock).error().context("记录已删除的服务数据失败");
  auto ids = deleted_ids(file);
  if (std::find(ids.begin(), ids.end(), id) != ids.end()) return {};
  ids.push_back(id);
  if (ids.size() > kDeletedIdsKept) ids.erase(ids.begin(), ids.end() - kDeletedIdsKept);
  std::string text;
  for (const auto& entry : ids) text += entry + "\n";
  if (auto ok = replace_file(file, text); !ok) return std::move(ok).error().context("记录已删除的服务数据失败");
  return {};
}

bool was_deleted(const fs::path& env_folder, const std::string& id) {
  const auto ids = deleted_ids(env_folder / kDeletedIds);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

Error record_deleted(const ServiceData& record) {
  return Error(fmt::format("该服务数据已删除: {} {} (ID: {})，请刷新后重试", record.name, record.version, record.id));
}

Status remove_record_folder(const fs::path& folder, std::string_view record_file, std::span<const EntryId> keep) {
  if (!exists_on_disk(folder)) return {};
  const fs::path parent = folder.parent_path();
  const fs::path away = parent / scratch_name(folder.filename().string());
  std::error_code ec;
  fs::rename(folder, away, ec);
  const bool renamed = !ec;
  const fs::path doomed = renamed ? away : folder;
  fs::remove(doomed / std::string(record_file), ec);
  TreeRemoval removal = remove_tree(doomed, keep);
  if (!removal.whole()) {
    // What stays is named where the user left it, not under the scratch name.
    if (renamed && ::rename(away.c_str(), folder.c_str()) == 0) {
      for (auto& e : removal.left) e.path = folder / e.path.lexically_relative(away);
    }
    return Error(removal_summary(removal));
  }
  remove_abandoned_scratch(parent);
  return {};
}

Status create_folder(const fs::path& path) {
  if (exists_on_disk(path)) return {};
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Error(quoted_path(path.string()) + ": " + ec.message());
  return {};
}

}  // namespace quoma
