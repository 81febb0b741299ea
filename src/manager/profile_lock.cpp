/*
 * Locks the profiles' files all or none: a failed acquire drops those already in `taken`, and the
 * last span to end empties `held_`.
 */
#include "manager/profile_lock.hpp"

namespace quoma {

Result<ProfileLocks::Span> ProfileLocks::hold() {
  Span span(this);
  if (held_.empty()) {
    std::vector<FileLock> taken;
    for (const auto& profile : profiles_) {
      auto lock = FileLock::acquire(profile);
      if (!lock) return std::move(lock).error().context("获取 Shell 配置文件锁失败");
      taken.push_back(std::move(*lock));
    }
    held_ = std::move(taken);
  }
  return span;
}

void ProfileLocks::leave() {
  if (--depth_ == 0) held_.clear();
}

}  // namespace quoma
