#pragma once
// `.quoma.json` on disk. Every process of the application reads and writes it under its
// file lock (core/file_lock), and a write replaces it in one step (core/atomic_file), so
// a reader, a second process starting meanwhile or a writer killed midway never finds
// it empty or half written. A file that exists but cannot be used is never overwritten
// with the defaults: losing it would move the data root and hide every environment.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"
#include "manager/app_config.hpp"

namespace quoma {

struct LoadedAppConfig {
  AppConfig config;
  // False when the file exists, could not be used and could not be kept aside either:
  // nothing may replace it in this run.
  bool file_replaceable = true;
};

// Reads the configuration at `path`. A missing file gets the defaults for `home`, which
// are written ("序列化默认配置失败" / "写入默认配置文件失败" when that fails). A file that
// cannot be read, is not UTF-8, breaks the reading rules or names a relative data root is
// left as it is: a copy is kept beside it ("<name>.broken-<seconds since 1970>", one per
// distinct content), an error is logged, and the defaults are used for this run only.
Result<LoadedAppConfig> load_app_config_file(const std::filesystem::path& path, const std::filesystem::path& home);

// Replaces the file's content with `text` under its lock (links followed, permission bits
// kept). Fails with the system's error.
Status write_app_config_file(const std::filesystem::path& path, std::string_view text);

}  // namespace quoma
