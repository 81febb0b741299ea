/*
 * Decides whether the page must be drawn without a GPU, from Mesa's environment variable first and
 * the render nodes second.
 */
#include "platform/linux/render_mode.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace quoma {

bool software_rendering_only(const std::string& dri_folder) {
  const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced != nullptr && *forced != '\0' && std::strcmp(forced, "0") != 0 && std::strcmp(forced, "false") != 0)
    return true;
  std::error_code ec;
  // A missing or unreadable folder sets `ec` and ends the loop, which counts as no GPU.
  for (std::filesystem::directory_iterator it(dri_folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD") && ::access(it->path().c_str(), R_OK | W_OK) == 0)
      return false;
  }
  return true;
}

}  // namespace quoma
