#include "manager/record_values.hpp"

#include <gtest/gtest.h>

namespace quoma::record_values {
namespace {

// A version names a folder and shows in the page: one line of printable text, nothing a
// terminal or a path would read as something else.
TEST(RecordValues, AVersionIsOneLineOfPrintableTextNamingOneFolder) {
  struct Case {
    std::string version;
    bool taken;
  };
  const Case cases[] = {
      {"20.19.1", true},       {"v3.12.0-rc1+build", true}, {"10.11 LTS", true},     {"版本 ü", true},
      {"", false},             {".", false},                {"..", false},           {"a/b", false},
      {"a\\b", false},         {"1\r\n2", false},           {"1\n", false},          {"1\x1b[31m", false},
      {"1\x7f", false},        {std::string("1\0", 2), false}, {"1\xc2\x85", false},  // NEL, a C1 control
      {"1\xe2\x80\xae" "0", false},                         // U+202E right-to-left override
      {"1\xe2\x80\x8f", false},                             // U+200F right-to-left mark
      {"1\xe2\x81\xa6", false},                             // U+2066 left-to-right isolate
      {"1\xe2\x80\xa8", false},                             // U+2028 line separator
      {"1\xff", false},                                     // not UTF-8
      {std::string(300, '1'), false},                       // longer than a file name
  };
  for (const auto& c : cases) {
    auto checked = check_version(c.version);
    EXPECT_EQ(checked.ok(), c.taken) << c.version;
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().message().rfind("无效的版本", 0), 0u) << checked.error().message();
    }
  }
}

ServiceData record(ServiceType type, Json metadata) {
  ServiceData r;
  r.id = "r1";
  r.service_type = type;
  r.version = "1.0.0";
  r.metadata = std::move(metadata);
  return r;
}

// What the record exports is checked as its activation would write it; what is stored
// already, and metadata no activation exports, is left alone.
TEST(RecordValues, ExportedNamesAndValuesAreCheckedWhereTheyChange) {
  struct Case {
    const char* what;
    ServiceType type;
    Json before;  // null: not stored yet
    Json after;
    std::string refusal;  // empty: taken
  };
  const Case cases[] = {
      {"custom names", ServiceType::Custom, nullptr, {{"envVars", {{"A_1", "x"}, {"_b", ""}}}}, ""},
      {"custom name with '='", ServiceType::Custom, nullptr, {{"envVars", {{"A=B", "1"}}}},
       "设置自定义环境变量 A=B 失败: 无效的环境变量名: \"A=B\""},
      {"custom empty name", ServiceType::Custom, nullptr, {{"envVars", {{"", "1"}}}}, "无效的环境变量名"},
      {"custom name with a space", ServiceType::Custom, nullptr, {{"envVars", {{"A B", "1"}}}}, "无效的环境变量名"},
      {"custom value with a line feed", ServiceType::Custom, nullptr, {{"envVars", {{"A", "x\nexport B=1"}}}},
       "设置自定义环境变量 A 失败: 环境变量 A 的值不能包含回车、换行或空字符"},
      {"custom value with NUL", ServiceType::Custom, nullptr, {{"envVars", {{"A", std::string("x\0", 2)}}}},
       "回车、换行或空字符"},
      {"a stored bad name stays, a new good one is taken", ServiceType::Custom, {{"envVars", {{"A-B", "1"}}}},
       {{"envVars", {{"A-B", "1"}, {"C", "2"}}}}, ""},
      {"a stored bad name with a new value", ServiceType::Custom, {{"envVars", {{"A-B", "1"}}}},
       {{"envVars", {{"A-B", "2"}}}}, "无效的环境变量名"},
      {"npm registry with a carriage return", ServiceType::Nodejs, nullptr, {{"NPM_CONFIG_REGISTRY", "a\rb"}},
       "设置环境变量 NPM_CONFIG_REGISTRY 失败"},
      {"a built value's override with a line feed", ServiceType::Nginx, nullptr, {{"NGINX_CONF", "/a\n/b"}},
       "设置环境变量 NGINX_CONF 失败"},
      {"pip host", ServiceType::Python, nullptr, {{"PIP_TRUSTED_HOST", "x\n"}}, "PIP_TRUSTED_HOST"},
      {"metadata that is not exported", ServiceType::Postgresql, nullptr, {{"PGPASSWORD_NOTE", "a\nb"}}, ""},
      {"a custom record's envVars that are no object", ServiceType::Custom, nullptr, {{"envVars", {"A=B"}}}, ""},
  };
  for (const auto& c : cases) {
    const ServiceData after = record(c.type, c.after);
    const ServiceData before = record(c.type, c.before);
    auto checked = check_exported_values(c.before.is_null() ? nullptr : &before, after);
    if (c.refusal.empty()) {
      EXPECT_TRUE(checked.ok()) << c.what << ": " << (checked.ok() ? "" : checked.error().message());
    } else {
      ASSERT_FALSE(checked.ok()) << c.what;
      EXPECT_NE(checked.error().message().find(c.refusal), std::string::npos) << c.what << ": " << checked.error().message();
    }
  }
}

}  // namespace
}  // namespace quoma::record_values
