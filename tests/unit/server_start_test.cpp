// What a failed start says and what a start as root is refused: the lines each server's
// log gives as its reason (never its warnings, never an earlier run's), and the engines
// that refuse root.
#include "manager/services/server_start.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quoma::lifecycle {
namespace {

namespace fs = std::filesystem;

// Each case writes one log holding an earlier run's part and this start's part, then compares the
// whole reason text. Exact equality matters here: a line too many, such as a warning, fails the
// case just as a missing one does.
TEST(LogReason, TheLinesTheServerGivesAsItsReason) {
  struct Case {
    const char* what;
    ServiceType type;
    std::string earlier;  // an earlier run's part of the log
    std::string log;      // what this start wrote
    // The chosen lines in log order, joined by newlines and without the final one.
    std::string reason;
  };
  // The rows cover the ways a line can earn its place. MariaDB's line about running as root has no
  // [ERROR] mark and is still expected. PostgreSQL's HINT is expected although it stands before
  // the FATAL line and follows a LOG line that is left out. A mongod record is chosen by its
  // "s":"E" and kept whole, as its attr holds the cause. With nothing but notes and warnings, the
  // last lines are given, so the reason is not empty.
  const std::vector<Case> cases{
      {"MariaDB as root: its notice carries no level", ServiceType::Mariadb,
       "2026-12-24  1:00:00 0 [ERROR] an earlier run's failure\n",
       "2026-12-25  2:08:05 0 [Warning] failed to retrieve the MAC address\n"
       "2026-12-25  2:08:05 0 [Warning] Could not increase number of max_open_files to more than 20000 (request: 32246)\n"
       "/q/services/mariadb/10.11.6/bin/mysqld: Please consult the MariaDB Documentation to find out how to run mariadbd as root!\n"
       "2026-12-25  2:08:05 0 [ERROR] Aborting\n",
       "/q/services/mariadb/10.11.6/bin/mysqld: Please consult the MariaDB Documentation to find out how to run mariadbd as root!\n"
       "2026-12-25  2:08:05 0 [ERROR] Aborting"},
      {"MySQL 8's records", ServiceType::Mysql, "",
       "2026-12-25T02:19:40.1Z 0 [System] [MY-010116] [Server] starting as process 81\n"
       "2026-12-25T02:19:40.2Z 0 [Note] [MY-010747] [Server] Plugin 'FEDERATED' is disabled.\n"
       "2026-12-25T02:19:40.3Z 0 [ERROR] [MY-010262] [Server] Can't start server: Bind on TCP/IP port: Address already in use\n",
       "2026-12-25T02:19:40.3Z 0 [ERROR] [MY-010262] [Server] Can't start server: Bind on TCP/IP port: Address already in use"},
      {"PostgreSQL: FATAL and its HINT, not LOG nor WARNING", ServiceType::Postgresql, "",
       "2026-12-25 02:20:57.004 UTC [270] LOG:  starting PostgreSQL 15.6\n"
       "2026-12-25 02:20:57.005 UTC [270] LOG:  could not bind IPv4 address \"127.0.0.1\": Address already in use\n"
       "2026-12-25 02:20:57.005 UTC [270] HINT:  Is another postmaster already running on port 5434?\n"
       "2026-12-25 02:20:57.005 UTC [270] WARNING:  could not create listen socket for \"127.0.0.1\"\n"
       "2026-12-25 02:20:57.005 UTC [270] FATAL:  could not create any TCP/IP sockets\n"
       "2026-12-25 02:20:57.006 UTC [270] LOG:  database system is shut down\n",
       "2026-12-25 02:20:57.005 UTC [270] HINT:  Is another postmaster already running on port 5434?\n"
       "2026-12-25 02:20:57.005 UTC [270] FATAL:  could not create any TCP/IP sockets"},
      {"mongod's JSON records", ServiceType::Mongodb, "",
       R"({"t":{"$date":"2026-12-25T02:00:00.000Z"},"s":"I","c":"CONTROL","id":20698,"ctx":"main","msg":"***** SERVER RESTARTED *****"})"
       "\n"
       R"({"t":{"$date":"2026-12-25T02:00:00.001Z"},"s":"W","c":"CONTROL","id":22120,"ctx":"main","msg":"Access control is not enabled"})"
       "\n"
       R"({"t":{"$date":"2026-12-25T02:00:00.002Z"},"s":"E","c":"NETWORK","id":23024,"ctx":"main","msg":"Failed to set up listener","attr":{"error":{"errmsg":"Address already in use"}}})"
       "\n"
       R"({"t":{"$date":"2026-12-25T02:00:00.003Z"},"s":"I","c":"CONTROL","id":20565,"ctx":"main","msg":"Now exiting"})"
       "\n",
       R"({"t":{"$date":"2026-12-25T02:00:00.002Z"},"s":"E","c":"NETWORK","id":23024,"ctx":"main","msg":"Failed to set up listener","attr":{"error":{"errmsg":"Address already in use"}}})"},
      {"nginx's emerg", ServiceType::Nginx, "",
       "nginx: [warn] the \"user\" directive makes sense only if the master process runs with super-user privileges\n"
       "nginx: [emerg] bind() to 127.0.0.1:8080 failed (98: Address already in use)\n",
       "nginx: [emerg] bind() to 127.0.0.1:8080 failed (98: Address already in use)"},
      {"nothing marked but warnings: the last lines", ServiceType::Mariadb, "",
       "2026-12-25  2:08:05 0 [Note] Starting\n2026-12-25  2:08:06 0 [Warning] slow\n",
       "2026-12-25  2:08:05 0 [Note] Starting\n2026-12-25  2:08:06 0 [Warning] slow"},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    const fs::path log = dir / "server.log";
    // The offset passed below is counted from the start of the file, so the file must hold this
    // case's text alone and not that of the case before it.
    test::write_file(log, c.earlier + c.log);
    // The size of the earlier part is the byte offset where this start's lines begin. In the first
    // case it skips the old [ERROR] line, which would otherwise be reported as today's failure;
    // the other cases have no earlier part and pass 0.
    EXPECT_EQ(run_control::log_reason(log, log_levels(c.type), c.earlier.size()), c.reason) << c.what;
  }
}

TEST(LogReason, TheFirstReasonsWithinBounds) {
  test::TempDir dir;
  const fs::path log = dir / "server.log";
  std::string text;
  // Thirty marked lines are more than a reason takes, and their numbers show which ones were kept.
  for (int i = 1; i <= 30; ++i) text += "0 [ERROR] reason " + std::to_string(i) + "\n";
  test::write_file(log, text);
  // Without an offset the log counts from its first byte, so reason 1 is included.
  const std::string first = run_control::log_reason(log, log_levels(ServiceType::Mariadb));
  EXPECT_EQ(first.substr(0, 18), "0 [ERROR] reason 1");
  // The text ends right after "10": the first ten lines are kept, not the last ten, and no newline
  // follows them.
  EXPECT_EQ(first.substr(first.size() - 19), "0 [ERROR] reason 10") << "ten of them";
  // One line longer than the message may be is cut, never inside a character.
  test::write_file(log, "0 [ERROR] " + std::string(4085, 'x') + "数据\n");
  // The prefix is 10 bytes and the x's 4085, so 4095 bytes come before the first Chinese
  // character, which takes three bytes in UTF-8. A bound falling among those three must drop the
  // character whole, or the message would end in broken UTF-8.
  const std::string cut = run_control::log_reason(log, log_levels(ServiceType::Mariadb));
  EXPECT_EQ(cut, "0 [ERROR] " + std::string(4085, 'x')) << cut.size();
  // Types without levels, and a log that is not there.
  test::write_file(log, "a\nb\n");
  // With no levels to look for, the last lines serve as the reason, here both of them.
  EXPECT_EQ(run_control::log_reason(log, log_levels(ServiceType::Nodejs)), "a\nb");
  // A missing log gives an empty reason, not an error, so the caller must be ready for a failure
  // without any lines.
  EXPECT_EQ(run_control::log_reason(dir / "none.log", log_levels(ServiceType::Mariadb)), "");
}

// Quoma as root: the engines that refuse root are refused before anything runs.
TEST(StartUser, EnginesThatRefuseRootAreRefusedAsRoot) {
  struct Case {
    ServiceType type;
    fs::path cnf;  // empty: no my.cnf can serve yet
    // The user option as set in my.cnf; nullopt when it is not set or there is no my.cnf.
    std::optional<std::string> user;
    std::string refusal;  // empty: passes
  };
  // No file is made here: the user option is passed separately, and the path is expected only
  // inside the messages. The MySQL row shares it, hence the mariadb folder in its text.
  const fs::path cnf = "/q/envs/e/mariadb/10.11.6/my.cnf";
  // PostgreSQL has no way round its refusal. MariaDB has one, user = root, but it is offered only
  // when there is a my.cnf to name. Any other user, as in the "mysql" row, is refused too, because
  // Quoma could not find or stop a server running under it.
  const std::vector<Case> cases{
      {ServiceType::Postgresql, {}, std::nullopt,
       "PostgreSQL 不能以 root 用户运行 (initdb 和 postgres 都拒绝 root)，请以普通用户运行 Quoma"},
      {ServiceType::Mariadb, {}, std::nullopt, "MariaDB 不能以 root 用户运行 (mysqld 拒绝 root)，请以普通用户运行 Quoma"},
      {ServiceType::Mariadb, cnf, std::nullopt,
       "MariaDB 不能以 root 用户运行 (mysqld 拒绝 root)，请以普通用户运行 Quoma，或在 "
       "\"/q/envs/e/mariadb/10.11.6/my.cnf\" 的 [mysqld] 中设置 user = root"},
      {ServiceType::Mysql, cnf, "mysql",
       "MySQL 不能由以 root 运行的 Quoma 启动: \"/q/envs/e/mariadb/10.11.6/my.cnf\" 的 user 选项让 mysqld 以用户 \"mysql\" "
       "运行，Quoma 就找不到也停不了它；请以普通用户运行 Quoma"},
      {ServiceType::Mariadb, cnf, "root", ""},
      {ServiceType::Mongodb, {}, std::nullopt, ""},
      {ServiceType::Nginx, {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    auto st = check_start_user(c.type, c.cnf, c.user);
    // The outcome depends on who runs the tests. Under an ordinary user every row must pass, even
    // those with a refusal text; the texts themselves are compared only when the effective user is
    // root.
    if (::geteuid() != 0 || c.refusal.empty()) {
      EXPECT_TRUE(st.ok()) << to_string(c.type);
    } else {
      // ASSERT ends the test here, so the error is not read from a status that holds none.
      ASSERT_FALSE(st.ok()) << to_string(c.type);
      EXPECT_EQ(st.error().message(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace quoma::lifecycle
