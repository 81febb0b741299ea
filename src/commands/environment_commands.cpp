/*
 * Binds the environment commands to an EnvironmentManager that is looked up through a source
 * function on each call, not at registration. A handler gets the manager from the source, holds
 * its lock while one operation runs, then turns the result into a reply. An operation that returns
 * an error rejects the call, while one that returns a result resolves it, even when that result's
 * own success flag is false.
 */
#include "commands/environment_commands.hpp"

#include "manager/services/server_registry.hpp"
#include "commands/locked_manager.hpp"
#include "types/record_json.hpp"
#include "types/response.hpp"

namespace quoma {
namespace {

using EnvironmentSource = GuardedSource<EnvironmentManager>;

// Absent data becomes JSON null, so a result of {true, "x", no data} still passes a data value on
// to the envelope.
Reply environment_envelope(const EnvironmentResult& r) {
  return Reply::value(EnvironmentCommandResult(CommandResponse{r.success, r.message, r.data.value_or(nullptr)}));
}

// Runs `body` with the manager locked; a manager that cannot be created, a broken lock or
// a failing operation rejects the call with the outermost message alone.
template <class F>
Reply with_environments(const EnvironmentSource& source, F body) {
  return with_locked(source, [&](EnvironmentManager& m) {
    // The lock is held until the envelope is built, so the body must not ask the same source for
    // the manager again.
    auto result = body(m);
    if (!result) return Reply::reject(result.error().message());
    return environment_envelope(*result);
  });
}

// The reference points into args, so it is good only while the handler's call runs.
const Environment& env_arg(const Args& args) { return args.get<Environment>("environment"); }

void add_environment_commands(CommandTable& table, const EnvironmentSource& source) {
  // Wraps an operation taking the manager and one environment into a handler. Source and op are
  // captured by copy because the handler stays in the table after this function returns; the inner
  // lambda may use references since it runs before the handler ends.
  auto with = [source](auto op) {
    return [source, op](const CallContext&, const Args& args) {
      return with_environments(source, [&](EnvironmentManager& m) { return op(m, env_arg(args)); });
    };
  };
  table.add({"get_all_environments", CommandMode::Task, {}, [source](const CallContext&, const Args&) {
               return with_environments(source, [](EnvironmentManager& m) -> Result<EnvironmentResult> {
                 auto list = m.get_all_environments();
                 if (!list) return std::move(list).error();
                 Json items = Json::array();
                 // Records go through to_page_json, the form meant for the page. An empty list
                 // still answers success, with environments as [].
                 for (const auto& env : *list) items.push_back(to_page_json(env));
                 return EnvironmentResult{true, "获取环境列表成功", Json{{"environments", std::move(items)}}};
               });
             }});
  const std::vector<ArgSpec> one{arg<Environment>("environment")};
  table.add({"create_environment", CommandMode::Task, one,
             with([](EnvironmentManager& m, const Environment& e) { return m.create_environment(e); })});
  table.add({"save_environment", CommandMode::Task, one,
             with([](EnvironmentManager& m, const Environment& e) { return m.save_environment(e); })});
  table.add({"delete_environment", CommandMode::Task, one,
             with([](EnvironmentManager& m, const Environment& e) { return m.delete_environment(e); })});
  table.add({"is_environment_exists", CommandMode::Task, one,
             with([](EnvironmentManager& m, const Environment& e) -> Result<EnvironmentResult> {
               // The answer is in data.exists, and success stays true for a missing environment:
               // {"exists": false} is a normal reply, and only a failed check rejects.
               auto exists = m.is_environment_exists(e);
               if (!exists) return std::move(exists).error();
               return EnvironmentResult{true, "检查环境是否存在成功", Json{{"exists", *exists}}};
             })});
  table.add({"activate_environment", CommandMode::Task, one,
             with([](EnvironmentManager& m, const Environment& e) { return m.activate_environment(e); })});
  table.add({"deactivate_environment", CommandMode::Task, one,
             with([](EnvironmentManager& m, const Environment& e) { return m.deactivate_environment(e); })});
}

}  // namespace

void register_environment_commands(CommandTable& table) {
  install_server_lifecycle();  // the guard its manager calls before deleting or moving
  add_environment_commands(table, [] { return EnvironmentManager::global(); });
}

void register_environment_commands_on(CommandTable& table, EnvironmentManager::Handle manager) {
  // The handle is captured by value, so the handlers keep their own copy of it for as long as the
  // table holds them.
  add_environment_commands(table, [manager]() -> Result<EnvironmentManager::Handle> { return manager; });
}

}  // namespace quoma
