// The real MariaDB client (the rig's Debian build) against record's servers that never
// answer (a stand-in on the record's socket): one that accepts and stays silent ends at
// the connect limit, one that lets the client in and then never answers its statement at
// the overall limit. Either way the call returns a clear failure within its limit and
// leaves no password file.

#include <chrono>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/stand_in_server.hpp"
#include "support/temp_dir.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path mariadb_rig_dir() {
  if (const char* rig = std::getenv("QUOMA_RIG_DIR"); rig && *rig) return fs::path(rig) / "mariadb";
  return fs::path(QUOMA_BINARY_DIR) / "rig" / "mariadb";
}

// A MariaDB server's first packet (protocol 10, native password), as the client expects it.
std::string greeting() {
  const std::uint32_t caps = 0x1 | 0x8 | 0x200 | 0x2000 | 0x8000 | 0x20000 | 0x80000;
  std::string p = "\x0a" "5.5.5-10.11.6-MariaDB";
  p += '\0';
  p += std::string("\x07\x00\x00\x00", 4);  // connection id
  p += "abcdefgh";
  p += '\0';
  p += static_cast<char>(caps & 0xff);
  p += static_cast<char>((caps >> 8) & 0xff);
  p += '\x21';                               // utf8 collation
  p += std::string("\x02\x00", 2);           // autocommit
  p += static_cast<char>((caps >> 16) & 0xff);
  p += static_cast<char>((caps >> 24) & 0xff);
  p += '\x15';                               // scramble length
  p += std::string(10, '\0');
  p += "ijklmnopqrst";
  p += '\0';
  p += "mysql_native_password";
  p += '\0';
  std::string packet{static_cast<char>(p.size() & 0xff), static_cast<char>((p.size() >> 8) & 0xff), '\0', '\0'};
  return packet + p;
}

// The server's OK to the client's login (packet 2 of the exchange).
const std::string kLoginOk("\x07\x00\x00\x02\x00\x00\x00\x02\x00\x00\x00", 11);

class RealClientLimits : public ::testing::Test {
 protected:
  test::TempDir root;
  ServiceNeighbours saved = service_neighbours();
  test::ScopedEnv runtime{"XDG_RUNTIME_DIR", (root / "run").string()};

  void SetUp() override {
    service_neighbours().services_folder = [this]() -> Result<fs::path> { return root / "services"; };
    service_neighbours().envs_folder = [this]() -> Result<fs::path> { return root / "envs"; };
    service_neighbours().stored_record = nullptr;
    fs::create_directories(root / "run");
    fs::permissions(root / "run", fs::perms::owner_all);
    const fs::path install = root / "services" / "mariadb" / "10.11.6";
    fs::create_directories(install);
    ProcessOptions unpack;
    unpack.argv = {"tar", "-xzf", (mariadb_rig_dir() / "mariadb-10.11.6-linux-systemd-x86_64.tar.gz").string(),
                   "-C", install.string(), "--strip-components=1"};
    auto out = run_process(unpack);
    ASSERT_TRUE(out.ok() && out->success()) << (out.ok() ? out->err : out.error().full());
  }
  void TearDown() override { service_neighbours() = saved; }

  const fs::path folder = root / "envs" / "e1" / "mariadb" / "10.11.6";
  // Stored, as the client commands read it, password and all.
  ServiceData record() const {
    ServiceData r;
    r.id = "s1";
    r.service_type = ServiceType::Mariadb;
    r.version = "10.11.6";
    r.metadata = Json{{"MARIADB_ROOT_PASSWORD", "secret"}};
    fs::create_directories(folder / "tmp");
    test::write_file(folder / "service.json", to_file_text(r));
    return r;
  }
  // The record's server, holding its socket, greeting or silent.
  std::unique_ptr<test::StandInServer> mute_server(bool greets) const {
    test::StandInListen listen{folder / "tmp" / "mysql.sock", {}};
    if (greets) {
      listen.greeting = greeting();
      listen.first_reply = kLoginOk;
    }
    return std::make_unique<test::StandInServer>(root / "services" / "mariadb" / "10.11.6" / "bin" / "mysqld",
                                                 std::vector<std::string>{"--defaults-file=" + (folder / "my.cnf").string()},
                                                 folder, listen);
  }
};

TEST_F(RealClientLimits, ServersThatNeverAnswerFailTheCallWithinItsLimits) {
  const MysqlService service(mariadb_engine(), {1s, 3s});
  struct Case {
    bool greets;
    std::string said;  // the failure's text after "列出数据库失败: "
  };
  for (const auto& c : {Case{false, "ERROR 2013 (HY000): Lost connection to server at 'handshake: reading initial"},
                        Case{true, "mysql 客户端在 3 秒内没有完成 (\"" + (folder / "tmp" / "mysql.sock").string()}}) {
    const ServiceData stored = record();
    auto server = mute_server(c.greets);
    const auto start = std::chrono::steady_clock::now();
    auto r = service.list_databases("e1", stored);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok()) << "greets " << c.greets;
    EXPECT_EQ(r.error().message().rfind("列出数据库失败: " + c.said, 0), 0u) << r.error().message();
    EXPECT_LT(took, c.greets ? 6s : 2500ms) << "greets " << c.greets;
    EXPECT_GE(took, c.greets ? 3s : 1s) << "greets " << c.greets;
    EXPECT_TRUE(fs::is_empty(root / "run" / "quoma"));
  }
}

}  // namespace
}  // namespace quoma
