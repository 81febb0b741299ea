// Nginx window commands: the install family and the run controls of one record.
#include "commands/services/nginx_commands.hpp"

#include "commands/services/install_commands.hpp"
#include "manager/services/nginx/nginx.hpp"
#include "manager/services/record_store.hpp"
#include "types/record_json.hpp"

namespace quoma {

namespace {

// Without data the reply still carries the data key, holding null, so the page sees the same three
// fields either way.
Reply nginx_answer(bool success, const std::string& message, OrderedJson data = nullptr) {
  return Reply::value(ordered_response(success, message, std::move(data)));
}

// Three outcomes are possible: an error gets the command's prefix, an answer with success false
// passes its own message on unprefixed, and a success gets a fixed text followed by the service's
// note.
Reply start(const CallContext&, const Args& args) {
  auto reply = global_nginx_service()->start_service(args.environment_id(),
                                                     args.get<ServiceData>("serviceData"));
  if (!reply) return nginx_answer(false, "启动 Nginx 服务失败: " + reply.error().message());
  if (!reply->success) return nginx_answer(false, reply->message);
  return nginx_answer(true, "Nginx 服务启动成功" + reply->note);
}

Reply stop(const CallContext&, const Args& args) {
  auto st = global_nginx_service()->stop_service(args.environment_id(), args.get<ServiceData>("serviceData"));
  if (!st) return nginx_answer(false, "停止 Nginx 服务失败: " + st.error().message());
  // The service returns text on success, which is appended directly to the message; any separator
  // has to be part of that text.
  return nginx_answer(true, "Nginx 服务停止成功" + *st);
}

// Only the error is looked at. Unlike start and stop, a success adds nothing from the service to
// the message.
Reply restart(const CallContext&, const Args& args) {
  auto st = global_nginx_service()->restart_service(args.environment_id(), args.get<ServiceData>("serviceData"));
  if (!st) return nginx_answer(false, "重启 Nginx 服务失败: " + st.error().message());
  return nginx_answer(true, "Nginx 服务重启成功");
}

// There is no failure branch: the service returns a plain state, so success is true even when
// nginx is not running. Callers must read data.status.
Reply status(const CallContext&, const Args& args) {
  auto state = global_nginx_service()->get_service_status(args.environment_id(), args.get<ServiceData>("serviceData"));
  OrderedJson data;
  data["status"] = std::string(to_string(state));
  return nginx_answer(true, "获取 Nginx 服务状态成功", std::move(data));
}

// Needs no service instance, because get_config is static. Its success flag, message and data are
// relayed as they are, without a prefix.
Reply config(const CallContext&, const Args& args) {
  auto reply = NginxService::get_config(args.environment_id(), args.get<ServiceData>("serviceData"));
  return nginx_answer(reply.success, reply.message, std::move(reply.data));
}

}  // namespace

// The five run commands differ only in name and handler. A new one should go through nginx_only as
// well, because the handlers themselves do not check the record's type.
void register_nginx_commands(CommandTable& table) {
  register_install_commands(table, "nginx", "Nginx", []() -> Result<std::shared_ptr<InstallableService>> {
    return std::shared_ptr<InstallableService>(global_nginx_service());
  });
  // Builds a new list per call, so no two commands share one.
  const auto record_args = [] {
    return std::vector<ArgSpec>{arg<std::string>("environmentId"), arg<ServiceData>("serviceData")};
  };
  // Another type's record is refused before anything reads or runs it.
  const auto nginx_only = [](Handler handler) -> Handler {
    // Captures the inner handler by value, since the wrapper outlives this function. The refusal
    // carries the error's message alone, as the wrapper does not know which command it guards.
    return [handler](const CallContext& ctx, const Args& args) {
      if (auto st = lifecycle::check_record_type(args.get<ServiceData>("serviceData"), ServiceType::Nginx); !st)
        return nginx_answer(false, st.error().message());
      return handler(ctx, args);
    };
  };
  table.add({"start_nginx_service", CommandMode::Task, record_args(), nginx_only(start)});
  table.add({"stop_nginx_service", CommandMode::Task, record_args(), nginx_only(stop)});
  table.add({"restart_nginx_service", CommandMode::Task, record_args(), nginx_only(restart)});
  table.add({"get_nginx_service_status", CommandMode::Task, record_args(), nginx_only(status)});
  table.add({"get_nginx_config", CommandMode::Task, record_args(), nginx_only(config)});
}

}  // namespace quoma
