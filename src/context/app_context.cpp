/*
 * Fills the context from its member defaults and a copy of the parsed command-line definition,
 * unless the test hook refuses first.
 */
#include "context/app_context.hpp"

#include <cstdlib>
#include <cstring>

namespace quoma {

Result<AppContext> build_app_context() {
  const char* hook = std::getenv("QUOMA_TEST_FAIL_CONTEXT");
  if (hook != nullptr && std::strcmp(hook, "1") == 0) {
    return Error("the test hook QUOMA_TEST_FAIL_CONTEXT refused to build the context");
  }
  AppContext ctx;
  ctx.cli = cli_definition();
  return ctx;
}

}  // namespace quoma
