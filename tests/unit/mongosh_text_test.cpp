// What the shell-tool runner does to text: script literals, the result line, and the
// redaction of secrets from output.
#include <gtest/gtest.h>

#include "core/redact.hpp"
#include "manager/services/mongodb/mongosh.hpp"

namespace quoma {
namespace {

TEST(RedactSecrets, HidesEverySpellingOfASecret) {
  const std::vector<std::string> secrets = {"p@ss \"w\"/rd"};
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"(auth("root", "p@ss "w"/rd") failed)", R"(auth("root", "******") failed)"},
      {R"({"pwd":"p@ss \"w\"/rd"})", R"({"pwd":"******"})"},
      {"mongodb://root:p%40ss%20%22w%22%2Frd@127.0.0.1:27017/", "mongodb://root:******@127.0.0.1:27017/"},
      {"twice p@ss \"w\"/rd and p@ss \"w\"/rd", "twice ****** and ******"},
      {"nothing secret here", "nothing secret here"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_secrets(c.in, secrets), c.out) << c.in;
}

TEST(RedactSecrets, HidesAddressPasswordsItWasNotTold) {
  EXPECT_EQ(redact_secrets("connect mongodb://admin:hunter2@localhost:27017/?authSource=admin done", {}),
            "connect mongodb://admin:******@localhost:27017/?authSource=admin done");
  EXPECT_EQ(redact_secrets("mongodb://localhost:27017/db and http://host:80/", {}),
            "mongodb://localhost:27017/db and http://host:80/");
  const std::vector<std::string> empty = {""};
  EXPECT_EQ(redact_secrets("abc", empty), "abc");
}

TEST(RedactSecrets, ASecretInsideAnotherIsHiddenWhole) {
  const std::vector<std::string> secrets = {"pass", "password123"};
  EXPECT_EQ(redact_secrets("x password123 y pass", secrets), "x ****** y ******");
}

TEST(JsStringLiteral, EscapesWhatWouldEndOrBendTheLiteral) {
  EXPECT_EQ(js_string_literal("plain"), R"("plain")");
  EXPECT_EQ(js_string_literal(R"(a"b\c)"), R"("a\"b\\c")");
  EXPECT_EQ(js_string_literal("l1\nl2\t\x01"), R"("l1\nl2\t\u0001")");
  EXPECT_EQ(js_string_literal("\");db.dropDatabase();(\""), R"("\");db.dropDatabase();(\"")");
  EXPECT_EQ(js_string_literal("数据"), "\"数据\"");
  EXPECT_EQ(js_string_literal("bad\xff"), "\"bad\xef\xbf\xbd\"");
}

TEST(ParseMongoshJson, ReadsTheLastNonEmptyLine) {
  MongoshOutput out;
  out.exit_code = 0;
  out.out = "a warning line\n{\"databases\":[{\"name\":\"admin\"}]}\n\n";
  auto parsed = parse_mongosh_json(out);
  ASSERT_TRUE(parsed) << parsed.error().message();
  EXPECT_EQ((*parsed)["databases"][0]["name"], "admin");

  out.out = "\n  \n";
  EXPECT_EQ(parse_mongosh_json(out).error().message(), "mongosh 没有输出结果");
  out.out = "{\"a\":1}\nnot json\n";
  EXPECT_EQ(parse_mongosh_json(out).error().message(), "无法解析 mongosh 的输出: not json");
}

TEST(MongoshOutput, FailureTextPrefersStandardError) {
  MongoshOutput out;
  out.exit_code = 1;
  out.err = "  MongoServerError: Authentication failed.\n";
  out.out = "ignored";
  EXPECT_EQ(out.failure_text(), "MongoServerError: Authentication failed.");
  out.err.clear();
  EXPECT_EQ(out.failure_text(), "ignored");
  out.out.clear();
  EXPECT_EQ(out.failure_text(), "mongosh 退出码 1");
  out.timed_out = true;
  EXPECT_EQ(out.failure_text(), "mongosh 运行超时");
}

}  // namespace
}  // namespace quoma
