#include "core/read_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/paths.hpp"

namespace quoma {

namespace {

// The whole text behind `path`, or the errno of the failed call.
int read_all(const char* path, std::string& text) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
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

}  // namespace quoma
