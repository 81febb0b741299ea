/*
 * Looks a bare program name up in four fixed folders and returns the first match that is a regular
 * file this process may execute.
 */
#include "core/system_program.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

namespace quoma {

std::optional<std::string> system_program_path(std::string_view name) {
  // A slash would let a name such as "../x" lead out of these folders.
  if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
  static constexpr std::array<std::string_view, 4> kFolders = {"/usr/bin", "/bin", "/usr/sbin", "/sbin"};
  for (auto folder : kFolders) {
    std::string path = std::string(folder) + "/" + std::string(name);
    struct stat st {};
    // stat follows links, so a link to a program counts; S_ISREG keeps out folders, which can pass
    // X_OK too.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

}  // namespace quoma
