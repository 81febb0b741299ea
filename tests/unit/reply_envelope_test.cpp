// The reply envelopes and the decoding of command arguments into records.

#include <gtest/gtest.h>

#include "lib/dispatcher.hpp"
#include "lib/reply.hpp"
#include "types/record_json.hpp"
#include "types/response.hpp"

namespace quoma {
namespace {

// Checks both ends of a command: the text that Reply::value makes from a result, and the values
// that decode_args makes from the JSON arguments. Replies are compared as whole strings, so the
// order and presence of keys count. For arguments, envelope_entry builds a CommandEntry whose
// ArgSpec list says which keys to read and as what type; decode_args then gives typed values to
// fetch with get, or an error naming the refused key. No command is dispatched here.
TEST(ReplyEnvelopes, KeysPresenceAndOrder) {
  struct Case {
    std::string name;
    // Two key orders are in play. CommandResponse and EnvironmentCommandResult write success,
    // message, data, and only what lies inside data is sorted; the others sort their top level
    // too, so data, where there is one, comes first. For ServiceResult, std::nullopt drops the
    // data key, while Json() is a present null and keeps it.
    Reply reply;
    std::string text;
  } cases[] = {
      {"CommandResponse without data keeps a null data last",
       Reply::value(CommandResponse::ok("完成")),
       R"({"success":true,"message":"完成","data":null})"},
      {"CommandResponse failure", Reply::value(CommandResponse::fail("失败: x")),
       R"({"success":false,"message":"失败: x","data":null})"},
      {"CommandResponse data is sorted inside",
       Reply::value(CommandResponse::ok("m", Json{{"z", 1}, {"a", Json{{"y", 2}, {"b", 3}}}})),
       R"({"success":true,"message":"m","data":{"a":{"b":3,"y":2},"z":1}})"},
      {"EnvironmentCommandResult keeps the same order",
       Reply::value(EnvironmentCommandResult(CommandResponse::ok("m", Json::object()))),
       R"({"success":true,"message":"m","data":{}})"},
      {"ServiceDataResult is sorted with a null data",
       Reply::value(ServiceDataResult{true, "保存成功", nullptr}),
       R"({"data":null,"message":"保存成功","success":true})"},
      {"ServiceDataResult with data",
       Reply::value(ServiceDataResult{true, "m", Json{{"b", 1}, {"a", 2}}}),
       R"({"data":{"a":2,"b":1},"message":"m","success":true})"},
      {"ServiceResult leaves data out", Reply::value(ServiceResult{true, "m", std::nullopt}),
       R"({"message":"m","success":true})"},
      {"ServiceResult with a null data keeps it", Reply::value(ServiceResult{false, "m", Json()}),
       R"({"data":null,"message":"m","success":false})"},
      {"failure object", Reply::value(failure_object("坏了")),
       R"({"message":"坏了","success":false})"},
      {"short object", Reply::value(short_object(true, "ok")),
       R"({"message":"ok","success":true})"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.reply.rejected) << c.name;
    EXPECT_EQ(c.reply.text, c.text) << c.name;
  }
}

// The record is turned into JSON inside data and follows the page rules there: service_type
// becomes type, the unset sort is left out, and status shows its default, inactive.
TEST(ReplyEnvelopes, RecordsInsideDataAreSorted) {
  ServiceData s;
  s.id = "s";
  s.name = "n";
  s.service_type = ServiceType::Python;
  s.version = "3.12";
  s.metadata = Json{{"PYTHON_HOME", "/p"}};
  s.created_at = "c";
  s.updated_at = "u";
  auto reply = Reply::value(CommandResponse::ok("m", Json{{"serviceData", s}}));
  EXPECT_EQ(reply.text,
            R"({"success":true,"message":"m","data":{"serviceData":{"createdAt":"c","id":"s",)"
            R"("metadata":{"PYTHON_HOME":"/p"},"name":"n","status":"inactive","type":"python",)"
            R"("updatedAt":"u","version":"3.12"}}})");
}

// Fills the handler slot of a CommandEntry; these tests go no further than decode_args.
Reply no_reply(const CallContext&, const Args&) {
  return Reply::reject("unused");
}

CommandEntry envelope_entry(std::string_view name, std::vector<ArgSpec> args) {
  return CommandEntry{name, CommandMode::Task, std::move(args), no_reply};
}

// Success gives the word accepted, so a call that should have been refused shows up as a plain
// text mismatch, and error() is not called on a successful result.
std::string rejection(const CommandEntry& e, const Json& args) {
  auto decoded = decode_args(e, args);
  return decoded ? "accepted" : decoded.error().message();
}

// Short texts such as c and u will do for the times, because they are read as plain strings with
// no check of their format.
const Json kServiceData = Json::parse(R"({"id": "sd-1", "name": "MySQL 8", "type": "mysql",
  "version": "8.0.36", "status": "active", "createdAt": "c", "updatedAt": "u"})");

TEST(CommandArguments, DecodesRecordsAndServiceTypes) {
  auto save = envelope_entry("save_service_data",
                    {arg<std::string>("environmentId"), arg<ServiceData>("serviceData")});
  // The key unrelated is in no ArgSpec and is passed over.
  auto decoded = decode_args(
      save, Json{{"environmentId", "env-1"}, {"serviceData", kServiceData}, {"unrelated", 1}});
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->get<std::string>("environmentId"), "env-1");
  EXPECT_EQ(decoded->get<ServiceData>("serviceData").service_type, ServiceType::Mysql);

  auto size =
      envelope_entry("get_service_size", {arg<ServiceType>("serviceType"), arg<std::string>("version")});
  // A service type given as an argument may also be a map with one key and null, as in the page
  // form.
  auto by_map = decode_args(size, Json{{"serviceType", {{"nginx", nullptr}}}, {"version", "1"}});
  ASSERT_TRUE(by_map) << by_map.error().message();
  EXPECT_EQ(by_map->get<ServiceType>("serviceType"), ServiceType::Nginx);

  auto create = envelope_entry("create_service_data", {arg<std::string>("environmentId"),
                                              arg<CreateServiceDataRequest>("request")});
  auto request = decode_args(
      create, Json{{"environmentId", "e"},
                   {"request", {{"id", "r"}, {"name", "n"}, {"type", "host"}, {"version", "1"}}}});
  ASSERT_TRUE(request) << request.error().message();
  EXPECT_EQ(request->get<CreateServiceDataRequest>("request").type, ServiceType::Host);

  auto env_entry = envelope_entry("save_environment", {arg<Environment>("environment")});
  // isDefault, sort and metadata may be missing, and serviceDatas is skipped as an unknown key.
  auto env = decode_args(env_entry, Json{{"environment",
                                          {{"id", "e"},
                                           {"name", "n"},
                                           {"status", "active"},
                                           {"createdAt", "c"},
                                           {"updatedAt", "u"},
                                           {"serviceDatas", Json::array()}}}});
  ASSERT_TRUE(env) << env.error().message();
  EXPECT_EQ(env->get<Environment>("environment").status, EnvironmentStatus::Active);
}

// A rejection names the key, then the command, then the reason. Except for a missing key, the
// reason reads like the bare text of page_read. A null serviceData counts as a value of the wrong
// type, not as a missing key.
TEST(CommandArguments, RejectionTexts) {
  auto save = envelope_entry("save_service_data",
                    {arg<std::string>("environmentId"), arg<ServiceData>("serviceData")});
  auto size =
      envelope_entry("get_service_size", {arg<ServiceType>("serviceType"), arg<std::string>("version")});
  Json no_created = kServiceData;
  no_created.erase("createdAt");
  struct Case {
    // This is a reference, so save and size must be declared before the table and outlive it.
    const CommandEntry& command;
    Json args;
    std::string text;
  } cases[] = {
      {save, Json{{"serviceData", kServiceData}},
       "invalid args `environmentId` for command `save_service_data`: command save_service_data "
       "missing required key environmentId"},
      {save, Json{{"environmentId", "e"}, {"serviceData", no_created}},
       "invalid args `serviceData` for command `save_service_data`: missing field `createdAt`"},
      // The first refused argument ends the reading.
      {save, Json{{"environmentId", 7}},
       "invalid args `environmentId` for command `save_service_data`: invalid type: integer `7`, "
       "expected a string"},
      {save, Json{{"environmentId", "e"}, {"serviceData", nullptr}},
       "invalid args `serviceData` for command `save_service_data`: invalid type: null, expected "
       "struct ServiceData"},
      {size, Json{{"serviceType", 5}, {"version", "1"}},
       "invalid args `serviceType` for command `get_service_size`: invalid type: integer `5`, "
       "expected string or map"},
      {size, Json{{"serviceType", "MySQL"}, {"version", "1"}},
       "invalid args `serviceType` for command `get_service_size`: unknown variant `MySQL`, "
       "expected one of `mongodb`, `mariadb`, `mysql`, `postgresql`, `nginx`, `nodejs`, "
       "`python`, `custom`, `host`, `ssl`"},
      {size, Json{{"serviceType", "mysql"}, {"version", 20}},
       "invalid args `version` for command `get_service_size`: invalid type: integer `20`, "
       "expected a string"},
  };
  // Arguments are read in the order of the ArgSpec list: in the row with environmentId 7,
  // serviceData is missing too, but only environmentId is reported.
  for (const auto& c : cases) EXPECT_EQ(rejection(c.command, c.args), c.text);
}

}  // namespace
}  // namespace quoma
