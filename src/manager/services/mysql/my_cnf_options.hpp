#pragma once
// Reading and changing a record's my.cnf as the server's option reader sees it: the groups
// the server reads, the last setting of an option winning, '_' and '-' alike in names,
// "loose-" prefixes, comments, quotes and backslash escapes. A change rewrites only the
// lines of the option it sets, so whatever else the user wrote there stays.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quoma {

// What the server takes from the file; none when the file does not set it.
struct MyCnfServerOptions {
  std::optional<std::string> port;
  std::optional<std::string> bind_address;
  std::optional<std::string> datadir;
  std::optional<std::string> log_error;
  std::optional<std::string> general_log_file;
  std::optional<std::string> slow_query_log_file;
  std::optional<std::string> user;  // whom the server switches to when started as root
};

// `groups`: the option groups the server reads ("mysqld", "server", ...).
MyCnfServerOptions read_server_options(std::string_view text, std::span<const std::string_view> groups);

// `text` with every line of `groups` that sets `name` rewritten to "name = value" (`value`
// as option_file_value gives it); without such a line, one is added at the end of the
// first section of groups.front(), or in a new section of it at the end of the file.
std::string set_option(std::string_view text, std::span<const std::string_view> groups, std::string_view name,
                       std::string_view value);

}  // namespace quoma
