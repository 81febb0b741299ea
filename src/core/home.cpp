/*
 * Looks for a folder in the environment first and in the password database second, and gives
 * nothing when neither names one.
 */
#include "core/home.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quoma {

std::optional<std::filesystem::path> home_dir() {
  if (const char* env = std::getenv("HOME"); env != nullptr && *env != '\0') {
    return std::filesystem::path(env);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit; 16384 bytes then serve as the buffer.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

}  // namespace quoma
