// `.quoma.json` while another process rewrites it, and after that process is killed
// (SIGKILL) in the middle of a write: a reader always finds one whole configuration, a
// process starting meanwhile never falls back to the defaults, and the next start
// sweeps the killed writer's temporary file.

#include <chrono>
#include <optional>
#include <random>

#include <gtest/gtest.h>

#include "manager/app_config_manager.hpp"
#include "support/forked_writer.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

// Large enough that writing the file takes many system calls.
AppConfig big_config(const std::string& root, int k) {
  AppConfig config;
  config.quoma_folder = root;
  for (int i = 0; i < 20000; ++i) config.last_used_environment_ids.push_back("env-" + std::to_string(k) + "-" + std::to_string(i));
  return config;
}

std::vector<std::string> leftovers(const fs::path& home) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(home)) {
    auto name = e.path().filename().string();
    if (name.starts_with(".quoma.json.") && name != ".quoma.json.lock") out.push_back(name);
  }
  return out;
}

TEST(ConfigFileCrash, ReadersAndNewProcessesNeverSeeAPartOrTheDefaults) {
  test::TempDir home;
  const std::string root = (home / "data").string();
  {
    auto first = AppConfigManager::create(home.path());
    ASSERT_TRUE(first.ok()) << first.error().full();
    fs::remove_all(home / ".quoma");  // nothing to copy: the file alone is under test
    ASSERT_TRUE(first->set_app_config(big_config(root, 0)).ok());
  }
  std::mt19937 random(4242);
  for (int round = 0; round < 6; ++round) {
    const std::string before = test::read_file(home / ".quoma.json");
    test::ForkedWriter writer([&] {
      auto manager = AppConfigManager::create(home.path());
      for (int k = 1; manager; ++k) (void)manager->set_app_config(big_config(root, k));
    });
    ASSERT_TRUE(writer.valid());
    // Watch until the writer has replaced the file once, then a little longer, so the
    // kill lands at a random point of a later write.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::optional<std::chrono::steady_clock::time_point> until;
    for (auto now = std::chrono::steady_clock::now(); !until || now < *until; now = std::chrono::steady_clock::now()) {
      ASSERT_LT(now, give_up) << "the writer never finished a write";
      const std::string text = test::read_file(home / ".quoma.json");
      auto seen = parse_app_config_text(text);
      ASSERT_TRUE(seen.ok()) << "a reader saw a part of the file: " << seen.error().message();
      ASSERT_EQ(seen->quoma_folder, root);
      auto started = AppConfigManager::create(home.path());
      ASSERT_TRUE(started.ok()) << started.error().full();
      ASSERT_EQ(started->get_app_config().quoma_folder, root) << "a process starting meanwhile took the defaults";
      if (!until && text != before) until = now + std::chrono::milliseconds(random() % 100);
    }
    int status = writer.kill();
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
    auto after = AppConfigManager::create(home.path());
    ASSERT_TRUE(after.ok()) << after.error().full();
    EXPECT_EQ(after->get_app_config().quoma_folder, root) << "round " << round;
    auto left = leftovers(home.path());
    EXPECT_TRUE(left.empty()) << "round " << round << ": " << left.front();
  }
}

}  // namespace
}  // namespace quoma
