// PostgreSQL without a server: the install task's layouts on real archives, and the
// commands whose answers need no running server (versions, settings, refusals). The
// server itself is exercised by tests/blackbox/postgresql_server.sh with Debian's programs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "manager/services/postgresql/postgresql.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/archives.hpp"
#include "support/dispatch.hpp"
#include "support/install_fixture.hpp"
#include "support/stored_records.hpp"
#include "support/stub_program.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ArchiveFormat;
using test::call_command;
using test::mode_of;
using K = ArchiveEntry::Kind;

// Services and environments both lie under the temporary home. Tests that unpack archives go
// through install(), while those that call commands send record() and, where the store must know
// it, save it under envs first.
class Postgresql : public test::InstallFixture {
 protected:
  // record() is static and spells the same version out again, so the two must be changed together
  // or the commands will look in another install folder.
  const std::string version = "15.6";

  void SetUp() override {
    use_services_folder(home.path() / "services");
    // The path is captured by value, so the function does not depend on the fixture's members.
    service_neighbours().envs_folder = [d = home.path() / "envs"]() -> Result<fs::path> { return d; };
  }

  fs::path install_dir() const { return home.path() / "services" / "postgresql" / version; }

  // Unpacks `entries` the way a finished download is installed.
  Status install(const std::vector<ArchiveEntry>& entries, ArchiveFormat format = ArchiveFormat::TarGz) {
    // The file name has to carry the ending that fits the format. The archive is written into the
    // install folder itself, which is why the layout test checks that it is gone afterwards.
    const std::string name = format == ArchiveFormat::Zip ? "pg.zip" : "pg.tar.gz";
    fs::create_directories(install_dir());
    DownloadTask task;
    task.filename = name;
    task.target_path = install_dir() / name;
    test::write_archive(task.target_path, format, entries);
    // The last argument is a callback that reports success whenever it is asked, so it never stops
    // the installation.
    return global_postgresql_service()->install_archive(task, version, [] { return Status(); });
  }

  static Json record(const Json& metadata) {
    Json r = {{"id", "pg"},          {"name", "PostgreSQL"}, {"type", "postgresql"},
              {"version", "15.6"},   {"status", "active"},   {"createdAt", "2024-01-01T00:00:00Z"},
              {"updatedAt", "2024-01-01T00:00:00Z"}};
    // Null metadata leaves the key out of the record, which is a different input from an empty
    // object. The configuration test sends both.
    if (!metadata.is_null()) r["metadata"] = metadata;
    return r;
  }
};

// Entries are packed under varying top folders and expected at fixed places. For example,
// top/pgsql/bin/postgres must arrive as bin/postgres with lib/ and share/ beside it, and
// a/docs/postgres/notes as docs/postgres/notes, where the folder named postgres must not be
// mistaken for the program.
TEST_F(Postgresql, InstallPutsTheServerProgramAtBinWithItsFilesBesideIt) {
  const std::string prog = "#!/bin/sh\n";
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    ArchiveFormat format;
    std::vector<std::string> present;  // relative to the install folder
    // What is_installed() must answer. Unpacking itself succeeds in every case, even for an
    // archive that holds only a README.
    bool installed;
  } cases[] = {
      {"portable build: one top folder",
       {{"pg/bin/postgres", prog, 0644}, {"pg/bin/initdb", prog, 0755}, {"pg/lib/plpgsql.so", "so"},
        {"pg/share/postgres.bki", "bki"}},
       ArchiveFormat::TarGz, {"bin/postgres", "bin/initdb", "lib/plpgsql.so", "share/postgres.bki"}, true},
      {"no common top folder: the program alone moves to bin",
       {{"bin/postgres", prog, 0644}, {"a/docs/postgres/", "", 0755, K::Dir}, {"a/docs/postgres/notes", "n"}},
       ArchiveFormat::TarGz, {"bin/postgres", "docs/postgres/notes"}, true},
      {"nested tree: bin/ comes up with its lib/ and share/",
       {{"top/pgsql/bin/postgres", prog, 0644}, {"top/pgsql/lib/plpgsql.so", "so"},
        {"top/pgsql/share/postgres.bki", "bki"}},
       ArchiveFormat::TarGz, {"bin/postgres", "lib/plpgsql.so", "share/postgres.bki"}, true},
      {"zip with a top folder",
       {{"pg/bin/postgres", prog, 0644}, {"pg/lib/plpgsql.so", "so"}},
       ArchiveFormat::Zip, {"bin/postgres", "lib/plpgsql.so"}, true},
      {"bin/postgres a link into the tree (a build laid out for its relocation rules)",
       {{"pg/lib/postgresql/15/bin/postgres", prog, 0644},
        {"pg/bin/postgres", "../lib/postgresql/15/bin/postgres", 0777, K::Symlink},
        {"pg/share/postgresql/15/postgres.bki", "bki"}},
       ArchiveFormat::TarGz, {"bin/postgres", "lib/postgresql/15/bin/postgres"}, true},
      {"postgres.exe is placed but does not count",
       {{"pg/tools/postgres.exe", prog, 0644}}, ArchiveFormat::TarGz, {"bin/postgres.exe"}, false},
      {"no server program at all", {{"pg/README", "r"}}, ArchiveFormat::TarGz, {"README"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Files left by the case before could satisfy this case's checks, so each one starts from an
    // empty services folder.
    fs::remove_all(home.path() / "services");
    Status st = install(c.entries, c.format);
    ASSERT_TRUE(st.ok()) << st.error().full();
    // symlink_status looks at the entry itself, so this asks whether a link was placed, not
    // whether its target can be reached.
    for (const auto& p : c.present) EXPECT_TRUE(fs::exists(fs::symlink_status(install_dir() / p))) << p;
    EXPECT_EQ(global_postgresql_service()->is_installed(version), c.installed);
    // A case that does not count as installed may still have placed postgres.exe. The README case
    // has neither program, so its mode check is skipped.
    fs::path program = install_dir() / "bin" / (c.installed ? "postgres" : "postgres.exe");
    if (fs::exists(program)) {
      // The archives pack the server program as 0644, so 0755 shows that the installation made it
      // executable.
      EXPECT_EQ(mode_of(program), 0755);
    }
    // Both names are checked whatever the format was, since only one of them was ever written.
    EXPECT_FALSE(fs::exists(install_dir() / "pg.tar.gz"));
    EXPECT_FALSE(fs::exists(install_dir() / "pg.zip"));
  }
}

// Making the program executable through this link would change a file that does not belong to the
// installation. The file outside therefore starts at 0600, and its mode must still be that after
// the refusal.
TEST_F(Postgresql, ServerProgramLinkedOutOfTheTreeFailsTheInstallAndTouchesNothing) {
  const fs::path outside = home.path() / "outside";
  test::write_file(outside, "not ours");
  fs::permissions(outside, fs::perms::owner_read | fs::perms::owner_write);
  // The link target is an absolute path under the temporary home but outside the install folder.
  Status st = install({{"pg/bin/postgres", outside.string(), 0777, K::Symlink}});
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find("安装目录之外"), std::string::npos) << st.error().message();
  EXPECT_EQ(mode_of(outside), 0600);
}

TEST_F(Postgresql, VersionsAndConfigurationAnswers) {
  EXPECT_EQ(call_command("get_postgresql_versions").text,
            R"({"success":true,"message":"获取 PostgreSQL 版本列表成功","data":{"versions":[)"
            R"({"version":"16.2","date":"2024-02-08"},{"version":"15.6","date":"2024-02-08"},)"
            R"({"version":"14.11","date":"2024-02-08"},{"version":"13.14","date":"2024-02-08"},)"
            R"({"version":"12.18","date":"2024-02-08"}]}})");
  // A stored port is used only if it is an integer that fits 64 signed bits: the string "5433",
  // the float 5433.0 and 18446744073709551615 all give 5432. Range is not checked on reading, so
  // 70000 and -1 come back as stored. A PGDATA that is not a string reads as empty.
  struct Case {
    Json metadata;
    std::string data;
  } cases[] = {
      {nullptr, R"({"dataPath":"","port":5432})"},
      {Json::object(), R"({"dataPath":"","port":5432})"},
      {{{"PGPORT", "5433"}}, R"({"dataPath":"","port":5432})"},
      {{{"PGPORT", 5433.0}}, R"({"dataPath":"","port":5432})"},
      {{{"PGPORT", 18446744073709551615ULL}}, R"({"dataPath":"","port":5432})"},
      {{{"PGPORT", 70000}, {"PGDATA", "/srv/pg"}}, R"({"dataPath":"/srv/pg","port":70000})"},
      {{{"PGPORT", -1}, {"PGDATA", 7}}, R"({"dataPath":"","port":-1})"},
  };
  for (const auto& c : cases) {
    auto r = call_command("get_postgresql_config", {{"environmentId", "e"}, {"serviceData", record(c.metadata)}});
    EXPECT_EQ(r.text, R"({"success":true,"message":"获取配置成功","data":)" + c.data + "}") << c.metadata.dump();
  }
}

// The metadata neighbour is replaced by a recorder, so the test sees exactly which key and value a
// setter hands over, and can make the save fail by changing save_result.
TEST_F(Postgresql, SettersStoreTheValueAndAnswerAFailedSaveAsAFailure) {
  std::vector<std::pair<std::string, Json>> stored;
  Status save_result;
  service_neighbours().set_metadata = [&](const std::string&, const ServiceData&, const std::string& key,
                                          const Json& value) -> Status {
    // A default Status is a success, so saves are recorded until the test assigns an error.
    if (!save_result) return save_result;
    stored.emplace_back(key, value);
    return {};
  };
  // The setters refuse a record that the store does not hold, so it has to be on disk before the
  // first call.
  test::store_record(home.path() / "envs", "e", record({{"PGDATA", "/old"}}));
  Json args = {{"environmentId", "e"}, {"serviceData", record({{"PGDATA", "/old"}})}};
  args["dataPath"] = "/new data";
  EXPECT_EQ(call_command("set_postgresql_data_path", args).text,
            R"({"success":true,"message":"设置 PostgreSQL 数据目录成功","data":{"dataPath":"/new data"}})");
  // The same arguments are reused, so the data path is taken out before the port is set and each
  // command gets only its own value.
  args.erase("dataPath");
  args["port"] = 5433;
  EXPECT_EQ(call_command("set_postgresql_port", args).text,
            R"({"success":true,"message":"设置 PostgreSQL 端口成功","data":{"port":5433}})");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0], (std::pair<std::string, Json>{"PGDATA", "/new data"}));
  // The port must be stored as a number. As a string it would read back as the default 5432, as
  // the configuration test shows.
  EXPECT_EQ(stored[1], (std::pair<std::string, Json>{"PGPORT", 5433}));

  // From here on the recorder fails, and its message must reach the reply behind the setter's own
  // prefix, with null data.
  save_result = Error("当前未选择环境，无法设置 metadata");
  EXPECT_EQ(call_command("set_postgresql_port", args).text,
            R"({"success":false,"message":"设置 PostgreSQL 端口失败: 当前未选择环境，无法设置 metadata","data":null})");
  // These values do not convert to the command's integer type: a fraction, a string, and a number
  // above the signed 64-bit maximum. The call is turned down before a setter runs, so the reply
  // names the argument and not the port range.
  for (Json bad : {Json(5432.5), Json("5433"), Json(18446744073709551615ULL)}) {
    args["port"] = bad;
    auto r = call_command("set_postgresql_port", args);
    EXPECT_TRUE(r.rejected) << bad.dump();
    EXPECT_NE(r.text.find("invalid args `port` for command `set_postgresql_port`"), std::string::npos) << r.text;
  }
  // Two successful calls gave two entries. Neither the failed save nor the rejected arguments may
  // add a third.
  EXPECT_EQ(stored.size(), 2u) << "nothing more stored";
}

// Ports outside 1-65535 (64-bit numbers too), another type's record and a record that is
// not stored are refused by both setters, and nothing is stored.
TEST_F(Postgresql, SettersRefuseOddValuesAndRecordsTheStoreDoesNotHold) {
  // Counts saves over the whole test. One check at the end then covers every refusal above it.
  int saves = 0;
  service_neighbours().set_metadata = [&](const std::string&, const ServiceData&, const std::string&, const Json&) {
    ++saves;
    return Status();
  };
  // Stored under e, so the cases for that environment fail because of their value or type and not
  // because the record is unknown.
  test::store_record(home.path() / "envs", "e", record(nullptr));
  // Only the type differs from the stored record, so the refusal can come from nothing else.
  Json mysql = record(nullptr);
  mysql["type"] = "mysql";
  struct Case {
    const char* command;
    Json value;
    std::string env;
    Json record;
    std::string message;
  };
  const std::string port_failed = "设置 PostgreSQL 端口失败: ";
  // 0 and 65536 lie just outside the two ends of the range. INT64_MIN and INT64_MAX still fit the
  // argument's type, so they get as far as the range check and are quoted in full in the message.
  const std::vector<Case> cases{
      {"set_postgresql_port", 0, "e", record(nullptr), port_failed + "端口无效: 0，应为 1-65535 的数字"},
      {"set_postgresql_port", -1, "e", record(nullptr), port_failed + "端口无效: -1，应为 1-65535 的数字"},
      {"set_postgresql_port", 65536, "e", record(nullptr), port_failed + "端口无效: 65536，应为 1-65535 的数字"},
      {"set_postgresql_port", INT64_MIN, "e", record(nullptr),
       port_failed + "端口无效: -9223372036854775808，应为 1-65535 的数字"},
      {"set_postgresql_port", INT64_MAX, "e", record(nullptr),
       port_failed + "端口无效: 9223372036854775807，应为 1-65535 的数字"},
      {"set_postgresql_port", 5433, "e", mysql,
       port_failed + "服务类型不符: 该操作只适用于 PostgreSQL，收到的服务数据是 mysql"},
      {"set_postgresql_data_path", "/d", "e", mysql,
       "设置 PostgreSQL 数据目录失败: 服务类型不符: 该操作只适用于 PostgreSQL，收到的服务数据是 mysql"},
      {"set_postgresql_port", 5433, "gone", record(nullptr), port_failed + "环境不存在: gone，该服务数据可能已随环境删除"},
      {"set_postgresql_data_path", "/d", "gone", record(nullptr),
       "设置 PostgreSQL 数据目录失败: 环境不存在: gone，该服务数据可能已随环境删除"},
  };
  for (const auto& c : cases) {
    Json args = {{"environmentId", c.env}, {"serviceData", c.record}};
    // The two setters name their argument differently, so the key is chosen from the command.
    args[std::string(c.command) == "set_postgresql_port" ? "port" : "dataPath"] = c.value;
    auto r = call_command(c.command, args);
    EXPECT_EQ(r.json["success"], false) << c.command << " " << c.value.dump();
    EXPECT_EQ(r.json["message"], c.message) << c.command << " " << c.value.dump();
  }
  // What only the start refused is refused when set, as MySQL's data folder is: a line
  // break, a folder whose files initdb and the server could not reach (MAXPGPATH).
  const auto long_path = [](std::size_t size) {
    // Builds a path of exactly the given size from names of at most 200 characters, so the total
    // length is at fault and not a single name. For 900, the length grows 4, 205, 406, 607, 808,
    // and a last slash with 91 letters makes 900.
    std::string path = "/srv";
    while (path.size() < size) path += "/" + std::string(std::min<std::size_t>(200, size - path.size() - 1), 'd');
    return path;
  };
  // The line break is refused for its character, the two long paths for their length. Of those,
  // 900 is far below Linux's usual path limit of 4096 and 5000 is above it, yet both must name
  // MAXPGPATH.
  for (const auto& [path, why] : {std::pair{std::string("/srv/pg\ndata"), "其中有控制字符 0x0A (换行)"},
                                  {long_path(900), "MAXPGPATH"}, {long_path(5000), "MAXPGPATH"}}) {
    auto r = call_command("set_postgresql_data_path", {{"environmentId", "e"}, {"serviceData", record(nullptr)}, {"dataPath", path}});
    const std::string message = r.json["message"];
    EXPECT_EQ(message.rfind("设置 PostgreSQL 数据目录失败: PostgreSQL ", 0), 0u) << message.substr(0, 300);
    EXPECT_NE(message.find(why), std::string::npos) << message.substr(message.size() - 300);
  }
  EXPECT_EQ(saves, 0);
  // A refused setting must not create the folder of an environment that does not exist.
  EXPECT_FALSE(fs::exists(home.path() / "envs" / "gone"));
}

// Two refusals are tried in turn: first with no server program in the install folder, then with a
// program present but an environment id that cannot name a folder.
TEST_F(Postgresql, RunCommandsRefuseWhatTheyCannotServe) {
  const Json rec = record({{"PGPORT", 5433}});
  for (const char* command : {"get_postgresql_service_status", "start_postgresql_service"}) {
    // Both commands give the same bare message here, without the prefix that the refusals further
    // down carry.
    EXPECT_EQ(call_command(command, {{"environmentId", "e"}, {"serviceData", rec}}).text,
              R"({"success":false,"message":"postgres 可执行文件不存在","data":null})")
        << command;
  }
  // An environment id that would lead out of the envs folder names no folder at all.
  fs::create_directories(install_dir() / "bin");
  // With a stub in place the missing program is no longer the reason, so what is left to refuse is
  // the environment id. The stub also records whether it was run.
  test::write_stub(install_dir() / "bin", "postgres");
  const std::pair<const char*, const char*> refused[] = {
      {"start_postgresql_service", "启动 PostgreSQL 服务失败: "},
      {"stop_postgresql_service", "停止 PostgreSQL 服务失败: "},
      {"get_postgresql_service_status", "获取 PostgreSQL 服务状态失败: "},
  };
  for (const auto& [command, prefix] : refused) {
    // Joined to the envs folder, this id would lead to the temporary home itself. That is why the
    // check below looks for a postgresql folder there.
    auto r = call_command(command, {{"environmentId", ".."}, {"serviceData", rec}});
    EXPECT_EQ(r.json["success"], false) << command;
    EXPECT_EQ(r.json["message"].get<std::string>().rfind(prefix, 0), 0u) << r.text;
  }
  EXPECT_FALSE(fs::exists(home.path() / "postgresql")) << "nothing made outside the envs folder";
  // Even asking for the status must not run the program when the id is refused.
  EXPECT_TRUE(test::stub_calls(install_dir() / "bin", "postgres").empty());
}

TEST_F(Postgresql, StartAsRootNamesTheCauseAndRunsNothing) {
  // The refusal depends on the user the test runs as, so for anyone but root there is nothing to
  // check.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const fs::path bin = install_dir() / "bin";
  fs::create_directories(bin);
  // Both programs are present, so a missing executable cannot be the reason for the failure.
  test::write_stub(bin, "postgres");
  test::write_stub(bin, "initdb");
  auto r = call_command("start_postgresql_service", {{"environmentId", "e"}, {"serviceData", record(nullptr)}});
  EXPECT_EQ(r.json["success"], false);
  EXPECT_NE(r.json["message"].get<std::string>().find("不能以 root 用户运行"), std::string::npos) << r.text;
  // Initialising the data folder would come before the server starts, so initdb must not have run
  // either: the user is checked ahead of both.
  EXPECT_TRUE(test::stub_calls(bin, "initdb").empty());
  EXPECT_TRUE(test::stub_calls(bin, "postgres").empty());
}

}  // namespace
}  // namespace quoma
