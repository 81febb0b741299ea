// MySQL and MariaDB installation through the dispatcher: the version lists, the built-in
// archive names and addresses, and the install task against a loopback server with real
// archives (the whole server tree kept, the server program runnable).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/worker_pool.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/archives.hpp"
#include "support/dispatch.hpp"
#include "support/http_test_server.hpp"
#include "support/install_fixture.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ArchiveFormat;
using test::call_command;
using test::mode_of;
using K = ArchiveEntry::Kind;

// Replies are compared as whole text, so key order and spacing count as much as the values. The
// rows are not sorted by date: 5.7.44 (2023-10-25) stands after 8.0.33 (2023-08-10), because the
// older series comes last.
TEST(MysqlVersions, BothEnginesAnswerTheirRowsInOrder) {
  EXPECT_EQ(call_command("get_mysql_versions").text,
            R"({"success":true,"message":"获取 MySQL 版本列表成功","data":{"versions":[)"
            R"({"version":"8.0.35","date":"2023-12-20"},{"version":"8.0.34","date":"2023-10-15"},)"
            R"({"version":"8.0.33","date":"2023-08-10"},{"version":"5.7.44","date":"2023-10-25"}]}})");
  EXPECT_EQ(call_command("get_mariadb_versions").text,
            R"({"success":true,"message":"获取 MariaDB 版本列表成功","data":{"versions":[)"
            R"({"version":"11.2.2","date":"2023-12-15"},{"version":"11.1.3","date":"2023-10-10"},)"
            R"({"version":"10.11.6","date":"2023-11-15"}]}})");
}

// QUOMA_SOURCES is cleared first, so a value inherited from the shell cannot take part in these
// answers. The archive name has no single pattern: 8.0.35 ends in .tar.xz and 8.0.34 in .tar.gz,
// while 5.7.44 names glibc2.12 instead of glibc2.28.
TEST(MysqlSources, BuiltInArchivesAndAddressesPerVersionAndSeries) {
  ::unsetenv("QUOMA_SOURCES");
  struct Case {
    std::shared_ptr<MysqlService> service;
    const char* version;
    const char* archive;
    const char* first_url;
    // Length of the whole address list, the first one included.
    std::size_t addresses;
  };
  for (const auto& c : {
           Case{global_mysql_service(), "8.0.35", "mysql-8.0.35-linux-glibc2.28-x86_64.tar.xz",
                "https://cdn.mysql.com/archives/mysql-8.0/mysql-8.0.35-linux-glibc2.28-x86_64.tar.xz", 2},
           Case{global_mysql_service(), "8.0.34", "mysql-8.0.34-linux-glibc2.28-x86_64.tar.gz",
                "https://cdn.mysql.com/archives/mysql-8.0/mysql-8.0.34-linux-glibc2.28-x86_64.tar.gz", 2},
           Case{global_mysql_service(), "5.7.44", "mysql-5.7.44-linux-glibc2.12-x86_64.tar.gz",
                "https://cdn.mysql.com/archives/mysql-5.7/mysql-5.7.44-linux-glibc2.12-x86_64.tar.gz", 3},
           Case{global_mariadb_service(), "10.11.6", "mariadb-10.11.6-linux-systemd-x86_64.tar.gz",
                "https://archive.mariadb.org/mariadb-10.11.6/bintar-linux-systemd-x86_64/"
                "mariadb-10.11.6-linux-systemd-x86_64.tar.gz", 3},
       }) {
    auto info = c.service->build_download_info(c.version);
    // Fatal, because the lines below dereference info, which holds no value after a failure. The
    // size check is fatal too, so urls[0] is not read from an empty list.
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->filename, c.archive);
    ASSERT_EQ(info->urls.size(), c.addresses) << c.version;
    EXPECT_EQ(info->urls[0], c.first_url);
  }
}

// A test calls serve() to publish an archive and then install() to fetch it. Calling serve() again
// under the same name replaces the file and its pinned digest.
class MysqlInstall : public test::InstallFixture {
 protected:
  test::HttpTestServer server;

  // Must stay the same folder that install_dir() builds its paths from, or the tests would look
  // where nothing is installed.
  void SetUp() override { use_services_folder(home.path() / "root" / "services"); }
  fs::path install_dir(const std::string& type, const std::string& version) const {
    return home.path() / "root" / "services" / type / version;
  }
  // Serves the archive at /dl/<name> and pins its digest (or `digest`) for `type`,
  // under the series part when one is given.
  void serve(const std::string& type, const std::string& name, ArchiveFormat format,
             const std::vector<ArchiveEntry>& entries, const std::string& part = {}, std::string digest = {}) {
    fs::path archive = home / name;
    test::write_archive(archive, format, entries);
    server.route("/dl/" + name, {.file = archive.string()});
    // An empty digest means the true one, taken from the file just written. A test passes its own
    // to make the check fail.
    if (digest.empty()) digest = test::sha256_hex_of_file(archive);
    Json own = {{"sha256", {{name, digest}}}};
    // The address keeps {archive} as a placeholder. It has to come out as the archive's name to
    // meet the route registered above.
    Json entry = {{"urls", {server.url("/dl/{archive}")}}};
    // Without a part the entry is {"urls": [...], "sha256": {name: digest}}. With part "5.7" the
    // digest moves down to {"urls": [...], "5.7": {"sha256": {name: digest}}}, while the addresses
    // stay at the top.
    if (part.empty()) {
      entry.update(own);
    } else {
      entry[part] = own;
    }
    test::write_sources_file(home / "sources.json", type, entry);
  }
  // The reply only says that the task was started, so it is expected to succeed even when the
  // installation later fails. The outcome is in the returned task, whose status the caller checks.
  OrderedJson install(const std::string& type, const std::string& version) {
    auto reply = test::start_download(type, version);
    auto task = test::finished_task(type, version);
    EXPECT_EQ(reply["success"], true) << reply.dump();
    return task;
  }
};

// The server program is packed as 0644 on purpose: if it is executable after the installation, the
// installer made it so. The client is already 0755 in the archive.
std::vector<ArchiveEntry> server_tree(const std::string& top) {
  return {
      {top + "/bin/mysqld", "#!/bin/sh\necho server\n", 0644},
      {top + "/bin/mysql", "#!/bin/sh\n", 0755},
      {top + "/lib/libmysqlclient.so.21", "ELF"},
      {top + "/share/english/errmsg.sys", "messages"},
      {top + "/scripts/mysql_install_db", "#!/bin/sh\n", 0755},
      {top + "/support-files/mysql.server", "#!/bin/sh\n", 0755},
  };
}

TEST_F(MysqlInstall, KeepsTheWholeServerTreeAndMakesTheServerRunnable) {
  serve("mysql", "mysql-8.0.35-linux-glibc2.28-x86_64.tar.xz", ArchiveFormat::TarXz,
        server_tree("mysql-8.0.35-linux-glibc2.28-x86_64"));
  auto task = install("mysql", "8.0.35");
  EXPECT_EQ(task["status"], "installed") << task.dump();
  const fs::path dir = install_dir("mysql", "8.0.35");
  // These paths have no top folder, so the archive's single top folder must have been stripped.
  for (const char* kept : {"bin/mysql", "lib/libmysqlclient.so.21", "share/english/errmsg.sys",
                           "scripts/mysql_install_db", "support-files/mysql.server"})
    EXPECT_TRUE(fs::exists(dir / kept)) << kept;
  EXPECT_EQ(mode_of(dir / "bin/mysqld"), 0755);
  EXPECT_FALSE(fs::exists(dir / "mysql-8.0.35-linux-glibc2.28-x86_64.tar.xz"));
  EXPECT_EQ(call_command("check_mysql_installed", {{"version", "8.0.35"}}).text,
            R"({"success":true,"message":"MySQL 已安装","data":{"installed":true}})");
  // Asking again for an installed version is a success with a null task, not a second download.
  EXPECT_EQ(call_command("download_mysql", {{"version", "8.0.35"}}).text,
            R"({"success":true,"message":"MySQL 8.0.35 已经安装","data":{"task":null}})");
}

TEST_F(MysqlInstall, LayoutsOfTheServerProgram) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    // Relative to the install folder. For the link case this is the link's target, since that is
    // the file that needs the execute bit.
    const char* program;  // where the server must end up
    std::vector<const char*> kept;
  };
  const std::vector<Case> cases{
      // MariaDB's tree: bin/mysqld is a link to mariadbd.
      {"link", {{"top/bin/mariadbd", "ELF", 0644}, {"top/bin/mysqld", "mariadbd", 0777, K::Symlink},
                {"top/share/charsets/Index.xml", "x"}},
       "bin/mariadbd", {"share/charsets/Index.xml"}},
      // The server tree one level deeper than the top folder: lifted whole.
      {"nested", {{"top/inner/bin/mysqld", "ELF", 0644}, {"top/inner/lib/plugin/auth.so", "ELF"},
                  {"top/inner/share/errmsg.sys", "x"}},
       "bin/mysqld", {"lib/plugin/auth.so", "share/errmsg.sys"}},
  };
  for (const auto& c : cases) {
    // Both cases install the same version, so the first one's folder must go before the second can
    // start a download of its own.
    fs::remove_all(install_dir("mariadb", "10.11.6"));
    serve("mariadb", "mariadb-10.11.6-linux-systemd-x86_64.tar.gz", ArchiveFormat::TarGz, c.entries);
    auto task = install("mariadb", "10.11.6");
    EXPECT_EQ(task["status"], "installed") << c.name << task.dump();
    const fs::path dir = install_dir("mariadb", "10.11.6");
    EXPECT_EQ(mode_of(dir / c.program), 0755) << c.name;
    for (const char* kept : c.kept) EXPECT_TRUE(fs::exists(dir / kept)) << c.name << " " << kept;
    EXPECT_TRUE(global_mariadb_service()->is_installed("10.11.6")) << c.name;
  }
}

TEST_F(MysqlInstall, TheSeriesArchiveIsCheckedAgainstItsOwnDigest) {
  // 5.7 archives are named apart; their pins live under services.mysql["5.7"].
  const std::string name = "mysql-5.7.44-linux-glibc2.12-x86_64.tar.gz";
  serve("mysql", name, ArchiveFormat::TarGz, server_tree("mysql-5.7.44-linux-glibc2.12-x86_64"), "5.7");
  EXPECT_EQ(install("mysql", "5.7.44")["status"], "installed");
  // Without this the second install would find the version already there and never reach the
  // digest check.
  fs::remove_all(install_dir("mysql", "5.7.44"));
  // The digest has the right length, 64 hex digits, but does not belong to this archive.
  serve("mysql", name, ArchiveFormat::TarGz, server_tree("x"), "5.7", std::string(64, '0'));
  auto task = install("mysql", "5.7.44");
  EXPECT_EQ(task["status"], "failed");
  // rfind(text, 0) == 0 tests that the message starts with the text; what follows may vary.
  EXPECT_EQ(task["error_message"].get<std::string>().rfind("安装失败: 归档校验失败", 0), 0u) << task.dump();
  EXPECT_FALSE(global_mysql_service()->is_installed("5.7.44"));
}

}  // namespace
}  // namespace quoma
