// The Nginx install commands with a tiny fake source tree (a configure script that
// records its arguments, a Makefile): dispatcher, downloader, loopback server, archive
// check, the build steps as real child processes, and what the task and the folders say.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // routes use designated initializers
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/worker_pool.hpp"
#include "manager/services/nginx/nginx_build.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/archives.hpp"
#include "support/dispatch.hpp"
#include "support/http_test_server.hpp"
#include "support/eventually.hpp"
#include "support/install_fixture.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ArchiveEntry;
using test::call_command;

// configure records its arguments (NUL-separated), its folder and whether the macOS
// variable reached it; `configure-fails` in the record folder makes it fail the way
// configure does, with its reason on stdout only.
constexpr const char* kConfigure = R"(#!/bin/sh
r="$FAKE_NGINX_RECORD"
printf '%s\0' "$@" >"$r/configure-args"
pwd >"$r/configure-cwd"
printf '%s' "${MACOSX_DEPLOYMENT_TARGET-unset}" >"$r/configure-macos"
if [ -f "$r/configure-fails" ]; then echo "./configure: error: the HTTP rewrite module requires the PCRE library."; exit 1; fi
printf '%s' "${1#--prefix=}" >prefix
)";

// make records its flags; `make-fails` makes it exit 2 with a compiler's complaint, and
// `make-waits` holds it (bounded) until the file is removed.
constexpr const char* kBuild = R"(#!/bin/sh
r="$FAKE_NGINX_RECORD"
echo $$ >"$r/make-pid"
printf '%s' "$MAKEFLAGS" >"$r/make-flags"
i=0
while [ -f "$r/make-waits" ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done
if [ -f "$r/make-fails" ]; then echo "src/core/nginx.c:1:1: error: boom" >&2; exit 2; fi
printf '#!/bin/sh\necho "nginx version: fake"\n' >objs-nginx
)";

// make install puts the program under $DESTDIR<prefix>, as nginx's Makefile does.
constexpr const char* kInstall = R"sh(#!/bin/sh
printf '%s' "$1" >"$FAKE_NGINX_RECORD/destdir"
p="$1$(cat prefix)"
mkdir -p "$p/sbin" "$p/conf" "$p/html" "$p/logs"
cp objs-nginx "$p/sbin/nginx"
chmod 600 "$p/sbin/nginx"
)sh";

constexpr const char* kMakefile = "all:\n\tsh ./build.sh\ninstall:\n\tsh ./install.sh \"$(DESTDIR)\"\n";

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> out;
  std::string item;
  for (char c : text) {
    if (c == '\0') {
      out.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return out;
}

class NginxInstall : public test::ServiceInstallFixture {
 protected:
  NginxInstall() : ServiceInstallFixture("nginx", "1.22.1") {}

  test::HttpTestServer server;
  // Characters a shell would act on but nginx's build takes: the arguments must reach
  // configure as they are.
  fs::path root = home.path() / "data;&(root)#!";
  fs::path record = home.path() / "record";
  std::optional<test::ScopedEnv> record_env;

  void SetUp() override {
    fs::create_directories(record);
    record_env.emplace("FAKE_NGINX_RECORD", record.string());
    use_root(root);
  }
  void TearDown() override {
    fs::remove(record / "make-waits");
    InstallFixture::TearDown();
  }
  void use_root(const fs::path& data_root) { use_services_folder(data_root / "services"); }
  fs::path install_dir() const { return root / "services" / "nginx" / version; }

  std::vector<ArchiveEntry> fake_tree(bool with_configure = true) const {
    const std::string top = "nginx-" + version + "/";
    std::vector<ArchiveEntry> entries{{top, "", 0755, ArchiveEntry::Kind::Dir},
                                      {top + "Makefile", kMakefile},
                                      {top + "build.sh", kBuild},
                                      {top + "install.sh", kInstall}};
    if (with_configure) entries.push_back({top + "configure", kConfigure, 0755});
    return entries;
  }
  // Serves the archive behind a 404 first address, with its digest pinned (or another).
  void serve(const std::vector<ArchiveEntry>& entries, bool right_digest = true) {
    fs::path archive = home.path() / ("nginx-" + version + ".tar.gz");
    test::write_archive(archive, test::ArchiveFormat::TarGz, entries);
    server.route("/download/nginx-" + version + ".tar.gz", {.file = archive.string()});
    std::string digest = right_digest ? test::sha256_hex_of_file(archive) : std::string(64, 'a');
    test::write_sources_file(home.path() / "sources.json", "nginx",
                             {{"urls", {server.url("/missing/{archive}"), server.url("/download/{archive}")}},
                              {"sha256", {{"nginx-" + version + ".tar.gz", digest}}}});
  }
  bool wait_for(const std::function<bool()>& condition) { return test::eventually(condition); }
};

TEST_F(NginxInstall, BuildsWithTheLinuxArgumentsAndReadsInstallingUntilInstalled) {
  serve(fake_tree());
  test::write_file(record / "make-waits", "");
  auto reply = download();
  EXPECT_EQ(reply["message"], "Nginx 1.22.1 下载完成");
  ASSERT_TRUE(wait_for([&] { return fs::exists(record / "make-pid"); })) << progress_task().dump();
  // While make runs: installing, and not installed yet.
  EXPECT_EQ(progress_task()["status"], "installing");
  EXPECT_FALSE(installed());
  fs::remove(record / "make-waits");
  auto done = final_task();
  ASSERT_EQ(done["status"], "installed") << done.dump();

  // Nothing of the install folder reaches the build: an empty prefix, -p at run time.
  const std::vector<std::string> expected{"--prefix=", "--with-http_ssl_module", "--with-http_v2_module",
                                          "--with-http_gzip_static_module", "--with-http_stub_status_module"};
  EXPECT_EQ(split_nul(test::read_file(record / "configure-args")), expected);
  // Built in a scratch tree beside the install folder, staged inside it.
  const std::string cwd_line = test::read_file(record / "configure-cwd");
  const fs::path cwd = cwd_line.substr(0, cwd_line.find('\n'));
  EXPECT_EQ(cwd.filename(), "src");
  EXPECT_EQ(cwd.parent_path().parent_path(), install_dir().parent_path());
  EXPECT_EQ(test::read_file(record / "destdir"), "../.stage");
  EXPECT_FALSE(fs::exists(cwd.parent_path()));
  EXPECT_EQ(test::read_file(record / "configure-macos"), "unset");
  EXPECT_NE(test::read_file(record / "make-flags").find("j" + std::to_string(nginx_build::online_processors())),
            std::string::npos);
  EXPECT_TRUE(installed());
  struct stat st {};
  ASSERT_EQ(::stat((install_dir() / "sbin" / "nginx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(fs::exists(install_dir() / "src"));
  EXPECT_FALSE(fs::exists(install_dir() / "nginx-1.22.1.tar.gz"));
  EXPECT_EQ(server.requests().front(), "/missing/nginx-1.22.1.tar.gz");
}

TEST_F(NginxInstall, FailedStepsLeaveTheTaskFailedAndTheVersionNotInstalled) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool with_configure;
    bool right_digest;
    std::vector<std::string> message_parts;
  };
  const std::vector<Case> cases{
      {"make exits 2", [&] { test::write_file(record / "make-fails", ""); }, true, true,
       {"安装失败: make 失败: ", "src/core/nginx.c:1:1: error: boom"}},
      {"configure fails with its reason on stdout", [&] { test::write_file(record / "configure-fails", ""); }, true,
       true, {"安装失败: configure 失败: ./configure: error: the HTTP rewrite module requires the PCRE library."}},
      {"no configure script", [] {}, false, true, {"安装失败: 配置脚本不存在，可能解压失败"}},
      {"no compiler", [] { ::setenv("CC", "/nonexistent/cc", 1); }, true, true,
       {"安装失败: 缺少编译 Nginx 所需的 C 编译器 (/nonexistent/cc)，请先安装: sudo apt-get install build-essential "
        "libpcre2-dev zlib1g-dev libssl-dev"}},
      {"wrong digest", [] {}, true, false, {"安装失败: 归档校验失败: "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    for (const auto& f : fs::directory_iterator(record)) fs::remove(f.path());
    c.arrange();
    serve(fake_tree(c.with_configure), c.right_digest);
    download();
    auto done = final_task();
    ::unsetenv("CC");
    EXPECT_EQ(done["status"], "failed");
    std::string message = done["error_message"].is_string() ? done["error_message"].get<std::string>() : "";
    EXPECT_TRUE(message.starts_with(c.message_parts.front())) << message;
    for (const auto& part : c.message_parts) EXPECT_NE(message.find(part), std::string::npos) << message;
    EXPECT_FALSE(installed());
    if (!c.right_digest) {
      EXPECT_FALSE(fs::exists(install_dir() / "src"));
    }
  }
}

TEST_F(NginxInstall, CancelDuringTheBuildEndsMakeAndRemovesTheTree) {
  serve(fake_tree());
  test::write_file(record / "make-waits", "");
  download();
  ASSERT_TRUE(wait_for([&] { return fs::exists(record / "make-pid"); }));
  pid_t make_pid = std::stoi(test::read_file(record / "make-pid"));
  auto cancel = call_command("cancel_download_nginx", {{"version", version}}).json;
  EXPECT_EQ(cancel.dump(), R"({"success":true,"message":"Nginx 下载已取消","data":{"cancelled":true}})");
  // make-waits is still there: only the cancellation can have ended the build.
  EXPECT_TRUE(run_control::wait_for_exit(make_pid, 10s));
  EXPECT_EQ(final_task()["status"], "cancelled");
  EXPECT_FALSE(fs::exists(install_dir()));
}

TEST_F(NginxInstall, BlanksAndQuotesInTheDataRootBuildAndADollarIsRefusedBeforeAnyDownload) {
  serve(fake_tree());
  for (const std::string fine : {"with blank", "quote'd \"x\""}) {
    SCOPED_TRACE(fine);
    use_root(home.path() / fine);
    fs::remove_all(record / "configure-args");
    EXPECT_EQ(download()["success"], true);
    EXPECT_EQ(final_task()["status"], "installed") << progress_task().dump();
    EXPECT_TRUE(fs::exists(home.path() / fine / "services" / "nginx" / version / "sbin" / "nginx"));
  }
  const std::size_t fetched = server.requests().size();
  use_root(home.path() / "dollar$HOME");
  auto reply = download();
  EXPECT_EQ(reply["success"], false);
  std::string message = reply["message"];
  EXPECT_TRUE(message.starts_with("下载 Nginx 失败: 无法在 ")) << message;
  EXPECT_EQ(server.requests().size(), fetched);
}

}  // namespace
}  // namespace quoma
