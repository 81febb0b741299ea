// The embedded page's files, served to the web view. Apart from the context so that the
// command-line launcher, which builds the context, links neither the page nor brotli.
#include <brotli/decode.h>

#include <algorithm>

#include "context/app_context.hpp"
#include "context/embedded.hpp"

namespace quoma {

std::string_view mime_type_for(std::string_view path) {
  struct Entry {
    std::string_view ext, mime;
  };
  static constexpr Entry table[] = {
      {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},          {".svg", "image/svg+xml"},
      {".png", "image/png"},                  {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                {".gif", "image/gif"},
      {".webp", "image/webp"},                {".ico", "image/x-icon"},
      {".woff", "font/woff"},                 {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},                   {".otf", "font/otf"},
      {".wasm", "application/wasm"},          {".txt", "text/plain; charset=utf-8"},
      {".map", "application/json"},
  };
  auto slash = path.rfind('/');
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension and gets
  // the fallback type, while "/a/app.min.JS" yields ".JS", which matches ".js" once lower-cased.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // plain char can give for non-ASCII bytes.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& e : table)
      if (e.ext == ext) return e.mime;
  }
  return "application/octet-stream";
}

std::optional<Asset> load_asset(std::string_view path) {
  auto assets = embedded_assets();
  // The binary search depends on the table being sorted by this same string comparison; in a table
  // out of order, files that exist would not be found.
  auto it = std::lower_bound(assets.begin(), assets.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // lower_bound stops at the first path not less than the wanted one, which may be a different
  // file, hence the comparison.
  if (it == assets.end() || it->path != path) return std::nullopt;
  Asset asset{std::string(it->size, '\0'), mime_type_for(path)};
  // Goes in as the room available and comes back as the number of bytes written. A result shorter
  // than the recorded size would leave zero bytes at the end, so it counts as a failure below.
  size_t out_size = asset.bytes.size();
  auto rc = BrotliDecoderDecompress(it->data.size(), it->data.data(), &out_size,
                                    reinterpret_cast<uint8_t*>(asset.bytes.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != it->size) return std::nullopt;
  return asset;
}

}  // namespace quoma
