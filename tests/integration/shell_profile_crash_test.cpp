// A writer killed with SIGKILL in the middle of rewriting a profile never leaves it, or
// one of its backups, partly written: at every moment, and after the kill, each holds one
// complete version; the next write removes what the killed writer left.

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "manager/profile_writer.hpp"
#include "support/forked_writer.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

// Version k: large enough that writing it takes many system calls.
std::string version(int k) {
  std::string out = "# version " + std::to_string(k) + "\n";
  for (int i = 0; i < 4000; ++i) out += "export QUOMA_LINE_" + std::to_string(i) + "=\"" + std::to_string(k) + "\"\n";
  return out + "# end of version " + std::to_string(k) + "\n";
}

// Whether `text` is exactly one of the versions.
bool is_complete(const std::string& text) {
  if (text.rfind("# version ", 0) != 0) return false;
  int k = std::atoi(text.c_str() + 10);
  return text == version(k);
}

TEST(ProfileRewriteCrash, KilledWriterLeavesAWholeOldOrNewProfile) {
  test::TempDir home;
  const auto profile = home / ".bashrc";
  test::write_file(profile, version(0));
  std::mt19937 random(12345);
  int rounds_with_a_write = 0;
  for (int round = 0; round < 12; ++round) {
    test::ForkedWriter writer([&] {
      for (int k = 1;; ++k) (void)write_content_atomic_for_path(profile, version(k));
    });
    ASSERT_TRUE(writer.valid());
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + random() % 80);
    while (std::chrono::steady_clock::now() < until) {
      std::string seen = test::read_file(profile);
      ASSERT_TRUE(is_complete(seen)) << "a reader saw a partial profile of " << seen.size() << " bytes";
    }
    int status = writer.kill();
    ASSERT_TRUE(WIFSIGNALED(status));
    std::string after = test::read_file(profile);
    ASSERT_TRUE(is_complete(after)) << "round " << round << ": " << after.size() << " bytes";
    if (after != version(0)) ++rounds_with_a_write;
    for (const auto& e : std::filesystem::directory_iterator(home.path())) {
      auto name = e.path().filename().string();
      if (is_backup_name(name, ".bashrc")) {
        EXPECT_TRUE(is_complete(test::read_file(e.path()))) << name << " is partial";
      }
    }
  }
  // The next write sweeps the temporary files the killed writers left.
  ASSERT_TRUE(write_content_atomic_for_path(profile, version(0)).ok());
  for (const auto& e : std::filesystem::directory_iterator(home.path())) {
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path() << " left behind";
  }
  EXPECT_GT(rounds_with_a_write, 0) << "the writer never finished a single rewrite";
}

}  // namespace
}  // namespace quoma
