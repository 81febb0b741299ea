/*
 * Reads, replaces, locks and removes the files that hold service records, and keeps their ids
 * unique within an environment. Writes replace a file whole, so readers need no lock; locks serve
 * the steps that read first and then write. claim_record_id joins such a lock to the scan for a
 * duplicate id, and note_deleted_record fills the list that was_deleted consults.
 */
#include "manager/record_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/scratch_names.hpp"
#include "core/shown_text.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "manager/manager_hooks.hpp"
#include "manager/service_secrets.hpp"
#include "types/record_json.hpp"

#include <fmt/format.h>

namespace quoma {
namespace fs = std::filesystem;

namespace {
// A save holds a record-ids lock only for its scan and write.
constexpr std::chrono::milliseconds kClaimWait = std::chrono::minutes(1);
}  // namespace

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
  // symlink_status does not follow links, so a link in the folder's place does not count as the
  // folder.
  auto present = [&] { return fs::is_directory(fs::symlink_status(folder, ec)); };
  auto missing = [&] { return Error("服务数据目录不存在: " + quoted_path(folder.string())); };
  // Never made here: a lock file would bring back the folder of a deleted record.
  if (!present()) return missing();
  auto lock = FileLock::acquire(folder / std::string(name), wait);
  // The folder may vanish while the lock is being taken; asking again gives the caller that reason
  // in place of a bare lock error.
  if (!lock) return present() ? std::move(lock) : Result<FileLock>(missing());
  // A deletion during the wait can take the lock file's name away. Such a lock would not exclude
  // anyone who opens the path afresh, so it is not handed out.
  if (!lock->still_named()) return missing();
  return lock;
}

Result<FileLock> lock_record_file(const fs::path& record_file, std::chrono::milliseconds wait) {
  return lock_in_record_folder(record_file.parent_path(), record_file.filename().string(), wait);
}

// A missing, unreadable or unparsable file gives the default RecordPlace. Otherwise the place is
// the caller's only when both id and type match; the same id under another type counts as another
// record.
RecordPlace read_record_place(const fs::path& record_file, const ServiceData& caller) {
  auto text = read_text_file(record_file);
  if (!text) return {};
  auto record = file_read(*text, std::type_identity<ServiceData>{});
  if (!record) return {};
  // Compared before the record is moved into the result.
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
constexpr const char* kDeletedRecords = ".deleted-records";  // beside the environments

// One entry per line: "a\n\nb" gives a and b, as blank lines are skipped and the last line needs
// no line feed. A file that cannot be read gives an empty list.
std::vector<std::string> list_entries(const fs::path& file) {
  std::vector<std::string> ids;
  auto text = read_text_file(file);
  if (!text) return ids;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty()) ids.emplace_back(line);
    // npos + 1 wraps to 0, so without this break an unterminated last line would be read forever.
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return ids;
}

// Environments share one list, so the folder's name goes in front: id 42 in envs/dev becomes
// "dev/42". Valid ids hold no slash, which keeps the two parts distinct.
std::string deleted_entry(const fs::path& env_folder, const std::string& id) {
  return env_folder.filename().string() + "/" + id;
}

}  // namespace

Status note_in_list(const fs::path& file, const std::string& entry) {
  // An entry with a line feed would come back as two.
  if (entry.empty() || entry.find('\n') != std::string::npos) return Error("无法记入列表: " + quoted_input(entry));
  auto lock = FileLock::acquire(file);
  if (!lock) return std::move(lock).error();
  // Read only once the lock is held, or two writers could start from the same list and one would
  // lose its entry.
  auto entries = list_entries(file);
  if (std::find(entries.begin(), entries.end(), entry) != entries.end()) return {};
  entries.push_back(entry);
  // New entries go at the end, so the oldest are dropped from the front once the limit is passed.
  if (entries.size() > kDeletedIdsKept) entries.erase(entries.begin(), entries.end() - kDeletedIdsKept);
  std::string text;
  for (const auto& e : entries) text += e + "\n";
  return replace_file(file, text);
}

// Takes no lock: note_in_list replaces the file by a rename, so this meets either the old list or
// the new one.
bool listed_in(const fs::path& file, std::string_view entry) {
  const auto entries = list_entries(file);
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

Status note_deleted_record(const fs::path& env_folder, const std::string& id) {
  // An id the store refuses was never saved, so no late save can bring it back.
  if (!check_record_id(id)) return {};
  // The list lies beside the environment folders, so it outlasts the removal of any one of them.
  if (auto ok = note_in_list(env_folder.parent_path() / kDeletedRecords, deleted_entry(env_folder, id)); !ok)
    return std::move(ok).error().context("记录已删除的服务数据失败");
  return {};
}

bool was_deleted(const fs::path& env_folder, const std::string& id) {
  if (listed_in(env_folder.parent_path() / kDeletedRecords, deleted_entry(env_folder, id))) return true;
  // The list inside the environment's own folder holds bare ids, since its place already tells the
  // environment.
  const auto ids = list_entries(env_folder / kDeletedIds);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

namespace {

const char* entry_kind(mode_t mode) {
  if (S_ISDIR(mode)) return "文件夹";
  if (S_ISLNK(mode)) return "符号链接";
  if (S_ISFIFO(mode)) return "命名管道";
  if (S_ISSOCK(mode)) return "套接字";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "设备文件";
  return "非普通文件";
}

}  // namespace

// The length is counted in bytes, not characters. The ban on line breaks and slashes also keeps an
// id usable in the deletion list, which has one "environment/id" to a line.
Status check_record_id(std::string_view id) {
  const bool ok = !id.empty() && id.size() <= 255 && is_valid_utf8(id) && !unicode::breaks_line(id) &&
                  id.find_first_of("/\\") == std::string_view::npos && id != "." && id != "..";
  if (ok) return {};
  return Error(fmt::format("服务数据 ID 无效: {}（ID 须为一行非空的可打印文字，至多 255 字节，不含 / 和 \\，"
                           "也不能是 . 或 ..）",
                           quoted_input(id)));
}

Status check_place_is_file(const fs::path& file) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is refused even when it points to a
  // regular file.
  if (::lstat(file.c_str(), &st) != 0) {
    // Nothing is there, or a part of the path above it is not a folder: neither is an entry to
    // move away.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return Error(quoted_path(file.string()) + ": " + std::strerror(errno));
  }
  if (S_ISREG(st.st_mode)) return {};
  return Error(fmt::format("该位置不是普通文件（{}）: {}，请先移走它", entry_kind(st.st_mode), quoted_path(file.string())));
}

// Walks <environment>/<type>/<version>/service.json and refuses an id that another folder's record
// already has. If id a1 is stored in version 1.0 and `place` is version 2.0, the save is refused.
Status record_id_free(const fs::path& env_folder, const fs::path& place, const std::string& id) {
  std::error_code ec;
  for (fs::directory_iterator types(env_folder, ec); !ec && types != fs::directory_iterator(); types.increment(ec)) {
    std::error_code type_ec;
    if (!types->is_directory(type_ec)) continue;
    std::error_code inner;
    for (fs::directory_iterator it(types->path(), inner); !inner && it != fs::directory_iterator(); it.increment(inner)) {
      std::error_code entry_ec;
      // The record's own folder is passed over, so saving it again does not clash with itself.
      // Paths are compared as written, so `place` must be built on the same spelling of
      // `env_folder`.
      if (!it->is_directory(entry_ec) || it->path() == place) continue;
      auto text = read_text_file(it->path() / "service.json");
      if (!text) continue;
      auto other = file_read(*text, std::type_identity<ServiceData>{});
      if (!other || other->id != id) continue;
      return Error(fmt::format("该 ID 已是本环境中另一条服务数据的: {} ({} {}, ID: {})，服务数据的类型和版本不能更改，"
                               "请新建一条服务数据",
                               shown_input(other->name), to_string(other->service_type), shown_input(other->version),
                               shown_input(id)));
    }
  }
  return {};
}

// The lock comes before the scan and is handed to the caller, who must hold it until the record is
// written. Released earlier, two saves could both find the id free and both use it.
Result<FileLock> claim_record_id(const fs::path& env_folder, const fs::path& place, const std::string& id) {
  auto lock = lock_in_record_folder(env_folder, "record-ids", kClaimWait);
  if (!lock) return std::move(lock).error().context_with_cause("锁定服务数据 ID 失败");
  if (auto free = record_id_free(env_folder, place, id); !free) return std::move(free).error();
  return lock;
}

Error record_deleted(const ServiceData& record) {
  return Error(fmt::format("该服务数据已删除: {} {} (ID: {})，请刷新后重试", record.name, record.version, record.id));
}

Status remove_record_folder(const fs::path& folder, std::string_view record_file, std::span<const EntryId> keep) {
  if (!exists_on_disk(folder)) return {};
  const fs::path parent = folder.parent_path();
  const fs::path away = parent / scratch_name(folder.filename().string());
  std::error_code ec;
  // The rename takes the folder from its place in one step, before the slower removal. If it
  // fails, the removal works on the folder where it stands.
  fs::rename(folder, away, ec);
  const bool renamed = !ec;
  const fs::path doomed = renamed ? away : folder;
  // The record file goes first, so what an interrupted removal leaves is no longer read as a
  // record.
  fs::remove(doomed / std::string(record_file), ec);
  TreeRemoval removal = remove_tree(doomed, keep);
  if (!removal.whole()) {
    // What stays is named where the user left it, not under the scratch name.
    if (renamed && ::rename(away.c_str(), folder.c_str()) == 0) {
      // The reported paths follow the folder back: <scratch>/data/x becomes <folder>/data/x. If it
      // cannot be renamed back, they keep the scratch name, where the files really are.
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
  // Missing parents are made too, and a folder another process makes in the meantime is no error.
  fs::create_directories(path, ec);
  if (ec) return Error(quoted_path(path.string()) + ": " + ec.message());
  return {};
}

}  // namespace quoma
