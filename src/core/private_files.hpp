#pragma once
// Short-lived secret files (a client's password option file): they live in a folder
// that only this user can enter, carry their writer's pid in their names, and what a
// killed writer left there is removed by the next writer.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.hpp"

namespace quoma {

// $XDG_RUNTIME_DIR/quoma when XDG_RUNTIME_DIR is an absolute folder of this user that
// others cannot enter, else /tmp/quoma-<uid>. Created 0700 when missing; one that exists
// must be a folder (not a link) of this user with no access for group or others, else
// the error says why and nothing is written there.
Result<std::filesystem::path> private_runtime_folder();

// A file of the private runtime folder, created 0600 (exclusively, never through a link,
// close-on-exec) with its content, and removed when the object goes.
class SecretFile {
 public:
  // Removes the files that dead writers left in the folder, then writes a new one named
  // scratch_name(base). Fails with the system's reason; nothing is left behind then.
  static Result<SecretFile> create(std::string_view base, std::string_view content);

  SecretFile(SecretFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  SecretFile(const SecretFile&) = delete;
  SecretFile& operator=(const SecretFile&) = delete;
  SecretFile& operator=(SecretFile&&) = delete;
  ~SecretFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit SecretFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace quoma
