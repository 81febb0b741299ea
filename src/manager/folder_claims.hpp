#pragma once
// Which record a folder or configuration file is: one record's choice is checked against
// every other record's, so two processes each checking under its own record's lock could
// both take one folder. Every write of a record's settings therefore checks and writes
// under one lock of the store, envs/.folder-claims.lock: of two concurrent claims of one
// folder the second to get the lock sees the first stored and is refused, naming it. A
// start checks its folders under it too. Innermost of the record locks: taken under the
// record's server.lock and service.json.lock, and nothing is awaited while it is held but
// the reads of the store and the record's own write.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/file_lock.hpp"
#include "types/records.hpp"
#include "types/response.hpp"

namespace quoma {

// The store's claim lock; none when the store has no envs folder yet (nothing to claim
// against). Fails when it cannot be had within a minute.
Result<std::optional<FileLock>> lock_folder_claims(const std::filesystem::path& envs);

// Under the claim lock: the record's change checked (check_record_change), then `write`;
// a refusal is an unsuccessful result with its reason.
Result<ServiceDataResult> write_claimed(const std::filesystem::path& envs, const std::string& env_id,
                                        const ServiceData* before, const ServiceData& after,
                                        const std::function<Result<ServiceDataResult>()>& write);

}  // namespace quoma
