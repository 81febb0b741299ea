#pragma once
// What a command hands back to its caller: a JSON value (resolves the page's call) or a
// rejection text (fails it). Exactly one per call.

#include <string>

#include "core/shown_text.hpp"
#include "types/response.hpp"

namespace quoma {

struct Reply {
  bool rejected = false;
  std::string text;  // compact JSON text, or the rejection text
  bool deferred = false;  // answered by the part handed to a worker (CallContext)

  static Reply value(const Json& json) {
    return {false, json.dump(-1, ' ', false, Json::error_handler_t::replace)};
  }
  static Reply value(const OrderedJson& json) {
    return {false, json.dump(-1, ' ', false, OrderedJson::error_handler_t::replace)};
  }
  static Reply value(const CommandResponse& r) { return value(r.to_json()); }
  static Reply value(const ServiceDataResult& r) { return value(r.to_json()); }
  static Reply value(const ServiceResult& r) { return value(r.to_json()); }
  // One line whatever the message holds: a caller reading answers line by line (the
  // harness's --lines) finds each where it expects it.
  static Reply reject(const std::string& message) { return {true, one_line(message)}; }
  static Reply later() { return {false, {}, true}; }
};

}  // namespace quoma
