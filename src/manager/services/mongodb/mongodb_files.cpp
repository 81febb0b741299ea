// The two files the initialisation writes into a data folder: mongod.conf and the
// replica set's key file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/paths.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/mongodb/mongodb_service.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// Writes MongoDB's configuration and a random key file through POSIX descriptors, so that creation
// flags and modes are set at open. Both methods send their bytes through write_all, close the
// descriptor explicitly so that a late write error is still reported, and name the path in file
// errors. An existing configuration is overwritten, while an existing key file makes the call fail
// untouched.
constexpr std::size_t kKeyBytes = 756;  // a multiple of 3: Base64 without padding

Error files_error(const fs::path& path, int err) { return system_error(quoted_path(path.string()), err); }

Status write_all(int fd, std::string_view data, const fs::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return files_error(path, errno);
    // A write may be short: if 400 of 1008 bytes went out, the next round sends the remaining 608.
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Status MongodbService::create_default_config(const fs::path& config_path, const MongodConfig& config) {
  auto text = mongod_config_text(config);
  if (!text) return std::move(text).error();
  UniqueFd file(::open(config_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (file.get() < 0) return files_error(config_path, errno);
  if (auto st = write_all(file.get(), *text, config_path); !st) return st;
  if (::close(file.release()) != 0) return files_error(config_path, errno);
  return {};
}

Status MongodbService::create_keyfile(const fs::path& path) {
  std::array<unsigned char, kKeyBytes> raw{};
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return Error("无法生成随机数据");
  // 756 raw bytes become 756 / 3 * 4 = 1008 characters; the extra byte holds the NUL that
  // EVP_EncodeBlock appends and leaves out of its returned length.
  std::array<unsigned char, kKeyBytes / 3 * 4 + 1> encoded{};
  const int length = EVP_EncodeBlock(encoded.data(), raw.data(), static_cast<int>(raw.size()));
  OPENSSL_cleanse(raw.data(), raw.size());
  const std::string_view key(reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length));

  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return files_error(path, errno);
  Status written = write_all(file.get(), key, path);
  OPENSSL_cleanse(encoded.data(), encoded.size());
  if (written && ::fchmod(file.get(), 0400) != 0) written = files_error(path, errno);
  if (written && ::close(file.release()) != 0) written = files_error(path, errno);
  // O_EXCL above means this call created the file, so removing a partial one cannot delete an
  // earlier key.
  if (!written) ::unlink(path.c_str());
  return written;
}

}  // namespace quoma
