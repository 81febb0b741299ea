// The Nginx service's pure parts: the tool chain check, what run control reads from a
// configuration file, and the version list.
#include <gtest/gtest.h>

#include "manager/services/nginx/nginx_build.hpp"
#include "manager/services/nginx/nginx_conf.hpp"
#include "manager/services/nginx/nginx.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

// Calls the header check, the configuration reader and the version list directly, on temporary
// folders and short texts. The header check is told which folders to search, so one test can go
// from nothing found to everything found. read_main_directives returns what a text says, while
// master_files takes a path and a prefix and returns the files to use.
TEST(NginxToolchain, MissingHeadersAreNamedWithTheDebianPackages) {
  test::TempDir empty;
  auto st = nginx_build::check_toolchain({empty.path()});
  ASSERT_FALSE(st.ok());
  // One message must name the three missing headers together, with a single install command.
  const std::string& m = st.error().message();
  for (const char* part : {"PCRE2 头文件 (pcre2.h)", "zlib 头文件 (zlib.h)", "OpenSSL 头文件 (openssl/ssl.h)",
                           "sudo apt-get install build-essential libpcre2-dev zlib1g-dev libssl-dev"}) {
    EXPECT_NE(m.find(part), std::string::npos) << m;
  }
  // Empty files are enough here: the check passes on a header being present, whatever it contains.
  test::write_file(empty.path() / "pcre2.h", "");
  test::write_file(empty.path() / "zlib.h", "");
  fs::create_directories(empty.path() / "openssl");
  test::write_file(empty.path() / "openssl" / "ssl.h", "");
  EXPECT_TRUE(nginx_build::check_toolchain({empty.path()}).ok());
}

TEST(NginxConfReading, MainLevelPidAndErrorLogOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> pid;
    std::optional<std::string> error_log;
  };
  const std::vector<Case> cases{
      {"pid \"/d/a b/nginx.pid\";\nerror_log  '/d/error.log' warn;", "/d/a b/nginx.pid", "/d/error.log"},
      {"# pid /commented;\nworker_processes 1;\npid run/x.pid;", "run/x.pid", std::nullopt},
      {"http { error_log /inner.log; server { pid /no; } }\nerror_log stderr;", std::nullopt, "stderr"},
      {"pid \"/q\\\"uote\";", "/q\"uote", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  // A relative path such as run/x.pid comes back as written, and an error_log inside http { } is
  // passed over, yet the one after the closing brace is found.
  for (const auto& c : cases) {
    auto found = nginx_conf::read_main_directives(c.text);
    EXPECT_EQ(found.pid, c.pid) << c.text;
    EXPECT_EQ(found.error_log, c.error_log) << c.text;
  }
}

TEST(NginxConfReading, MasterFilesFallBackToThePrefix) {
  test::TempDir dir;
  auto files = nginx_conf::master_files(dir.path() / "missing.conf", "/srv/nginx/1.22.1");
  EXPECT_EQ(files.pid_file, fs::path("/srv/nginx/1.22.1/logs/nginx.pid"));
  EXPECT_EQ(files.error_log, fs::path("/srv/nginx/1.22.1/logs/error.log"));
  test::write_file(dir.path() / "n.conf", "pid /run/n.pid;\nerror_log syslog:server=unix:/dev/log;\n");
  files = nginx_conf::master_files(dir.path() / "n.conf", "/srv/nginx/1.22.1");
  EXPECT_EQ(files.pid_file, fs::path("/run/n.pid"));
  // A syslog target is not a file, so the result is empty instead of the default under the prefix.
  EXPECT_EQ(files.error_log, std::nullopt);
}

TEST(NginxVersions, NewestFirstWithSortedKeys) {
  auto list = NginxService().versions_json();
  // The size must hold before list[4] is read below.
  ASSERT_EQ(list.size(), 5u);
  EXPECT_EQ(list[0].dump(), R"({"date":"2024-09-03","stable":true,"version":"1.26.2"})");
  EXPECT_EQ(list[4]["version"], "1.22.1");
}

}  // namespace
}  // namespace quoma
