#pragma once
// What run control reads from an nginx configuration file: where the master writes its
// pid and its error log. Only the main context of the file itself is read (an include
// is not followed); what it does not name falls back to nginx's compiled defaults, which
// lie under the prefix the server runs with.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quoma::nginx_conf {

struct MasterFiles {
  std::filesystem::path pid_file;
  // None when the first main-level error_log is not a file (stderr, syslog:, memory:).
  std::optional<std::filesystem::path> error_log;
};

// The first argument of each main-level `pid` and `error_log` directive of `text`.
struct MainDirectives {
  std::optional<std::string> pid;
  std::optional<std::string> error_log;
};
MainDirectives read_main_directives(std::string_view text);

// The files of the master started with `-p prefix -c conf`; an unreadable file gives the
// defaults.
MasterFiles master_files(const std::filesystem::path& conf, const std::filesystem::path& prefix);

}  // namespace quoma::nginx_conf
