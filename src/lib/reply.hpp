#pragma once
// What a command hands back to its caller: a JSON value (resolves the page's call) or a
// rejection text (fails it). Exactly one per call.

#include <string>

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
  static Reply reject(std::string message) { return {true, std::move(message)}; }
  static Reply later() { return {false, {}, true}; }
};

}  // namespace quoma
