/*
 * Writes test archives with libarchive from a plain list of entries, supplies a sample list shaped
 * like a Node.js release, and computes a file's SHA-256. The list from node_like_entries() can go
 * straight into write_archive(), and the digest is taken from the file once that has returned.
 * Names, link targets and modes come from the entries, so a test can also build unusual archives
 * with devices, sockets or links.
 */
#include "support/archives.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <stdexcept>

#include "manager/services/sha256.hpp"

namespace quoma::test {

void write_archive(const std::filesystem::path& path, ArchiveFormat format, const std::vector<ArchiveEntry>& entries) {
  // libarchive wants this order: format and filter before the file is opened, then for each entry
  // its header followed by its data.
  archive* a = archive_write_new();
  switch (format) {
    case ArchiveFormat::TarGz:
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_gzip(a);
      break;
    case ArchiveFormat::TarXz:
      archive_write_set_format_pax_restricted(a);
      archive_write_add_filter_xz(a);
      break;
    case ArchiveFormat::Zip:
      // No filter is added here, as zip compresses each entry within the format itself.
      archive_write_set_format_zip(a);
      break;
  }
  if (archive_write_open_filename(a, path.c_str()) != ARCHIVE_OK) throw std::runtime_error("cannot write archive");
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    // A fixed time keeps the entries' timestamps independent of the clock.
    archive_entry_set_mtime(entry, 1700000000, 0);
    switch (e.kind) {
      case ArchiveEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The size must be known before the header is written: tar stores it there, and libarchive
        // takes no more data than it announces.
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ArchiveEntry::Kind::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ArchiveEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::Hardlink:
        // A hard link is a regular file entry that names another one. Its `content` is the
        // target's path, so it gets no size and no data.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case ArchiveEntry::Kind::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
      case ArchiveEntry::Kind::CharDevice:  // /dev/null's numbers
      case ArchiveEntry::Kind::BlockDevice:
        archive_entry_set_filetype(entry, e.kind == ArchiveEntry::Kind::CharDevice ? AE_IFCHR : AE_IFBLK);
        archive_entry_set_rdevmajor(entry, 1);
        archive_entry_set_rdevminor(entry, 3);
        break;
      case ArchiveEntry::Kind::Socket:
        archive_entry_set_filetype(entry, AE_IFSOCK);
        break;
    }
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    archive_write_header(a, entry);
    // For links `content` has already been used as the target, so only files write it as data; an
    // empty file is just its header.
    if (e.kind == ArchiveEntry::Kind::File && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing writes out what the compressor still holds and the end of the archive; before this the
  // file is incomplete.
  archive_write_close(a);
  archive_write_free(a);
}

namespace {
// Bytes gzip cannot shrink, so the archive has a size worth throttling.
std::string noise(size_t size) {
  std::string out(size, '\0');
  // The fixed start value gives the same bytes on every call. It must not be 0, because the shifts
  // and XORs below would then yield zeros forever.
  std::uint32_t x = 2463534242u;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return out;
}
}  // namespace

std::vector<ArchiveEntry> node_like_entries(const std::string& top, const std::string& version) {
  using K = ArchiveEntry::Kind;
  // The lib/ folders have no entries of their own, so whoever unpacks this has to create parent
  // folders. The npm link is relative to bin/ and leads to the npm-cli.js entry under the same top
  // folder, so it still resolves once that folder is stripped.
  return {
      {top + "/", "", 0755, K::Dir},
      {top + "/bin/", "", 0755, K::Dir},
      {top + "/bin/node", "#!/bin/sh\necho " + version + "\n", 0644, K::File},
      {top + "/bin/npm", "../lib/node_modules/npm/bin/npm-cli.js", 0777, K::Symlink},
      {top + "/lib/node_modules/npm/bin/npm-cli.js", "#!/bin/sh\necho npm\n", 0644, K::File},
      {top + "/README.md", "Node.js\n", 0644, K::File},
      {top + "/lib/payload.bin", noise(256 * 1024), 0644, K::File},
  };
}

std::string sha256_hex_of_file(const std::filesystem::path& path) {
  auto r = quoma::sha256_file(path);
  // Throwing ends the test here, so no caller goes on without a digest.
  if (!r) throw std::runtime_error(r.error().message());
  return *r;
}

}  // namespace quoma::test
