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

// Bytes of file content written so far against the limit (0: none).
struct Budget {
  std::uint64_t limit = 0;
  std::uint64_t used = 0;
  // Takes `n` more bytes; false once the limit would be passed.
  bool take(std::uint64_t n) {
    if (limit == 0) return true;
    if (n > limit - used) return false;
    used += n;
    return true;
  }
  Error exceeded() const { return Error(fmt::format("解压失败: 解压后的内容超过 {} 字节的上限", limit)); }
};

Status copy_data(archive* in, archive* out, Budget& budget) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return unpack_error(in, "读取归档内容");
    if (!budget.take(size)) return budget.exceeded();
    if (archive_write_data_block(out, buf, size, offset) < ARCHIVE_WARN) return unpack_error(out, "写入文件");
  }
}

// Devices, FIFOs and sockets: nothing an installed tree needs, and as root they would be
// made for real.
bool is_special_file(archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  return type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK;
}

// Rewrites the entry's names to absolute paths below `root`; false when it is skipped.
Result<bool> place_entry(archive_entry* entry, const fs::path& root, int strip) {
  const char* name = archive_entry_pathname(entry);
  auto rel = safe_relative(name ? name : "", strip);
  if (!rel) return std::move(rel).error();
  if (!*rel || is_special_file(entry)) return false;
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

bool is_contained(const fs::path& rel) {
  if (rel.empty() || rel.is_absolute()) return false;
  for (const auto& part : rel)
    if (part == "..") return false;
  return true;
}

// The mapper's place of `name`, when it is one below the destination.
std::optional<fs::path> mapped(const ExtractOptions& options, const char* name) {
  if (name == nullptr) return std::nullopt;
  auto rel = options.entry_path(name);
  if (!rel || !is_contained(*rel)) return std::nullopt;
  return rel;
}

// True when a folder on the way from `root` to `rel` is a symbolic link.
bool passes_through_link(const fs::path& root, const fs::path& rel) {
  fs::path at = root;
  fs::path parent = rel.parent_path();
  for (const auto& part : parent) {
    at /= part;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(at, ec))) return true;
  }
  return false;
}

// A link's target stays below `root` (read lexically, from the link's folder).
bool link_stays_inside(const fs::path& rel, const char* target) {
  if (target == nullptr) return false;
  fs::path t(target);
  if (t.empty() || t.is_absolute()) return false;
  fs::path joined = (rel.parent_path() / t).lexically_normal();
  return is_contained(joined) && joined != ".";
}

// The mapper's road: unsafe entries are skipped, not fatal.
bool place_mapped_entry(archive_entry* entry, const fs::path& root, const ExtractOptions& options) {
  auto rel = mapped(options, archive_entry_pathname(entry));
  if (!rel || passes_through_link(root, *rel)) return false;
  const auto type = archive_entry_filetype(entry);
  const char* hardlink = archive_entry_hardlink(entry);
  if (options.plain_files) {
    if (hardlink != nullptr || (type != AE_IFREG && type != AE_IFDIR)) return false;
    archive_entry_set_perm(entry, type == AE_IFDIR ? 0777 : 0666);
  } else {
    if (hardlink != nullptr) {
      auto target = mapped(options, hardlink);
      if (!target || passes_through_link(root, *target)) return false;
      archive_entry_set_hardlink(entry, (root / *target).c_str());
    } else if (type == AE_IFLNK && !link_stays_inside(*rel, archive_entry_symlink(entry))) {
      return false;
    } else if (is_special_file(entry) || (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)) {
      return false;
    }
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
  }
  archive_entry_set_pathname(entry, (root / *rel).c_str());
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
  int flags = ARCHIVE_EXTRACT_UNLINK | ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS;
  if (!options.plain_files) flags |= ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM;
  archive_write_disk_set_options(out.a, flags);
  Budget budget{options.max_bytes};
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return unpack_error(in.a, "读取归档条目");
    if (options.should_stop) {
      if (auto st = options.should_stop(); !st) return st;
    }
    if (options.entry_path) {
      if (!place_mapped_entry(entry, root, options)) continue;
    } else {
      auto placed = place_entry(entry, root, options.strip_components);
      if (!placed) return std::move(placed).error();
      if (!*placed) continue;
    }
    // A declared size past the limit fails before anything of the entry is written.
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0 && budget.limit != 0 &&
        static_cast<std::uint64_t>(archive_entry_size(entry)) > budget.limit - budget.used)
      return budget.exceeded();
    if (archive_write_header(out.a, entry) < ARCHIVE_WARN) return unpack_error(out.a, archive_entry_pathname(entry));
    if (auto st = copy_data(in.a, out.a, budget); !st) return st;
    if (archive_write_finish_entry(out.a) < ARCHIVE_WARN) return unpack_error(out.a, archive_entry_pathname(entry));
  }
  if (archive_write_close(out.a) < ARCHIVE_WARN) return unpack_error(out.a, "完成写入");
  return {};
}

Status extract_zip_into(const fs::path& archive_path, const fs::path& install_dir, const ExtractOptions& options) {
  const fs::path scratch = install_dir.parent_path() / ("temp_" + random_uuid());
  struct RemovedOnExit {
    const fs::path& path;
    ~RemovedOnExit() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } removed{scratch};
  ExtractOptions whole = options;
  whole.strip_components = 0;
  if (auto st = extract_archive(archive_path, scratch, whole); !st) return st;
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
  return {};
}

}  // namespace quoma
