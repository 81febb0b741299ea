/*
 * Exposes the process-wide ServiceManager's inventory operations as window commands. Each handler
 * reads its arguments, calls one operation and passes the result through service_answer, which
 * resolves the call whether the operation worked or not.
 */
#include "commands/service_commands.hpp"

#include "manager/services/server_registry.hpp"
#include "manager/service_manager.hpp"

namespace quoma {
namespace {

// An operation's error answers the call with exactly `success` false and `message`.
Reply service_answer(Result<ServiceResult> r) {
  if (!r) return Reply::value(failure_object(r.error().message()));
  return Reply::value(*r);
}

Reply get_all_installed_services(const CallContext&, const Args&) {
  return service_answer(ServiceManager::global()->get_all_installed_services());
}

// A service is picked out by type and version together. The names read here must match those
// declared at registration.
Reply get_service_size(const CallContext&, const Args& a) {
  return service_answer(ServiceManager::global()->get_service_size(a.get<ServiceType>("serviceType"),
                                                           a.get<std::string>("version")));
}

Reply delete_service(const CallContext&, const Args& a) {
  return service_answer(
      ServiceManager::global()->delete_service(a.get<ServiceType>("serviceType"), a.get<std::string>("version")));
}

}  // namespace

// Adds the inventory commands to the table. The lifecycle guard is installed first, so it is in
// place before delete_service can be called.
void register_service_commands(CommandTable& table) {
  install_server_lifecycle();  // the guard its manager calls before deleting or moving
  table.add({"get_all_installed_services", CommandMode::Task, {}, get_all_installed_services});
  table.add({"get_service_size", CommandMode::Task, {arg<ServiceType>("serviceType"), arg<std::string>("version")},
             get_service_size});
  table.add({"delete_service", CommandMode::Task, {arg<ServiceType>("serviceType"), arg<std::string>("version")},
             delete_service});
}

}  // namespace quoma
