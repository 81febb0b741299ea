#pragma once
// The program folder that activating a service puts in front of the search path.

#include <string>
#include <vector>

#include "core/error.hpp"
#include "manager/manager_hooks.hpp"
#include "types/records.hpp"

namespace quoma {

class EnvPathBuilder {
 public:
  // I/bin for the databases, Node.js and Python, I/sbin for Nginx, nothing for custom,
  // host and ssl (I: services/<type>/<version>). An existing folder is resolved to its
  // canonical path; the configuration lock is held until then. Fails only when the
  // configuration cannot be read (kPoisonedLock, say).
  static Result<std::vector<std::string>> build_paths(const ServiceData& record,
                                                      const ManagerHooks& hooks = default_manager_hooks());
};

}  // namespace quoma
