#include "core/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/paths.hpp"
#include "core/unique_fd.hpp"

namespace quoma {

namespace {

// The whole text behind `path`, or the errno of the failed call.
int read_all(const char* path, std::string& text) {
  const UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return errno;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

EntryKind entry_kind(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::Regular;
  if (S_ISLNK(mode)) return EntryKind::Link;
  if (S_ISDIR(mode)) return EntryKind::Folder;
  if (S_ISFIFO(mode)) return EntryKind::Fifo;
  if (S_ISSOCK(mode)) return EntryKind::Socket;
  return EntryKind::Device;
}

}  // namespace

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  std::string text;
  if (int err = read_all(path.c_str(), text); err != 0) return system_error(quoted_path(path.string()), err);
  return text;
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  std::string text;
  if (int err = read_all(path.c_str(), text); err == ENOENT) {
    return std::optional<std::string>();
  } else if (err != 0) {
    return system_error(quoted_path(path.string()), err);
  }
  return std::optional<std::string>(std::move(text));
}

std::optional<std::string> read_proc_file(const std::string& path) {
  std::string text;
  if (read_all(path.c_str(), text) != 0) return std::nullopt;
  return text;
}

SmallFile read_small_file(const std::filesystem::path& path, std::size_t limit, Links links) {
  SmallFile out;
  struct stat st {};
  const bool follow = links == Links::Followed;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    out.error = errno;
    out.kind = errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Unreadable;
    return out;
  }
  out.kind = entry_kind(st.st_mode);
  if (out.kind != EntryKind::Regular) return out;
  // Looked at again through the descriptor: the entry may have been swapped meanwhile.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW)));
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    out.error = errno;
    out.kind = errno == ELOOP ? EntryKind::Link : errno == ENOENT ? EntryKind::Missing : EntryKind::Unreadable;
    return out;
  }
  out.kind = entry_kind(st.st_mode);
  out.size = static_cast<std::uintmax_t>(st.st_size);
  out.links = st.st_nlink;
  out.modified = st.st_mtim;
  if (out.kind != EntryKind::Regular) return out;
  if (out.size > limit) {
    out.too_large = true;
    return out;
  }
  // Reading past the limit tells a file that grew since fstat.
  std::string text;
  char buffer[4096];
  while (text.size() <= limit) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = errno;
      out.kind = EntryKind::Unreadable;
      return out;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (text.size() > limit) {
    out.too_large = true;
    return out;
  }
  out.text = std::move(text);
  return out;
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::size_t limit) {
  auto text = read_regular_file_if_present(path, limit);
  if (!text) return std::move(text).error();
  if (!*text) return system_error(quoted_path(path.string()), ENOENT);
  return std::move(**text);
}

Result<std::optional<std::string>> read_regular_file_if_present(const std::filesystem::path& path, std::size_t limit) {
  SmallFile file = read_small_file(path, limit, Links::Followed);
  if (file.readable()) return std::optional<std::string>(std::move(file.text));
  if (file.kind == EntryKind::Missing) return std::optional<std::string>();
  const std::string shown = quoted_path(path.string());
  if (file.too_large) return Error(shown + ": 文件过大 (超过 " + std::to_string(limit) + " 字节)");
  if (file.kind == EntryKind::Unreadable) return system_error(shown, file.error);
  return Error(shown + ": 不是普通文件 (" + std::string(entry_kind_words(file.kind)) + ")");
}

std::string_view entry_kind_words(EntryKind kind) {
  switch (kind) {
    case EntryKind::Missing: return "不存在";
    case EntryKind::Regular: return "普通文件";
    case EntryKind::Link: return "符号链接";
    case EntryKind::Folder: return "文件夹";
    case EntryKind::Fifo: return "命名管道";
    case EntryKind::Socket: return "套接字";
    case EntryKind::Device: return "设备文件";
    case EntryKind::Unreadable: return "无法读取";
  }
  return "未知";
}

}  // namespace quoma
