// The installed-service inventory on a fixture data root.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "manager/service_manager.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

// The unit is chosen from the raw byte count and rounding to two decimals comes after: 1048575 is
// one byte short of a MB, so it stays in KB and prints as 1024.00. Plain bytes carry no decimals.
// TB is the largest unit, so 1 << 60 is written as 1048576.00 TB.
TEST(FormatSize, DisplayTexts) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"},
      {5ULL << 30, "5.00 GB"},
      {1ULL << 50, "1024.00 TB"},
      {1ULL << 60, "1048576.00 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

class Inventory : public ::testing::Test {
 protected:
  fs::path services() const { return root.path() / "services"; }
  // The lambda asks for the folder when the manager calls it, not when it is built. That matters
  // because root is declared after manager and so is constructed later: the source must not run
  // inside the manager's constructor.
  ServiceManager manager{[this]() -> Result<std::string> { return services().string(); }};
  // root holds the data root under test; elsewhere stands outside it and supplies link targets, so
  // a test can tell whether an operation stayed inside the root.
  test::TempDir root, elsewhere;

  void folder(const fs::path& p) { fs::create_directories(p); }
  void file(const fs::path& p, std::size_t bytes) {
    fs::create_directories(p.parent_path());
    test::write_file(p, std::string(bytes, 'x'));
  }
  // Dereferences r without a check, so assert r.ok() first. A result without data gives a null
  // Json.
  static Json data(const Result<ServiceResult>& r) { return r->data.value_or(Json()); }
};

// A missing services folder is an answer, not an error: the result is ok() while its success flag
// is false, and the data key is left out of the JSON.
TEST_F(Inventory, NoServicesFolder) {
  auto r = manager.get_all_installed_services();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->to_json().dump(), R"({"message":"服务文件夹不存在","success":false})");
}

// Each entry below differs from a listable one in a single respect. Four pass: nodejs 20.10.0,
// python 3.12 through a version link, mongodb 7.0 through a type link, and mysql 8.0.35.
TEST_F(Inventory, ListsVersionFoldersOfKnownTypesOnly) {
  file(services() / "nodejs" / "20.10.0" / "bin" / "node", 10);
  file(services() / "nodejs" / "22.0.0" / "node-v22.0.0.tar.gz", 10);  // a download under way, or a failed one
  file(services() / "nodejs" / "archive.tar.gz", 10);
  file(services() / "nodejs" / ".22.0.0.unpack.tmp-4242-ab12" / "bin" / "node", 1);  // an install's scratch tree
  file(services() / "redis" / "1.0" / "bin" / "redis", 1);
  // A version folder of type ssl is kept out of the listing.
  folder(services() / "ssl" / "v1.0.0" / "ca");
  // Type folder names are matched with their case, so version 8.0 under MySQL must not show up
  // beside mysql 8.0.35.
  file(services() / "MySQL" / "8.0" / "bin" / "mysqld", 1);
  file(services() / "mysql" / "8.0.35" / "bin" / "mysqld", 1);
  file(services() / "mariadb" / "10.11.6" / "bin" / "mariadbd", 1);  // not the program the server runs as
  file(elsewhere / "py312" / "bin" / "python3", 1);
  folder(services() / "python");
  fs::create_directory_symlink(elsewhere / "py312", services() / "python" / "3.12");
  // The target is never created, so this link dangles and 3.11 is not listed.
  fs::create_directory_symlink(elsewhere / "gone", services() / "python" / "3.11");
  // The byte 0xff cannot occur in UTF-8, so this name could not be carried as JSON text; the
  // folder is passed over and the rest of the listing survives.
  file(services() / "python" / "bad\xff" / "bin" / "python3", 1);
  file(elsewhere / "mongo" / "7.0" / "bin" / "mongod", 1);
  fs::create_directory_symlink(elsewhere / "mongo", services() / "mongodb");
  // A plain file where a type folder would be: it must be skipped without failing the whole
  // listing.
  file(services() / "nginx", 3);
  file(services() / "postgresql" / "16.2" / "share" / "postgres.bki", 1);  // an archive without its program

  auto r = manager.get_all_installed_services();
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->message, "获取服务列表成功");
  const Json listed = data(r)["services"];
  // A set makes the comparison independent of the order in which the directory is read.
  std::set<std::pair<std::string, std::string>> found;
  for (const auto& s : listed) found.emplace(s["type"], s["version"]);
  EXPECT_EQ(found, (std::set<std::pair<std::string, std::string>>{
                       {"nodejs", "20.10.0"}, {"python", "3.12"}, {"mongodb", "7.0"}, {"mysql", "8.0.35"}}));

  // The listing does not measure folders: size is null and the text is a placeholder. The real
  // figure comes from get_service_size, one version at a time.
  for (const auto& s : listed) {
    if (s["type"] != "nodejs") continue;
    EXPECT_EQ(s.dump(), Json({{"installed", true},
                              {"path", (services() / "nodejs" / "20.10.0").string()},
                              {"size", nullptr},
                              {"sizeFormatted", "计算中..."},
                              {"type", "nodejs"},
                              {"version", "20.10.0"}})
                            .dump());
  }
}

TEST_F(Inventory, SizeCountsApparentBytesFollowsLinksAndEndsCycles) {
  auto v = services() / "nodejs" / "20.10.0";
  file(v / "bin" / "node", 1000);
  {  // sparse: 1 GiB apparent, next to nothing allocated
    // The stream creates an empty file, which truncate then extends to 1 GiB without writing data.
    // Counting allocated blocks instead of the file length would miss nearly all of it.
    std::ofstream(v / "sparse.img").close();
    ASSERT_EQ(::truncate((v / "sparse.img").c_str(), 1LL << 30), 0);
  }
  file(elsewhere / "shared" / "lib.so", 500);
  fs::create_directory_symlink(elsewhere / "shared", v / "lib");
  fs::create_directory_symlink(elsewhere / "shared", v / "lib-again");  // the same folder once
  fs::create_symlink(v / "bin" / "node", v / "node-link");               // a file link counts
  fs::create_directory_symlink(v, v / "bin" / "loop");                   // a cycle
  // Neither the dangling link nor the pipe below adds to the total, and neither may make the
  // measurement fail. Opening a pipe to read it would block, as no writer exists.
  fs::create_symlink(v / "nothing", v / "dangling");
  ASSERT_EQ(::mkfifo((v / "fifo").c_str(), 0600), 0);

  auto r = manager.get_service_size(ServiceType::Nodejs, "20.10.0");
  ASSERT_TRUE(r.ok()) << r.error().full();
  // The sparse file, bin/node, lib.so once although two links lead to it, and bin/node again
  // through node-link: 1073741824 + 1000 + 500 + 1000 = 1073744324.
  const std::uint64_t expected = (1ULL << 30) + 1000 + 500 + 1000;
  EXPECT_EQ(r->to_json().dump(),
            Json({{"success", true},
                  {"message", "获取服务大小成功"},
                  {"data", {{"size", expected}, {"sizeFormatted", format_size(expected)}}}})
                .dump());
  // A path to a file gives that file's size, and a missing path gives 0 rather than an error.
  EXPECT_EQ(ServiceManager::get_folder_size(v / "bin" / "node").value(), 1000U);
  EXPECT_EQ(ServiceManager::get_folder_size(v / "missing").value(), 0U);
}

TEST_F(Inventory, MissingOrBadVersionsNameNothing) {
  folder(services() / "nodejs" / "20.10.0");
  file(services() / "nodejs" / "20.10.0" / "f", 10);
  file(services() / "secret", 10);
  // Joined to the type folder, the empty text, ".", "20.10.0/.." and "../nodejs" lead back to the
  // nodejs folder itself, and ".." to all services. "/etc" replaces the whole path, since joining
  // an absolute path discards the left side. "19.0.0" is well formed but not installed.
  for (const char* version : {"", ".", "..", "20.10.0/..", "../nodejs", "/etc", "19.0.0"}) {
    auto size = manager.get_service_size(ServiceType::Nodejs, version);
    ASSERT_TRUE(size.ok());
    EXPECT_EQ(size->to_json().dump(), R"({"data":{"size":0,"sizeFormatted":"未知"},"message":"服务不存在","success":false})")
        << version;
    auto del = manager.delete_service(ServiceType::Nodejs, version);
    ASSERT_TRUE(del.ok());
    EXPECT_EQ(del->to_json().dump(), R"({"message":"服务不存在","success":false})") << version;
  }
  // Checked after all the deletions have been tried, so a single version text that got through
  // would show here.
  EXPECT_TRUE(fs::exists(services() / "nodejs" / "20.10.0" / "f"));
  EXPECT_TRUE(fs::exists(services() / "secret"));
}

TEST_F(Inventory, DeletingTheLastVersionRemovesTheTypeFolder) {
  file(services() / "nodejs" / "20.10.0" / "bin" / "node", 10);
  file(elsewhere / "keep.txt", 5);
  fs::create_symlink(elsewhere / "keep.txt", services() / "nodejs" / "20.10.0" / "link");
  auto r = manager.delete_service(ServiceType::Nodejs, "20.10.0");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->to_json().dump(), R"({"message":"nodejs 20.10.0 删除成功","success":true})");
  EXPECT_FALSE(fs::exists(services() / "nodejs"));
  EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));  // what a link pointed to stays
}

// The version folder is empty, yet it can be deleted: deletion does not ask for the program that a
// listing requires. The hidden file then counts as content and keeps the type folder.
TEST_F(Inventory, TypeFolderStaysWhileAnythingRemains) {
  folder(services() / "mysql" / "8.0.36");
  file(services() / "mysql" / ".hidden", 1);
  ASSERT_TRUE(manager.delete_service(ServiceType::Mysql, "8.0.36")->success);
  EXPECT_FALSE(fs::exists(services() / "mysql" / "8.0.36"));
  EXPECT_TRUE(fs::exists(services() / "mysql" / ".hidden"));
}

TEST_F(Inventory, VersionThatIsALinkLosesOnlyTheLink) {
  file(elsewhere / "pg" / "bin" / "postgres", 10);
  folder(services() / "postgresql");
  fs::create_directory_symlink(elsewhere / "pg", services() / "postgresql" / "16");
  ASSERT_TRUE(manager.delete_service(ServiceType::Postgresql, "16")->success);
  // With the link gone the type folder is empty, so it is removed as well, just as after a real
  // version folder.
  EXPECT_FALSE(fs::exists(services() / "postgresql"));
  EXPECT_TRUE(fs::exists(elsewhere / "pg" / "bin" / "postgres"));
}

TEST_F(Inventory, CertificateAuthorityIsNeverDeleted) {
  file(services() / "ssl" / "v1.0.0" / "ca" / "ca.key", 10);
  auto r = manager.delete_service(ServiceType::SSL, "v1.0.0");
  // The refusal arrives as an ok() result with success false, not as an error.
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->success);
  EXPECT_TRUE(fs::exists(services() / "ssl" / "v1.0.0" / "ca" / "ca.key"));
}

// An error from the folder source is passed on as the operation's own error, unlike a missing
// folder, which gives an ok() result with success false.
TEST(InventoryWithoutConfiguration, FolderSourceErrorEndsTheOperation) {
  ServiceManager manager([]() -> Result<std::string> { return Error("poisoned lock: another task failed inside"); });
  EXPECT_EQ(manager.get_all_installed_services().error().message(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(manager.delete_service(ServiceType::Nodejs, "1").ok());
  EXPECT_FALSE(manager.get_service_size(ServiceType::Nodejs, "1").ok());
}

}  // namespace
}  // namespace quoma
