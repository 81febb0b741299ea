// PostgreSQL window commands: the install family, run control and the two settings.
#include "commands/services/postgresql_commands.hpp"

#include <fmt/format.h>

#include "commands/services/install_commands.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "manager/services/service_neighbours.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {

using PostgresqlOperation = Result<ServiceDataResult> (PostgresqlService::*)(const std::string&, const ServiceData&) const;

struct PostgresqlCommand {
  std::string_view name;
  PostgresqlOperation operation;
  std::string_view failure;  // prefix of an error's message
};

Reply postgresql_answer(const ServiceDataResult& r) {
  return Reply::value(ordered_response(r.success, r.message, r.success ? OrderedJson(r.data) : OrderedJson(nullptr)));
}

Reply failed(std::string_view prefix, const Error& e) {
  return Reply::value(ordered_response(false, fmt::format("{}{}", prefix, e.message())));
}

Reply run(const PostgresqlCommand& c, const Args& args) {
  const auto& env_id = args.environment_id();
  const auto& record = args.get<ServiceData>("serviceData");
  auto result = ((*global_postgresql_service()).*c.operation)(env_id, record);
  if (!result) return failed(c.failure, result.error());
  return postgresql_answer(*result);
}

// Applies a setting to the passed record and stores it; a record that could not be
// stored answers as a failure.
Reply store_setting(const Args& args, std::string_view key, const Json& value, std::string_view failure,
                    const std::string& message, OrderedJson data) {
  const auto& env_id = args.environment_id();
  ServiceData record = args.get<ServiceData>("serviceData");
  if (key == "PGDATA") {
    PostgresqlService::set_data_path(record, value.get<std::string>());
  } else {
    PostgresqlService::set_port(record, value.get<std::int64_t>());
  }
  if (Status st = service_neighbours().set_metadata(env_id, record, std::string(key), value); !st)
    return failed(failure, st.error());
  return Reply::value(ordered_response(true, message, std::move(data)));
}

}  // namespace

void register_postgresql_commands(CommandTable& table) {
  register_install_commands(table, "postgresql", "PostgreSQL", []() -> Result<std::shared_ptr<InstallableService>> {
    return std::shared_ptr<InstallableService>(global_postgresql_service());
  });
  static constexpr PostgresqlCommand kRun[] = {
      {"get_postgresql_service_status", &PostgresqlService::get_service_status, "获取 PostgreSQL 服务状态失败: "},
      {"start_postgresql_service", &PostgresqlService::start_service, "启动 PostgreSQL 服务失败: "},
      {"stop_postgresql_service", &PostgresqlService::stop_service, "停止 PostgreSQL 服务失败: "},
      {"restart_postgresql_service", &PostgresqlService::restart_service, "重启 PostgreSQL 服务失败: "},
  };
  for (const auto& c : kRun) {
    table.add({c.name, CommandMode::Task, {arg<std::string>("environmentId"), arg<ServiceData>("serviceData")},
               [&c](const CallContext&, const Args& args) { return run(c, args); }});
  }
  table.add({"get_postgresql_config", CommandMode::Task,
             {arg<std::string>("environmentId"), arg<ServiceData>("serviceData")},
             [](const CallContext&, const Args& args) {
               return postgresql_answer(PostgresqlService::get_config(args.get<ServiceData>("serviceData")));
             }});
  table.add({"set_postgresql_data_path", CommandMode::Task,
             {arg<std::string>("environmentId"), arg<ServiceData>("serviceData"), arg<std::string>("dataPath")},
             [](const CallContext&, const Args& args) {
               const auto& path = args.get<std::string>("dataPath");
               OrderedJson data;
               data["dataPath"] = path;
               return store_setting(args, "PGDATA", Json(path), "设置 PostgreSQL 数据目录失败: ",
                                    "设置 PostgreSQL 数据目录成功", std::move(data));
             }});
  table.add({"set_postgresql_port", CommandMode::Task,
             {arg<std::string>("environmentId"), arg<ServiceData>("serviceData"), arg<std::int64_t>("port")},
             [](const CallContext&, const Args& args) {
               const auto port = args.get<std::int64_t>("port");
               OrderedJson data;
               data["port"] = port;
               return store_setting(args, "PGPORT", Json(port), "设置 PostgreSQL 端口失败: ", "设置 PostgreSQL 端口成功",
                                    std::move(data));
             }});
}

}  // namespace quoma
