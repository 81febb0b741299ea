// MongoDB's versions, folders, shell-tool version rule and download descriptions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

class MongodbServiceTest : public ::testing::Test {
 protected:
  test::TempDir root;
  ServiceNeighbours saved = service_neighbours();
  MongodbService service;

  void SetUp() override {
    service_neighbours().services_folder = [this]() -> Result<fs::path> { return root.path() / "services"; };
    service_neighbours().envs_folder = [this]() -> Result<fs::path> { return root.path() / "envs"; };
  }
  void TearDown() override {
    service_neighbours() = saved;
    ::unsetenv("QUOMA_SOURCES");
  }
  void write_sources(const std::string& text) {
    const fs::path path = root.path() / "sources.json";
    std::ofstream(path) << text;
    ::setenv("QUOMA_SOURCES", path.c_str(), 1);
  }
};

TEST_F(MongodbServiceTest, VersionsCommandListsTheFourVersionsNewestFirst) {
  auto reply = test::call_command("get_mongodb_versions");
  EXPECT_EQ(reply.text,
            R"({"success":true,"message":"获取 MongoDB 版本列表成功","data":{"versions":[)"
            R"({"date":"2024-10-01","version":"8.2.1"},{"date":"2024-09-15","version":"8.0.4"},)"
            R"({"date":"2024-08-20","version":"7.0.15"},{"date":"2024-08-01","version":"6.0.14"}]}})");
}

TEST_F(MongodbServiceTest, ShellToolVersionFollowsTheMajorVersion) {
  const std::pair<const char*, const char*> cases[] = {
      {"8.2.1", "2.5.8"},  {"8.0.4", "2.5.8"}, {"7.0.15", "2.5.8"}, {"+7.0", "2.5.8"},   {"10", "2.5.8"},
      {"6.0.14", "1.10.6"}, {"abc", "1.10.6"}, {"", "1.10.6"},      {".5", "1.10.6"},    {"-7.0", "1.10.6"},
      {"99999999999.0", "1.10.6"}, {"4294967295.0", "2.5.8"}, {"+", "1.10.6"}, {"7a.0", "1.10.6"},
  };
  for (const auto& [version, shell] : cases) {
    EXPECT_EQ(MongodbService::get_mongosh_version_for_mongodb(version), shell) << version;
  }
}

TEST_F(MongodbServiceTest, FoldersFollowTheDataRootAndRefuseOtherNames) {
  EXPECT_EQ(service.get_install_path("8.2.1").value(), root.path() / "services" / "mongodb" / "8.2.1");
  EXPECT_EQ(service.get_service_data_folder("env-a", "8.2.1").value(),
            root.path() / "envs" / "env-a" / "mongodb" / "8.2.1");
  EXPECT_NE(service.get_service_data_folder("env-a", "8.2.1").value(),
            service.get_service_data_folder("env-b", "8.2.1").value());
  for (const char* bad : {"..", ".", "", "a/b"}) {
    EXPECT_FALSE(service.get_install_path(bad)) << bad;
    EXPECT_FALSE(service.get_service_data_folder(bad, "8.2.1")) << bad;
    EXPECT_FALSE(service.get_service_data_folder("env", bad)) << bad;
  }
  // A version outside the list is taken as it is.
  EXPECT_EQ(service.get_install_path("9.9.9-rc1").value().filename(), "9.9.9-rc1");
}

TEST_F(MongodbServiceTest, InstalledMeansBinMongodResolves) {
  const fs::path bin = root.path() / "services" / "mongodb" / "8.2.1" / "bin";
  fs::create_directories(bin);
  auto check = [&] { return test::call_command("check_mongodb_installed", {{"version", "8.2.1"}}).text; };
  const std::string no = R"({"success":true,"message":"检查 MongoDB 安装状态成功","data":{"installed":false}})";
  const std::string yes = R"({"success":true,"message":"检查 MongoDB 安装状态成功","data":{"installed":true}})";
  EXPECT_EQ(check(), no);
  fs::create_symlink(bin / "missing", bin / "mongod");  // a dangling link is not installed
  EXPECT_EQ(check(), no);
  fs::remove(bin / "mongod");
  fs::create_directory(bin / "mongod");  // any kind of file counts
  EXPECT_EQ(check(), yes);
  EXPECT_FALSE(service.is_installed("6.0.14"));
}

TEST_F(MongodbServiceTest, BuiltInSourcesNameTheLinuxArchives) {
  auto server = service.build_download_info("8.2.1").value();
  EXPECT_EQ(server.filename, "mongodb-linux-x86_64-debian12-8.2.1.tgz");
  EXPECT_EQ(server.urls, std::vector<std::string>{"https://fastdl.mongodb.org/linux/mongodb-linux-x86_64-debian12-8.2.1.tgz"});
  EXPECT_EQ(service.build_download_info("6.0.14").value().filename, "mongodb-linux-x86_64-ubuntu2204-6.0.14.tgz");
  auto shell = service.build_mongosh_download_info("8.2.1", "2.5.8");
  EXPECT_EQ(shell.filename, "mongosh-2.5.8-linux-x64.tgz");
  EXPECT_EQ(shell.urls, std::vector<std::string>{"https://downloads.mongodb.com/compass/mongosh-2.5.8-linux-x64.tgz"});
  // No pinned digests: the vendor's checksum files, and for mongosh its feed, are the only trust.
  EXPECT_TRUE(MongodbService::builtin_sources().sha256.empty());
  EXPECT_TRUE(MongodbService::builtin_sources().sha256_list.has_value());
  EXPECT_FALSE(MongodbService::builtin_shell_sources().sha256_list.has_value());
  EXPECT_EQ(MongodbService::builtin_shell_sources().sha256_feed, "https://downloads.mongodb.com/compass/mongosh.json");
}

TEST_F(MongodbServiceTest, SourcesFileReplacesServerAndShellApart) {
  write_sources(R"({"services": {"mongodb": {
      "urls": ["http://127.0.0.1:9/{version}/{archive}"],
      "shell": {"urls": ["http://127.0.0.1:9/s/{version}/{shellVersion}/{archive}"],
                "archive": "sh-{shellVersion}.tar.gz"}}}})");
  auto server = service.build_download_info("7.0.15").value();
  EXPECT_EQ(server.urls, std::vector<std::string>{"http://127.0.0.1:9/7.0.15/mongodb-linux-x86_64-debian12-7.0.15.tgz"});
  auto shell = service.build_mongosh_download_info("7.0.15", "2.5.8");
  EXPECT_EQ(shell.filename, "sh-2.5.8.tar.gz");
  EXPECT_EQ(shell.urls, std::vector<std::string>{"http://127.0.0.1:9/s/7.0.15/2.5.8/sh-2.5.8.tar.gz"});
}

TEST_F(MongodbServiceTest, ProgressAndCancelWithoutATask) {
  EXPECT_EQ(test::call_command("get_mongodb_download_progress", {{"version", "5.0.0"}}).text,
            R"({"success":true,"message":"获取 MongoDB 下载进度成功","data":{"task":null}})");
  EXPECT_EQ(test::call_command("cancel_download_mongodb", {{"version", "5.0.0"}}).text,
            R"({"success":false,"message":"取消 MongoDB 下载失败: 未找到下载任务: mongodb-5.0.0","data":null})");
}

}  // namespace
}  // namespace quoma
