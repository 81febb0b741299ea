// MongoDB window commands: the install family (versions, installed check, download with
// the shell tool, progress, cancel), the initialisation with its progress events, the
// run control of a record's server, and (mongodb_admin_commands.cpp) the rest.
#include "commands/services/mongodb_commands.hpp"

#include "commands/services/install_commands.hpp"
#include "commands/services/mongodb_command_support.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "types/record_json.hpp"

namespace quoma {

namespace {

// The type check comes before the request is built, so a record of another type never reaches the
// service. What follows only gathers arguments; the work happens in the last call.
Reply initialize_mongodb(const CallContext& ctx, const Args& a) {
  if (auto refused = refuse_other_type(a, "初始化 MongoDB 失败: ")) return std::move(*refused);
  // The page hears the steps through the window shell, as it hears the log records.
  std::shared_ptr<AppHandle> app = ctx.app;
  // The lambda holds its own shared_ptr, so the handle stays alive as long as any copy of the
  // emitter does. Without an app the events are dropped and the initialisation still runs.
  EventEmitter emit = [app](const std::string& event, const Json& payload) {
    if (app) app->emit(event, payload);
  };
  MongodbInitRequest request;
  request.environment_id = a.environment_id();
  request.record = mongodb_record(a);
  request.admin_username = a.get<std::string>("adminUsername");
  request.admin_password = a.get<std::string>("adminPassword");
  // Port and bind address stay optional: a missing one is passed on as absent, and no default is
  // chosen here.
  request.port = a.opt<std::string>("port");
  request.bind_ip = a.opt<std::string>("bindIp");
  // A missing flag counts as false here and for reset below, so a call that names neither asks for
  // InitMode::Fresh without a replica set.
  request.replica_set = a.opt<bool>("enableReplicaSet").value_or(false) ? ReplicaSet::Yes : ReplicaSet::No;
  request.mode = a.opt<bool>("reset").value_or(false) ? InitMode::Reset : InitMode::Fresh;
  return relay_mongodb(global_mongodb_service()->initialize_mongodb(emit, request), "初始化 MongoDB 失败: ");
}

// Unlike its neighbours, this command rejects the call when the check itself fails, so the page
// must handle a rejection as well as a reply.
Reply check_mongodb_initialized(const CallContext&, const Args& a) {
  auto initialized = global_mongodb_service()->is_initialized(a.environment_id(), mongodb_record(a));
  if (!initialized) return Reply::reject(initialized.error().message());
  // Success means the check ran, not that the server is initialised. Callers must read
  // data.initialized, which is false for a record that is not set up.
  return Reply::value(CommandResponse::ok("检查初始化状态成功", Json{{"initialized", *initialized}}));
}

using RunOperation = Result<CommandResponse> (MongodbService::*)(const std::string&, const ServiceData&) const;

// A command that runs one operation on (environmentId, serviceData).
Handler record_operation(RunOperation operation, std::string_view failure) {
  // Copies the member pointer and the view, not the text behind the view. `failure` must therefore
  // outlive the handler, which the string literals in the table below do.
  return [operation, failure](const CallContext&, const Args& a) {
    if (auto refused = refuse_other_type(a, failure)) return std::move(*refused);
    // The service is fetched when the command runs, not when it is registered. Dereferencing the
    // shared_ptr first is needed because `.*` works on the object itself.
    return relay_mongodb(((*global_mongodb_service()).*operation)(a.environment_id(), mongodb_record(a)), failure);
  };
}

}  // namespace

void register_mongodb_commands(CommandTable& table) {
  // The getter is only stored here. The explicit shared_ptr to the base class is what lets the
  // value convert into the Result the install commands expect.
  register_install_commands(table, "mongodb", "MongoDB", []() -> Result<std::shared_ptr<InstallableService>> {
    return std::shared_ptr<InstallableService>(global_mongodb_service());
  });
  constexpr auto task = CommandMode::Task;
  // app_handle_arg() is listed with the ordinary arguments, while the handler takes the app from
  // its context. The last four are optional and match the opt() reads in initialize_mongodb.
  table.add({"initialize_mongodb", task,
             mongodb_record_args({app_handle_arg(), arg<std::string>("adminUsername"),
                                  arg<std::string>("adminPassword"), opt<std::string>("port"),
                                  opt<std::string>("bindIp"), opt<bool>("enableReplicaSet"), opt<bool>("reset")}),
             initialize_mongodb});
  table.add({"check_mongodb_initialized", task, mongodb_record_args(), check_mongodb_initialized});
  // Only operations with the RunOperation signature fit in this table; one that needs a further
  // argument requires its own handler. The array may go away after the loop, since the handlers
  // copy the pointers and the names and prefixes are literals.
  const std::pair<std::string_view, std::pair<RunOperation, std::string_view>> run_commands[] = {
      {"start_mongodb_service", {&MongodbService::start_service, "启动失败: "}},
      {"stop_mongodb_service", {&MongodbService::stop_service, "停止失败: "}},
      {"restart_mongodb_service", {&MongodbService::restart_service, "重启失败: "}},
      {"get_mongodb_service_status", {&MongodbService::get_service_status, "获取状态失败: "}},
      {"get_mongodb_config", {&MongodbService::get_mongodb_config, "获取配置失败: "}},
  };
  for (const auto& [name, op] : run_commands)
    table.add({name, task, mongodb_record_args(), record_operation(op.first, op.second)});
  register_mongodb_admin_commands(table);
}

}  // namespace quoma
