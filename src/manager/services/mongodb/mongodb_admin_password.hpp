#pragma once
// The password of a MongoDB record's administrator, kept in the system keychain: one
// item per record, named by the environment id and the record's id. Never sent to the
// page, written to a file of ours or logged.

#include <optional>
#include <string>

#include "core/error.hpp"
#include "types/records.hpp"

namespace quoma {

// The item's account: "mongodb-admin/{environment id}/{record id}", each id with "%" and
// "/" percent-encoded so that two records never share an item.
std::string mongodb_admin_password_account(const std::string& environment_id, const std::string& record_id);

// Stores the password, replacing the record's earlier item.
Status store_mongodb_admin_password(const std::string& environment_id, const std::string& record_id,
                                    const std::string& password);

// The stored password, or none when the record has no item; an error when the keychain
// cannot be reached.
Result<std::optional<std::string>> read_mongodb_admin_password(const std::string& environment_id,
                                                               const std::string& record_id);

// Removing a missing item succeeds.
Status remove_mongodb_admin_password(const std::string& environment_id, const std::string& record_id);

// What the administration operations authenticate with: the keychain item, else the
// record's MONGODB_ADMIN_PASSWORD when it holds a string, else "未找到管理员密码". A
// keychain that cannot be read counts as having no item (the cause is logged, and kept
// inside the error).
Result<std::string> resolve_mongodb_admin_password(const std::string& environment_id, const ServiceData& record);

}  // namespace quoma
