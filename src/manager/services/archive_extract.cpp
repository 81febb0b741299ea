/*
 * Unpacks an archive with libarchive as the reader and TreeWriter as the writer. extract_archive
 * walks the headers one by one; each entry first gets a Placement, from place_entry or, when the
 * caller supplies a mapper, from place_mapped_entry, and write_entry then creates it. The two
 * differ in how they treat unsafe entries: the first fails the unpack, the second skips them. One
 * Budget runs through the whole archive, so the size limit covers all files together.
 * extract_zip_into builds on this with a scratch folder and moves the result into place.
 */
#include "manager/services/archive_extract.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/uuid.hpp"
#include "manager/services/tree_writer.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// Frees the libarchive handle on every way out of extract_archive, early error returns included.
struct Reader {
  archive* a = archive_read_new();
  ~Reader() { archive_read_free(a); }
};

Error unpack_error(archive* a, std::string_view what) {
  // The text belongs to the handle and may be null, so it is copied into the Error while the
  // handle is still open.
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
    // Tested before the strip count, so a ".." among the components to be dropped is refused too.
    if (part == "..") return Error(fmt::format("解压失败: 不安全的条目名 {}", quoted_path(name)));
    // "." and the empty part after a trailing slash do not count as components: with strip 1,
    // "./pkg/bin" becomes "bin", not "pkg/bin".
    if (part == "." || part.empty()) continue;
    if (skipped < strip) {
      ++skipped;
      continue;
    }
    out /= part;
  }
  // Typical for the top folder's own entry: "pkg/" with strip 1 leaves nothing to create.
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
    // Comparing with the remainder avoids overflow in used + n, and used never passes limit, so
    // the subtraction cannot wrap. With limit 100 and used 90, a request for 11 is refused and
    // used stays 90, while 10 still fits.
    if (n > limit - used) return false;
    used += n;
    return true;
  }
  Error exceeded() const { return Error(fmt::format("解压失败: 解压后的内容超过 {} 字节的上限", limit)); }
};

// Devices, FIFOs and sockets: nothing an installed tree needs, and as root they would be
// made for real.
bool is_special_file(archive_entry* entry) {
  const auto type = archive_entry_filetype(entry);
  return type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK;
}

// Where an entry goes below the destination, and the entry a hard link points at.
struct Placement {
  fs::path rel;
  std::optional<fs::path> hardlink;
};

// The standard road: unsafe names fail the unpack; none when the entry is skipped.
Result<std::optional<Placement>> place_entry(archive_entry* entry, int strip) {
  const char* name = archive_entry_pathname(entry);
  // A missing name becomes "", which safe_relative refuses.
  auto rel = safe_relative(name ? name : "", strip);
  if (!rel) return std::move(rel).error();
  if (!*rel || is_special_file(entry)) return std::optional<Placement>();
  Placement placed{std::move(**rel), std::nullopt};
  if (const char* link = archive_entry_hardlink(entry)) {
    // A hard link names another entry of the archive, so its target loses the same leading
    // components as the entries do; otherwise it would point at a path that was never written.
    auto target = safe_relative(link, strip);
    if (!target) return std::move(target).error();
    // A target stripped down to nothing would be the destination folder itself.
    if (!*target) return Error(fmt::format("解压失败: 不安全的链接 {}", quoted_path(link)));
    placed.hardlink = std::move(**target);
  }
  return std::optional<Placement>(std::move(placed));
}

// Works on the path as written, without normalising it: "a/../b" fails although it would end up
// inside, and so does "a/", whose last part is empty.
bool is_contained(const fs::path& rel) {
  if (rel.empty() || rel.is_absolute()) return false;
  for (const auto& part : rel)
    if (part == ".." || part == "." || part.empty()) return false;
  return true;
}

// The mapper's place of `name`, when it is one below the destination.
std::optional<fs::path> mapped(const ExtractOptions& options, const char* name) {
  if (name == nullptr) return std::nullopt;
  auto rel = options.entry_path(name);
  if (!rel || !is_contained(*rel)) return std::nullopt;
  return rel;
}

// A link's target stays below the destination (read lexically, from the link's folder).
bool link_stays_inside(const fs::path& rel, const char* target) {
  if (target == nullptr) return false;
  fs::path t(target);
  if (t.empty() || t.is_absolute()) return false;
  // For a link at "bin/tool", the target "../lib/x" normalises to "lib/x" and passes, while
  // "../../x" becomes "../x" and is refused by is_contained.
  fs::path joined = (rel.parent_path() / t).lexically_normal();
  return is_contained(joined) && joined != ".";
}

// The mapper's road: unsafe entries are skipped, not fatal. Paths through a link are
// skipped by the writer.
std::optional<Placement> place_mapped_entry(archive_entry* entry, const ExtractOptions& options) {
  auto rel = mapped(options, archive_entry_pathname(entry));
  if (!rel) return std::nullopt;
  const auto type = archive_entry_filetype(entry);
  const char* hardlink = archive_entry_hardlink(entry);
  Placement placed{std::move(*rel), std::nullopt};
  if (options.plain_files) {
    // Hard links are tested apart from the type because such an entry can also report itself as a
    // regular file.
    if (hardlink != nullptr || (type != AE_IFREG && type != AE_IFDIR)) return std::nullopt;
  } else if (hardlink != nullptr) {
    // The target goes through the mapper as well, so the link points at the place where the target
    // was put; if the mapper drops the target, the link is dropped too.
    placed.hardlink = mapped(options, hardlink);
    if (!placed.hardlink) return std::nullopt;
  } else if (type == AE_IFLNK && !link_stays_inside(placed.rel, archive_entry_symlink(entry))) {
    return std::nullopt;
  } else if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
    return std::nullopt;
  }
  return placed;
}

TreeMeta meta_of(archive_entry* entry) {
  TreeMeta meta;
  // The mask removes the setuid, setgid and sticky bits.
  meta.mode = archive_entry_perm(entry) & 0777;
  // Times are taken over only when the archive has them; an unset one would otherwise read as
  // 1970.
  if (archive_entry_atime_is_set(entry)) meta.atime = timespec{archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
  if (archive_entry_mtime_is_set(entry)) meta.mtime = timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
  return meta;
}

Status copy_data(archive* in, TreeFile& out, Budget& budget) {
  const void* buf = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(in, &buf, &size, &offset);
    if (r == ARCHIVE_EOF) return {};
    // libarchive's failure codes lie below ARCHIVE_WARN, so a mere warning does not end the copy.
    if (r < ARCHIVE_WARN) return unpack_error(in, "读取归档内容");
    // Charged before the write, so a block that would pass the limit never reaches the disk. This
    // also covers entries that declare no size or too small a one.
    if (!budget.take(size)) return budget.exceeded();
    // The offset is passed on because the blocks of a sparse file can leave gaps between them.
    if (auto st = out.write(buf, size, offset); !st) return st;
  }
}

// Writes one placed entry. A hard link's own data, if any, is not read: its target has it.
Status write_entry(archive* in, archive_entry* entry, const Placement& placed, TreeWriter& tree, Budget& budget) {
  const TreeMeta meta = meta_of(entry);
  if (placed.hardlink) {
    auto linked = tree.hardlink(placed.rel, *placed.hardlink);
    return linked ? Status() : Status(std::move(linked).error());
  }
  const auto type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) {
    auto made = tree.folder(placed.rel, meta);
    return made ? Status() : Status(std::move(made).error());
  }
  if (type == AE_IFLNK) {
    const char* target = archive_entry_symlink(entry);
    auto made = tree.symlink(placed.rel, target ? target : "", meta);
    return made ? Status() : Status(std::move(made).error());
  }
  // Anything else is a regular file. A declared size past the limit fails before
  // anything of it is written.
  const bool sized = archive_entry_size_is_set(entry) != 0;
  const la_int64_t size = archive_entry_size(entry);
  // The test for size > 0 comes before the cast, which would turn a negative size into a huge one.
  if (sized && size > 0 && budget.limit != 0 && static_cast<std::uint64_t>(size) > budget.limit - budget.used)
    return budget.exceeded();
  auto file = tree.file(placed.rel, meta);
  if (!file) return std::move(file).error();
  // No file and no error means that the writer passes over this entry. Its data stays unread, and
  // the next header call skips it.
  if (!*file) return {};
  if (auto st = copy_data(in, **file, budget); !st) return st;
  // The declared size goes along only when the archive gave one; some formats can leave it out of
  // the header.
  return (*file)->close(sized ? std::optional<std::int64_t>(size) : std::nullopt);
}

}  // namespace

Status extract_archive(const fs::path& archive_path, const fs::path& destination, const ExtractOptions& options) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return Error(fmt::format("创建目录失败 {}: {}", quoted_path(destination.string()), ec.message()));
  TreeWriter::Options how;
  // plain_files turns off both modes and times, so the tree gets defaults whatever meta_of has
  // read.
  how.modes = how.times = !options.plain_files;
  // Follows the same split as the placement: with a mapper, a path through a link is skipped;
  // without one, the link in the way is replaced.
  how.on_link = options.entry_path ? LinkOnTheWay::Skip : LinkOnTheWay::Replace;
  auto tree = TreeWriter::open(destination, how);
  if (!tree) return std::move(tree).error();

  Reader in;
  archive_read_support_filter_all(in.a);
  archive_read_support_format_all(in.a);
  if (archive_read_open_filename(in.a, archive_path.c_str(), 1 << 20) != ARCHIVE_OK)
    return unpack_error(in.a, "无法打开归档");
  Budget budget{options.max_bytes};
  for (;;) {
    archive_entry* entry = nullptr;
    // The entry belongs to the reader and is valid only until the next header call, so it is
    // placed and written within this round.
    int r = archive_read_next_header(in.a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return unpack_error(in.a, "读取归档条目");
    // Polled before placement, so a long run of skipped entries can be stopped as well.
    if (options.should_stop) {
      if (auto st = options.should_stop(); !st) return st;
    }
    std::optional<Placement> placed;
    if (options.entry_path) {
      placed = place_mapped_entry(entry, options);
    } else {
      auto standard = place_entry(entry, options.strip_components);
      if (!standard) return std::move(standard).error();
      placed = std::move(*standard);
    }
    if (!placed) continue;
    if (auto st = write_entry(in.a, entry, *placed, *tree, budget); !st) return st;
  }
  return tree->finish();
}

Status extract_zip_into(const fs::path& archive_path, const fs::path& install_dir, const ExtractOptions& options) {
  // Being beside install_dir keeps the scratch folder normally on the same filesystem, which the
  // renames below depend on: rename cannot move across filesystems.
  const fs::path scratch = install_dir.parent_path() / ("temp_" + new_uuid());
  struct RemovedOnExit {
    const fs::path& path;
    ~RemovedOnExit() {
      // The error code overload keeps a failed removal from throwing out of the destructor.
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } removed{scratch};
  ExtractOptions whole = options;
  // The top folder is dealt with after unpacking, so nothing may be stripped here.
  whole.strip_components = 0;
  if (auto st = extract_archive(archive_path, scratch, whole); !st) return st;
  std::error_code ec;
  std::vector<fs::path> top;
  for (const auto& item : fs::directory_iterator(scratch, ec)) top.push_back(item.path());
  if (ec) return Error(fmt::format("读取目录失败 {}: {}", quoted_path(scratch.string()), ec.message()));
  fs::path source_dir = scratch;
  // symlink_status does not follow links, so a lone top-level link is moved as an item and not
  // entered. An archive holding only "pkg/bin" and "pkg/lib" yields "bin" and "lib"; one with
  // "bin" and "lib" at the top has two items and stays as it is.
  if (top.size() == 1 && fs::is_directory(fs::symlink_status(top.front()))) {
    source_dir = top.front();
    top.clear();
    for (const auto& item : fs::directory_iterator(source_dir, ec)) top.push_back(item.path());
    if (ec) return Error(fmt::format("读取目录失败 {}: {}", quoted_path(source_dir.string()), ec.message()));
  }
  fs::create_directories(install_dir, ec);
  for (const auto& item : top) {
    // An existing file of that name is replaced, but a non-empty folder makes the rename fail;
    // items moved before that stay in install_dir.
    fs::rename(item, install_dir / item.filename(), ec);
    if (ec) return Error(fmt::format("移动文件失败 {}: {}", quoted_path(item.string()), ec.message()));
  }
  return {};
}

}  // namespace quoma
