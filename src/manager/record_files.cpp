#include "manager/record_files.hpp"

#include <cerrno>
#include <string>

#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/scratch_names.hpp"
#include "core/utf8.hpp"
#include "manager/manager_hooks.hpp"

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

Result<FileLock> lock_record_file(const fs::path& record_file, std::chrono::milliseconds wait) {
  const fs::path folder = record_file.parent_path();
  auto missing = [&] { return Error("服务数据目录不存在: " + quoted_path(folder.string())); };
  // Never made here: a lock file would bring back the folder of a deleted record.
  if (!exists_on_disk(folder)) return missing();
  auto lock = FileLock::acquire(record_file, wait);
  if (!lock) return exists_on_disk(folder) ? std::move(lock) : Result<FileLock>(missing());
  if (!lock->still_named()) return missing();
  return lock;
}

Status remove_record_folder(const fs::path& folder, std::string_view record_file) {
  if (!exists_on_disk(folder)) return {};
  const fs::path parent = folder.parent_path();
  const fs::path away = parent / scratch_name(folder.filename().string());
  std::error_code ec;
  fs::rename(folder, away, ec);
  const fs::path doomed = ec ? folder : away;
  fs::remove(doomed / std::string(record_file), ec);
  fs::remove_all(doomed, ec);
  if (ec) return Error(quoted_path(doomed.string()) + ": " + ec.message());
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
