#pragma once
// Runs one window command through the real dispatcher and waits for its reply.

#include <memory>
#include <string>

#include "types/serde.hpp"

namespace quoma {
class AppHandle;
}

namespace quoma::test {

struct CallResult {
  bool rejected = false;
  std::string text;   // the reply's JSON text, or the rejection
  OrderedJson json;   // parsed reply (key order kept); null for a rejection
};

// `app` stands for the window shell (events, exit); none by default.
CallResult call_command(const std::string& name, const Json& args = Json::object(),
                        std::shared_ptr<AppHandle> app = nullptr);

}  // namespace quoma::test
