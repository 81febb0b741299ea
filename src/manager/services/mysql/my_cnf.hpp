#pragma once
// The option file my.cnf of a service data folder, and the option-file syntax shared
// with the client's password file. Values are checked before anything is written, and
// every value is written so that the server's option reader gives it back unchanged.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "manager/services/mysql/mysql_engines.hpp"

namespace quoma {

struct MyCnfPaths {
  std::filesystem::path data;  // datadir
  std::filesystem::path logs;  // error, general and slow-query logs
  std::filesystem::path tmp;   // socket and pid file
};

// An IPv4 or IPv6 literal, or a host name.
Status check_bind_address(std::string_view address);

// `text` as an option-file value: unchanged when the reader keeps it as it is, else in
// double quotes with backslash escapes (backslash, double quote, CR, LF, tab). Fails for
// text holding a NUL.
Result<std::string> option_file_value(std::string_view text);

// The longest option-file line the readers take whole: they read a line in pieces of at
// most 4094 bytes (fgets into 4096 bytes, one kept spare) and take each further piece as
// a line of its own, so the rest of a longer line would be read as options.
inline constexpr std::size_t kOptionLineMax = 4094;

// The client's option file that gives it exactly `password` (empty included):
// "[client]\npassword = <value>\n". Refuses a password holding a NUL, or one whose line
// would pass kOptionLineMax, naming that limit: such a password cannot reach the client.
Result<std::string> client_password_text(std::string_view password);

// A path as my.cnf carries it: refused with a line break or invalid UTF-8.
Result<std::string> option_path_value(const std::filesystem::path& path);

// The whole text of my.cnf (36 lines for MySQL, 40 for MariaDB). Fails for a port or
// bind address that check_* refuses, and for paths with a line break or invalid UTF-8.
Result<std::string> my_cnf_text(const MysqlEngine& engine, const MyCnfPaths& paths, std::string_view port,
                                std::string_view bind_address);

// The record's my.cnf as text: a regular file (links followed, as the server follows
// them) of at most 1 MiB, read without ever blocking on a FIFO in its place.
Result<std::string> read_my_cnf(const std::filesystem::path& config);

// Writes my_cnf_text to `config` whole (no folder is created).
Status create_default_config(const MysqlEngine& engine, const std::filesystem::path& config, const MyCnfPaths& paths,
                             std::string_view port, std::string_view bind_address);

}  // namespace quoma
