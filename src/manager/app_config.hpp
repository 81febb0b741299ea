#pragma once
// The application configuration record: its file form (`.quoma.json`, keys in field
// order), its reply form (keys sorted), and the reader shared by the file and the
// page's `appConfig` argument.

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "types/serde.hpp"

namespace quoma {

struct AppConfig {
  std::string quoma_folder;
  bool auto_start_app_on_login = false;
  bool auto_activate_last_used_environment_on_app_start = true;
  std::optional<std::string> last_used_environment_id;
  std::vector<std::string> last_used_environment_ids;
  bool stop_all_services_on_exit = false;
  std::optional<std::string> terminal_tool = "terminal";
  bool deactivate_other_environments_on_activate = true;

  // The defaults; `quomaFolder` is the home folder joined with ".quoma".
  static AppConfig defaults(const std::filesystem::path& home);

  OrderedJson to_file_json() const;
  Json to_json() const;
  // `AppConfig { quoma_folder: "…", … }`, for the debug log.
  std::string debug_text() const;

  bool operator==(const AppConfig&) const = default;
};

// Reads an object (or an array of the values in field order); the failure texts are
// those of the page and file readers ("missing field `quomaFolder`", …).
Result<AppConfig> read_app_config(const Json& value);
inline Result<AppConfig> page_read(const Json& value, std::type_identity<AppConfig>) {
  return read_app_config(value);
}

// Parses the file's text; unlike a parsed Json value it still sees a key given twice.
Result<AppConfig> parse_app_config_text(const std::string& text);

// The file's text: pretty-printed, two-space indent, no line break after the last brace.
// Fails only when a text is not valid UTF-8.
Result<std::string> app_config_file_text(const AppConfig& config);

// Keeps `lastUsedEnvironmentIds` free of repeats and `lastUsedEnvironmentId` its last
// entry (or seeds the list from the single id).
void sync_last_used_fields(AppConfig& config);

}  // namespace quoma
