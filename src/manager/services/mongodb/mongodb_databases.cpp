// Databases and collections of a record's running server, through the shell tool. No
// script is ever logged: each one carries the administrator's password.
#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "manager/services/mongodb/mongodb_admin.hpp"
#include "manager/services/mongodb/mongodb_service.hpp"
#include "manager/services/mongodb/mongosh_runner.hpp"

namespace quoma {

namespace {

// The trimmed output read as JSON.
Result<Json> output_json(const std::string& out) {
  // The parser takes a whole tool result, so the text is wrapped as one that ended with 0; the
  // callers have already returned when the run failed.
  MongoshOutput output;
  output.exit_code = 0;
  output.out = out;
  return parse_mongosh_json(output);
}

// Gives an entry with the same three keys whatever arrives: a missing or wrongly typed field keeps
// its default, so one odd element does not fail the whole list.
Json database_entry(const Json& item) {
  Json entry = {{"empty", false}, {"name", ""}, {"sizeOnDisk", 0}};
  if (!item.is_object()) return entry;
  if (auto it = item.find("name"); it != item.end() && it->is_string()) entry["name"] = *it;
  if (auto it = item.find("empty"); it != item.end() && it->is_boolean()) entry["empty"] = *it;
  if (auto it = item.find("sizeOnDisk"); it != item.end()) {
    // The entry holds a signed 64-bit size. 40960 passes, while 9223372036854775808 is above
    // INT64_MAX and leaves 0, where the conversion would have turned negative. A fractional number
    // leaves 0 too.
    if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX))
      entry["sizeOnDisk"] = it->get<std::int64_t>();
  }
  return entry;
}

}  // namespace

// Signs in and asks for the list in one script, then rebuilds each element through database_entry,
// so fields the entry does not have are dropped.
Result<CommandResponse> MongodbService::list_databases(const std::string& environment_id,
                                                       const ServiceData& record) const {
  auto target = database_target(*this, environment_id, record);
  if (!target) return std::move(target).error();
  // Relaxed extended JSON writes a 64-bit size as a number; JSON.stringify would write
  // its parts ({"low", "high", …}) and every size would read as 0.
  const std::string script =
      auth_statement(*target) + "\nprint(EJSON.stringify(db.adminCommand({ listDatabases: 1 }), { relaxed: true }))";
  auto out = run_admin_script(*target, database_arguments(*target), script, "列出数据库失败: ");
  if (!out) return std::move(out).error();
  auto doc = output_json(*out);
  if (!doc) return std::move(doc).error();
  // These tests run before the loop indexes "databases", so a reply of another shape ends as an
  // error and not as an exception.
  if (!doc->is_object() || !doc->contains("databases") || !(*doc)["databases"].is_array())
    return Error("无法解析数据库列表");
  Json entries = Json::array();
  for (const auto& item : (*doc)["databases"]) entries.push_back(database_entry(item));
  return CommandResponse::ok("获取数据库列表成功", Json{{"databases", std::move(entries)}});
}

// The script signs in against admin before it points `db` at the requested database; both must be
// in one script, as the sign-in ends with the tool's session. A database that does not exist gives
// an empty array, which counts as success.
Result<CommandResponse> MongodbService::list_collections(const std::string& environment_id, const ServiceData& record,
                                                         const std::string& database) const {
  log::info(log_module::kMongodb, "列出 MongoDB 数据库 '{}' 的集合", database);
  auto target = database_target(*this, environment_id, record);
  if (!target) return std::move(target).error();
  const std::string script = auth_statement(*target) + "\ndb = db.getSiblingDB(" + js_string_literal(database) +
                             "); print(JSON.stringify(db.getCollectionNames()));";
  auto out = run_admin_script(*target, database_arguments(*target), script, "列出集合失败: ");
  if (!out) return std::move(out).error();
  log::debug(log_module::kMongodb, "mongosh 输出: {}", *out);
  auto doc = output_json(*out);
  if (!doc) return std::move(doc).error();
  if (!doc->is_array()) return Error("无法解析集合列表: " + doc->dump());
  // A single element that is not a string refuses the whole reply, because the array is handed on
  // as it came, without defaults being filled in.
  for (const auto& name : *doc)
    if (!name.is_string()) return Error("无法解析集合列表: " + doc->dump());
  return CommandResponse::ok(fmt::format("获取数据库 '{}' 的集合列表成功", database), Json{{"collections", *doc}});
}

// MongoDB makes a database exist with its first collection, so the script creates `_init` in it;
// that collection stays there afterwards.
Result<CommandResponse> MongodbService::create_database(const std::string& environment_id, const ServiceData& record,
                                                        const std::string& database) const {
  log::info(log_module::kMongodb, "创建 MongoDB 数据库: {}", database);
  // Refused before the record, the password or the server is looked at.
  if (database.empty()) return Error("数据库名称不能为空");
  auto target = database_target(*this, environment_id, record);
  if (!target) return std::move(target).error();
  const auto args = database_arguments(*target);
  log::info(log_module::kMongodb, "准备执行创建数据库命令");
  log::info(log_module::kMongodb, "mongosh 路径: {}", quoted_path(target->mongosh.string()));
  // The address holds no credentials, as the sign-in is part of the script, so it can be logged.
  log::info(log_module::kMongodb, "连接字符串: {}", args.front());
  const std::string name = js_string_literal(database);
  const std::string script = auth_statement(*target) + "\ndb = db.getSiblingDB(" + name +
                             "); db.createCollection('_init'); JSON.stringify({ ok: 1, database: " + name + " });";
  // The output only tells success from failure here; the response carries the name the caller
  // gave.
  auto out = run_admin_script(*target, args, script, "创建数据库失败: ");
  if (!out) return std::move(out).error();
  return CommandResponse::ok(fmt::format("数据库 '{}' 创建成功", database), Json{{"database", database}});
}

}  // namespace quoma
