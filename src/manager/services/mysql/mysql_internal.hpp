#pragma once
// Pieces shared by the MySQL-family service's own files.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "manager/services/run_control.hpp"

namespace quoma::mysql_detail {

// SIGTERM, then up to a minute for a clean shutdown before SIGKILL.
extern const run_control::StopOptions kServerStop;

// A folder of our own (0700) below `parent`, removed with its content when the object
// goes.
class PrivateDir {
 public:
  static Result<PrivateDir> create(const std::filesystem::path& parent, const std::string& prefix);
  PrivateDir(PrivateDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  PrivateDir(const PrivateDir&) = delete;
  PrivateDir& operator=(const PrivateDir&) = delete;
  PrivateDir& operator=(PrivateDir&&) = delete;
  ~PrivateDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit PrivateDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

}  // namespace quoma::mysql_detail
