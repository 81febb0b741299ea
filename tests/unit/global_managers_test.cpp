// The process-wide configuration and shell managers: a failed creation leaves them
// uncreated, and the next use tries again. (This test owns the process's instances.)
#include <gtest/gtest.h>

#include "manager/app_config_manager.hpp"
#include "manager/shell_manager.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

TEST(GlobalManagers, ACreationThatFailedIsTriedAgainAtTheNextUse) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path().string());
  test::write_file(home / ".quoma", "a file where the data root must go");
  fs::create_directories(home / ".bashrc");

  auto config = AppConfigManager::global();
  ASSERT_FALSE(config.ok());
  EXPECT_EQ(config.error().message(), "创建 services 目录失败");
  EXPECT_EQ(initialize_config_manager().error().message(), "配置管理器初始化失败");
  auto shell = ShellManager::global();
  ASSERT_FALSE(shell.ok());
  EXPECT_EQ(shell.error().message(), "Failed to initialize ShellManager: 读取 Shell 配置文件失败: \"" +
                                         (home / ".bashrc").string() + "\": 不是普通文件 (文件夹)")
      << "what failed and where";
  EXPECT_EQ(initialize_shell_manager().error().message(), "Shell 管理器初始化失败");

  fs::remove(home / ".quoma");
  fs::remove(home / ".bashrc");
  ASSERT_TRUE(initialize_config_manager().ok());
  ASSERT_TRUE(initialize_shell_manager().ok());
  EXPECT_EQ(current_services_folder().value(), (home / ".quoma" / "services").string());
  EXPECT_EQ(current_envs_folder().value(), (home / ".quoma" / "envs").string());
  EXPECT_EQ(AppConfigManager::global().value(), AppConfigManager::global().value()) << "one instance";
  EXPECT_EQ(test::read_file(home / ".bashrc"), "\n# BEGIN Quoma Environment Block\n"
                                               "# WARNING: This block is automatically managed by "
                                               "Quoma. Do not edit manually!\n"
                                               "# END Quoma Environment Block\n");
}

}  // namespace
}  // namespace quoma
