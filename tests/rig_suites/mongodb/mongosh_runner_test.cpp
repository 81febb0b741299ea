// The shell-tool runner with the real mongosh (both pinned releases) against the stand-in
// server, started from the mongod.conf the service writes into a data folder whose path
// holds a blank, quotes, a "#" and a backslash.
#include <gtest/gtest.h>

#include "manager/services/mongodb/mongosh.hpp"
#include "rig_mongodb.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

// The value holds dollar signs, a blank, double quotes, a hash and one backslash before an x.
// Pasted raw into a script, the quotes would end the JavaScript string early and the backslash
// would begin an escape, so the scripts build it in through js_string_literal.
const std::string kShellPassword = "Pa$$ \"w0rd\" #1\\x";

// Each test gets its own folder, unpacked shell and server, so a user made in one test is unknown
// to the next. The parameter is the mongosh release; the server release stays the same for both.
class MongoshRunner : public ::testing::TestWithParam<std::string> {
 protected:
  // Declared first and so destroyed last: the server's files and the temporary HOME lie inside it.
  test::TempDir dir;
  fs::path mongosh;
  std::unique_ptr<test::StandinServer> server;
  std::unique_ptr<test::ScopedEnv> home;

  void SetUp() override {
    ASSERT_TRUE(fs::exists(test::mongodb_rig_dir() / "digests.json"))
        << "the MongoDB rig is missing: run ctest -R rig.mongodb";
    home = std::make_unique<test::ScopedEnv>("HOME", dir.path().string());  // mongosh's own files
    mongosh = test::unpack_rig_archive("mongosh-" + GetParam() + "-linux-x64.tgz", dir / "shell") / "bin" / "mongosh";
    const fs::path install = test::unpack_rig_archive("mongodb-linux-x86_64-debian12-8.2.1.tgz", dir / "server");
    // The raw string keeps the quotes and the backslash as written, so the \x in the folder name
    // is two characters and no escape.
    server = std::make_unique<test::StandinServer>(install, dir / R"(env "e1" #2\x y)" / "8.2.1");
    Status up = server->start();
    ASSERT_TRUE(up) << up.error().full();
  }
  // Runs even when an assertion ended SetUp early, in which case there may be no server yet.
  void TearDown() override {
    if (server) {
      EXPECT_TRUE(server->stop());
    }
  }

  // Given arguments replace the default ones entirely, so a caller that passes some must name the
  // server and --quiet itself. A script that fails still comes back as an output, to be judged by
  // success(); only a run that gave no output at all fails the test here, and the caller then goes
  // on with an empty MongoshOutput.
  MongoshOutput run(const std::string& script, std::vector<std::string> args = {}) {
    if (args.empty()) args = {"--port", std::to_string(server->port()), "--quiet"};
    MongoshRun r;
    r.args = std::move(args);
    r.script = script;
    r.secrets = {kShellPassword};
    r.timeout = std::chrono::seconds(90);
    auto out = run_mongosh(mongosh, r);
    EXPECT_TRUE(out) << out.error().full();
    return out ? *out : MongoshOutput{};
  }
  // The first user, through the loopback exception of a server with access control on.
  void create_root() {
    auto created = run("db.getSiblingDB(\"admin\").createUser({user: \"root\", pwd: " + js_string_literal(kShellPassword) +
                       ", roles: [\"root\"]})");
    // A failed assertion returns from this helper only; the calling test is marked as failed but
    // its body continues.
    ASSERT_TRUE(created.success()) << created.failure_text();
  }
  // Text to put in front of a script, since a sign-in lasts for one run only. It declares the
  // constant `admin`, which the rest of the script can use but must not declare again.
  std::string auth() const {
    return "const admin = db.getSiblingDB(\"admin\");\nadmin.auth(\"root\", " + js_string_literal(kShellPassword) + ");\n";
  }
};

TEST_P(MongoshRunner, AReturnedDocumentParses) {
  create_root();
  // Connects by a connection string this time, in place of the --port form that run() uses by
  // default.
  const std::string address = "mongodb://127.0.0.1:" + std::to_string(server->port()) + "/?authSource=admin";
  auto out = run(auth() +
                     "db.getSiblingDB(\"shop\").createCollection(\"orders\");\n"
                     "const r = admin.runCommand({listDatabases: 1});\n"
                     "print(JSON.stringify({databases: r.databases.map(d => ({name: d.name, empty: d.empty}))}));\n",
                 {address, "--quiet"});
  ASSERT_TRUE(out.success()) << out.failure_text();
  auto doc = parse_mongosh_json(out);
  ASSERT_TRUE(doc) << doc.error().message() << "\n" << out.out;
  std::vector<std::string> names;
  for (const auto& d : (*doc)["databases"]) names.push_back(d["name"]);
  // The order counts as well as the names. "shop" is listed because the script created a
  // collection in it; a MongoDB database with nothing in it does not show up.
  EXPECT_EQ(names, (std::vector<std::string>{"admin", "config", "local", "shop"}));
}

TEST_P(MongoshRunner, AFailingStatementEndsTheRunWithANonZeroExitAndItsMessage) {
  create_root();
  // The two prints bracket the failing statement: "before" shows that sign-in worked and the
  // script got that far, and the absence of "after" shows that nothing ran past the error.
  auto duplicate = run(auth() + "print(\"before\");\n"
                                "admin.createUser({user: \"root\", pwd: \"other\", roles: [\"root\"]});\n"
                                "print(\"after\");\n");
  EXPECT_FALSE(duplicate.success());
  EXPECT_NE(duplicate.exit_code, 0);
  EXPECT_NE(duplicate.failure_text().find("User \"root@admin\" already exists"), std::string::npos)
      << duplicate.failure_text();
  EXPECT_NE(duplicate.out.find("before"), std::string::npos);
  EXPECT_EQ(duplicate.out.find("after"), std::string::npos);

  auto refused = run("db.getSiblingDB(\"admin\").auth(\"root\", \"wrong\"); print(\"after\");");
  EXPECT_FALSE(refused.success());
  EXPECT_NE(refused.failure_text().find("Authentication failed"), std::string::npos) << refused.failure_text();

  // Without authentication the server refuses, and so does the run.
  auto unauthorised = run("db.getSiblingDB(\"admin\").getUsers();");
  EXPECT_FALSE(unauthorised.success());
  EXPECT_NE(unauthorised.failure_text().find("requires authentication"), std::string::npos)
      << unauthorised.failure_text();
}

TEST_P(MongoshRunner, ThePasswordNeverReachesALogRecordOrTheOutput) {
  // Capturing begins before the user is made, because that script carries the password too.
  test::LogCapture logs;
  create_root();
  // A script that fails with the password in its message, as an echoed line would.
  auto out = run(auth() + "throw new Error(\"bad: \" + " + js_string_literal(kShellPassword) + ");");
  EXPECT_FALSE(out.success());
  EXPECT_NE(out.failure_text().find("bad: ******"), std::string::npos) << out.failure_text();
  EXPECT_EQ(out.out.find(kShellPassword), std::string::npos);
  EXPECT_EQ(out.err.find(kShellPassword), std::string::npos);
  const std::string logged = logs.text();
  // Finding the masked message proves that the failure was logged at all; without it, the searches
  // for the password below would also pass on an empty log.
  EXPECT_NE(logged.find("bad: ******"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(kShellPassword), std::string::npos) << logged;
  // The start of the password is searched for separately: a log that escapes quotes or backslashes
  // would hold a changed form that the search for the whole value misses.
  EXPECT_EQ(logged.find("Pa$$"), std::string::npos) << logged;
  // Nor the server's log.
  EXPECT_EQ(test::read_file(server->log_file()).find("Pa$$"), std::string::npos);
}

// The port is still taken from the stopped server, so the shell dials an address where nothing
// listens. TearDown stops the server again and expects that to succeed as well.
TEST_P(MongoshRunner, AnUnreachableServerFails) {
  ASSERT_TRUE(server->stop());
  auto out = run("print(\"connected\");");
  EXPECT_FALSE(out.success());
  EXPECT_EQ(out.out.find("connected"), std::string::npos);
  EXPECT_NE(out.failure_text().find("ECONNREFUSED"), std::string::npos) << out.failure_text();
}

INSTANTIATE_TEST_SUITE_P(BothShellReleases, MongoshRunner, ::testing::Values("2.5.8", "1.10.6"),
                         [](const auto& info) { return "mongosh_" + std::to_string(info.index); });

}  // namespace
}  // namespace quoma
