// MongoDB window commands that act on a running server: databases, collections, users,
// and the client launchers.
#include "commands/services/mongodb_command_support.hpp"
#include "commands/services/mongodb_commands.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "platform/linux/terminal.hpp"

namespace quoma {

namespace {

using Strings = std::vector<std::string>;

// The reference points into the call's arguments, so it must not outlive `a`. The key has to be
// one that registration declares as arg<Strings>, as "databases" and "roles" are.
const Strings& list(const Args& a, std::string_view key) { return a.get<Strings>(key); }

// The pattern of the handlers here: pass the environment id and the caller's record to the shared
// service, then let relay_mongodb turn the outcome into a reply. The Chinese text reaches the user
// only when the service returns an error; an answer with its own success flag goes out unchanged.
Reply list_databases(const CallContext&, const Args& a) {
  return relay_mongodb(global_mongodb_service()->list_databases(a.environment_id(), mongodb_record(a)), "获取数据库列表失败: ");
}

Reply list_collections(const CallContext&, const Args& a) {
  return relay_mongodb(global_mongodb_service()->list_collections(a.environment_id(), mongodb_record(a), a.text("databaseName")),
               "获取集合列表失败: ");
}

Reply create_database(const CallContext&, const Args& a) {
  return relay_mongodb(global_mongodb_service()->create_database(a.environment_id(), mongodb_record(a), a.text("databaseName")),
               "创建数据库失败: ");
}

// Databases and roles travel as two separate lists, in that order. Both have the same type, so
// swapping them would still compile.
Reply create_user(const CallContext&, const Args& a) {
  return relay_mongodb(global_mongodb_service()->create_user(a.environment_id(), mongodb_record(a), a.text("username"),
                                                     a.text("password"), list(a, "databases"), list(a, "roles")),
               "创建用户失败: ");
}

Reply list_users(const CallContext&, const Args& a) {
  return relay_mongodb(global_mongodb_service()->list_users(a.environment_id(), mongodb_record(a)), "获取用户列表失败: ");
}

// Takes the same two lists as create_user but no password, so this command has none to hand on.
Reply update_user_roles(const CallContext&, const Args& a) {
  return relay_mongodb(global_mongodb_service()->update_user_roles(a.environment_id(), mongodb_record(a), a.text("username"),
                                                           list(a, "databases"), list(a, "roles")),
               "更新用户权限失败: ");
}

Reply delete_user(const CallContext&, const Args& a) {
  return relay_mongodb(global_mongodb_service()->delete_user(a.environment_id(), mongodb_record(a), a.text("username")),
               "删除用户失败: ");
}

Reply open_compass(const CallContext&, const Args& a) {
  return relay_mongodb(global_mongodb_service()->open_compass(a.environment_id(), mongodb_record(a)),
               "打开 MongoDB Compass 失败: ");
}

// The terminal launcher is passed in as an argument here, so the service is told how to open a
// terminal by its caller.
Reply open_shell(const CallContext&, const Args& a) {
  return relay_mongodb(global_mongodb_service()->open_shell(a.environment_id(), mongodb_record(a), system_terminal_launcher()),
               "打开 Mongo Shell 失败: ");
}

}  // namespace

// Handlers look their arguments up by name, so a key spelled here must match the one the handler
// reads; the compiler does not check that they agree.
void register_mongodb_admin_commands(CommandTable& table) {
  constexpr auto task = CommandMode::Task;
  // Shared by the commands below. Each braced list copies the spec, so reusing it is fine.
  const auto name = arg<std::string>("databaseName");
  const auto username = arg<std::string>("username");
  table.add({"list_mongodb_databases", task, mongodb_record_args(), list_databases});
  table.add({"list_mongodb_collections", task, mongodb_record_args({name}), list_collections});
  table.add({"create_mongodb_database", task, mongodb_record_args({name}), create_database});
  // Adds four arguments after environmentId and serviceData, six in all. None is optional, so a
  // user without roles is expressed by an empty list, not by a missing key.
  table.add({"create_mongodb_user", task,
             mongodb_record_args({username, arg<std::string>("password"), arg<Strings>("databases"), arg<Strings>("roles")}),
             create_user});
  table.add({"list_mongodb_users", task, mongodb_record_args(), list_users});
  table.add({"update_mongodb_user_roles", task,
             mongodb_record_args({username, arg<Strings>("databases"), arg<Strings>("roles")}), update_user_roles});
  table.add({"delete_mongodb_user", task, mongodb_record_args({username}), delete_user});
  table.add({"open_mongodb_compass", task, mongodb_record_args(), open_compass});
  table.add({"open_mongodb_shell", task, mongodb_record_args(), open_shell});
}

}  // namespace quoma
