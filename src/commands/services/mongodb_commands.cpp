// MongoDB window commands: the install family (versions, installed check, download with
// the shell tool, progress, cancel).
#include "commands/services/mongodb_commands.hpp"

#include "commands/services/install_commands.hpp"
#include "manager/services/mongodb/mongodb_service.hpp"

namespace quoma {

void register_mongodb_commands(CommandTable& table) {
  register_install_commands(table, "mongodb", "MongoDB", []() -> Result<std::shared_ptr<InstallableService>> {
    return std::shared_ptr<InstallableService>(global_mongodb_service());
  });
}

}  // namespace quoma
