#pragma once
// Short-lived secret files (a client's password option file): they live in a folder
// that only this user can enter, carry their writer's pid in their names, and what a
// killed writer left there is removed by the next writer. And private folders of one
// run (a temporary server's socket folder).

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
// The folder private_runtime_folder would give, read only (nothing is created or checked
// beyond XDG_RUNTIME_DIR's choice): for measuring paths that will lie in it.
std::filesystem::path private_runtime_folder_path();

// A path this process made, removed when the object goes: a file, or a folder with all it
// holds. Move-only; a moved-from object removes nothing.
class OwnedPath {
 public:
  OwnedPath(OwnedPath&& other) noexcept : path_(std::exchange(other.path_, {})), kind_(other.kind_) {}
  OwnedPath(const OwnedPath&) = delete;
  OwnedPath& operator=(const OwnedPath&) = delete;
  OwnedPath& operator=(OwnedPath&&) = delete;
  ~OwnedPath();

  const std::filesystem::path& path() const { return path_; }

 protected:
  enum class Kind { File, Folder };
  OwnedPath(std::filesystem::path path, Kind kind) : path_(std::move(path)), kind_(kind) {}

 private:
  std::filesystem::path path_;
  Kind kind_;
};

// A file of the private runtime folder, created 0600 (exclusively, never through a link,
// close-on-exec) with its content, and removed when the object goes.
class SecretFile : public OwnedPath {
 public:
  // Removes the files that dead writers left in the folder, then writes a new one named
  // scratch_name(base). Fails with the system's reason; nothing is left behind then.
  static Result<SecretFile> create(std::string_view base, std::string_view content);

 private:
  explicit SecretFile(std::filesystem::path path) : OwnedPath(std::move(path), Kind::File) {}
};

// A folder only this user can enter (0700, made by mkdtemp as <prefix>XXXXXX below
// `parent`), removed with its content when the object goes.
class PrivateFolder : public OwnedPath {
 public:
  static Result<PrivateFolder> create(const std::filesystem::path& parent, std::string_view prefix);

 private:
  explicit PrivateFolder(std::filesystem::path path) : OwnedPath(std::move(path), Kind::Folder) {}
};

}  // namespace quoma
