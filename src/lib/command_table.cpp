#include "lib/command_table.hpp"

namespace quoma {

const CommandTable& command_table() {
  static const CommandTable* table = [] {
    auto* t = new CommandTable;  // leaked: outlives every worker
    for (auto* add_family : command_families()) add_family(*t);
    return t;
  }();
  return *table;
}

}  // namespace quoma
