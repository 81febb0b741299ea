#pragma once
// Running a command against a manager that lives behind a Guarded lock.

#include <functional>
#include <memory>

#include "core/error.hpp"
#include "core/guarded.hpp"
#include "lib/reply.hpp"

namespace quoma {

// Where a command family finds its manager: the process-wide instance, or a given one
// (tests).
template <class M>
using GuardedSource = std::function<Result<std::shared_ptr<Guarded<M>>>()>;

// Hands the locked manager to `body`, which answers the Reply. A manager that cannot be
// created or a broken lock rejects the call with the outermost message.
template <class M, class F>
Reply with_locked(const GuardedSource<M>& source, F body) {
  auto manager = source();
  if (!manager) return Reply::reject(manager.error().message());
  auto guard = (*manager)->lock();
  if (!guard) return Reply::reject(guard.error().message());
  return body(**guard);
}

}  // namespace quoma
