#include "lib/startup.hpp"

namespace quoma {

void initialize_managers() {
  // Each manager's initialiser joins here as its module is built.
}

}  // namespace quoma
