#pragma once
// The application's fixed description, handed to the window shell at start: identity,
// the one window, the command-line definition, what the page may ask of the window
// shell, and the embedded page.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "types/serde.hpp"

namespace quoma {

struct WindowConfig {
  std::string label = "main";
  std::string title = "Quoma";
  std::string url = "quoma://app/index.html";
  int width = 800;  // logical pixels
  int height = 600;
};

// The window operations the page may call through the bridge, and no others.
inline constexpr std::array<std::string_view, 7> kPageWindowOperations = {
    "setTitle", "innerSize", "scaleFactor", "setSize", "openUrl", "workArea", "setColorScheme"};

// URL schemes the page may hand to the system opener.
inline constexpr std::array<std::string_view, 4> kOpenableSchemes = {"http", "https", "mailto", "tel"};

struct AppContext {
  std::string product_name = "Quoma";
  std::string version = "0.1.0";
  std::string identifier = "com.quoma";
  std::string executable = "quoma";
  WindowConfig window;
  Json cli;  // the command-line definition, keys sorted
};

// Builds the context. Fails only through the test hook QUOMA_TEST_FAIL_CONTEXT=1.
Result<AppContext> build_app_context();

// The command-line definition as JSON (keys sorted).
const Json& cli_definition();

struct Asset {
  std::string bytes;  // decompressed
  std::string_view mime;
};

// The embedded page file under `path` ("/index.html"), or none: only exact keys are
// served. Decompressed on each call.
std::optional<Asset> load_asset(std::string_view path);

// "text/html; charset=utf-8" and the like, from the file name's extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace quoma
