/*
 * Connects the hosts panel to a shared HostManager. Reading goes through get_hosts, and the
 * commands that alter entries are built by changing, which gives them a common lock, error and
 * reply path. Each operation runs entirely under the manager's lock, so two commands cannot
 * interleave their edits. Operation errors resolve the call with success false; only a poisoned
 * lock rejects it.
 */
#include "commands/services/host_commands.hpp"

#include <string>
#include <string_view>

namespace quoma {

namespace {

// Sent as a rejection and not as a failure object, which sets a broken lock apart from an
// operation that merely failed.
constexpr std::string_view kPoisoned = "poisoned lock: another task failed inside";
constexpr std::string_view kWrongPassword = "密码错误，请重新输入";

// The page forgets its password when it finds "密码错误" in the message, so that text
// goes through without the command's prefix.
Reply failure(std::string_view prefix, const Error& error, bool takes_password) {
  const std::string& message = error.message();
  // The match is on a substring, so the text is found even inside a longer message, and the whole
  // message is then replaced by kWrongPassword. Any other error, such as "x", is answered as the
  // prefix followed by "x".
  if (takes_password && message.find("密码错误") != std::string::npos) {
    return Reply::value(CommandResponse::fail(std::string(kWrongPassword)));
  }
  return Reply::value(CommandResponse::fail(std::string(prefix) + message));
}

// Runs `op` on the manager with the lock held for the whole operation (sudo included).
template <class Op>
Reply with_lock(SharedHostManager& hosts, Op&& op) {
  // The guard lives until op has returned its reply. The poison check comes first, so op never
  // runs on a manager that an earlier task left halfway through a change.
  auto guard = hosts.lock();
  if (guard.poisoned()) return Reply::reject(std::string(kPoisoned));
  return op(*guard);
}

// A changing command: success message, failure prefix, and the call of its operation.
template <class Call>
Handler changing(SharedHostManager& hosts, std::string_view ok, std::string_view prefix,
                 Call call) {
  // The handler outlives this call, so hosts must outlive the table, and ok and prefix, being
  // views, must refer to text that lasts as long; the callers pass string literals.
  return [&hosts, ok, prefix, call](const CallContext&, const Args& args) {
    return with_lock(hosts, [&](HostManager& manager) {
      Status status = call(manager, args);
      // Passes true because every command built here takes a password argument.
      if (!status) return failure(prefix, status.error(), true);
      return Reply::value(CommandResponse::ok(std::string(ok)));
    });
  };
}

Reply get_hosts(SharedHostManager& hosts) {
  return with_lock(hosts, [](HostManager& manager) {
    auto entries = manager.get_hosts();
    // Reading takes no password, so an error here always keeps its prefix.
    if (!entries) return failure("获取 hosts 失败: ", entries.error(), false);
    Json list = Json::array();
    for (const auto& entry : *entries) list.push_back(to_json(entry));
    return Reply::value(CommandResponse::ok("获取 hosts 成功", Json{{"hosts", std::move(list)}}));
  });
}

}  // namespace

// Keeps a reference to hosts in every handler, so the manager must live at least as long as the
// table.
void register_hosts_commands_on(CommandTable& table, SharedHostManager& hosts) {
  table.add({"get_hosts", CommandMode::Task, {}, [&hosts](const CallContext&, const Args&) {
               return get_hosts(hosts);
             }});
  table.add(
      {"add_host",
       CommandMode::Task,
       {arg<HostEntry>("entry"), arg<std::string>("password")},
       changing(hosts, "添加 host 成功", "添加 host 失败: ", [](HostManager& m, const Args& a) {
         return m.add_host(a.get<HostEntry>("entry"), a.text("password"));
       })});
  table.add(
      {"update_host",
       CommandMode::Task,
       {arg<HostEntry>("oldEntry"), arg<HostEntry>("newEntry"), arg<std::string>("password")},
       changing(hosts, "更新 host 成功", "更新 host 失败: ", [](HostManager& m, const Args& a) {
         // The old entry tells the manager which line is meant, the new one what it should become;
         // both arrive as complete entries.
         return m.update_host(a.get<HostEntry>("oldEntry"), a.get<HostEntry>("newEntry"),
                              a.text("password"));
       })});
  table.add(
      {"delete_host",
       CommandMode::Task,
       {arg<std::string>("ip"), arg<std::string>("hostname"), arg<std::string>("password")},
       changing(hosts, "删除 host 成功", "删除 host 失败: ", [](HostManager& m, const Args& a) {
         // Deleting and toggling identify an entry by address and host name together, since either
         // one may occur in several entries.
         return m.delete_host(a.text("ip"), a.text("hostname"), a.text("password"));
       })});
  table.add({"toggle_host",
             CommandMode::Task,
             {arg<std::string>("ip"), arg<std::string>("hostname"), arg<std::string>("password")},
             changing(hosts, "切换 host 状态成功",
                      "切换 host 状态失败: ", [](HostManager& m, const Args& a) {
                        // The command carries no target state, so sending it twice asks for two
                        // switches.
                        return m.toggle_host(a.text("ip"), a.text("hostname"),
                                             a.text("password"));
                      })});
  table.add(
      {"clear_hosts",
       CommandMode::Task,
       {arg<std::string>("password")},
       changing(hosts, "清空 hosts 成功", "清空 hosts 失败: ", [](HostManager& m, const Args& a) {
         return m.clear_hosts(a.text("password"));
       })});
}

// Binds the commands to the process-wide manager.
void register_hosts_commands(CommandTable& table) {
  register_hosts_commands_on(table, HOST_MANAGER());
}

}  // namespace quoma
