/*
 * Registers one set of record commands for two database engines that share the MysqlService class.
 * A static list pairs a name pattern and an error prefix with the extra arguments and the
 * operation; register_engine fills the patterns from the engine's type and display name and adds
 * the results to the table. When a command runs, its handler fetches the service, refuses a record
 * of another type, runs the operation and relays the outcome. Handlers point into the list and the
 * table keeps views of the names, so both must stay in place after registration.
 */
#include "commands/services/mysql_commands.hpp"

#include <deque>
#include <functional>

#include <fmt/format.h>

#include "commands/services/install_commands.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/record_store.hpp"
#include "types/record_json.hpp"

namespace quoma {

namespace {

using ServiceFn = std::function<std::shared_ptr<MysqlService>()>;
using Operation = std::function<Result<CommandResponse>(const MysqlService&, const Args&)>;

// The shared frame: an operation's own answer is relayed; an error becomes a failure with
// the command's words before the error's outermost message. Never a rejection.
Reply relay(const Result<CommandResponse>& r, std::string_view prefix) {
  if (!r) return Reply::value(CommandResponse::fail(std::string(prefix) + r.error().message()));
  return Reply::value(*r);
}

// Returns a reference into the call's arguments, valid only while they live.
const ServiceData& mysql_record(const Args& a) { return a.get<ServiceData>("serviceData"); }

// One entry serves both engines, so neither text may name an engine outright. Both go through fmt,
// which means a literal brace in them would have to be doubled.
struct RecordCommand {
  const char* name;    // "{}" is the engine's type
  const char* prefix;  // "{}" is the engine's display name
  // A function and not a stored vector, so registration gets a fresh list per engine and can move
  // the specs out of it.
  std::vector<ArgSpec> (*more)();
  Operation operation;
};

std::vector<ArgSpec> none() { return {}; }
std::vector<ArgSpec> data_path() { return {arg<std::string>("dataPath")}; }
std::vector<ArgSpec> log_path() { return {arg<std::string>("logPath")}; }
// A 16-bit number, so the argument's type already limits it to 0 to 65535. The initialisation
// below takes its port as optional text instead.
std::vector<ArgSpec> port() { return {arg<std::uint16_t>("port")}; }
std::vector<ArgSpec> database_name() { return {arg<std::string>("databaseName")}; }
// Only the root password is required. The operation reads these keys by name and treats a missing
// reset as false.
std::vector<ArgSpec> initialisation() {
  return {arg<std::string>("rootPassword"), opt<std::string>("port"), opt<std::string>("bindAddress"),
          opt<bool>("reset")};
}

// Both states are successes and differ in the message and in data.initialized. Only a check that
// could not be made is an error, and the handler's relay puts the prefix before it.
Result<CommandResponse> check_initialized(const MysqlService& s, const Args& a) {
  auto initialized = s.is_initialized(a.environment_id(), mysql_record(a));
  if (!initialized) return std::move(initialized).error();
  const std::string name(s.engine().display);
  return CommandResponse::ok(name + (*initialized ? " 已初始化" : " 未初始化"), Json{{"initialized", *initialized}});
}

// Built on first use and then kept for the rest of the process. The registered handlers hold
// references to its elements, so it must stay static and must not change after registration.
const std::vector<RecordCommand>& record_commands() {
  static const std::vector<RecordCommand> commands{
      {"get_{}_service_status", "获取状态失败: ", none,
       [](const MysqlService& s, const Args& a) { return s.get_service_status(a.environment_id(), mysql_record(a)); }},
      {"start_{}_service", "启动失败: ", none,
       [](const MysqlService& s, const Args& a) { return s.start_service(a.environment_id(), mysql_record(a)); }},
      {"stop_{}_service", "停止失败: ", none,
       [](const MysqlService& s, const Args& a) { return s.stop_service(a.environment_id(), mysql_record(a)); }},
      {"restart_{}_service", "重启失败: ", none,
       [](const MysqlService& s, const Args& a) { return s.restart_service(a.environment_id(), mysql_record(a)); }},
      {"get_{}_config", "获取配置失败: ", none,
       [](const MysqlService& s, const Args& a) -> Result<CommandResponse> {
         return s.get_config(a.environment_id(), mysql_record(a));
       }},
      {"set_{}_data_path", "设置数据目录失败: ", data_path,
       [](const MysqlService& s, const Args& a) -> Result<CommandResponse> {
         return s.set_data_path(a.environment_id(), mysql_record(a), a.get<std::string>("dataPath"));
       }},
      {"set_{}_log_path", "设置日志目录失败: ", log_path,
       [](const MysqlService& s, const Args& a) -> Result<CommandResponse> {
         return s.set_log_path(a.environment_id(), mysql_record(a), a.get<std::string>("logPath"));
       }},
      {"set_{}_port", "设置端口失败: ", port,
       [](const MysqlService& s, const Args& a) -> Result<CommandResponse> {
         return s.set_port(a.environment_id(), mysql_record(a), a.get<std::uint16_t>("port"));
       }},
      {"initialize_{}", "初始化 {} 失败: ", initialisation,
       [](const MysqlService& s, const Args& a) {
         return s.initialize(a.environment_id(), mysql_record(a), a.get<std::string>("rootPassword"), a.opt<std::string>("port"),
                             a.opt<std::string>("bindAddress"), a.opt<bool>("reset").value_or(false));
       }},
      {"check_{}_initialized", "检查初始化状态失败: ", none, check_initialized},
      {"list_{}_databases", "列出数据库失败: ", none,
       [](const MysqlService& s, const Args& a) { return s.list_databases(a.environment_id(), mysql_record(a)); }},
      {"create_{}_database", "创建数据库失败: ", database_name,
       [](const MysqlService& s, const Args& a) {
         return s.create_database(a.environment_id(), mysql_record(a), a.get<std::string>("databaseName"));
       }},
      {"list_{}_tables", "列出表失败: ", database_name,
       [](const MysqlService& s, const Args& a) {
         return s.list_tables(a.environment_id(), mysql_record(a), a.get<std::string>("databaseName"));
       }},
      {"open_{}_client", "打开客户端失败: ", none,
       [](const MysqlService& s, const Args& a) { return s.open_client(a.environment_id(), mysql_record(a)); }},
  };
  return commands;
}

// Command names must outlive the table, which keys on views.
std::string_view keep(std::string name) {
  // A deque leaves its elements where they are on push_back, so views handed out earlier stay
  // valid. A vector would move its strings as it grows, and the views of short ones would dangle.
  // The container is never deleted, so the names also last through shutdown.
  static auto* names = new std::deque<std::string>;
  names->push_back(std::move(name));
  return names->back();
}

// Calling the getter here means the service instance is obtained at registration, because the type
// and display name are read from its engine.
void register_engine(CommandTable& table, ServiceFn service) {
  const MysqlEngine& engine = service()->engine();
  const std::string_view type = engine.type;
  // `service` is captured by value, as in the handlers below, because the parameter is gone once
  // registration returns.
  register_install_commands(table, type, engine.display, [service]() -> Result<std::shared_ptr<InstallableService>> {
    return std::shared_ptr<InstallableService>(service());
  });
  for (const auto& c : record_commands()) {
    std::vector<ArgSpec> args{arg<std::string>("environmentId"), arg<ServiceData>("serviceData")};
    for (auto& more : c.more()) args.push_back(std::move(more));
    // fmt::runtime is needed because the pattern is not a compile-time constant. A prefix without
    // a placeholder, such as "启动失败: ", comes out unchanged; only "初始化 {} 失败: " takes in the
    // display name.
    std::string prefix = fmt::format(fmt::runtime(c.prefix), engine.display);
    // With a type "x", "start_{}_service" is registered as "start_x_service". The handler keeps
    // its own copy of the prefix but only a reference to `c`, which is valid because the list is
    // static.
    table.add({keep(fmt::format(fmt::runtime(c.name), type)), CommandMode::Task, std::move(args),
               [service, &c, prefix](const CallContext&, const Args& a) {
                 // Another type's record is refused before anything reads or writes it.
                 if (auto st = lifecycle::check_record_type(mysql_record(a), service()->service_type()); !st)
                   return relay(std::move(st).error(), prefix);
                 // The operation gets the service as a reference, and the temporary shared_ptr
                 // keeps it alive until relay returns.
                 return relay(c.operation(*service(), a), prefix);
               }});
  }
}

}  // namespace

// The two engines must report different types, since the type is the only thing that separates
// their command names.
void register_mysql_commands(CommandTable& table) {
  register_engine(table, global_mysql_service);
  register_engine(table, global_mariadb_service);
}

}  // namespace quoma
