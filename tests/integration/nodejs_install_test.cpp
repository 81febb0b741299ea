// The Node.js install commands end to end: dispatcher, downloader, loopback server,
// archive check, unpacking, and the installed runtime.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // routes use designated initializers
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/log.hpp"
#include "core/process.hpp"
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

class NodejsInstall : public test::ServiceInstallFixture {
 protected:
  NodejsInstall() : ServiceInstallFixture("nodejs", "v20.19.1") {}

  test::HttpTestServer server;

  // The data root's services folder of this test's home (the process-wide configuration
  // manager keeps the home of the first test that created it).
  void SetUp() override {
    ::setenv("HOME", home.path().c_str(), 1);
    use_services_folder(home.path() / ".quoma" / "services");
  }

  std::string archive_name(const std::string& ext = ".tar.gz") const { return "node-" + version + "-linux-x64" + ext; }
  fs::path install_dir() const { return home.path() / ".quoma" / "services" / "nodejs" / version; }

  // Builds the archive, serves it at /dist/<version>/<name> and writes the sources file.
  fs::path serve(const std::vector<ArchiveEntry>& entries, ArchiveFormat format, const std::string& name,
                 test::Route route = {}) {
    fs::path archive = home.path() / name;
    test::write_archive(archive, format, entries);
    route.file = archive.string();
    server.route("/dist/" + version + "/" + name, route);
    return archive;
  }
  void write_sources(const std::vector<std::string>& urls, const std::string& archive_template, const Json& sha256,
                     const Json& sha256_list = nullptr) {
    test::write_sources_file(home.path() / "sources.json", "nodejs",
                             {{"urls", urls}, {"archive", archive_template}, {"sha256", sha256}, {"sha256List", sha256_list}});
  }
  std::string dist_url() const { return server.url("/dist/{version}/{archive}"); }
  // The standard fixture: a node-like tar.gz, pinned digest.
  fs::path serve_node(test::Route route = {}) {
    auto archive = serve(test::node_like_entries("node-" + version + "-linux-x64", version), ArchiveFormat::TarGz,
                         archive_name(), route);
    write_sources({dist_url()}, "node-{version}-linux-x64.tar.gz",
                  {{archive_name(), test::sha256_hex_of_file(archive)}});
    return archive;
  }
};

std::string run_and_capture(const fs::path& program) {
  std::string out;
  if (FILE* p = ::popen(program.c_str(), "r")) {
    char buf[256];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

TEST_F(NodejsInstall, DownloadGoesThroughEveryStateAndInstallsARunnableNode) {
  serve_node({.chunk = 8192, .pause = 5ms});
  std::atomic<bool> done{false};
  std::vector<std::string> seen;
  std::thread poller([&] {
    while (!done) {
      auto task = progress_task();
      if (!task.is_null()) {
        std::string s = task["status"];
        if (seen.empty() || seen.back() != s) seen.push_back(s);
      }
      std::this_thread::sleep_for(1ms);
    }
  });
  auto reply = download();
  auto task = final_task();
  done = true;
  poller.join();
  seen.push_back(task["status"]);

  EXPECT_EQ(reply["success"], true);
  EXPECT_EQ(reply["message"], "Node.js v20.19.1 下载完成");
  EXPECT_EQ(reply["data"]["task"]["progress"], 100.0);
  EXPECT_EQ(reply.dump().rfind(R"({"success":true,"message":)", 0), 0u);
  EXPECT_EQ(task["status"], "installed");
  // Each observed state comes after the previous one on the road.
  const std::vector<std::string> road{"pending", "downloading", "downloaded", "installing", "installed"};
  size_t pos = 0;
  for (const auto& s : seen) {
    auto it = std::find(road.begin() + static_cast<long>(pos), road.end(), s);
    ASSERT_NE(it, road.end()) << "state out of order: " << s;
    pos = static_cast<size_t>(it - road.begin());
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), "downloading"), seen.end());

  auto check = call_command("check_nodejs_installed", {{"version", version}}).json;
  EXPECT_EQ(check.dump(), R"({"success":true,"message":"Node.js 已安装","data":{"installed":true}})");
  EXPECT_EQ(run_and_capture(install_dir() / "bin" / "node"), version + "\n");
  EXPECT_EQ(mode_of(install_dir() / "bin" / "node"), 0755);
  EXPECT_EQ(mode_of(install_dir() / "lib/node_modules/npm/bin/npm-cli.js"), 0755);
  EXPECT_FALSE(fs::exists(install_dir() / archive_name()));

  auto again = download();
  EXPECT_EQ(again.dump(), R"({"success":true,"message":"Node.js v20.19.1 已经安装","data":{"task":null}})");
}

TEST_F(NodejsInstall, ArchiveCheckDecidesBeforeAnythingIsUnpacked) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& archive)> sources;
    const char* final_status;
  };
  std::vector<Case> cases{
      {"mismatch", [&](const fs::path&) { write_sources({dist_url()}, archive_name(), {{archive_name(), std::string(64, '0')}}); },
       "failed"},
      {"checksum list without it",
       [&](const fs::path&) {
         server.route("/sums/" + version, {.body = std::string(64, '1') + "  other.tar.gz\n"});
         write_sources({dist_url()}, archive_name(), Json::object(), server.url("/sums/{version}"));
       },
       "failed"},
      {"checksum list",
       [&](const fs::path& archive) {
         server.route("/sums/" + version, {.body = "0000  other.tar.gz\n" + test::sha256_hex_of_file(archive) + "  " +
                                                       archive_name() + "\n"});
         write_sources({dist_url()}, archive_name(), Json::object(), server.url("/sums/{version}"));
       },
       "installed"},
  };
  for (const auto& c : cases) {
    fs::remove_all(install_dir());
    auto archive = serve(test::node_like_entries("top", version), ArchiveFormat::TarGz, archive_name());
    c.sources(archive);
    EXPECT_EQ(download()["success"], true) << c.name;
    auto task = final_task();
    EXPECT_EQ(task["status"], c.final_status) << c.name;
    EXPECT_FALSE(fs::exists(install_dir() / archive_name())) << c.name;
    if (std::string(c.final_status) == "failed") {
      EXPECT_EQ(task["error_message"].get<std::string>().rfind("安装失败: 归档校验失败", 0), 0u) << c.name << task.dump();
      EXPECT_FALSE(fs::exists(install_dir() / "bin")) << c.name;
    }
  }
}

TEST_F(NodejsInstall, FallsBackFromNotFoundAndRefusedToAWorkingAddress) {
  auto archive = serve(test::node_like_entries("top", version), ArchiveFormat::TarGz, archive_name());
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::HttpTestServer::refused_port()) + "/{archive}";
  write_sources({server.url("/missing/{archive}"), refused, dist_url()}, archive_name(),
                {{archive_name(), test::sha256_hex_of_file(archive)}});
  auto reply = download();
  ASSERT_EQ(reply["success"], true) << reply.dump();
  auto task = final_task();
  EXPECT_EQ(task["status"], "installed");
  EXPECT_EQ(task["current_url_index"], 2);
  EXPECT_EQ(task["failed_urls"].size(), 2u);
}

// A large archive on a slow link: "timeoutSeconds" ends the address that stops sending
// after about that long, and the next one, trickling for twice as long, installs.
TEST_F(NodejsInstall, ASlowSteadyDownloadInstallsAndAStalledAddressGivesWayToTheNext) {
  auto archive = serve(test::node_like_entries("top", version), ArchiveFormat::TarGz, archive_name(),
                       {.chunk = 16 * 1024, .pause = 250ms});
  server.route("/stalled/" + archive_name(), {.file = archive.string(), .stall_after = 1000});
  test::write_sources_file(home.path() / "sources.json", "nodejs",
                           {{"urls", {server.url("/stalled/{archive}"), dist_url()}},
                            {"archive", archive_name()},
                            {"sha256", {{archive_name(), test::sha256_hex_of_file(archive)}}}},
                           {{"timeoutSeconds", 2}});
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> warnings;
  std::mutex m;
  log::attach([&](const log::Record& r) {
    std::scoped_lock lock(m);
    if (r.level == log::Level::Warn) warnings.emplace_back(std::chrono::steady_clock::now(), r.message);
  });
  const auto started = std::chrono::steady_clock::now();
  auto reply = download();
  const auto took = std::chrono::steady_clock::now() - started;
  log::detach_all();
  ASSERT_EQ(reply["success"], true) << reply.dump();
  auto task = final_task();
  EXPECT_EQ(task["status"], "installed") << task.dump();
  EXPECT_EQ(task["failed_urls"], OrderedJson::array({server.url("/stalled/" + archive_name())}));
  EXPECT_EQ(run_and_capture(install_dir() / "bin" / "node"), version + "\n");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].second.rfind("下载失败，切换到备用URL: 请求超时 (" + server.url("/stalled/" + archive_name()) +
                                         "): 传输停滞，2 秒内只收到 1000 字节 -> ",
                                     0),
            0u)
      << warnings[0].second;
  const auto stalled_for = warnings[0].first - started;
  EXPECT_GE(stalled_for, 2s);
  EXPECT_LT(stalled_for, 7s);
  EXPECT_GT(took - stalled_for, 3s) << "the working address trickles for longer than the limit";
}

TEST_F(NodejsInstall, AnArchiveWithNoDigestToBeHadIsRefusedBeforeAnyRequest) {
  serve_node();
  write_sources({dist_url()}, archive_name(), Json::object());
  auto reply = download();
  EXPECT_EQ(reply.dump(), R"({"success":false,"message":"下载 Node.js 失败: 没有 node-v20.19.1-linux-x64.tar.gz 的 )"
                          R"(SHA-256 校验值，未开始下载。请核实该归档后，在 QUOMA_SOURCES 指定的下载源文件中设置 )"
                          R"(services.nodejs.sha256 的 \"node-v20.19.1-linux-x64.tar.gz\" 项","data":null})");
  EXPECT_TRUE(progress_task().is_null());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(install_dir()));
}

TEST_F(NodejsInstall, AllAddressesFailingGiveTheLastErrorAndAFailedTask) {
  write_sources({server.url("/a/{archive}"), server.url("/b/{archive}")}, archive_name(),
                {{archive_name(), std::string(64, 'a')}});
  auto reply = download();
  EXPECT_EQ(reply.dump(), R"({"success":false,"message":"下载失败: 下载失败，状态码: 404 Not Found","data":null})");
  auto task = progress_task();
  EXPECT_EQ(task["status"], "failed");
  const std::string a = server.url("/a/" + archive_name()), b = server.url("/b/" + archive_name());
  EXPECT_EQ(task["error_message"],
            "所有下载地址都失败了。失败的URLs: [\"" + a + "\", \"" + b + "\"]。最后错误: 下载失败，状态码: 404 Not Found");
}

TEST_F(NodejsInstall, CancelDuringTransferAnswersBothSides) {
  serve_node({.chunk = 4096, .pause = 20ms});
  auto download_reply = std::async(std::launch::async, [&] { return download(); });
  test::eventually([&] {
    auto task = progress_task();
    return !task.is_null() && task["downloaded_size"] > 0;
  });
  auto cancel = call_command("cancel_download_nodejs", {{"version", version}}).json;
  EXPECT_EQ(cancel.dump(), R"({"success":true,"message":"Node.js 下载已取消","data":{"cancelled":true}})");
  EXPECT_EQ(download_reply.get().dump(), R"({"success":false,"message":"下载失败: 下载已取消","data":null})");
  EXPECT_EQ(final_task()["status"], "cancelled");
  EXPECT_FALSE(fs::exists(install_dir()));
}

TEST_F(NodejsInstall, CancelWhileInstallingEndsCancelledAndLeavesNoTree) {
  // The install task's checksum-list fetch is slow, so the cancel lands while it runs.
  auto archive = serve(test::node_like_entries("top", version), ArchiveFormat::TarGz, archive_name());
  const std::string sums = test::sha256_hex_of_file(archive) + "  " + archive_name() + "\n";
  server.route("/sums", {.body = sums, .chunk = 8, .pause = 30ms});
  write_sources({dist_url()}, archive_name(), Json::object(), server.url("/sums"));
  ASSERT_EQ(download()["success"], true);
  ASSERT_TRUE(test::eventually([&] { return progress_task()["status"] == "installing"; })) << progress_task().dump();
  // The archive is not pulled from under the running install.
  auto cancel = call_command("cancel_download_nodejs", {{"version", version}}).json;
  EXPECT_EQ(cancel["success"], true);
  EXPECT_TRUE(fs::exists(install_dir() / archive_name()));
  auto task = final_task();
  EXPECT_EQ(task["status"], "cancelled");
  EXPECT_FALSE(fs::exists(install_dir()));
  EXPECT_EQ(call_command("check_nodejs_installed", {{"version", version}}).json["data"]["installed"], false);
}

TEST_F(NodejsInstall, CommandsWithoutATaskOrWithABadVersion) {
  auto progress = call_command("get_nodejs_download_progress", {{"version", "v0.0.0"}}).json;
  EXPECT_EQ(progress.dump(), R"({"success":true,"message":"获取 Node.js 下载进度成功","data":{"task":null}})");
  auto cancel = call_command("cancel_download_nodejs", {{"version", "v0.0.0"}}).json;
  EXPECT_EQ(cancel.dump(), R"({"success":false,"message":"取消 Node.js 下载失败: 未找到下载任务: nodejs-v0.0.0","data":null})");
  fs::create_directories(home.path() / ".quoma/services/nodejs/v0.0.0");
  auto check = call_command("check_nodejs_installed", {{"version", "v0.0.0"}}).json;
  EXPECT_EQ(check["data"]["installed"], false);
  EXPECT_EQ(check["message"], "Node.js 未安装");
  for (const char* bad : {"", "..", "a/b"}) {
    auto reply = call_command("download_nodejs", {{"version", bad}}).json;
    EXPECT_EQ(reply["success"], false) << bad;
    EXPECT_EQ(call_command("cancel_download_nodejs", {{"version", bad}}).json["success"], false) << bad;
  }
  EXPECT_TRUE(fs::exists(home.path() / ".quoma/services/nodejs/v0.0.0"));
  EXPECT_TRUE(call_command("download_nodejs", Json::object()).rejected);
}

TEST_F(NodejsInstall, VersionListIsTheFiveBuiltInVersions) {
  auto reply = call_command("get_nodejs_versions").json;
  EXPECT_EQ(reply["message"], "获取 Node.js 版本列表成功");
  const auto& list = reply["data"]["versions"];
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].dump(), R"({"version":"v14.21.3","lts":true,"date":"2023-02-16"})");
  EXPECT_EQ(list[4].dump(), R"({"version":"v22.14.0","lts":false,"date":"2024-12-03"})");
}

TEST_F(NodejsInstall, ZipLayoutsLandInTheInstallFolder) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::vector<std::string> expected;  // paths inside the install folder
  };
  std::vector<Case> cases{
      {"one top folder", {{"top/", "", 0755, K::Dir}, {"top/bin/node", "#!/bin/sh\n", 0755}}, {"bin/node"}},
      {"single file", {{"node", "#!/bin/sh\n", 0755}}, {"node"}},
      {"several items", {{"bin/node", "#!/bin/sh\n", 0644}, {"README", "r"}}, {"bin/node", "README"}},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path() / ".quoma");
    auto archive = serve(c.entries, ArchiveFormat::Zip, "node-" + version + ".zip");
    write_sources({dist_url()}, "node-{version}.zip", {{"node-" + version + ".zip", test::sha256_hex_of_file(archive)}});
    ASSERT_EQ(download()["success"], true) << c.name;
    EXPECT_EQ(final_task()["status"], "installed") << c.name;
    for (const auto& p : c.expected) EXPECT_TRUE(fs::exists(install_dir() / p)) << c.name << ": " << p;
    for (const auto& item : fs::directory_iterator(install_dir().parent_path()))
      EXPECT_EQ(item.path().filename().string().rfind("temp_", 0), std::string::npos) << c.name;
  }
  EXPECT_EQ(mode_of(install_dir() / "bin" / "node"), 0755);
}

TEST_F(NodejsInstall, HostileOrBrokenArchivesFailWithoutWritingOutside) {
  test::TempDir outside;
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    const char* error_part;
  };
  std::vector<Case> cases{
      {"dot-dot", {{"top/bin/node", "x"}, {"top/../../escape", "x"}}, "不安全的条目名"},
      // The link is replaced by a real folder before anything is written below it.
      {"write through link", {{"top/evil", outside.path().string(), 0777, K::Symlink}, {"top/evil/pwned", "x"}}, nullptr},
      {"hard link out", {{"top/h", "../../../../../../etc/passwd", 0644, K::Hardlink}}, "不安全的条目名"},
  };
  for (const auto& c : cases) {
    fs::remove_all(home.path() / ".quoma");
    auto archive = serve(c.entries, ArchiveFormat::TarGz, archive_name());
    write_sources({dist_url()}, archive_name(), {{archive_name(), test::sha256_hex_of_file(archive)}});
    ASSERT_EQ(download()["success"], true) << c.name;
    auto task = final_task();
    if (c.error_part != nullptr) {
      EXPECT_EQ(task["status"], "failed") << c.name;
      EXPECT_NE(task["error_message"].get<std::string>().find(c.error_part), std::string::npos) << task.dump();
    }
    EXPECT_FALSE(fs::exists(home.path() / ".quoma/services/escape")) << c.name;
    EXPECT_FALSE(fs::exists(home.path() / ".quoma/services/nodejs/escape")) << c.name;
    EXPECT_TRUE(fs::is_empty(outside.path())) << c.name;
    EXPECT_FALSE(fs::is_symlink(install_dir() / "evil")) << c.name;
  }
  // Not an archive at all: the unpack fails, and the archive goes with the folder the
  // download made.
  fs::path junk = home.path() / "junk";
  std::ofstream(junk) << std::string(4096, 'j');
  server.route("/dist/" + version + "/" + archive_name(), {.file = junk.string()});
  write_sources({dist_url()}, archive_name(), {{archive_name(), test::sha256_hex_of_file(junk)}});
  fs::remove_all(home.path() / ".quoma");
  download();
  auto task = final_task();
  EXPECT_EQ(task["error_message"].get<std::string>().rfind("安装失败: 解压失败", 0), 0u) << task.dump();
  EXPECT_FALSE(fs::exists(install_dir()));
}

// What an install left in the services folder, beside the version's folder and in it.
std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.insert(e.path().filename().string());
  return out;
}

// Incompressible bytes, so an archive holds as much as it unpacks to.
std::string noise_bytes(std::size_t size, std::uint32_t seed) {
  std::string out(size, '\0');
  for (auto& c : out) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    c = static_cast<char>(seed & 0xff);
  }
  return out;
}

// A refused or failing unpack after bin/node was written: the version is not installed
// and nothing the run made is left. A folder that was there before keeps what it held.
TEST_F(NodejsInstall, AFailedUnpackLeavesTheVersionNotInstalledAndNoTree) {
  const std::string top = "node-" + version + "-linux-x64";
  // Cut off in the middle of its last member: the first ones unpack, then reading fails.
  fs::path whole = home.path() / "whole.tar.gz";
  test::write_archive(whole, ArchiveFormat::TarGz,
                      {{top + "/bin/node", "#!/bin/sh\necho v\n", 0755}, {top + "/lib/big", noise_bytes(1 << 20, 7)}});
  std::string truncated = test::read_file(whole);
  truncated.resize(truncated.size() / 2);
  struct Case {
    const char* name;
    std::function<fs::path()> archive;
    const char* error_part;
  };
  const std::vector<Case> cases{
      {"dot-dot after the program",
       [&] {
         fs::path a = home.path() / "dotdot.tar.gz";
         test::write_archive(a, ArchiveFormat::TarGz,
                             {{top + "/bin/node", "#!/bin/sh\n", 0755}, {top + "/../../escape", "x"}});
         return a;
       },
       "安装失败: 解压失败: 不安全的条目名"},
      {"truncated",
       [&] {
         fs::path a = home.path() / "truncated.tar.gz";
         test::write_file(a, truncated);
         return a;
       },
       "安装失败: 解压失败"},
  };
  for (const auto& c : cases) {
    for (const bool users_folder : {false, true}) {
      fs::remove_all(home.path() / ".quoma");
      if (users_folder) test::write_file(install_dir() / "notes.txt", "mine");
      const fs::path archive = c.archive();
      server.route("/dist/" + version + "/" + archive_name(), {.file = archive.string()});
      write_sources({dist_url()}, archive_name(), {{archive_name(), test::sha256_hex_of_file(archive)}});
      ASSERT_EQ(download()["success"], true) << c.name;
      auto task = final_task();
      EXPECT_EQ(task["status"], "failed") << c.name;
      EXPECT_EQ(task["error_message"].get<std::string>().rfind(c.error_part, 0), 0u) << task.dump();
      EXPECT_EQ(call_command("check_nodejs_installed", {{"version", version}}).json["data"]["installed"], false)
          << c.name;
      // The archive goes, and the version's folder when the download made it; no scratch
      // tree stays beside it.
      if (users_folder) {
        EXPECT_EQ(entries_of(install_dir()), std::set<std::string>{"notes.txt"}) << c.name;
        EXPECT_EQ(entries_of(install_dir().parent_path()), std::set<std::string>{version}) << c.name;
      } else {
        EXPECT_FALSE(fs::exists(install_dir())) << c.name;
        EXPECT_EQ(entries_of(install_dir().parent_path()), std::set<std::string>{}) << c.name;
      }
    }
  }
}

// Devices, FIFOs and sockets are never made from an archive (as root they would be real).
TEST_F(NodejsInstall, SpecialFilesInAnArchiveAreSkipped) {
  const std::string top = "node-" + version + "-linux-x64";
  for (auto format : {ArchiveFormat::TarGz, ArchiveFormat::TarXz}) {
    fs::remove_all(home.path() / ".quoma");
    const std::string name = archive_name(format == ArchiveFormat::TarGz ? ".tar.gz" : ".tar.xz");
    auto archive = serve({{top + "/bin/node", "#!/bin/sh\n", 0755},
                          {top + "/lib/fifo", "", 0644, K::Fifo},
                          {top + "/lib/null", "", 0666, K::CharDevice},
                          {top + "/lib/disk", "", 0660, K::BlockDevice},
                          {top + "/lib/socket", "", 0777, K::Socket},
                          {top + "/lib/kept", "k"}},
                         format, name);
    write_sources({dist_url()}, name, {{name, test::sha256_hex_of_file(archive)}});
    ASSERT_EQ(download()["success"], true);
    auto task = final_task();
    EXPECT_EQ(task["status"], "installed") << task.dump();
    EXPECT_EQ(entries_of(install_dir() / "lib"), std::set<std::string>{"kept"}) << name;
  }
}

// An archive may unpack to a generous multiple of its own size (16 MiB at least), a
// setting of the sources file.
TEST_F(NodejsInstall, UnpackedSizeIsCappedByASetting) {
  const std::string top = "node-" + version + "-linux-x64";
  auto archive = serve({{top + "/bin/node", "#!/bin/sh\n", 0755}, {top + "/lib/zeros", std::string(40u << 20, '\0')}},
                       ArchiveFormat::TarGz, archive_name());
  ASSERT_LT(fs::file_size(archive), 1u << 20);
  const Json digests = {{archive_name(), test::sha256_hex_of_file(archive)}};
  write_sources({dist_url()}, archive_name(), digests);
  ASSERT_EQ(download()["success"], true);
  auto task = final_task();
  EXPECT_EQ(task["status"], "failed");
  EXPECT_EQ(task["error_message"], "安装失败: 解压失败: 解压后的内容超过 16777216 字节的上限");
  EXPECT_FALSE(fs::exists(install_dir()));
  EXPECT_EQ(entries_of(install_dir().parent_path()), std::set<std::string>{});

  // A larger ratio lets the same archive through.
  Json doc = {{"maxUnpackedRatio", 100000},
              {"services", {{"nodejs", {{"urls", {dist_url()}}, {"archive", archive_name()}, {"sha256", digests}}}}}};
  std::ofstream(home.path() / "sources.json") << doc.dump();
  ASSERT_EQ(download()["success"], true);
  EXPECT_EQ(final_task()["status"], "installed");
  EXPECT_EQ(fs::file_size(install_dir() / "lib/zeros"), 40u << 20);
}

// Every file below `dir` whose name is `name`, at any depth.
std::vector<fs::path> find_named(const fs::path& dir, const std::string& name) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == name) out.push_back(it->path());
  }
  return out;
}

// An install process killed while it unpacks: the version is not installed, and the next
// install removes what the killed one left and succeeds.
TEST_F(NodejsInstall, AKillDuringTheUnpackLeavesTheVersionNotInstalled) {
  const std::string top = "node-" + version + "-linux-x64";
  std::vector<ArchiveEntry> entries{{top + "/bin/node", "#!/bin/sh\necho " + version + "\n", 0755}};
  for (int i = 0; i < 64; ++i) entries.push_back({top + "/lib/part" + std::to_string(i), noise_bytes(1 << 20, 11u + i)});
  entries.push_back({top + "/lib/last", "end"});
  auto archive = serve(entries, ArchiveFormat::TarGz, archive_name());
  write_sources({dist_url()}, archive_name(), {{archive_name(), test::sha256_hex_of_file(archive)}});
  const fs::path services = home.path() / ".quoma" / "services";

  bool killed_mid_unpack = false;
  for (int attempt = 0; attempt < 5 && !killed_mid_unpack; ++attempt) {
    fs::remove_all(home.path() / ".quoma");
    ProcessOptions o;
    o.argv = {std::string(QUOMA_BINARY_DIR) + "/quoma-invoke", "download_nodejs", Json{{"version", version}}.dump()};
    o.env_set = {{"HOME", home.path().string()}};
    auto pid = spawn_detached(o, ChildStdio::Null);
    ASSERT_TRUE(pid.ok());
    // Stopped as soon as the program is written somewhere below the services folder.
    for (int i = 0; i < 60000 && find_named(services, "node").empty(); ++i) std::this_thread::sleep_for(1ms);
    ::kill(*pid, SIGSTOP);
    killed_mid_unpack = !find_named(services, "node").empty() && find_named(services, "last").empty();
    ::kill(*pid, SIGKILL);
    test::eventually([&] { return ::kill(*pid, 0) != 0; });
  }
  ASSERT_TRUE(killed_mid_unpack) << "the unpack was never caught in progress";
  EXPECT_EQ(call_command("check_nodejs_installed", {{"version", version}}).json["data"]["installed"], false);
  EXPECT_FALSE(fs::exists(install_dir() / "bin"));

  ASSERT_EQ(download()["success"], true);
  EXPECT_EQ(final_task()["status"], "installed");
  EXPECT_EQ(run_and_capture(install_dir() / "bin" / "node"), version + "\n");
  EXPECT_EQ(entries_of(install_dir().parent_path()), std::set<std::string>{version});
}

}  // namespace
}  // namespace quoma
