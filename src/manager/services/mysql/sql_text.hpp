#pragma once
// Text that the MySQL-family servers and clients read: SQL literals and identifiers, and
// the user information of a connection string. Any input is taken literally.

#include <string>
#include <string_view>

namespace quoma {

// 'text' with backslash, single quote, NUL, LF, CR, tab and Ctrl-Z escaped by a backslash
// (\\, \', \0, \n, \r, \t, \Z), as the server reads string literals by default.
std::string sql_string_literal(std::string_view text);

// `name` with every backtick doubled.
std::string sql_identifier(std::string_view name);

// Everything but RFC 3986's unreserved characters as %XX (upper-case hex, UTF-8 bytes).
std::string percent_encode(std::string_view text);

}  // namespace quoma
