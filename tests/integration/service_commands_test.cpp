// The inventory commands through the developer harness, on the data root of a
// temporary HOME.
#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/temp_dir.hpp"
#include "types/serde.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

// Runs the quoma-invoke program as a child process on a temporary HOME and compares its exit code
// and output with the expected text. One test lays out service folders by hand, then lists,
// measures and deletes through three separate processes, so the folders on disk are the state they
// share. The other checks how bad arguments are reported.
class ServiceCommands : public ::testing::Test {
 protected:
  // A nonzero exit code still counts as a completed run and is left for the caller to check; if
  // run_process itself fails, the test is marked failed and goes on with an empty output.
  ProcessOutput invoke(const std::string& command, const Json& args = Json::object()) {
    ProcessOptions o;
    o.argv = {std::string(QUOMA_BINARY_DIR) + "/quoma-invoke", command, args.dump()};
    o.env_set = {{"HOME", home.path().string()}};
    o.timeout = std::chrono::seconds(30);
    auto r = run_process(o);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : ProcessOutput{};
  }
  static std::string last_line(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Without a line feed rfind gives npos, and npos + 1 wraps to 0, so a single line comes back
    // whole.
    return text.substr(text.rfind('\n') + 1);
  }
  fs::path services() const { return home / ".quoma" / "services"; }
  test::TempDir home;
};

TEST_F(ServiceCommands, ListMeasureDelete) {
  fs::create_directories(services() / "nodejs" / "20.10.0" / "bin");
  // 1536 bytes are 1.5 * 1024, hence the 1.50 KB expected below.
  test::write_file(services() / "nodejs" / "20.10.0" / "bin" / "node", std::string(1536, 'n'));
  // A folder under ssl that the listing must leave out and the deletion must not touch.
  fs::create_directories(services() / "ssl" / "v1.0.0" / "ca");

  auto listed = invoke("get_all_installed_services");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  Json list = Json::parse(listed.out);
  EXPECT_EQ(list["message"], "获取服务列表成功");
  ASSERT_EQ(list["data"]["services"].size(), 1U) << list.dump();
  EXPECT_EQ(list["data"]["services"][0]["version"], "20.10.0");

  auto size = invoke("get_service_size", {{"serviceType", "nodejs"}, {"version", "20.10.0"}});
  EXPECT_EQ(size.out, R"({"data":{"size":1536,"sizeFormatted":"1.50 KB"},"message":"获取服务大小成功","success":true})" "\n");

  auto deleted = invoke("delete_service", {{"serviceType", "nodejs"}, {"version", "20.10.0"}});
  EXPECT_EQ(deleted.out, R"({"message":"nodejs 20.10.0 删除成功","success":true})" "\n");
  // With its only version gone, the nodejs folder goes too.
  EXPECT_FALSE(fs::exists(services() / "nodejs"));
  EXPECT_TRUE(fs::exists(services() / "ssl" / "v1.0.0" / "ca"));
}

TEST_F(ServiceCommands, BadArgumentsReject) {
  struct Case {
    const char* command;
    Json args;
    std::string text;
  } cases[] = {
      {"get_service_size", {{"serviceType", 5}, {"version", "1"}},
       "invalid args `serviceType` for command `get_service_size`: invalid type: integer `5`, expected string or map"},
      {"get_service_size", {{"serviceType", "MySQL"}, {"version", "1"}},
       "invalid args `serviceType` for command `get_service_size`: unknown variant `MySQL`, expected one of "
       "`mongodb`, `mariadb`, `mysql`, `postgresql`, `nginx`, `nodejs`, `python`, `custom`, `host`, `ssl`"},
      {"delete_service", {{"serviceType", "nodejs"}},
       "invalid args `version` for command `delete_service`: command delete_service missing required key version"},
  };
  for (const auto& c : cases) {
    auto out = invoke(c.command, c.args);
    EXPECT_EQ(out.exit_code, 1) << c.command;
    EXPECT_EQ(last_line(out.err), c.text);
  }
}

}  // namespace
}  // namespace quoma
