#include "lib/command_table.hpp"

namespace quoma {

// One line per built family; keep the order of the families' declaration.
std::vector<RegisterFamily> command_families() {
  return {
  };
}

}  // namespace quoma
