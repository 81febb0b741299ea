#pragma once
// `.quoma.json` on disk. Every process of the application reads and writes it under its
// file lock (core/file_lock), and a write replaces it in one step (core/atomic_file), so
// a reader, a second process starting meanwhile or a writer killed midway never finds
// it empty or half written. A file that exists but cannot be used is never overwritten
// with the defaults: losing it would move the data root and hide every environment.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "manager/app_config.hpp"

namespace quoma {

// Which file a path names and how it last changed: a write replaces the file (another
// inode), an edit in place changes its size or time. Absent when it cannot be read.
struct FileStamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;

  bool operator==(const FileStamp&) const = default;
};
FileStamp file_stamp(const std::filesystem::path& path);

struct LoadedAppConfig {
  AppConfig config;
  // False when the file exists, could not be used and could not be kept aside either:
  // nothing may replace it in this run.
  bool file_replaceable = true;
  // The file as read (or written with the defaults), under its lock.
  FileStamp stamp;
};

// Reads the configuration at `path`. A missing file gets the defaults for `home`, which
// are written ("序列化默认配置失败" / "写入默认配置文件失败" when that fails). A file that
// cannot be read (a folder, a FIFO or a device in its place is refused at once, never
// opened for reading), is not UTF-8, breaks the reading rules or names a data root that
// check_data_root refuses (relative, "/", the home folder, a system folder) is
// left as it is: a copy is kept beside it ("<name>.broken-<seconds since 1970>", one per
// distinct content), an error is logged, and the defaults are used for this run only.
Result<LoadedAppConfig> load_app_config_file(const std::filesystem::path& path, const std::filesystem::path& home);

// Replaces the file's content with `text` under its lock (links followed, permission bits
// kept), answering the stamp of the file written. Fails with the system's error.
Result<FileStamp> write_app_config_file(const std::filesystem::path& path, std::string_view text);

// The file as it is now, read again under its lock: its stamp and, when it reads, the
// configuration (by the rules of load_app_config_file, but nothing is written or kept
// aside: the configuration in force stays when it cannot be used).
struct RereadAppConfig {
  FileStamp stamp;
  Result<AppConfig> config;
};
RereadAppConfig reread_app_config_file(const std::filesystem::path& path, const std::filesystem::path& home);

}  // namespace quoma
