#include "manager/services/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/rand.h>

#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/paths.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};
struct DiskWriter {
  archive* a = archive_write_disk_new();
  ~DiskWriter() { archive_write_free(a); }
};

Error unpack_error(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return Error(fmt::format("解压失败: {}{}", what, text ? std::string(": ") + text : std::string()));
}

// The entry name without its first `strip` components; none when nothing is left.
// Absolute names and ".." steps are refused.
Result<std::optional<fs::path>> safe_relative(std::string_view name, int strip) {
  fs::path p(name);
  if (p.is_absolute() || name.empty()) return Error(fmt::format("解压失败: 不安全的条目名 {}", quoted_path(name)));
  fs::path out;
  int skipped = 0;
  for (const auto& part : p) {
    if (part == "..") return Error(fmt::format("解压失败: 不安全的条目名 {}", quoted_path(name)));
    if (part == "." || part.empty()) continue;
    if (skipped < strip) {
      ++skipped;
      continue;
    }
    out /= part;
  }
  if (out.empty()) return std::optional<fs::path>();
  return std::optional<fs::path>(out);
}

Status copy_data(archive* in, archive* out) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return unpack_error(in, "读取归档内容");
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) return unpack_error(out, "写入文件");
  }
}

// Rewrites the entry's names to absolute paths below `root`; false when it is skipped.
Result<bool> place_entry(archive_entry* entry, const fs::path& root, int strip) {
  const char* name = archive_entry_pathname(entry);
  auto rel = safe_relative(name ? name : "", strip);
  if (!rel) return std::move(rel).error();
  if (!*rel) return false;
  archive_entry_set_pathname(entry, (root / **rel).c_str());
  if (const char* link = archive_entry_hardlink(entry)) {
    auto target = safe_relative(link, strip);
    if (!target) return std::move(target).error();
    if (!*target) return Error(fmt::format("解压失败: 不安全的链接 {}", quoted_path(link)));
    archive_entry_set_hardlink(entry, (root / **target).c_str());
  }
  archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
  return true;
}

std::string random_uuid() {
  std::array<unsigned char, 16> b{};
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", b[i]);
  }
  return out;
}

}  // namespace

Status extract_archive(const fs::path& archive_path, const fs::path& destination, const ExtractOptions& options) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return Error(fmt::format("创建目录失败 {}: {}", quoted_path(destination.string()), ec.message()));
  // No link may sit in the prefix: the symlink check below looks at every component.
  const fs::path root = fs::canonical(destination, ec);
  if (ec) return Error(fmt::format("无法解析目录 {}: {}", quoted_path(destination.string()), ec.message()));

  Reader in;
  archive_read_support_filter_all(in.a);
  archive_read_support_format_all(in.a);
  if (archive_read_open_filename(in.a, archive_path.c_str(), 1 << 20) != ARCHIVE_OK)
    return unpack_error(in.a, "无法打开归档");
  DiskWriter out;
  archive_write_disk_set_options(out.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_UNLINK |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return unpack_error(in.a, "读取归档条目");
    if (options.should_stop) {
      if (auto st = options.should_stop(); !st) return st;
    }
    auto placed = place_entry(entry, root, options.strip_components);
    if (!placed) return std::move(placed).error();
    if (!*placed) continue;
    if (archive_write_header(out.a, entry) < ARCHIVE_WARN) return unpack_error(out.a, archive_entry_pathname(entry));
    if (auto st = copy_data(in.a, out.a); !st) return st;
    if (archive_write_finish_entry(out.a) < ARCHIVE_WARN) return unpack_error(out.a, archive_entry_pathname(entry));
  }
  if (archive_write_close(out.a) < ARCHIVE_WARN) return unpack_error(out.a, "完成写入");
  return {};
}

Status extract_zip_into(const fs::path& archive_path, const fs::path& install_dir, const ExtractOptions& options) {
  const fs::path scratch = install_dir.parent_path() / ("temp_" + random_uuid());
  if (auto st = extract_archive(archive_path, scratch, {0, options.should_stop}); !st) return st;
  std::error_code ec;
  std::vector<fs::path> top;
  for (const auto& item : fs::directory_iterator(scratch, ec)) top.push_back(item.path());
  if (ec) return Error(fmt::format("读取目录失败 {}: {}", quoted_path(scratch.string()), ec.message()));
  fs::path source_dir = scratch;
  if (top.size() == 1 && fs::is_directory(fs::symlink_status(top.front()))) {
    source_dir = top.front();
    top.clear();
    for (const auto& item : fs::directory_iterator(source_dir, ec)) top.push_back(item.path());
    if (ec) return Error(fmt::format("读取目录失败 {}: {}", quoted_path(source_dir.string()), ec.message()));
  }
  fs::create_directories(install_dir, ec);
  for (const auto& item : top) {
    fs::rename(item, install_dir / item.filename(), ec);
    if (ec) return Error(fmt::format("移动文件失败 {}: {}", quoted_path(item.string()), ec.message()));
  }
  fs::remove_all(scratch, ec);
  if (ec) return Error(fmt::format("删除临时目录失败 {}: {}", quoted_path(scratch.string()), ec.message()));
  return {};
}

}  // namespace quoma
