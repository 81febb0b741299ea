/*
 * Keeps the check of a record's folders and the write that depends on it under one lock shared
 * between processes, so that what was checked still holds when it is stored.
 */
#include "manager/folder_claims.hpp"

#include <chrono>

#include "manager/manager_hooks.hpp"
#include "manager/server_guard.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

constexpr const char* kClaims = ".folder-claims";
constexpr std::chrono::milliseconds kClaimWait = std::chrono::minutes(1);

}  // namespace

Result<std::optional<FileLock>> lock_folder_claims(const fs::path& envs) {
  if (!exists_on_disk(envs)) return std::optional<FileLock>();
  auto lock = FileLock::acquire(envs / kClaims, kClaimWait);
  if (!lock) return std::move(lock).error().context_with_cause("锁定服务数据的目录归属失败");
  return std::optional<FileLock>(std::move(*lock));
}

Result<ServiceDataResult> write_claimed(const fs::path& envs, const std::string& env_id, const ServiceData* before,
                                        const ServiceData& after,
                                        const std::function<Result<ServiceDataResult>()>& write) {
  // Must stay in scope until write() has returned: released earlier, another process could store a
  // competing claim between the check and the write.
  auto claims = lock_folder_claims(envs);
  if (!claims) return ServiceDataResult{false, claims.error().message(), nullptr};
  if (auto st = check_record_change(env_id, before, after); !st)
    return ServiceDataResult{false, st.error().message(), nullptr};
  return write();
}

}  // namespace quoma
