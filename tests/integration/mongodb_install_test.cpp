// MongoDB's install road end to end: the server archive and then the shell tool through
// one download task, against a loopback server with archives built at test time.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // routes use designated initializers
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "core/worker_pool.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/archives.hpp"
#include "support/dispatch.hpp"
#include "support/http_test_server.hpp"
#include "support/install_fixture.hpp"
#include "support/eventually.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ArchiveEntry;
using test::ArchiveFormat;
using test::call_command;
using test::mode_of;
using K = ArchiveEntry::Kind;

class MongodbInstall : public test::ServiceInstallFixture {
 protected:
  MongodbInstall() : ServiceInstallFixture("mongodb", "8.2.1") {}

  test::HttpTestServer server;
  std::string server_archive = "mongodb-linux-x86_64-debian12-8.2.1.tgz";
  std::string shell_archive = "mongosh-2.5.8-linux-x64.tgz";
  Json digests = Json::object();

  void SetUp() override { use_services_folder(home.path() / ".quoma" / "services"); }

  fs::path install_dir() const { return home.path() / ".quoma" / "services" / "mongodb" / version; }

  static std::vector<ArchiveEntry> server_entries(const std::string& top, const std::string& v) {
    return {{top + "/bin/mongod", "#!/bin/sh\necho db version v" + v + "\n", 0644},
            {top + "/bin/mongos", "#!/bin/sh\n", 0644},
            {top + "/bin/install_compass", "#!/bin/sh\n", 0755},
            {top + "/lib/mongod-standin/VERSION", v + "\n"},
            {top + "/LICENSE-Community.txt", "license"},
            {top + "/THIRD-PARTY-NOTICES", "notices"}};
  }
  static std::vector<ArchiveEntry> shell_entries(const std::string& s) {
    const std::string top = "mongosh-" + s + "-linux-x64";
    return {{top + "/bin/mongosh", "#!/bin/sh\necho " + s + "\n", 0644},
            {top + "/bin/mongosh_crypt_v1.so", "lib"},
            {top + "/LICENSE-mongosh", "license"}};
  }
  // Serves an archive under /{folder}/{name} and pins its digest.
  void serve(const std::string& folder, const std::string& name, const std::vector<ArchiveEntry>& entries,
             test::Route route = {}, ArchiveFormat format = ArchiveFormat::TarGz) {
    const fs::path archive = home.path() / "www" / name;
    fs::create_directories(archive.parent_path());
    test::write_archive(archive, format, entries);
    route.file = archive.string();
    server.route("/" + folder + "/" + name, route);
    digests[name] = test::sha256_hex_of_file(archive);
  }
  void write_sources(const std::string& server_template = "mongodb-linux-x86_64-{platform}-{version}.tgz") {
    test::write_sources_file(home.path() / "sources.json", "mongodb",
                             {{"urls", {server.url("/linux/{archive}")}},
                              {"archive", server_template},
                              {"sha256", digests},
                              {"shell", {{"urls", {server.url("/compass/{archive}")}}, {"sha256", digests}}}});
  }
  void serve_both(test::Route server_route = {}, test::Route shell_route = {}) {
    serve("linux", server_archive, server_entries("mongodb-linux-x86_64-debian12-" + version, version), server_route);
    serve("compass", shell_archive, shell_entries("2.5.8"), shell_route);
    write_sources();
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const char* name : {"temp_mongosh", "mongosh-2.5.8-linux-x64.tgz", "mongodb-linux-x86_64-debian12-8.2.1.tgz"})
      if (fs::exists(install_dir() / name)) out.push_back(name);
    return out;
  }
};

TEST_F(MongodbInstall, ServerAndShellToolArriveThroughOneTaskInOrder) {
  // Slow enough that a poller starved by a loaded machine still sees each state.
  serve_both({.chunk = 64, .pause = 30ms}, {.chunk = 64, .pause = 30ms});
  std::atomic<bool> done{false};
  std::vector<std::pair<std::string, std::string>> seen;  // (status, archive)
  bool shell_progress_restarted = false;
  std::thread poller([&] {
    while (!done) {
      auto task = progress_task();
      if (!task.is_null()) {
        std::pair<std::string, std::string> now{task["status"], task["filename"]};
        if (seen.empty() || seen.back() != now) seen.push_back(now);
        if (now == std::pair<std::string, std::string>{"downloading", shell_archive} && task["progress"] < 100.0)
          shell_progress_restarted = true;
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  auto reply = download();
  auto task = final_task();
  done = true;
  poller.join();

  EXPECT_EQ(reply["message"], "MongoDB 8.2.1 下载完成");
  EXPECT_EQ(reply["data"]["task"]["id"], "mongodb-8.2.1");
  EXPECT_EQ(reply["data"]["task"]["status"], "downloaded");  // as the download left it, whatever the install did since
  EXPECT_EQ(task["status"], "installed");
  EXPECT_TRUE(task["error_message"].is_null()) << task.dump();
  EXPECT_EQ(task["filename"], shell_archive);
  const std::vector<std::pair<std::string, std::string>> road{
      {"pending", server_archive},    {"downloading", server_archive}, {"downloaded", server_archive},
      {"installing", server_archive}, {"downloading", shell_archive},  {"downloaded", shell_archive},
      {"installing", shell_archive},  {"installed", shell_archive}};
  size_t pos = 0;
  for (const auto& s : seen) {
    auto it = std::find(road.begin() + static_cast<long>(pos), road.end(), s);
    ASSERT_NE(it, road.end()) << "out of order: " << s.first << " " << s.second;
    pos = static_cast<size_t>(it - road.begin());
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), road[1]), seen.end());
  EXPECT_TRUE(shell_progress_restarted);
  EXPECT_EQ(server.hits("/linux/" + server_archive), 1);
  EXPECT_EQ(server.hits("/compass/" + shell_archive), 1);

  EXPECT_EQ(mode_of(install_dir() / "bin" / "mongod"), 0755);
  EXPECT_EQ(mode_of(install_dir() / "bin" / "mongosh"), 0755);
  EXPECT_EQ(test::read_file(install_dir() / "bin" / "mongosh"), "#!/bin/sh\necho 2.5.8\n");
  // The whole server tree stays; of the shell tool's archive only mongosh is taken.
  for (const char* kept : {"bin/mongos", "bin/install_compass", "lib/mongod-standin/VERSION", "LICENSE-Community.txt",
                           "THIRD-PARTY-NOTICES"})
    EXPECT_TRUE(fs::exists(install_dir() / kept)) << kept;
  EXPECT_EQ(mode_of(install_dir() / "bin" / "mongos"), 0755);
  EXPECT_FALSE(fs::exists(install_dir() / "bin" / "mongosh_crypt_v1.so"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_TRUE(installed());

  EXPECT_EQ(download().dump(), R"({"success":true,"message":"MongoDB 8.2.1 已经安装","data":{"task":null}})");
  EXPECT_EQ(progress_task()["status"], "installed");  // the old task is left as it was
}

TEST_F(MongodbInstall, EachServerVersionGetsItsArchiveAndItsShellTool) {
  const std::pair<const char*, const char*> cases[] = {{"6.0.14", "1.10.6"}, {"7.0.15", "2.5.8"}};
  for (const auto& [v, s] : cases) {
    version = v;
    const std::string platform = version.rfind("6.", 0) == 0 ? "ubuntu2204" : "debian12";
    const std::string top = "mongodb-linux-x86_64-" + platform + "-" + version;
    serve("linux", top + ".tgz", server_entries(top, version));
    serve("compass", "mongosh-" + std::string(s) + "-linux-x64.tgz", shell_entries(s));
    write_sources();
    ASSERT_EQ(download()["success"], true) << v;
    auto task = final_task();
    EXPECT_EQ(task["status"], "installed") << v;
    EXPECT_EQ(task["filename"], "mongosh-" + std::string(s) + "-linux-x64.tgz") << v;
    EXPECT_EQ(test::read_file(install_dir() / "bin" / "mongosh"), "#!/bin/sh\necho " + std::string(s) + "\n") << v;
  }
}

TEST_F(MongodbInstall, ShellToolFailuresLeaveTheServerInstalledWithANote) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    std::string note_start;
  };
  const std::string prefix = "MongoDB 已安装，但 mongosh 安装失败: ";
  std::vector<Case> cases{
      {"wrong digest",
       [&] {
         serve_both();
         digests[shell_archive] = std::string(64, '0');
         write_sources();
       },
       prefix + "归档校验失败: " + shell_archive + " 的 SHA-256 不匹配"},
      {"not found",
       [&] {
         serve_both();
         server.route("/compass/" + shell_archive, {.status = 404, .body = "no"});
       },
       prefix + "下载失败，状态码: 404"},
      {"no mongosh inside",
       [&] {
         serve("linux", server_archive, server_entries("top", version));
         serve("compass", shell_archive, {{"mongosh-2.5.8-linux-x64/bin/other", "x", 0755}});
         write_sources();
       },
       prefix + "未找到 mongosh 可执行文件"},
      {"a link out of the archive is not taken",
       [&] {
         serve("linux", server_archive, server_entries("top", version));
         serve("compass", shell_archive, {{"top/bin/mongosh", "/etc/passwd", 0777, K::Symlink}});
         write_sources();
       },
       prefix + "未找到 mongosh 可执行文件"},
      // Nothing to check it against: not fetched at all (it would have been a 404).
      {"no digest to be had",
       [&] {
         serve("linux", server_archive, server_entries("top", version));
         server.route("/compass/" + shell_archive, {.status = 404, .body = "no"});
         test::write_sources_file(home.path() / "sources.json", "mongodb",
                                  {{"urls", {server.url("/linux/{archive}")}},
                                   {"sha256", digests},
                                   {"shell", {{"urls", {server.url("/compass/{archive}")}},
                                              {"sha256", Json::object()},
                                              {"sha256Feed", nullptr}}}});
       },
       prefix + "没有 " + shell_archive + " 的 SHA-256 校验值，未开始下载。" +
           "请核实该归档后，在 QUOMA_SOURCES 指定的下载源文件中设置 services.mongodb.shell.sha256 的 \"" +
           shell_archive + "\" 项"},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path() / ".quoma");
    c.setup();
    ASSERT_EQ(download()["success"], true) << c.name;
    auto task = final_task();
    EXPECT_EQ(task["status"], "installed") << c.name;
    EXPECT_EQ(task["error_message"].get<std::string>().rfind(c.note_start, 0), 0u) << c.name << ": " << task.dump();
    EXPECT_EQ(mode_of(install_dir() / "bin" / "mongod"), 0755) << c.name;
    EXPECT_FALSE(fs::exists(install_dir() / "bin" / "mongosh")) << c.name;
    EXPECT_TRUE(installed()) << c.name;
    if (std::string(c.name) == "wrong digest") {
      // Nothing of an archive that failed its check is unpacked, nor kept.
      EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
  }
  // A scratch folder left by a failure is made anew by the next attempt.
  fs::create_directories(install_dir() / "temp_mongosh" / "stale");
  fs::remove(install_dir() / "bin" / "mongod");
  serve_both();
  ASSERT_EQ(download()["success"], true);
  EXPECT_EQ(final_task()["status"], "installed");
  EXPECT_TRUE(fs::exists(install_dir() / "bin" / "mongosh"));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(MongodbInstall, ServerProgramIsFoundWhereverTheArchivePutsIt) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    ArchiveFormat format;
    std::string expected;  // below the install folder, "" when none
    bool installed;
  };
  std::vector<Case> cases{
      {"deeper folder", {{"top/extra/bin/mongod", "#!/bin/sh\n", 0644}}, ArchiveFormat::TarGz, "bin/mongod", true},
      {"zip, several levels", {{"a/b/c/mongod", "#!/bin/sh\n", 0644}, {"a/README", "r"}}, ArchiveFormat::Zip,
       "bin/mongod", true},
      {"too deep", {{"top/a/b/c/d/mongod", "x", 0644}}, ArchiveFormat::TarGz, "", false},
      {"windows build", {{"top/bin/mongod.exe", "x", 0644}}, ArchiveFormat::TarGz, "bin/mongod.exe", false},
      {"no server", {{"top/README", "r"}}, ArchiveFormat::TarGz, "", false},
      {"link leading out", {{"top/x/mongod", "/bin/sh", 0777, K::Symlink}}, ArchiveFormat::TarGz, "", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path() / ".quoma");
    const std::string name = c.format == ArchiveFormat::Zip ? "mongodb-8.2.1.zip" : server_archive;
    serve("linux", name, c.entries, {}, c.format);
    serve("compass", shell_archive, shell_entries("2.5.8"));
    write_sources(c.format == ArchiveFormat::Zip ? "mongodb-{version}.zip" : "mongodb-linux-x86_64-{platform}-{version}.tgz");
    const int sh_mode = mode_of("/bin/sh");
    ASSERT_EQ(download()["success"], true) << c.name;
    auto task = final_task();
    EXPECT_EQ(task["status"], "installed") << c.name << ": " << task.dump();
    if (!c.expected.empty()) {
      EXPECT_EQ(mode_of(install_dir() / c.expected), 0755) << c.name;
    }
    EXPECT_EQ(installed(), c.installed) << c.name;
    EXPECT_EQ(mode_of("/bin/sh"), sh_mode) << c.name;
    EXPECT_TRUE(fs::exists(install_dir() / "bin" / "mongosh")) << c.name;
  }
}

TEST_F(MongodbInstall, CancelDuringTheShellToolsTransferStaysCancelledAndLeavesNoTree) {
  serve_both({}, {.chunk = 64, .pause = 5ms, .stall_after = 256});
  ASSERT_EQ(download()["success"], true);
  test::eventually([&] {
    auto task = progress_task();
    return task["filename"] == shell_archive && task["downloaded_size"] > 0;
  });
  ASSERT_EQ(progress_task()["filename"], shell_archive);
  auto cancel = call_command("cancel_download_mongodb", {{"version", version}}).json;
  EXPECT_EQ(cancel.dump(), R"({"success":true,"message":"MongoDB 下载已取消","data":{"cancelled":true}})");
  auto task = final_task();
  EXPECT_EQ(task["status"], "cancelled") << task.dump();
  EXPECT_FALSE(fs::exists(install_dir()));
  EXPECT_FALSE(installed());
  // A new download may start again at once.
  server.route("/compass/" + shell_archive, {.file = (home.path() / "www" / shell_archive).string()});
  ASSERT_EQ(download()["success"], true);
  EXPECT_EQ(final_task()["status"], "installed");
}

TEST_F(MongodbInstall, CancelWhileInstallingTheServerStaysCancelled) {
  // The server archive's checksum list is slow to arrive: the cancel lands while the
  // install task owns the tree, and nothing marks the task installed afterwards.
  serve_both();
  const std::string sums = digests[server_archive].get<std::string>() + "  " + server_archive + "\n";
  server.route("/sums/" + server_archive, {.body = sums, .chunk = 8, .pause = 30ms});
  Json doc = {{"services",
               {{"mongodb",
                 {{"urls", {server.url("/linux/{archive}")}},
                  {"sha256List", server.url("/sums/{archive}")},
                  {"shell", {{"urls", {server.url("/compass/{archive}")}}, {"sha256", digests}}}}}}}};
  std::ofstream(home.path() / "sources.json") << doc.dump();
  ::setenv("QUOMA_SOURCES", (home.path() / "sources.json").c_str(), 1);
  ASSERT_EQ(download()["success"], true);
  ASSERT_TRUE(test::eventually([&] { return progress_task()["status"] == "installing"; })) << progress_task().dump();
  EXPECT_EQ(call_command("cancel_download_mongodb", {{"version", version}}).json["success"], true);
  auto task = final_task();
  EXPECT_EQ(task["status"], "cancelled") << task.dump();
  EXPECT_FALSE(fs::exists(install_dir()));
  EXPECT_EQ(server.hits("/compass/" + shell_archive), 0);
}

TEST_F(MongodbInstall, ServerArchiveFailuresFailTheTask) {
  serve("linux", server_archive, server_entries("top", version));
  digests[server_archive] = std::string(64, 'f');
  write_sources();
  ASSERT_EQ(download()["success"], true);
  auto task = final_task();
  EXPECT_EQ(task["status"], "failed");
  EXPECT_EQ(task["error_message"].get<std::string>().rfind("安装失败: 归档校验失败", 0), 0u) << task.dump();
  EXPECT_FALSE(fs::exists(install_dir() / "bin"));
  EXPECT_EQ(server.hits("/compass/" + shell_archive), 0);

  server.route("/linux/" + server_archive, {.status = 404});
  auto reply = download();
  EXPECT_EQ(reply.dump(), R"({"success":false,"message":"下载失败: 下载失败，状态码: 404 Not Found","data":null})");
}

}  // namespace
}  // namespace quoma
