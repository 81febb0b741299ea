// Moving the data root with set_app_config: what is copied, what is refused, and that a
// folder written differently never copies onto itself.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "manager/app_config_manager.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

class DataRootMove : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = AppConfigManager::create(home.path());
    ASSERT_TRUE(made.ok()) << made.error().full();
    manager.emplace(std::move(*made));
    old_root = home / ".quoma";
    test::write_file(old_root / "services/nodejs/20.1.0/bin/node", "#!/bin/sh\necho node\n");
    fs::permissions(old_root / "services/nodejs/20.1.0/bin/node", fs::perms(0755));
    test::write_file(old_root / "envs/e1/environment.json", "{\"id\":\"e1\"}");
    test::write_file(old_root / "envs/e1/s1/service.json", "{\"id\":\"s1\"}");
  }

  Status move_to(const std::string& root) {
    AppConfig next = manager->get_app_config();
    next.quoma_folder = root;
    return manager->set_app_config(next);
  }

  std::string file_on_disk() { return test::read_file(home / ".quoma.json"); }

  test::TempDir home;
  std::optional<AppConfigManager> manager;
  fs::path old_root;
};

TEST_F(DataRootMove, CopiesServicesAndEnvsKeepingTheOldRootAndExecutableBits) {
  const fs::path new_root = home / "elsewhere" / "root";
  test::write_file(new_root / "envs/e1/environment.json", "stale");
  test::write_file(new_root / "envs/only-new/keep.txt", "kept");
  fs::create_symlink(old_root / "envs/e1/environment.json", old_root / "envs/e1/link.json");

  ASSERT_TRUE(move_to(new_root.string()).ok());

  EXPECT_EQ(test::read_file(new_root / "envs/e1/environment.json"), "{\"id\":\"e1\"}");
  EXPECT_EQ(test::read_file(new_root / "envs/e1/s1/service.json"), "{\"id\":\"s1\"}");
  EXPECT_EQ(test::read_file(new_root / "envs/only-new/keep.txt"), "kept");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(new_root / "envs/e1/link.json")))
      << "a link to a file arrives as a regular file";
  struct stat st{};
  ASSERT_EQ(::stat((new_root / "services/nodejs/20.1.0/bin/node").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(fs::exists(old_root / "envs/e1/s1/service.json")) << "the old root stays whole";
  EXPECT_EQ(manager->get_services_folder(), (new_root / "services").string());
  EXPECT_NE(file_on_disk().find(new_root.string()), std::string::npos);
}

TEST_F(DataRootMove, RefusesATargetInsideTheOldServicesOrEnvsFolder) {
  const std::string before = file_on_disk();
  for (const fs::path& target : {old_root / "services" / "nested", old_root / "envs",
                                 old_root / "envs" / "e1" / "deep" / ""}) {
    auto moved = move_to(target.string());
    ASSERT_FALSE(moved.ok()) << target;
    EXPECT_EQ(moved.error().message(),
              "新 .quoma 目录不能位于旧目录的 services 或 envs 文件夹内: " + target.string());
    EXPECT_EQ(manager->get_app_config().quoma_folder, old_root.string());
    EXPECT_EQ(file_on_disk(), before);
  }
  EXPECT_FALSE(fs::exists(old_root / "services" / "nested"));
}

TEST_F(DataRootMove, TheSameFolderWrittenDifferentlyIsANoOpWithoutDataLoss) {
  fs::create_symlink(old_root, home / "alias");
  for (const std::string& spelling :
       {old_root.string() + "/", (home / "." / ".quoma").string(), (home / "alias").string()}) {
    ASSERT_TRUE(move_to(spelling).ok()) << spelling;
    EXPECT_EQ(manager->get_app_config().quoma_folder, spelling);
    EXPECT_EQ(test::read_file(old_root / "services/nodejs/20.1.0/bin/node"), "#!/bin/sh\necho node\n")
        << spelling;
    EXPECT_EQ(test::read_file(old_root / "envs/e1/s1/service.json"), "{\"id\":\"s1\"}") << spelling;
  }
}

TEST_F(DataRootMove, ALinkToAFolderFailsTheMoveAndKeepsTheConfiguration) {
  fs::create_directory_symlink(old_root / "envs", old_root / "services/linked");
  const std::string before = file_on_disk();
  auto moved = move_to((home / "next").string());
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(), "迁移 services 文件夹失败");
  EXPECT_EQ(manager->get_app_config().quoma_folder, old_root.string());
  EXPECT_EQ(file_on_disk(), before);
}

TEST_F(DataRootMove, AMissingOldRootOnlyCreatesTheNewOne) {
  fs::remove_all(old_root);
  const fs::path new_root = home / "fresh";
  ASSERT_TRUE(move_to(new_root.string()).ok());
  EXPECT_TRUE(fs::is_directory(new_root / "services"));
  EXPECT_TRUE(fs::is_directory(new_root / "envs"));
  EXPECT_TRUE(fs::is_empty(new_root / "envs"));
}

TEST_F(DataRootMove, AnUnchangedRootCopiesNothingButRewritesTheFile) {
  test::write_file(home / ".quoma.json", "hand edited");
  AppConfig same = manager->get_app_config();
  same.last_used_environment_ids = {"a", "b", "a"};
  ASSERT_TRUE(manager->set_app_config(same).ok());
  EXPECT_EQ(manager->get_app_config().last_used_environment_ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(manager->get_app_config().last_used_environment_id, "b");
  EXPECT_EQ(file_on_disk(), app_config_file_text(manager->get_app_config()).value());
}

}  // namespace
}  // namespace quoma
