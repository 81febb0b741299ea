// Arguments nested far deeper than any record: refused before anything reads them, in a real
// process, which must answer and end normally (a stack overflow would take the window
// down with it).

#include <csignal>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/temp_dir.hpp"
#include "types/serde.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

// `levels` nested lists around `inner`, as text: built without recursion.
std::string nested_lists(std::size_t levels, const std::string& inner = "") {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

class DeepArguments : public ::testing::Test {
 protected:
  ProcessOutput invoke(const std::string& command, const std::string& args) {
    ProcessOptions o;
    o.argv = {std::string(QUOMA_BINARY_DIR) + "/quoma-invoke", command, args};
    o.env_set = {{"HOME", home.path().string()}};
    o.timeout = std::chrono::seconds(60);
    auto r = run_process(o);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : ProcessOutput{};
  }
  static std::string last_line(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
  }
  static std::string environment(const std::string& metadata_value) {
    return R"({"environment":{"id":"deep","name":"d","status":"inactive","createdAt":"t","updatedAt":"t",)"
           R"("metadata":{"description":)" +
           metadata_value + "}}}";
  }
  test::TempDir home;
};

TEST_F(DeepArguments, RefusedBeforeReadAndTheProcessSurvives) {
  // One command argument stays below the system's 128 KiB limit per argument.
  constexpr std::size_t kDeep = 60000;
  struct Case {
    const char* command;
    std::string args;
    std::string rejection;
  };
  const Case cases[] = {
      {"save_environment", environment(nested_lists(kDeep)),
       "invalid args for command `save_environment`: recursion limit exceeded"},
      {"get_environment_all_service_datas", R"({"environmentId":)" + nested_lists(kDeep) + "}",
       "invalid args for command `get_environment_all_service_datas`: recursion limit exceeded"},
      // One level past the limit: the argument object is level 1, the metadata value's
      // outermost list level 4.
      {"save_environment", environment(nested_lists(126)),
       "invalid args for command `save_environment`: recursion limit exceeded"},
  };
  for (const auto& c : cases) {
    auto out = invoke(c.command, c.args);
    EXPECT_EQ(out.term_signal, 0) << c.command << ": ended by signal " << out.term_signal;
    EXPECT_EQ(out.exit_code, 1) << c.command << ": " << out.err;
    EXPECT_EQ(last_line(out.err), c.rejection) << c.command;
  }
  EXPECT_FALSE(fs::exists(home / ".quoma/envs/deep"));
}

TEST_F(DeepArguments, TheDeepestAcceptedRecordIsSavedAndListed) {
  auto saved = invoke("save_environment", environment(nested_lists(125, "1")));
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(Json::parse(saved.out)["success"], true) << saved.out;
  auto listed = invoke("get_all_environments", "{}");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  const Json list = Json::parse(listed.out)["data"]["environments"];
  ASSERT_EQ(list.size(), 1u) << listed.out;
  EXPECT_EQ(list[0]["id"], "deep");
}

}  // namespace
}  // namespace quoma
