#pragma once
// Whole-file reads and writes of the record files (environment.json, service.json). A write
// replaces the file at once (temporary file, then rename); there is no backup.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/file_lock.hpp"
#include "core/tree_removal.hpp"
#include "types/records.hpp"

namespace quoma {

// Far above any record; bounds what a file left in a record's place can make us read.
inline constexpr std::size_t kRecordFileLimit = 64u << 20;

// The file's bytes; fails with the system's error, for anything but a regular file (never
// blocking on a FIFO), above kRecordFileLimit, or when they are not UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);
// Replaces the file with `text` in one step: readers see the old bytes or the new ones.
Status replace_file(const std::filesystem::path& path, std::string_view text);
// Creates the folder with its missing parents (0777 before the umask) unless it exists.
Status create_folder(const std::filesystem::path& path);
// A lock ("<name>.lock") in a record's folder, the one way both record locks are taken:
// the folder is never made (a lock file would bring back a deleted record's folder), and
// a folder missing, or removed or renamed while this waited, fails naming it.
Result<FileLock> lock_in_record_folder(const std::filesystem::path& folder, std::string_view name,
                                       std::chrono::milliseconds wait);
// The lock of a record file ("<file>.lock" beside it, a FileLock), held across every
// write of a service record and across its deletion, so that a record deleted by one
// process is never written back by another: the writer waiting for it finds the folder
// gone (or renamed away) once it holds the lock, and is refused. Taken after the guard's
// server lock; under it only the shell manager's is taken (an activation writes its lines
// and its status as one change), never the other way round. Fails (naming the folder) when
// the record's folder is missing or was removed while this waited.
Result<FileLock> lock_record_file(const std::filesystem::path& record_file,
                                  std::chrono::milliseconds wait = FileLock::kDefaultWait);

// What a record's place (its service.json) holds, as read now. The one reader of a stored
// record: whoever acts on a record checks with it that the place holds the caller's.
struct RecordPlace {
  enum class Holds { Nothing, Caller, Another };
  Holds holds = Holds::Nothing;
  // The stored record (Caller or Another), password values left out.
  std::optional<ServiceData> record;
  // The metadata keys whose values the secret store keeps (service_secrets.hpp).
  std::vector<std::string> secret_keys;
  bool is_callers() const { return holds == Holds::Caller; }
};
// A missing or unreadable file holds nothing; a file of another id or type, another record.
RecordPlace read_record_place(const std::filesystem::path& record_file, const ServiceData& caller);
// "该位置已有服务数据 …": a save or create at a place holding another record, naming it.
Error place_taken(const ServiceData& stored);

// The ids of the records deleted in each environment, kept beside the environments
// (envs/.deleted-records, "<env id>/<record id>" a line) so that they outlive the
// environment's folder: a late save carrying one is refused rather than bringing the
// record back. The newest kDeletedIdsKept are kept; noted under the list's own lock
// (.deleted-records.lock), taken under the record file's. An environment's older list
// (envs/<env>/deleted-records) is still read.
inline constexpr std::size_t kDeletedIdsKept = 4096;
Status note_deleted_record(const std::filesystem::path& env_folder, const std::string& id);
bool was_deleted(const std::filesystem::path& env_folder, const std::string& id);
// A bounded list of names, one a line, newest last: `entry` added under the list's lock
// ("<file>.lock"), the oldest beyond kDeletedIdsKept dropped. An entry that is empty or
// holds a line break cannot be read back and is refused.
Status note_in_list(const std::filesystem::path& file, const std::string& entry);
bool listed_in(const std::filesystem::path& file, std::string_view entry);
// "该服务数据已删除 …"
Error record_deleted(const ServiceData& record);

// A record id as the store takes it: one non-empty line of printable text of at most 255
// bytes, without '/' or '\\'; refused naming the rule otherwise.
Status check_record_id(std::string_view id);
// Refuses a place (a record's or an environment's file) that holds something other than
// a regular file (a FIFO, a device, a folder, a link), naming it: a write would replace it
// and a delete remove it. Nothing there passes.
Status check_place_is_file(const std::filesystem::path& file);
// One id names one record of an environment: the lock (envs/<env>/record-ids.lock) a
// save of a record new at `place` (its folder) holds until it has written, once no other
// place of the environment holds a record with `id` (`record_id_free`, unlocked, for a
// look before anything is made). Refused naming that record: its type or version cannot
// change, a new record gets a new id.
Status record_id_free(const std::filesystem::path& env_folder, const std::filesystem::path& place,
                      const std::string& id);
Result<FileLock> claim_record_id(const std::filesystem::path& env_folder, const std::filesystem::path& place,
                                 const std::string& id);

// Removes a record's folder with everything in it so that nothing is made in it
// meanwhile: it is first renamed to a scratch name beside it (a process then opening a
// file there, a server's lock say, finds no folder instead of making a new one in the
// folder going away), `record_file` inside goes first (a removal that stops half-way
// leaves no record), then the rest (core/tree_removal.hpp: never across a mount, never
// into a folder of `keep`). What stays keeps the folder's name, and the failure says what
// went and what stayed. What a killed removal left beside it goes too.
Status remove_record_folder(const std::filesystem::path& folder, std::string_view record_file,
                            std::span<const EntryId> keep = {});

}  // namespace quoma
