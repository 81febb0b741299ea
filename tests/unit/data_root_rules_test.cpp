// Which folders may become the data root, and the form it is stored in.
#include "manager/data_root_rules.hpp"

#include <gtest/gtest.h>

#include "manager/app_config_manager.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

TEST(DataRootRules, TheStoredFormIsLexicallyNormal) {
  const std::pair<std::string, std::string> cases[] = {
      {"/h/a/../b", "/h/b"},  {"/h/b/", "/h/b"},     {"/h//b///", "/h/b"}, {"/h/./b/.", "/h/b"},
      {"/h/a/b/../../c", "/h/c"}, {"/..", "/"},      {"/", "/"},           {"data/", "data"},
  };
  for (const auto& [given, stored] : cases) EXPECT_EQ(normalised_data_root(given), stored) << given;
}

// Each refusal names the path as given, where a link leads when that differs, and why.
TEST(DataRootRules, RefusesWhatTheProgramMustNeverFillOrEmpty) {
  test::TempDir home;
  const fs::path current = home / "data" / "root";
  fs::create_directories(current);
  fs::create_directory_symlink("/", home / "to-root");
  fs::create_directory_symlink(home.path(), home / "to-home");
  fs::create_directory_symlink("/etc", home / "to-etc");
  const std::string h = home.path().string();
  struct Case {
    std::string root;
    std::string message;  // empty: allowed
  };
  const Case cases[] = {
      {"data", "quomaFolder 必须是绝对路径: \"data\""},
      {"/", "数据目录不能是文件系统根目录: \"/\""},
      {h + "/to-root", "数据目录不能是文件系统根目录: \"" + h + "/to-root\"（指向 \"/\"）"},
      {h + "/to-root/..", "数据目录不能是文件系统根目录: \"" + h + "/to-root/..\"（指向 \"/\"）"},
      {h, "数据目录不能是用户主目录本身: \"" + h + "\""},
      {h + "/to-home", "数据目录不能是用户主目录本身: \"" + h + "/to-home\"（指向 \"" + h + "\"）"},
      {"/etc", "数据目录不能是系统目录 /etc: \"/etc\""},
      {"/etc/quoma", "数据目录不能位于系统目录 /etc 中: \"/etc/quoma\""},
      {h + "/to-etc/q", "数据目录不能位于系统目录 /etc 中: \"" + h + "/to-etc/q\"（指向 \"/etc/q\"）"},
      {"/usr/local/quoma", "数据目录不能位于系统目录 /usr 中: \"/usr/local/quoma\""},
      {"/proc/sys/kernel", "数据目录不能位于系统目录 /proc 中: \"/proc/sys/kernel\""},
      {"/sys/kernel", "数据目录不能位于系统目录 /sys 中: \"/sys/kernel\""},
      {"/dev/shm/q", "数据目录不能位于系统目录 /dev 中: \"/dev/shm/q\""},
      {"/boot", "数据目录不能是系统目录 /boot: \"/boot\""},
      {"/var", "数据目录不能是系统目录 /var: \"/var\""},
      {"/tmp", "数据目录不能是系统目录 /tmp: \"/tmp\""},
      {"/run", "数据目录不能是系统目录 /run: \"/run\""},
      {h + "/data", "数据目录不能包含当前的数据目录 \"" + current.string() + "\": \"" + h + "/data\""},
      {current.string(), ""},
      {h + "/data/root/inner", ""},  // the move refuses it; as a root it is sound
      {h + "/elsewhere", ""},
      {"/tmp/quoma-elsewhere", ""},
      {"/var/tmp/quoma", ""},
  };
  for (const auto& c : cases) {
    auto checked = check_new_data_root(c.root, current.string(), home.path());
    if (c.message.empty()) {
      EXPECT_TRUE(checked.ok()) << c.root << ": " << checked.error().full();
    } else {
      ASSERT_FALSE(checked.ok()) << c.root;
      EXPECT_EQ(checked.error().full(), c.message);
    }
  }
  // /bin leads into /usr on a merged system: refused whichever way it is laid out.
  EXPECT_FALSE(check_data_root("/bin/quoma", home.path()).ok());
  EXPECT_FALSE(check_data_root("/lib/quoma", home.path()).ok());
}

// The change a manager stores: the root in its normal form, refused ones not at all, and
// nothing made for either before the change is set.
TEST(DataRootRules, AChangeIsStoredNormalAndARefusalSetsNothing) {
  test::TempDir home;
  auto made = AppConfigManager::create(home.path());
  ASSERT_TRUE(made.ok()) << made.error().full();
  AppConfigManager& m = *made;
  const AppConfig before = m.get_app_config();

  AppConfig next = before;
  next.quoma_folder = (home / "a" / ".." / "b" / "").string();
  auto checked = m.checked_change(next);
  ASSERT_TRUE(checked.ok()) << checked.error().full();
  EXPECT_EQ(checked->quoma_folder, (home / "b").string());
  EXPECT_FALSE(fs::exists(home / "a"));

  for (const std::string& root : {std::string("/"), home.path().string(), home.path().string() + "/"}) {
    next.quoma_folder = root;
    auto set = m.set_app_config(next);
    ASSERT_FALSE(set.ok()) << root;
    EXPECT_EQ(m.get_app_config(), before) << root;
  }
  EXPECT_FALSE(fs::exists(home / "services"));
  EXPECT_FALSE(fs::exists(home / "envs"));
}

}  // namespace
}  // namespace quoma
