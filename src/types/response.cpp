/*
 * Turns the reply structs and two short replies into JSON values.
 */
#include "types/response.hpp"

namespace quoma {

OrderedJson CommandResponse::to_json() const {
  // Starts as null; the first key assignment makes it an object, and the assignment order is the
  // written order.
  OrderedJson out;
  out["success"] = success;
  out["message"] = message;
  out["data"] = data;
  return out;
}

Json ServiceDataResult::to_json() const {
  return Json{{"success", success}, {"message", message}, {"data", data}};
}

Json ServiceResult::to_json() const {
  Json out{{"success", success}, {"message", message}};
  // An engaged optional holding null is still written, as "data": null.
  if (data) out["data"] = *data;
  return out;
}

Json failure_object(const std::string& message) {
  return Json{{"success", false}, {"message", message}};
}

Json short_object(bool success, const std::string& message) {
  return Json{{"success", success}, {"message", message}};
}

}  // namespace quoma
