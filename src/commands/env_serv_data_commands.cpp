/*
 * Serves the page's commands on an environment's service records: listing, creating, saving,
 * deleting, activating and deactivating them, and naming the data folders a removal would take.
 * Each handler runs its body through with_records, which locks the manager obtained from the given
 * source and turns the body's Result into a reply. Commands that need just the environment id and
 * the record are built by record_command; the others shape their own bodies. Both register
 * functions add the same commands and differ in where the manager comes from and in the lifecycle
 * guard, which only the first installs.
 */
#include "commands/env_serv_data_commands.hpp"

#include "manager/services/server_registry.hpp"
#include "commands/locked_manager.hpp"
#include "core/guarded.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {

using ManagerSource = GuardedSource<EnvServDataManager>;

// The body answers a JSON reply or an error; an error becomes the failure object, except
// a broken lock, which rejects the call.
template <class F>
Reply with_records(const ManagerSource& source, F body) {
  return with_locked(source, [&](EnvServDataManager& m) {
    Result<Json> reply = body(m);
    if (!reply) {
      // The broken lock is told apart by its message alone, so the text must equal kPoisonedLock;
      // an error that wraps it in other words becomes a failure object.
      if (reply.error().message() == kPoisonedLock) return Reply::reject(reply.error().message());
      return Reply::value(failure_object(reply.error().message()));
    }
    return Reply::value(*reply);
  });
}

// A refusal is a result whose success is false, not an error: it goes out through to_json with its
// own message, and only an error takes the failure path of with_records.
Result<Json> as_reply(Result<ServiceDataResult> r) {
  if (!r) return std::move(r).error();
  return r->to_json();
}

// The reference points into `args` and must not outlive them.
const ServiceData& record(const Args& args) { return args.get<ServiceData>("serviceData"); }

template <class Op>
Handler record_command(const ManagerSource& source, Op op) {
  // `source` and `op` are captured by copy because the table keeps the handler after add_all has
  // returned; the inner lambda may use references, as it serves this one call.
  return [source, op](const CallContext&, const Args& args) {
    return with_records(source, [&](EnvServDataManager& m) { return as_reply(op(m, args.environment_id(), record(args))); });
  };
}

void add_all(CommandTable& table, const ManagerSource& source) {
  const std::vector<ArgSpec> env_and_record{arg<std::string>("environmentId"), arg<ServiceData>("serviceData")};
  table.add({"get_environment_all_service_datas", CommandMode::Task, {arg<std::string>("environmentId")},
             [source](const CallContext&, const Args& args) {
               return with_records(source, [&](EnvServDataManager& m) -> Result<Json> {
                 auto list = m.get_environment_all_service_datas(args.environment_id());
                 if (!list) return std::move(list).error();
                 Json items = Json::array();
                 for (const auto& r : *list) items.push_back(to_page_json(r));
                 return Json{{"success", true}, {"data", {{"serviceDatas", std::move(items)}}}};
               });
             }});
  table.add({"create_service_data", CommandMode::Task,
             {arg<std::string>("environmentId"), arg<CreateServiceDataRequest>("request")},
             [source](const CallContext&, const Args& args) {
               return with_records(source, [&](EnvServDataManager& m) -> Result<Json> {
                 // The manager answers the new record itself here, not a ServiceDataResult, so
                 // success and message are written by hand.
                 auto made = m.create_service_data(args.environment_id(), args.get<CreateServiceDataRequest>("request"));
                 if (!made) return std::move(made).error();
                 return Json{{"success", true},
                             {"message", "服务创建成功"},
                             {"data", {{"serviceData", to_page_json(*made)}}}};
               });
             }});
  // With `fields`, only those fields of the caller's copy go into the record as stored (a
  // rename or a reorder from a stale copy keeps what another process set); without, the
  // copy is written whole.
  table.add({"save_service_data", CommandMode::Task,
             {arg<std::string>("environmentId"), arg<ServiceData>("serviceData"),
              opt<std::vector<std::string>>("fields")},
             [source](const CallContext&, const Args& args) {
               return with_records(source, [&](EnvServDataManager& m) {
                 // An empty list still counts as given: it goes to update_fields, not to the whole
                 // write.
                 auto fields = args.opt<std::vector<std::string>>("fields");
                 if (!fields) return as_reply(m.save_service_data(args.environment_id(), record(args)));
                 ServiceData copy = record(args);
                 return as_reply(m.update_fields(args.environment_id(), copy, *fields));
               });
             }});
  // What a removal would take that holds a server's data, for the page's question before
  // it removes the record (serviceData) or the whole environment (none).
  table.add({"get_removal_data_folders", CommandMode::Task,
             {arg<std::string>("environmentId"), opt<ServiceData>("serviceData")},
             [source](const CallContext&, const Args& args) {
               return with_records(source, [&](EnvServDataManager& m) -> Result<Json> {
                 std::vector<ServiceData> records;
                 // A given record is used as the page sent it, without reading the environment's
                 // list; without one, every record of the environment is asked for its folders.
                 if (auto one = args.opt<ServiceData>("serviceData")) {
                   records.push_back(std::move(*one));
                 } else {
                   auto list = m.get_environment_all_service_datas(args.environment_id());
                   if (!list) return std::move(list).error();
                   records = std::move(*list);
                 }
                 Json folders = Json::array();
                 for (const auto& r : records) {
                   auto found = m.server_data_folders(args.environment_id(), r);
                   // One record that fails makes the whole reply a failure: a partial list would
                   // let the page ask its question with folders missing.
                   if (!found) return std::move(found).error();
                   for (const auto& f : *found) folders.push_back(f.string());
                 }
                 return Json{{"success", true}, {"data", {{"dataFolders", std::move(folders)}}}};
               });
             }});
  table.add({"delete_service_data", CommandMode::Task, env_and_record,
             record_command(source, [](EnvServDataManager& m, const std::string& id, const ServiceData& r) {
               return m.delete_service_data(id, r);
             })});
  // Here and in deactive_service_data the lambda takes the record by value, so the manager gets a
  // copy and the call's arguments stay as received.
  table.add({"active_service_data", CommandMode::Task, env_and_record,
             record_command(source, [](EnvServDataManager& m, const std::string& id, ServiceData r) {
               return m.active_service_data(id, r);
             })});
  table.add({"deactive_service_data", CommandMode::Task, env_and_record,
             record_command(source, [](EnvServDataManager& m, const std::string& id, ServiceData r) {
               return m.deactive_service_data(id, r);
             })});
}

}  // namespace

void register_env_serv_data_commands(CommandTable& table) {
  install_server_lifecycle();  // the guard its manager calls before deleting or moving
  // Registering only stores this lambda; the global manager is asked for when a command runs, so a
  // failure to get it concerns that call and not the registration.
  add_all(table, [] { return EnvServDataManager::global(); });
}

// The source answers the handle it was given on each call, so these commands act on that manager
// and not on the global one.
void register_env_serv_data_commands_on(CommandTable& table, EnvServDataManager::Handle manager) {
  add_all(table, [manager]() -> Result<EnvServDataManager::Handle> { return manager; });
}

}  // namespace quoma
