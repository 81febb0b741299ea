// Users of a record's running server, all kept in its admin database, through the shell
// tool. Names, passwords, databases and roles go into the scripts as JSON string
// literals; no script is ever logged, and the administrator is never deleted.
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "manager/services/mongodb/mongodb_admin.hpp"
#include "manager/services/mongodb/mongodb_service.hpp"
#include "manager/services/mongodb/mongosh_runner.hpp"

namespace quoma {

namespace {

constexpr std::string_view kIndent = "            ";        // statements: twelve blanks
constexpr std::string_view kMemberIndent = "                ";  // object members: sixteen

// "{ role: …, db: … }" per pair, joined with ", "; the lists are read as pairs.
Result<std::string> grants_of(const std::vector<std::string>& databases, const std::vector<std::string>& roles) {
  // The two lists are parallel, and the loop below indexes databases by the length of roles, so
  // unequal lengths must end here. Two empty lists pass and give an empty text, which the callers
  // turn into "roles: []".
  if (databases.size() != roles.size()) return Error("数据库列表与角色列表的长度不一致");
  std::string grants;
  for (std::size_t i = 0; i < roles.size(); ++i) {
    if (i) grants += ", ";
    // Databases {"shop", "logs"} with roles {"readWrite", "read"} give { role: "readWrite", db:
    // "shop" }, { role: "read", db: "logs" }. A role therefore applies to the database at the same
    // position, while the user itself is kept in admin.
    grants += "{ role: " + js_string_literal(roles[i]) + ", db: " + js_string_literal(databases[i]) + " }";
  }
  return grants;
}

// A line feed, each line indented and ended by a line feed, and twelve blanks.
std::string script_of(std::initializer_list<std::string> lines) {
  std::string script = "\n";
  for (const auto& line : lines) script += line + "\n";
  return script + std::string(kIndent);
}

// One call makes one script line. A line feed inside a name or password does not break it, since
// js_string_literal writes it as an escape sequence.
std::string statement(std::string_view text) { return std::string(kIndent) + std::string(text); }
std::string member(std::string_view text) { return std::string(kMemberIndent) + std::string(text); }

// Echoes the request and reads nothing back from the server. The password is not a parameter,
// which keeps it out of the response data.
Json request_data(const std::string& username, const std::vector<std::string>& databases,
                  const std::vector<std::string>& roles) {
  return Json{{"databases", databases}, {"roles", roles}, {"username", username}};
}

}  // namespace

Result<CommandResponse> MongodbService::create_user(const std::string& environment_id, const ServiceData& record,
                                                    const std::string& username, const std::string& password,
                                                    const std::vector<std::string>& databases,
                                                    const std::vector<std::string>& roles) const {
  log::info(log_module::kMongodb, "创建 MongoDB 用户: {}", username);
  auto target = user_target(*this, environment_id, record);
  if (!target) return std::move(target).error();
  // Pairing comes before any script text is built, so a length mismatch returns without running
  // the shell tool for createUser.
  auto grants = grants_of(databases, roles);
  if (!grants) return std::move(grants).error();
  // The authentication statement comes first, as createUser has to run after it in the same shell
  // session. The password is part of this text, so the script must not reach a log line or an
  // error message.
  const std::string script = script_of({statement(auth_statement(*target)),
                                        statement("db.getSiblingDB('admin').createUser({"),
                                        member("user: " + js_string_literal(username) + ","),
                                        member("pwd: " + js_string_literal(password) + ","),
                                        member("roles: [" + *grants + "]"), statement("});")});
  // The new password is also handed over apart from the script, as a value to hide: the tool may
  // echo a failing line, and its output goes into the log line below or into the returned error.
  auto out = run_admin_script(*target, user_arguments(*target), script, "创建用户失败: ", {password});
  if (!out) return std::move(out).error();
  log::info(log_module::kMongodb, "创建用户成功: {}", *out);
  return CommandResponse::ok(fmt::format("用户 {} 创建成功", username), request_data(username, databases, roles));
}

Result<CommandResponse> MongodbService::list_users(const std::string& environment_id, const ServiceData& record) const {
  log::info(log_module::kMongodb, "列出 MongoDB 所有用户");
  auto target = user_target(*this, environment_id, record);
  if (!target) return std::move(target).error();
  // JSON.stringify without an indent puts the whole answer on one line. parse_mongosh_json reads
  // just the last non-empty line, so printing the object in the shell's own multi-line format
  // would leave it a fragment.
  const std::string script = script_of({statement(auth_statement(*target)),
                                        statement("const users = db.getSiblingDB('admin').getUsers();"),
                                        statement("print(JSON.stringify(users));")});
  auto out = run_admin_script(*target, user_arguments(*target), script, "列出用户失败: ");
  if (!out) return std::move(out).error();
  // run_admin_script hands back text, while the parser takes a MongoshOutput, so the text is
  // wrapped again. Exit code 0 fits because a failed run has already returned above; the parser
  // itself looks at `out` alone.
  MongoshOutput output;
  output.exit_code = 0;
  output.out = *out;
  auto doc = parse_mongosh_json(output);
  if (!doc) return std::move(doc).error();
  // The order of the tests matters: the [] operator on a non-const object inserts a missing key as
  // null, and on an array it throws for a string key. An empty user array passes and is reported
  // as 0 users.
  if (!doc->is_object() || !doc->contains("users") || !(*doc)["users"].is_array()) return Error("解析用户列表失败");
  const std::size_t count = (*doc)["users"].size();
  log::info(log_module::kMongodb, "用户列表获取成功，共 {} 个用户", count);
  return CommandResponse::ok(fmt::format("获取用户列表成功，共 {} 个用户", count), Json{{"users", (*doc)["users"]}});
}

// updateUser replaces the user's role list and does not add to it, so the caller has to send the
// full set: to add "read" on "logs", the existing pairs must come along. Two empty lists take all
// roles away. The password stays as it is, because the update document has no pwd member.
Result<CommandResponse> MongodbService::update_user_roles(const std::string& environment_id, const ServiceData& record,
                                                          const std::string& username,
                                                          const std::vector<std::string>& databases,
                                                          const std::vector<std::string>& roles) const {
  log::info(log_module::kMongodb, "更新用户 {} 的权限", username);
  auto target = user_target(*this, environment_id, record);
  if (!target) return std::move(target).error();
  auto grants = grants_of(databases, roles);
  if (!grants) return std::move(grants).error();
  const std::string script =
      script_of({statement(auth_statement(*target)),
                 statement("db.getSiblingDB('admin').updateUser(" + js_string_literal(username) + ", {"),
                 member("roles: [" + *grants + "]"), statement("});")});
  // No extra secret is passed here, unlike in create_user, since the update carries no password
  // from the caller. On success the tool's output is not used; the answer is built from the
  // request.
  auto out = run_admin_script(*target, user_arguments(*target), script, "更新用户权限失败: ");
  if (!out) return std::move(out).error();
  log::info(log_module::kMongodb, "用户 {} 权限更新成功", username);
  return CommandResponse::ok(fmt::format("用户 {} 权限更新成功", username), request_data(username, databases, roles));
}

Result<CommandResponse> MongodbService::delete_user(const std::string& environment_id, const ServiceData& record,
                                                    const std::string& username) const {
  log::info(log_module::kMongodb, "删除 MongoDB 用户: {}", username);
  // The name goes along to user_target here, which the other user operations do not do. The rule
  // that the administrator is never deleted has to be settled in that call: nothing later in this
  // function compares the name before dropUser is run.
  auto target = user_target(*this, environment_id, record, &username);
  if (!target) return std::move(target).error();
  const std::string script =
      script_of({statement(auth_statement(*target)),
                 statement("db.getSiblingDB('admin').dropUser(" + js_string_literal(username) + ");")});
  auto out = run_admin_script(*target, user_arguments(*target), script, "删除用户失败: ");
  if (!out) return std::move(out).error();
  log::info(log_module::kMongodb, "用户 {} 删除成功", username);
  return CommandResponse::ok(fmt::format("用户 {} 删除成功", username), Json{{"username", username}});
}

}  // namespace quoma
