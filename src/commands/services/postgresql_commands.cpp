// PostgreSQL window commands: the install family, run control and the two settings.
#include "commands/services/postgresql_commands.hpp"

#include <functional>

#include <fmt/format.h>

#include "commands/services/install_commands.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "manager/services/record_store.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {

using PostgresqlOperation = Result<ServiceDataResult> (PostgresqlService::*)(const std::string&, const ServiceData&) const;

// The views do not own their text, so entries have to be built from literals or other lasting
// strings.
struct PostgresqlCommand {
  std::string_view name;
  PostgresqlOperation operation;
  std::string_view failure;  // prefix of an error's message
};

// Data is sent only with a success. A failed answer gets null even if the service filled in
// r.data, so a page cannot mistake it for a valid result.
Reply postgresql_answer(const ServiceDataResult& r) {
  return Reply::value(ordered_response(r.success, r.message, r.success ? OrderedJson(r.data) : OrderedJson(nullptr)));
}

// Leaves the data argument at its default, so an error reply has the same shape as a failed
// answer.
Reply failed(std::string_view prefix, const Error& e) {
  return Reply::value(ordered_response(false, fmt::format("{}{}", prefix, e.message())));
}

// Another type's record is refused before the operation reads or runs anything.
Reply checked(const Args& args, std::string_view failure,
              const std::function<Result<ServiceDataResult>(const PostgresqlService&)>& operation) {
  // The check comes before the service is even fetched. A refusal and an error from the operation
  // both get the caller's prefix, while an answer with success false keeps its own message.
  if (auto st = lifecycle::check_record_type(args.get<ServiceData>("serviceData"), ServiceType::Postgresql); !st)
    return failed(failure, st.error());
  auto result = operation(*global_postgresql_service());
  if (!result) return failed(failure, result.error());
  return postgresql_answer(*result);
}

// Turns a table entry into the callable that checked() expects. Capturing by reference is sound
// because checked() runs the callable before it returns and does not keep it.
Reply run(const PostgresqlCommand& c, const Args& args) {
  return checked(args, c.failure, [&](const PostgresqlService& s) {
    return (s.*c.operation)(args.environment_id(), args.get<ServiceData>("serviceData"));
  });
}

// The configuration the record's server uses: the stored record's, else (no environment
// chosen, a record not saved yet) what the caller's copy says.
Reply config_answer(const Args& args) {
  // Does its own type check instead of using checked(), because get_config is static and returns
  // an answer directly, not a Result.
  const auto& record = args.get<ServiceData>("serviceData");
  if (auto st = lifecycle::check_record_type(record, ServiceType::Postgresql); !st)
    return failed("获取 PostgreSQL 配置失败: ", st.error());
  // A lookup that yields nothing is not reported; the reply is then built from the caller's record
  // and looks the same as one from the stored record.
  auto stored = lifecycle::stored_record(args.environment_id(), record, ServiceType::Postgresql);
  return postgresql_answer(PostgresqlService::get_config(stored ? *stored : record));
}
}  // namespace

// Registers three kinds of command: the install family, the run controls from a table, and three
// commands written out because their arguments or their flow differ.
void register_postgresql_commands(CommandTable& table) {
  register_install_commands(table, "postgresql", "PostgreSQL", []() -> Result<std::shared_ptr<InstallableService>> {
    return std::shared_ptr<InstallableService>(global_postgresql_service());
  });
  // Static because the handlers capture `c` by reference and run long after this function has
  // returned. The order of the fields follows PostgresqlCommand.
  static constexpr PostgresqlCommand kRun[] = {
      {"get_postgresql_service_status", &PostgresqlService::get_service_status, "获取 PostgreSQL 服务状态失败: "},
      {"start_postgresql_service", &PostgresqlService::start_service, "启动 PostgreSQL 服务失败: "},
      {"stop_postgresql_service", &PostgresqlService::stop_service, "停止 PostgreSQL 服务失败: "},
      {"restart_postgresql_service", &PostgresqlService::restart_service, "重启 PostgreSQL 服务失败: "},
  };
  for (const auto& c : kRun) {
    // The braces build a separate argument list for each entry. run() reads both arguments by
    // these names.
    table.add({c.name, CommandMode::Task, {arg<std::string>("environmentId"), arg<ServiceData>("serviceData")},
               [&c](const CallContext&, const Args& args) { return run(c, args); }});
  }
  table.add({"get_postgresql_config", CommandMode::Task,
             {arg<std::string>("environmentId"), arg<ServiceData>("serviceData")},
             [](const CallContext&, const Args& args) { return config_answer(args); }});
  // A refused value, a record of another type or one that is not stored (or could not be
  // stored) answers as a failure and writes nothing.
  table.add({"set_postgresql_data_path", CommandMode::Task,
             {arg<std::string>("environmentId"), arg<ServiceData>("serviceData"), arg<std::string>("dataPath")},
             [](const CallContext&, const Args& args) {
               // The inner lambda borrows `args` by reference, which is enough because checked()
               // calls it before the handler returns.
               return checked(args, "设置 PostgreSQL 数据目录失败: ", [&](const PostgresqlService& s) {
                 return s.set_data_path(args.environment_id(), args.get<ServiceData>("serviceData"),
                                        args.get<std::string>("dataPath"));
               });
             }});
  // The port is read as a 64-bit integer, so 70000 or -1 passes as an argument and reaches
  // set_port, whereas a 16-bit type could not hold either. The range therefore has to be judged by
  // the service, not by the argument's type.
  table.add({"set_postgresql_port", CommandMode::Task,
             {arg<std::string>("environmentId"), arg<ServiceData>("serviceData"), arg<std::int64_t>("port")},
             [](const CallContext&, const Args& args) {
               return checked(args, "设置 PostgreSQL 端口失败: ", [&](const PostgresqlService& s) {
                 return s.set_port(args.environment_id(), args.get<ServiceData>("serviceData"),
                                   args.get<std::int64_t>("port"));
               });
             }});
}

}  // namespace quoma
