/*
 * Keeps the process-wide dialog facility in one mutex-guarded slot; readers get their own shared
 * pointer, so replacing the facility never destroys one that a caller is still using.
 */
#include "platform/dialogs.hpp"

#include <mutex>

namespace quoma {
namespace {

std::mutex& facility_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<DialogFacility>& facility_slot() {
  static auto* slot = new std::shared_ptr<DialogFacility>();  // leaked: outlives workers
  return *slot;
}

}  // namespace

void install_dialog_facility(std::shared_ptr<DialogFacility> facility) {
  std::scoped_lock lock(facility_mutex());
  facility_slot() = std::move(facility);
}

std::shared_ptr<DialogFacility> dialog_facility() {
  std::scoped_lock lock(facility_mutex());
  return facility_slot();
}

}  // namespace quoma
