#include "manager/record_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <fstream>
#include <iterator>

#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "manager/manager_hooks.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

// Closes the descriptor on every path out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

}  // namespace

Result<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return system_error(quoted_path(path.string()), errno);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return system_error(quoted_path(path.string()), EIO);
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

Status replace_file(const fs::path& path, std::string_view text) {
  // The new bytes go to a fresh file beside the record and are renamed over it, so a reader
  // (or a crash) never meets a truncated record: a half-written environment.json would make
  // the environment vanish from every listing.
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  tmp += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  Fd f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
  if (f.fd < 0) return system_error(quoted_path(path.string()), errno);
  auto fail = [&](int err) {
    ::unlink(tmp.c_str());
    return system_error(quoted_path(path.string()), err);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(f.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(f.fd) != 0) return fail(errno);
  if (::close(f.release()) != 0) return fail(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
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
