#pragma once
// The administration run shared by the database and user operations: the record's
// administrator, password, port and shell tool looked up in an operation's own order,
// then one script run through the shell tool. Every name and password reaches the tool
// inside the script as a JSON string literal; its arguments carry only the address or
// the port, which is checked to be a TCP port first (so text from the file can never
// turn the address into another host's).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "types/records.hpp"

namespace quoma {

class MongodbService;

struct AdminTarget {
  std::string admin_user;
  std::string admin_password;
  std::string port;
  std::filesystem::path mongosh;
};

// The database operations' order: administrator name, password, configuration path,
// the file, its port, the shell tool.
Result<AdminTarget> database_target(const MongodbService& service, const std::string& environment_id,
                                    const ServiceData& record);

// The user operations' order: metadata, configuration path, the file, its port, the
// administrator name, password, the shell tool. With `deleting`, the administrator's
// own name is refused right after the name is known, before anything else is read.
Result<AdminTarget> user_target(const MongodbService& service, const std::string& environment_id,
                                const ServiceData& record, const std::string* deleting = nullptr);

// "db.getSiblingDB('admin').auth({adminUser}, {adminPassword});"
std::string auth_statement(const AdminTarget& target);

// The tool's arguments: the address 127.0.0.1 with authSource=admin, or the port alone.
std::vector<std::string> database_arguments(const AdminTarget& target);
std::vector<std::string> user_arguments(const AdminTarget& target);

// Runs `script` and gives the tool's standard output. Fails with the system's text when
// the tool cannot start, and with `exit_text` and the tool's standard error when the
// script failed. `secrets` (besides the administrator's password) are kept out of
// every output and log.
Result<std::string> run_admin_script(const AdminTarget& target, std::vector<std::string> args, const std::string& script,
                                     std::string_view exit_text, std::vector<std::string> secrets = {});

}  // namespace quoma
