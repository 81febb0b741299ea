#pragma once
// A temporary folder for one test, removed with everything inside it.

#include <filesystem>
#include <string>

namespace quoma::test {

class TempDir {
 public:
  TempDir();
  // In `parent` instead of the temporary folder: a short path where the length counts.
  explicit TempDir(const std::filesystem::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object, then restores it.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& text);

enum class Links { Follow, NoFollow };
// The permission bits of `path`; -1 when it cannot be examined.
int mode_of(const std::filesystem::path& path, Links links = Links::Follow);

}  // namespace quoma::test
