#pragma once
// Runs one window command through the real dispatcher and waits for its reply.

#include <string>

#include "types/serde.hpp"

namespace quoma::test {

struct CallResult {
  bool rejected = false;
  std::string text;   // the reply's JSON text, or the rejection
  OrderedJson json;   // parsed reply (key order kept); null for a rejection
};

CallResult call_command(const std::string& name, const Json& args = Json::object());

}  // namespace quoma::test
