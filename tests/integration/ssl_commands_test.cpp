// The certificate commands through the real dispatcher, in a harness process whose HOME
// is a temporary folder, with the real openssl.

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/temp_dir.hpp"
#include "types/serde.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

// Runs each command in a fresh quoma-invoke process and checks the JSON it prints. No state is
// held in memory between two calls; what one command leaves for the next is in files below the
// temporary HOME. A command that runs and fails still exits with 0 and says so in its success
// field, while arguments the dispatcher refuses give exit code 1 and a message on stderr. This
// record is the serviceData argument that with() adds to a request.
const Json kServiceData = {{"id", "ssl-1"},         {"name", "SSL"},       {"type", "ssl"},
                           {"version", "1.0.0"},    {"status", "active"},  {"createdAt", "t"},
                           {"updatedAt", "t"}};

class SslCommands : public ::testing::Test {
 protected:
  // The trust bundle is redirected into the temporary home, so the machine's own certificates play
  // no part. Without a path argument the child gets the test's own PATH, which must then be set.
  ProcessOutput invoke(const std::string& command, const Json& args,
                       std::optional<std::string> path = std::nullopt) {
    ProcessOptions o;
    o.argv = {std::string(QUOMA_BINARY_DIR) + "/quoma-invoke", command, args.dump()};
    o.env_set = {{"HOME", home.path().string()},
                 {"QUOMA_TRUST_BUNDLE", (home / "bundle.crt").string()},
                 {"PATH", path.value_or(std::getenv("PATH"))}};
    o.timeout = std::chrono::seconds(120);
    auto r = run_process(o);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : ProcessOutput{};
  }
  // For commands that the dispatcher accepts. Exit code 0 is expected even where the command
  // fails, and the output is parsed only in that case; otherwise the result is a null Json.
  Json reply(const std::string& command, Json args) {
    auto out = invoke(command, args);
    EXPECT_EQ(out.exit_code, 0) << command << ": " << out.err;
    return out.exit_code == 0 ? Json::parse(out.out) : Json();
  }
  // Takes the last line of stderr, since other output may come before it: "log\nbad\n" gives
  // "bad". With a single line rfind returns npos, and adding 1 wraps to 0, so the whole text is
  // returned.
  static std::string rejection(const ProcessOutput& out) {
    std::string err = out.err;
    while (!err.empty() && err.back() == '\n') err.pop_back();
    return err.substr(err.rfind('\n') + 1);
  }
  // Takes its own copy of the arguments and adds the two common ones. An empty {} works as well,
  // since a null Json becomes an object when its first key is set.
  static Json with(Json args, const std::string& env = "env-a") {
    args["environmentId"] = env;
    args["serviceData"] = kServiceData;
    return args;
  }
  // The reply form of a command that failed with an error: the text is in message and data is
  // null.
  static Json fail(const std::string& message) {
    return Json{{"success", false}, {"message", message}, {"data", nullptr}};
  }
  fs::path ca_dir() const { return home / ".quoma/services/ssl/v1.0.0/ca"; }

  test::TempDir home;
};

TEST_F(SslCommands, AuthorityAndCertificateRoundTrip) {
  // Asking whether the authority exists succeeds even when the answer is no, unlike get_ca_info,
  // which reports success false in the same state.
  EXPECT_EQ(reply("check_ca_initialized", {{"environmentId", "env-a"}}),
            (Json{{"success", true}, {"message", "CA 未初始化"}, {"data", {{"initialized", false}}}}));

  // A null organizationalUnit is accepted and counts as not given.
  Json init = reply("initialize_ca", with({{"commonName", "Quoma Dev CA"},
                                           {"organization", "本地开发"},
                                           {"organizationalUnit", nullptr},
                                           {"country", "CN"},
                                           {"state", "Shanghai"},
                                           {"locality", "Shanghai"},
                                           {"validityDays", 3650}}));
  EXPECT_EQ(init["success"], true);
  EXPECT_EQ(init["message"], "CA 初始化成功");
  EXPECT_EQ(init["data"]["validityDays"], 3650);
  EXPECT_EQ(init["data"]["caCertPath"], (ca_dir() / "ca.crt").string());

  // One authority: every environment sees it.
  EXPECT_EQ(reply("check_ca_initialized", {{"environmentId", "env-b"}})["data"]["initialized"],
            true);
  Json info = reply("get_ca_info", with({}, "env-b"));
  EXPECT_EQ(info["success"], true);
  EXPECT_EQ(info["message"], "获取 CA 信息成功");
  EXPECT_EQ(info["data"]["caKeyPath"], (ca_dir() / "ca.key").string());
  EXPECT_EQ(reply("export_ca_certificate", with({})),
            (Json{{"success", true},
                  {"message", "CA 证书路径"},
                  {"data", {{"caCertPath", (ca_dir() / "ca.crt").string()}}}}));

  Json installed = reply("check_ca_installed", {{"environmentId", "env-a"}});
  EXPECT_EQ(installed["message"], "CA 未安装到系统");
  // The bundle did not exist for the first check. Writing the authority's certificate there is all
  // it takes to turn the answer to installed.
  test::write_file(home / "bundle.crt", test::read_file(ca_dir() / "ca.crt"));
  installed = reply("check_ca_installed", {{"environmentId", "env-a"}});
  EXPECT_EQ(installed, (Json{{"success", true},
                             {"message", "CA 已安装到系统"},
                             {"data", {{"certPath", (ca_dir() / "ca.crt").string()},
                                       {"installed", true}}}}));

  Json issued = reply("issue_certificate", with({{"domain", "app.test"},
                                                 {"subjectAltNames", {"DNS:www.app.test"}},
                                                 {"validityDays", 365}}));
  EXPECT_EQ(issued["message"], "证书签发成功: app.test");
  EXPECT_EQ(issued["data"]["certificate"]["subjectAltNames"], Json{"DNS:www.app.test"});
  Json listed = reply("list_certificates", with({}));
  EXPECT_EQ(listed["message"], "找到 1 个证书");
  // The listing runs in another process than the issuance, so an equal serial number shows that it
  // was read back from the stored certificate.
  EXPECT_EQ(listed["data"]["certificates"][0]["serialNumber"],
            issued["data"]["certificate"]["serialNumber"]);
  EXPECT_EQ(reply("list_certificates", with({}, "env-b"))["message"], "证书列表为空");
  EXPECT_EQ(reply("delete_certificate", with({{"domain", "app.test"}})),
            (Json{{"success", true}, {"message", "证书已删除: app.test"}, {"data", nullptr}}));
  // Not the "证书列表为空" reply that env-b got above: env-a still has its certificate folder, now with
  // no entries, and so the count is 0.
  EXPECT_EQ(reply("list_certificates", with({}))["message"], "找到 0 个证书");
}

TEST_F(SslCommands, FailureRepliesCarryTheCommandsWords) {
  struct Case {
    std::string command;
    Json args;
    Json expected;
  };
  // Errors get a prefix naming the action, while the two status commands pass their own outcome on
  // unchanged. No authority exists here, yet a bad environment or domain is what gets reported, so
  // names are checked before the authority. The alternative names may be left out or be null.
  const Case cases[] = {
      {"export_ca_certificate", with({}), fail("导出 CA 证书失败: CA 未初始化")},
      {"get_ca_info", with({}),
       {{"success", false}, {"message", "CA 未初始化"}, {"data", {{"initialized", false}}}}},
      {"check_ca_installed", {{"environmentId", "env-a"}},
       {{"success", false},
        {"message", "CA 证书不存在"},
        {"data", {{"installed", false}, {"reason", "ca_not_initialized"}}}}},
      {"issue_certificate", with({{"domain", "app.test"}, {"validityDays", 30}}),
       fail("签发证书失败: CA 未初始化，请先初始化 CA")},
      {"issue_certificate",
       with({{"domain", "app.test"}, {"subjectAltNames", nullptr}, {"validityDays", 30}}, ".."),
       fail("签发证书失败: 无效的环境 ID: \"..\"")},
      {"issue_certificate", with({{"domain", "a b"}, {"validityDays", 30}}),
       fail("签发证书失败: 无效的域名: \"a b\"")},
      {"delete_certificate", with({{"domain", "app.test"}}),
       fail("删除证书失败: 证书不存在: app.test")},
      {"delete_certificate", with({{"domain", ".."}}), fail("删除证书失败: 无效的域名: \"..\"")},
      {"list_certificates", with({}, "a/b"), fail("列出证书失败: 无效的环境 ID: \"a/b\"")},
  };
  for (const auto& c : cases) EXPECT_EQ(reply(c.command, c.args), c.expected) << c.command;
  // The failed issuances and the failed delete for env-a must not have created its folder.
  EXPECT_FALSE(fs::exists(home / ".quoma/envs/env-a"));

  // Arguments the dispatcher refuses before the command runs.
  auto out = invoke("issue_certificate", with({{"domain", "app.test"}, {"validityDays", "30"}}));
  // A number sent as a string is not converted. Such a refusal is no JSON reply but exit code 1
  // with the reason on stderr.
  EXPECT_EQ(out.exit_code, 1);
  EXPECT_EQ(rejection(out),
            "invalid args `validityDays` for command `issue_certificate`: invalid type: string "
            "\"30\", expected i32");
  out = invoke("get_ca_info", {{"environmentId", "env-a"}});
  EXPECT_EQ(out.exit_code, 1);
  // Here the required argument is missing altogether; the test asks only that the message names
  // it.
  EXPECT_NE(rejection(out).find("`serviceData`"), std::string::npos) << rejection(out);
}

TEST_F(SslCommands, MissingOpensslFailsWithTheSystemText) {
  // An existing but empty folder as the whole PATH. The harness itself still starts, because it is
  // called by its path and not looked up, so only its own search for openssl fails.
  fs::create_directories(home / "empty-bin");
  auto out = invoke("initialize_ca",
                    with({{"commonName", "CA"}, {"organization", "O"}, {"country", "CN"},
                          {"state", "S"}, {"locality", "L"}, {"validityDays", 30}}),
                    (home / "empty-bin").string());
  ASSERT_EQ(out.exit_code, 0) << out.err;
  Json r = Json::parse(out.out);
  EXPECT_EQ(r["success"], false);
  const std::string message = r["message"];
  // The command's prefix comes first and the system's text for a missing program follows somewhere
  // after it, so the two are checked separately.
  EXPECT_TRUE(message.starts_with("初始化 CA 失败: ")) << message;
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  EXPECT_EQ(r["data"], nullptr);
}

}  // namespace
}  // namespace quoma
