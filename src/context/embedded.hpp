#pragma once
// The files carried inside the executable, produced at build time (cmake/embed_assets.cmake):
// the page's built files compressed with brotli, and the tray icon's PNG.

#include <cstddef>
#include <span>
#include <string_view>

namespace quoma {

struct EmbeddedFile {
  std::string_view path;                // "/index.html", "/assets/index-….js"
  std::span<const unsigned char> data;  // brotli-compressed bytes
  std::size_t size;                     // size once decompressed
};

// Sorted by path.
std::span<const EmbeddedFile> embedded_assets();
std::span<const unsigned char> embedded_tray_icon_png();

}  // namespace quoma
