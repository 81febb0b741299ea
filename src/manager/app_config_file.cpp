#include "manager/app_config_file.hpp"

#include <sys/stat.h>

#include <optional>

#include "core/atomic_file.hpp"
#include "core/file_lock.hpp"
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "manager/data_root_rules.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAsideMark = ".broken-";

// Far above any configuration; bounds what a file in its place makes us read.
constexpr std::size_t kConfigFileLimit = 16u << 20;

// The file's bytes, or the refusal naming it: a FIFO or a device in its place is never
// opened for reading (it would hold every command), and no link or size surprises.
Result<std::string> read_config_bytes(const fs::path& path) { return read_regular_file(path, kConfigFileLimit); }

// A stored data root is the user's and is kept as written, but one that the rules refuse
// is never acted on (no folder made in "/" or /etc): such a file counts as unusable.
Result<AppConfig> parse_file(const std::string& bytes, const fs::path& home) {
  if (!is_valid_utf8(bytes)) return Error("stream did not contain valid UTF-8");
  auto config = parse_app_config_text(bytes);
  if (!config) return config;
  if (auto ok = check_data_root(config->quoma_folder, home); !ok) return std::move(ok).error();
  return config;
}

// An earlier copy with the same content: a file that stays broken is kept once, not at
// every start of the command line.
std::optional<fs::path> earlier_copy(const fs::path& path, const std::string& bytes) {
  const std::string prefix = path.filename().string() + std::string(kAsideMark);
  std::error_code ec;
  fs::directory_iterator it(path.parent_path(), ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(prefix)) continue;
    auto copy = read_config_bytes(it->path());
    if (copy && *copy == bytes) return it->path();
  }
  return std::nullopt;
}

Result<fs::path> keep_aside(const fs::path& path, const std::string& bytes) {
  if (auto same = earlier_copy(path, bytes)) return *same;
  const std::string base = path.string() + std::string(kAsideMark) + std::to_string(unix_seconds());
  fs::path aside = base;
  for (int n = 1; path_exists(aside); ++n) aside = base + "-" + std::to_string(n);
  auto file = TemporaryFile::write(aside, bytes, permission_bits(path));
  if (!file) return std::move(file).error();
  if (auto ok = std::move(*file).rename_over(aside); !ok) return std::move(ok).error();
  return aside;
}

// Logs why the file cannot be used and keeps a copy of it; true when its content is
// safe in that copy.
bool set_aside(const fs::path& path, const Result<std::string>& bytes, const Error& why) {
  auto aside = bytes ? keep_aside(path, *bytes) : Result<fs::path>(bytes.error());
  if (aside) {
    log::error(log_module::kAppConfig, "配置文件 {} 无法使用: {}；本次运行使用默认配置，原文件保持不变，副本: {}",
               quoted_path(path.string()), why.full(), quoted_path(aside->string()));
    return true;
  }
  log::error(log_module::kAppConfig, "配置文件 {} 无法使用: {}；本次运行使用默认配置，原文件保持不变，本次运行不会覆盖它（未能留存副本: {}）",
             quoted_path(path.string()), why.full(), aside.error().full());
  return false;
}

}  // namespace

FileStamp file_stamp(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return {};
  return FileStamp{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

Result<LoadedAppConfig> load_app_config_file(const fs::path& path, const fs::path& home) {
  auto lock = FileLock::acquire(path);
  if (!lock) return std::move(lock).error().context("获取配置文件锁失败");
  remove_stale_temporaries(replacement_target(path));
  LoadedAppConfig loaded{AppConfig::defaults(home), true, {}};
  if (!path_exists(path)) {
    auto text = app_config_file_text(loaded.config);
    if (!text) return std::move(text).error().context("序列化默认配置失败");
    if (auto ok = replace_file_content(path, *text); !ok) return std::move(ok).error().context("写入默认配置文件失败");
    loaded.stamp = file_stamp(path);
    return loaded;
  }
  loaded.stamp = file_stamp(path);
  auto bytes = read_config_bytes(path);
  auto config = bytes ? parse_file(*bytes, home) : Result<AppConfig>(bytes.error());
  if (config) {
    loaded.config = std::move(*config);
  } else {
    loaded.file_replaceable = set_aside(path, bytes, config.error());
  }
  return loaded;
}

Result<FileStamp> write_app_config_file(const fs::path& path, std::string_view text) {
  auto lock = FileLock::acquire(path);
  if (!lock) return std::move(lock).error();
  remove_stale_temporaries(replacement_target(path));
  if (auto ok = replace_file_content(path, text); !ok) return std::move(ok).error();
  return file_stamp(path);
}

RereadAppConfig reread_app_config_file(const fs::path& path, const fs::path& home) {
  auto lock = FileLock::acquire(path);
  if (!lock) return {file_stamp(path), std::move(lock).error().context("获取配置文件锁失败")};
  const FileStamp stamp = file_stamp(path);
  auto bytes = read_config_bytes(path);
  if (!bytes) return {stamp, std::move(bytes).error()};
  return {stamp, parse_file(*bytes, home)};
}

}  // namespace quoma
