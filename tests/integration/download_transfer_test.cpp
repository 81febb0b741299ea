// The downloader against a real loopback server.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // routes use designated initializers
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "core/log.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/download_manager.hpp"
#include "support/archives.hpp"
#include "support/http_test_server.hpp"
#include "support/eventually.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shared setup for transfers between a loopback server and a temporary folder. A test registers
// routes, calls run(), which returns once the transfer has ended, and then compares the returned
// status with the task record from task() and the bytes from file_text(). The runs share the task
// id nodejs-v1 and one target file, so a later run replaces the record and the archive of an
// earlier one. Tests that act during a transfer start run() on another thread and use wait_for()
// to learn that it is under way.
class Transfer : public ::testing::Test {
 protected:
  test::HttpTestServer server;
  test::TempDir dir;
  // The first setting is the stall limit. Tests that need another limit assign a new manager
  // before their first run, since task records belong to the manager.
  std::shared_ptr<DownloadManager> manager = *DownloadManager::create({std::chrono::milliseconds(1500), {}});
  // 307203 bytes: large enough to be cut or cancelled midway, and the distinct ending makes a lost
  // tail show up in a comparison.
  const std::string body = std::string(300 * 1024, 'x') + "end";
  fs::path folder() const { return dir.path() / "services" / "nodejs" / "v1"; }

  // Overwrite::Yes lets one test download to the same file name several times in a row.
  Status run(std::vector<std::string> urls, CompletionCallback cb = nullptr) {
    return manager->start_download("nodejs-v1", std::move(urls), folder(), "a.tgz", Overwrite::Yes, std::move(cb));
  }
  // The record must already exist, because the result is dereferenced unchecked. wait_for() tests
  // for presence itself, as it may look before the other thread has registered the task.
  DownloadTask task() const { return *manager->get_task_status("nodejs-v1"); }
  // A missing file reads as an empty string, so comparing with a non-empty body also proves that
  // the file exists.
  std::string file_text() const {
    std::ifstream in(folder() / "a.tgz", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits until the task reaches `status` (or fails the test).
  void wait_for(DownloadStatus status) {
    EXPECT_TRUE(test::eventually([&] {
      auto t = manager->get_task_status("nodejs-v1");
      return t && t->status == status;
    })) << "status never reached " << download_status_text(status);
  }
};

TEST_F(Transfer, SuccessfulRoutesDeliverTheWholeBody) {
  struct Case {
    const char* name;
    test::Route route;
    // The expected total_size: the body length when the server sends one, 0 when it does not.
    std::uint64_t announced;
  };
  test::Route plain{.body = body};
  test::Route no_length{.body = body, .send_length = false};
  // The 307203 bytes go out as six chunks of 51200 and a last one of 3, with pauses far shorter
  // than the 1500 ms stall limit.
  test::Route throttled{.body = body, .chunk = 50 * 1024, .pause = 20ms};
  for (auto& c : std::vector<Case>{{"plain", plain, body.size()}, {"no_length", no_length, 0},
                                   {"throttled", throttled, body.size()}}) {
    server.route("/a.tgz", c.route);
    ASSERT_TRUE(run({server.url("/a.tgz")})) << c.name;
    auto t = task();
    EXPECT_EQ(t.status, DownloadStatus::Downloaded) << c.name;
    // This must hold for no_length too, where total_size stays 0 and no percentage can be worked
    // out from it.
    EXPECT_EQ(t.progress, 100.0) << c.name;
    EXPECT_EQ(t.total_size, c.announced) << c.name;
    EXPECT_EQ(t.downloaded_size, body.size()) << c.name;
    // A SHA-256 digest is 32 bytes, so 64 hexadecimal digits.
    EXPECT_EQ(t.archive_sha256.size(), 64u) << c.name;
    EXPECT_EQ(file_text(), body) << c.name;
  }
}

TEST_F(Transfer, RedirectChainIsFollowedUpToTen) {
  server.route("/a.tgz", {.body = body});
  // /r0 leads to /r1 and so on up to /r9, which leads to the archive: exactly ten redirects, the
  // longest chain accepted.
  for (int i = 0; i < 10; ++i) server.redirect("/r" + std::to_string(i), i == 9 ? "/a.tgz" : "/r" + std::to_string(i + 1));
  ASSERT_TRUE(run({server.url("/r0")}));
  EXPECT_EQ(file_text(), body);

  server.redirect("/loop", "/loop", 301);
  auto st = run({server.url("/loop")});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("重定向次数过多"), std::string::npos);
  // The first request plus ten followed redirects make 11 hits; the redirect in the eleventh
  // answer is not followed.
  EXPECT_EQ(server.hits("/loop"), 11);
}

TEST_F(Transfer, RedirectToPlainHttpElsewhereIsRefused) {
  // Plain http from the loopback server is accepted elsewhere in these tests, so it is the foreign
  // host that matters here. Names under .invalid do not resolve, so an attempt to connect would
  // give a different error from the one expected below.
  server.redirect("/r", "http://example.invalid/a.tgz");
  auto st = run({server.url("/r")});
  ASSERT_FALSE(st);
  EXPECT_NE(st.error().message().find("不允许的下载地址"), std::string::npos);
}

TEST_F(Transfer, SingleFailingAddressLeavesTaskFailed) {
  struct Case {
    const char* name;
    // Run just before the download, so that the route is in place and the refused port is picked
    // right before it is used.
    std::function<std::string()> setup;
    std::string error_part;
  };
  std::vector<Case> cases{
      {"not_found", [&] { return server.url("/missing"); }, "下载失败，状态码: 404 Not Found"},
      {"refused", [] { return "http://127.0.0.1:" + std::to_string(test::HttpTestServer::refused_port()) + "/a"; },
       "请求失败"},
      {"aborted",
       [&] {
         // The cut comes after a third of the body, when the answer has already begun as a
         // success.
         server.route("/cut", {.body = body, .abort_after = 100 * 1024});
         return server.url("/cut");
       },
       "请求失败"},
      {"stalled",
       [&] {
         server.route("/stall", {.body = body, .stall_after = 1000});
         return server.url("/stall");
       },
       "请求超时"},
  };
  for (const auto& c : cases) {
    const std::string url = c.setup();
    auto st = run({url});
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().message().find(c.error_part), std::string::npos) << c.name << ": " << st.error().message();
    auto t = task();
    EXPECT_EQ(t.status, DownloadStatus::Failed) << c.name;
    // Each case expects just its own address, so a new run must start with an empty list and not
    // add to the failures of the case before.
    EXPECT_EQ(t.failed_urls, std::vector<std::string>{url}) << c.name;
    // The returned status carries the last address's error alone, while the task's message wraps
    // that same text together with the list of failed addresses.
    EXPECT_EQ(t.error_message, "所有下载地址都失败了。失败的URLs: [\"" + url + "\"]。最后错误: " + st.error().message())
        << c.name;
  }
}

TEST_F(Transfer, FallsBackInOrderAndLogsEachSwitch) {
  std::vector<std::string> warnings;
  std::mutex m;
  // The sink writes to locals of this test, under a lock because records may come from other
  // threads. It has to be detached before those locals go out of scope.
  log::attach([&](const log::Record& r) {
    std::scoped_lock lock(m);
    if (r.level == log::Level::Warn) warnings.push_back(r.message);
  });
  server.route("/good.tgz", {.body = body});
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::HttpTestServer::refused_port()) + "/x";
  const std::vector<std::string> urls{server.url("/missing"), refused, server.url("/good.tgz"), server.url("/never")};
  ASSERT_TRUE(run(urls));
  // Detached before the warnings are read below without the lock.
  log::detach_all();
  auto t = task();
  // The index counts from 0, so 2 is the third address, the first one that works.
  EXPECT_EQ(t.current_url_index, 2u);
  EXPECT_EQ(t.url, urls[2]);
  EXPECT_EQ(t.failed_urls, (std::vector<std::string>{urls[0], urls[1]}));
  EXPECT_EQ(t.progress, 100.0);
  // The refused address never reached this server, so it leaves no entry; /never is absent because
  // the search ends at the first success.
  EXPECT_EQ(server.requests(), (std::vector<std::string>{"/missing", "/good.tgz"}));
  // One warning per switch: from /missing to the refused port, and from there to /good.tgz. The
  // text names the error and the address tried next.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], "下载失败，切换到备用URL: 下载失败，状态码: 404 Not Found -> " + refused);
}

TEST_F(Transfer, AWebPageAnsweredWithSuccessIsAFailedAddress) {
  // A download site's landing page, a mirror's "not found" page behind a 200, a redirect
  // ending at a page: each is no archive, and the next address is tried.
  const std::string page = "<!DOCTYPE html><html><body>Thank you for downloading</body></html>";
  // This type has a parameter after it and the next one is in capitals; both must be recognised as
  // a web page.
  server.route("/landing", {.body = page, .headers = {{"Content-Type", "text/html; charset=utf-8"}}});
  server.route("/mirror", {.body = page, .headers = {{"Content-Type", "TEXT/HTML"}}});
  // The redirect itself is harmless: the content type of the final answer decides.
  server.redirect("/moved", "/landing");
  server.route("/good.tgz", {.body = body, .headers = {{"Content-Type", "application/octet-stream"}}});
  const std::vector<std::string> urls{server.url("/landing"), server.url("/mirror"), server.url("/moved"),
                                      server.url("/good.tgz")};
  ASSERT_TRUE(run(urls));
  auto t = task();
  EXPECT_EQ(t.status, DownloadStatus::Downloaded);
  EXPECT_EQ(t.url, urls[3]);
  EXPECT_EQ(t.failed_urls, (std::vector<std::string>{urls[0], urls[1], urls[2]}));
  EXPECT_EQ(file_text(), body);

  // With a single address the error comes back directly, quoting the header as the server sent it.
  auto st = run({server.url("/landing")});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "下载失败: 服务器返回的是网页 (Content-Type: text/html; charset=utf-8)，不是归档");
}

TEST_F(Transfer, CompletionActionRunsBeforeStartAnswers) {
  server.route("/a.tgz", {.body = body});
  std::atomic<int> runs{0};
  DownloadStatus seen = DownloadStatus::Pending;
  // The action receives the task by value; the status it saw is kept for the check after the run.
  auto cb = std::make_shared<const std::function<void(DownloadTask)>>([&](DownloadTask t) {
    seen = t.status;
    ++runs;
  });
  ASSERT_TRUE(run({server.url("/a.tgz")}, cb));
  // Read straight after run() without waiting, so an action started later or left running in the
  // background would fail here.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(seen, DownloadStatus::Downloaded);
}

TEST_F(Transfer, OverwriteRemovesAnEarlierArchive) {
  fs::create_directories(folder());
  // 1 MiB of old content against a new body of 3 bytes: writing over the start without removing
  // the old file would leave a long tail.
  std::ofstream(folder() / "a.tgz") << std::string(1 << 20, 'o');
  server.route("/a.tgz", {.body = "new"});
  ASSERT_TRUE(run({server.url("/a.tgz")}));
  EXPECT_EQ(file_text(), "new");
}

TEST_F(Transfer, CancelMidBodyStopsWritesDeletesFolderAndTriesNoFurtherAddress) {
  // At 16 KiB per chunk the body takes 19 chunks, so the pauses keep the transfer open for roughly
  // half a second, time enough to cancel it midway.
  server.route("/slow.tgz", {.body = body, .chunk = 16 * 1024, .pause = 30ms});
  server.route("/other.tgz", {.body = body});
  auto result = std::async(std::launch::async, [&] { return run({server.url("/slow.tgz"), server.url("/other.tgz")}); });
  wait_for(DownloadStatus::Downloading);
  // The Downloading status alone does not show that body bytes have arrived; waiting for a count
  // above 0 places the cancel inside the body.
  ASSERT_TRUE(test::eventually([&] { return task().downloaded_size > 0; }));
  ASSERT_TRUE(manager->cancel_download("nodejs-v1"));
  // Waiting for the transfer to end first means that a late write could no longer recreate the
  // folder after the checks below.
  auto st = result.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "下载已取消");
  EXPECT_EQ(task().status, DownloadStatus::Cancelled);
  EXPECT_LT(task().downloaded_size, body.size());
  EXPECT_FALSE(fs::exists(folder()));
  // Cancelling ends the whole search, unlike a failed address, which would lead on to /other.tgz.
  EXPECT_EQ(server.hits("/other.tgz"), 0);
}

TEST_F(Transfer, OldTransferLeavesANewRegistrationAlone) {
  server.route("/slow.tgz", {.body = body, .chunk = 16 * 1024, .pause = 30ms});
  server.route("/new.tgz", {.body = "new archive"});
  auto old = std::async(std::launch::async, [&] { return run({server.url("/slow.tgz")}); });
  wait_for(DownloadStatus::Downloading);
  ASSERT_TRUE(manager->cancel_download("nodejs-v1"));
  // The same id is registered again while the old transfer may still be winding down. Its late
  // cancellation must neither change the new record nor delete the folder, which both transfers
  // share.
  ASSERT_TRUE(run({server.url("/new.tgz")}));
  // The old transfer has to be finished before the record and file are checked, or its effects
  // could come after the checks.
  EXPECT_EQ(old.get().error().message(), "下载已取消");
  auto t = task();
  EXPECT_EQ(t.status, DownloadStatus::Downloaded);
  EXPECT_EQ(t.downloaded_size, 11u);
  EXPECT_EQ(file_text(), "new archive");
}

TEST_F(Transfer, CancelReachesAStalledTransferBeforeTheTimeLimit) {
  // With a limit of 60 seconds, an end within 10 seconds can only come from the cancel.
  manager = *DownloadManager::create({std::chrono::seconds(60), {}});
  server.route("/stall", {.body = body, .stall_after = 1000});
  auto started = std::chrono::steady_clock::now();
  auto result = std::async(std::launch::async, [&] { return run({server.url("/stall")}); });
  wait_for(DownloadStatus::Downloading);
  ASSERT_TRUE(manager->cancel_download("nodejs-v1"));
  EXPECT_EQ(result.get().error().message(), "下载已取消");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// Only a transfer that stops moving is cut: a steady trickle for three times the stall
// limit arrives whole; one that stops, drips below the trickle rate, or never answers at
// all fails after about the limit, naming the stall.
TEST_F(Transfer, TheStallLimitEndsOnlyATransferThatStopsMoving) {
  manager = *DownloadManager::create({1s, {}});
  const std::string archive(96 * 1024, 'a');
  struct Case {
    const char* name;
    test::Route route;
    bool arrives;
  };
  // Against the 1 s limit: 96 KiB in 4 KiB chunks is 24 chunks at 125 ms, about 3 s at 32 KiB/s.
  // The dripping case sends 32 bytes per 100 ms, about 320 bytes/s, so it keeps sending and is
  // still cut. The stopping case sends 2000 bytes quickly and then nothing.
  const std::vector<Case> cases{
      {"steady trickle", {.body = archive, .chunk = 4 * 1024, .pause = 125ms}, true},
      {"stops sending", {.body = archive, .chunk = 512, .pause = 10ms, .stall_after = 2000}, false},
      {"drips below the trickle rate", {.body = archive, .chunk = 32, .pause = 100ms}, false},
      {"never answers", {.silent = true}, false},
  };
  for (const auto& c : cases) {
    // The position in the table gives each case its own path, /0.tgz to /3.tgz, so no case meets
    // another's route.
    const std::string path = "/" + std::to_string(&c - cases.data()) + ".tgz";
    server.route(path, c.route);
    const auto started = std::chrono::steady_clock::now();
    auto st = run({server.url(path)});
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.arrives) {
      ASSERT_TRUE(st) << c.name << ": " << st.error().message();
      EXPECT_EQ(file_text(), archive) << c.name;
      EXPECT_GT(took, 2s) << c.name << ": the transfer must outlast the limit to show anything";
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    EXPECT_NE(st.error().message().find("请求超时 (" + server.url(path) + "): 传输停滞，1 秒内只收到 "),
              std::string::npos)
        << c.name << ": " << st.error().message();
    // The lower bound shows that the transfer was not given up early; the upper one leaves room
    // for a slow machine.
    EXPECT_GE(took, 1s) << c.name;
    EXPECT_LT(took, 6s) << c.name;
    EXPECT_EQ(task().status, DownloadStatus::Failed) << c.name;
  }
}

// A loopback port whose accept queue is full: the kernel drops every further SYN, so a
// connection to it never completes.
class FullBacklog {
 public:
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back into
  // addr for the connect below.
  FullBacklog() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // On Linux a backlog of 0 still lets one finished connection wait, so a single client fills
    // the queue.
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_.get(), 0) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("listen failed");
    port_ = ntohs(addr.sin_port);
    // This connection takes that one place. It is never accepted, so the place stays taken.
    if (::connect(queued_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0)
      throw std::runtime_error("connect failed");
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/a.tgz"; }

 private:
  // Both sockets must stay open as long as the object lives: closing the listener would turn the
  // silence into a refusal.
  UniqueFd listener_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  UniqueFd queued_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  int port_ = 0;
};

TEST_F(Transfer, AConnectionThatNeverCompletesFailsAfterTheLimit) {
  manager = *DownloadManager::create({1s, {}});
  FullBacklog nobody;
  server.route("/a.tgz", {.body = body});
  std::vector<std::string> warnings;
  std::mutex m;
  log::attach([&](const log::Record& r) {
    std::scoped_lock lock(m);
    if (r.level == log::Level::Warn) warnings.push_back(r.message);
  });
  const auto started = std::chrono::steady_clock::now();
  auto st = run({nobody.url(), server.url("/a.tgz")});
  const auto took = std::chrono::steady_clock::now() - started;
  log::detach_all();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(task().failed_urls, std::vector<std::string>{nobody.url()});
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 matches at the start only, so this checks the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(warnings[0].rfind("下载失败，切换到备用URL: 请求超时 (" + nobody.url() + "): ", 0), 0u) << warnings[0];
  // A connect timeout and a stall share the same opening text but must stay distinguishable by
  // what follows.
  EXPECT_EQ(warnings[0].find("传输停滞"), std::string::npos) << "nothing was connected to stall: " << warnings[0];
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 6s);
}

TEST_F(Transfer, AStalledAddressGivesWayToTheNext) {
  manager = *DownloadManager::create({1s, {}});
  server.route("/stall", {.body = body, .stall_after = 1000});
  server.route("/good.tgz", {.body = body});
  ASSERT_TRUE(run({server.url("/stall"), server.url("/good.tgz")}));
  auto t = task();
  EXPECT_EQ(t.status, DownloadStatus::Downloaded);
  EXPECT_EQ(t.failed_urls, std::vector<std::string>{server.url("/stall")});
  EXPECT_EQ(file_text(), body);
}

// The sources file's settings are read again for each use of the client.
TEST_F(Transfer, AManagerFollowingTheSourcesFileTakesItsLatestSettings) {
  const fs::path file = dir.path() / "sources.json";
  ::setenv("QUOMA_SOURCES", file.c_str(), 1);
  std::ofstream(file) << R"({"timeoutSeconds": 7})";
  // The manager is given the loading function instead of fixed settings, so each client() call
  // below sees the file as it is then.
  auto following = *DownloadManager::create_following(load_http_settings);
  auto first = *following->client();
  EXPECT_EQ(first->settings().stall_limit, 7s);
  // The same pointer, not just equal settings: a client is replaced only when the settings have
  // changed.
  EXPECT_EQ(*following->client(), first) << "unchanged settings keep the client";
  std::ofstream(file) << R"({"timeoutSeconds": 2.5})";
  EXPECT_EQ((*following->client())->settings().stall_limit, 2500ms);
  std::ofstream(file) << R"({"caFile": "/nonexistent/ca.pem"})";
  // Settings that cannot be used give an error; the client built from the earlier ones is not
  // handed out in their place.
  EXPECT_FALSE(following->client());
  ::unsetenv("QUOMA_SOURCES");
  // Without the variable the defaults apply again, and the error before does not stick.
  EXPECT_EQ((*following->client())->settings(), HttpSettings{});
}

TEST_F(Transfer, CancelBeforeTheArchiveExistsDeletesNothing) {
  fs::create_directories(folder());
  std::ofstream(folder() / "keep") << "x";
  // The task is put in the map directly, so it is registered without a transfer having started or
  // an archive having been written.
  manager->with_tasks([&](DownloadManager::TaskMap& m) {
    m.insert_or_assign("nodejs-v1", DownloadTask::create("nodejs-v1", {"https://a"}, folder() / "a.tgz", "a.tgz", nullptr));
  });
  ASSERT_TRUE(manager->cancel_download("nodejs-v1"));
  EXPECT_EQ(task().status, DownloadStatus::Cancelled);
  EXPECT_TRUE(fs::exists(folder() / "keep"));
  // Starting the transfer after the cancel must answer with the cancellation, not revive the task.
  EXPECT_EQ(manager->download_with_fallback("nodejs-v1").error().message(), "下载已取消");
}

TEST_F(Transfer, SecondDownloadOfARunningTaskIsRefused) {
  server.route("/slow.tgz", {.body = body, .chunk = 16 * 1024, .pause = 20ms});
  auto first = std::async(std::launch::async, [&] { return run({server.url("/slow.tgz")}); });
  wait_for(DownloadStatus::Downloading);
  auto second = run({server.url("/slow.tgz")});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "下载任务正在进行中: nodejs-v1");
  ASSERT_TRUE(first.get());
  EXPECT_EQ(file_text(), body);
  // The refused call sent no request of its own, and the first transfer's file arrived complete.
  EXPECT_EQ(server.hits("/slow.tgz"), 1);
}

}  // namespace
}  // namespace quoma
