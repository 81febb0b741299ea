#pragma once
// Where a record's MySQL or MariaDB servers keep their unix sockets: in the private
// runtime folder (core/private_files.hpp), under a name derived from the record's folder,
// so the path stays short whatever the data root (sun_path holds 107 bytes) and no two
// records, nor two data roots, share one. The start gives the server its socket on the
// command line, after my.cnf, and lays the record's tmp/mysql.sock (the path my.cnf
// names) as a link to it for the user's own client; my.cnf is never rewritten for it.
// A server an older release started keeps its socket at tmp/mysql.sock itself: a client
// connects wherever the running server was told to listen.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quoma::mysql_socket {

// The record's server, or its initialisation's temporary server.
enum class Use { Server, Initialisation };

// "<type>-<16 hex digits of the SHA-256 of the record folder's path>.sock", or
// "…-init.sock" for the initialisation's.
std::string name(std::string_view type, const std::filesystem::path& record, Use use);

// Where that socket will lie: in the folder private_runtime_folder gives (nothing made).
std::filesystem::path expected(std::string_view type, const std::filesystem::path& record, Use use);

// The same path, its private folder made or checked (this user's, 0700) and the way
// cleared there as run_control::clear_way clears it (a link is removed, never followed).
// Under the record's lock, with none of its servers running.
Result<std::filesystem::path> prepare(std::string_view type, const std::filesystem::path& record, Use use);

// The socket the running server `pid` was given: the last --socket= of its arguments;
// `named` (the path my.cnf names) for a server started without one.
std::filesystem::path of_server(pid_t pid, const std::filesystem::path& named);

// Lays `link` as a symbolic link to `socket`, in place of a link or a socket there;
// anything else at `link` (the user's) stays, logged. A failure only costs the user the
// link: the server and Quoma's clients use `socket`.
void lay_link(const std::filesystem::path& link, const std::filesystem::path& socket);

}  // namespace quoma::mysql_socket
