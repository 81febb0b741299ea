// mongod.conf (both forms, golden files, read back as YAML) and the replica set's key file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include "manager/services/mongodb/mongodb.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;

// A data folder whose path holds a blank, quotes, a "#" and a backslash: all legal in
// Linux file names, all meaningful to YAML when left bare.
const fs::path kFolder = R"(/srv/my data/it's "q" #1\x: y/envs/e1/mongodb/8.2.1)";

MongodConfig config_in(const fs::path& folder, ReplicaSet mode = ReplicaSet::No) {
  return {folder / "data", folder / "logs", folder / "mongodb-keyfile", "27017", "127.0.0.1", mode};
}

std::string golden(const std::string& name) {
  return test::read_file(fs::path(QUOMA_SOURCE_DIR) / "tests" / "golden" / name);
}

TEST(MongodConfig, PlainFormMatchesTheGoldenFileAndReadsBackToTheSamePaths) {
  auto text = mongod_config_text(config_in(kFolder));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, golden("mongod_plain.conf"));
  YAML::Node doc = YAML::Load(*text);
  EXPECT_EQ(doc["storage"]["dbPath"].as<std::string>(), (kFolder / "data").string());
  EXPECT_EQ(doc["systemLog"]["path"].as<std::string>(), (kFolder / "logs" / "mongod.log").string());
  EXPECT_EQ(doc["net"]["port"].as<int>(), 27017);
  EXPECT_EQ(doc["net"]["bindIp"].as<std::string>(), "127.0.0.1");
  EXPECT_EQ(doc["security"]["authorization"].as<std::string>(), "enabled");
  EXPECT_FALSE(doc["security"]["keyFile"]);
  EXPECT_FALSE(doc["replication"]);
}

TEST(MongodConfig, ReplicaSetFormAddsTheKeyFileAndTheSetName) {
  auto text = mongod_config_text(config_in(kFolder, ReplicaSet::Yes));
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, golden("mongod_replica.conf"));
  EXPECT_EQ(text->substr(0, golden("mongod_plain.conf").size()), golden("mongod_plain.conf"));
  YAML::Node doc = YAML::Load(*text);
  EXPECT_EQ(doc["security"]["keyFile"].as<std::string>(), (kFolder / "mongodb-keyfile").string());
  EXPECT_EQ(doc["replication"]["replSetName"].as<std::string>(), "rs0");
  EXPECT_EQ(doc["storage"]["dbPath"].as<std::string>(), (kFolder / "data").string());
}

TEST(MongodConfig, AwkwardCharactersSurviveTheRoundTrip) {
  const std::string names[] = {"tab\there", "new\nline", "dollar $HOME", "colon: space", "{braces} [x]",
                               "ünïcödé 数据", "c1\xc2\x85" "nel", "trailing space ", "- dash", "*star &amp"};
  for (const auto& name : names) {
    const fs::path folder = fs::path("/data root") / name;
    auto text = mongod_config_text(config_in(folder));
    ASSERT_TRUE(text) << name;
    YAML::Node doc = YAML::Load(*text);
    EXPECT_EQ(doc["storage"]["dbPath"].as<std::string>(), (folder / "data").string()) << name;
  }
}

TEST(MongodConfig, RefusesBadPortsAndBindAddressesBeforeWritingAnything) {
  struct Case {
    std::string port, bind_ip, message;
  };
  const Case cases[] = {
      {"", "127.0.0.1", "端口无效: \"\""},
      {"0", "127.0.0.1", "端口无效: \"0\""},
      {"65536", "127.0.0.1", "端口无效: \"65536\""},
      {"-1", "127.0.0.1", "端口无效: \"-1\""},
      {"+27017", "127.0.0.1", "端口无效: \"+27017\""},
      {"27017\n  bindIp: 0.0.0.0", "127.0.0.1", "端口无效: \"27017\\x0A  bindIp: 0.0.0.0\""},
      {"2701 7", "127.0.0.1", "端口无效: \"2701 7\""},
      {"27017", "", "绑定地址无效: \"\""},
      {"27017", "127.0.0.1\nsecurity:", "绑定地址无效: \"127.0.0.1\\x0Asecurity:\""},
      {"27017", "127.0.0.1, ::1", "绑定地址无效: \"127.0.0.1, ::1\""},
      {"27017", "300.1.1.1", "绑定地址无效: \"300.1.1.1\""},
      {"27017", "host_name", "绑定地址无效: \"host_name\""},
      {"27017", "a,,b", "绑定地址无效: \"a,,b\""},
      {"27017", "x@evil", "绑定地址无效: \"x@evil\""},
      {"27017", "127.0.0.1/../", "绑定地址无效: \"127.0.0.1/../\""},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    MongodConfig config = config_in(dir.path());
    config.port = c.port;
    config.bind_ip = c.bind_ip;
    auto st = MongodbService::create_default_config(dir / "mongod.conf", config);
    ASSERT_FALSE(st) << c.port << " " << c.bind_ip;
    EXPECT_EQ(st.error().message(), c.message);
    EXPECT_FALSE(fs::exists(dir / "mongod.conf"));
  }
}

TEST(MongodConfig, AcceptsAddressListsHostNamesAndIpv6) {
  for (const char* bind : {"127.0.0.1", "0.0.0.0", "localhost", "::1", "127.0.0.1,::1", "db.example.test,10.0.0.2"}) {
    MongodConfig config = config_in("/d");
    config.bind_ip = bind;
    config.port = "1";
    auto text = mongod_config_text(config);
    ASSERT_TRUE(text) << bind;
    YAML::Node doc = YAML::Load(*text);
    EXPECT_EQ(doc["net"]["bindIp"].as<std::string>(), bind);
  }
  EXPECT_EQ(parse_mongodb_port("65535").value(), 65535);
  EXPECT_EQ(parse_mongodb_port("0080").value(), 80);  // written back as 80, never as octal
}

TEST(MongodConfig, PathsThatAreNotUtf8AreRefused) {
  auto text = mongod_config_text(config_in(fs::path("/d/\xff\xfe")));
  ASSERT_FALSE(text);
  EXPECT_NE(text.error().message().find("不是有效的 UTF-8"), std::string::npos);
}

TEST(MongodConfig, WritesTheWholeTextAndReplacesAnOlderFile) {
  test::TempDir dir;
  test::write_file(dir / "mongod.conf", std::string(4000, '#'));
  ASSERT_TRUE(MongodbService::create_default_config(dir / "mongod.conf", config_in(dir.path())));
  EXPECT_EQ(test::read_file(dir / "mongod.conf"), mongod_config_text(config_in(dir.path())).value());
  auto missing = MongodbService::create_default_config(dir / "no" / "mongod.conf", config_in(dir.path()));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("No such file or directory"), std::string::npos);
}

int mode_of(const fs::path& p) { return test::mode_of(p, test::Links::NoFollow); }

// Makes the key file in a child stepped one system call at a time, recording the file's
// mode after every call: no moment between two calls goes unseen.
std::vector<int> modes_while_creating(const fs::path& path) {
  std::vector<int> modes;
  const pid_t child = ::fork();
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    ::umask(0);  // nothing masks a mode that is too open
    ::_exit(MongodbService::create_keyfile(path) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
  for (;;) {
    ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);
    if (::waitpid(child, &status, 0) != child || WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (int m = mode_of(path); m >= 0 && (modes.empty() || modes.back() != m)) modes.push_back(m);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return modes;
}

TEST(MongodKeyfile, HoldsBase64OfRandomBytesAndIsNeverReadableByOthers) {
  test::TempDir dir;
  const fs::path path = dir / "mongodb-keyfile";
  const std::vector<int> seen = modes_while_creating(path);
  ASSERT_FALSE(seen.empty());
  for (int m : seen) EXPECT_EQ(m & 077, 0) << std::oct << m;
  EXPECT_EQ(mode_of(path), 0400);
  const std::string key = test::read_file(path);
  ASSERT_EQ(key.size(), 1008u);
  EXPECT_EQ(key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"), std::string::npos);

  ASSERT_TRUE(MongodbService::create_keyfile(dir / "second"));
  EXPECT_NE(test::read_file(dir / "second"), key);
}

TEST(MongodKeyfile, NeverReplacesOrFollowsWhatIsAlreadyThere) {
  test::TempDir dir;
  test::write_file(dir / "target", "precious");
  fs::create_symlink(dir / "target", dir / "link");
  test::write_file(dir / "old-key", "old");
  for (const char* name : {"old-key", "link"}) {
    auto st = MongodbService::create_keyfile(dir / name);
    ASSERT_FALSE(st) << name;
    EXPECT_NE(st.error().message().find("File exists"), std::string::npos) << st.error().message();
  }
  EXPECT_EQ(test::read_file(dir / "old-key"), "old");
  EXPECT_EQ(test::read_file(dir / "target"), "precious");
}

}  // namespace
}  // namespace quoma
