#pragma once
// Pieces shared by the MySQL-family service's own files.

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/run_control.hpp"

namespace quoma::mysql_detail {

// SIGTERM, then up to a minute for a clean shutdown before SIGKILL.
extern const run_control::StopOptions kServerStop;

// A path as the file system names it: ".", ".." and a trailing separator taken out
// (links are not followed).
std::filesystem::path clean_path(const std::filesystem::path& path);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// A data folder a record may be given instead of its own data/: absolute, one my.cnf can
// name, neither the record's folder nor the home folder nor one above them, and (when
// `fresh`) missing or an empty folder, since an initialisation fills only such a one.
Status check_data_choice(const MysqlDataFolder& folder, const std::filesystem::path& data, bool fresh);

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
