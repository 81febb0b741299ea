// What a started server inherits from us, and what the secret files of the client calls
// leave behind: a detached server holds only its standard descriptors (its log on 1 and 2)
// whatever this process has open meanwhile, MySQL password files live in the private
// runtime folder and outlive no run, and a pid file that cannot be written says why.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "core/private_files.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/stand_in_server.hpp"
#include "support/temp_dir.hpp"
#include "types/record_json.hpp"
#include "support/eventually.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A client that answers at once, for calls made only to create password files.
constexpr const char* kQuickClient = "#!/bin/sh\necho information_schema\n";

std::map<int, std::string> held_descriptors(pid_t pid) {
  std::map<int, std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
    out[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), ec).string();
  return out;
}

// What `pid` holds once it has settled: the program's own start-up opens and closes files
// (sleep reads the locale), while a descriptor it inherited stays for good.
std::map<int, std::string> settled_held_descriptors(pid_t pid, const std::map<int, std::string>& expected) {
  std::map<int, std::string> held;
  test::eventually([&] { return (held = held_descriptors(pid)) == expected; });
  return held;
}

ServiceData mariadb_record() {
  ServiceData r;
  r.id = "s1";
  r.service_type = ServiceType::Mariadb;
  r.version = "10.11.6";
  r.metadata = Json{{"MARIADB_ROOT_PASSWORD", "secret"}};
  return r;
}

class ServerHygiene : public ::testing::Test {
 protected:
  test::TempDir root;
  ServiceNeighbours saved = service_neighbours();
  fs::path runtime = root / "run";
  test::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.string()};

  void SetUp() override {
    service_neighbours().services_folder = [this]() -> Result<fs::path> { return root / "services"; };
    service_neighbours().envs_folder = [this]() -> Result<fs::path> { return root / "envs"; };
    // The client commands work on the record as stored.
    const fs::path folder = root / "envs" / "e1" / "mariadb" / "10.11.6";
    fs::create_directories(folder);
    test::write_file(folder / "service.json", to_file_text(mariadb_record()));
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    const fs::path bin = root / "services" / "mariadb" / "10.11.6" / "bin";
    fs::create_directories(bin);
    test::write_file(bin / "mysql", kQuickClient);
    fs::permissions(bin / "mysql", fs::perms(0755));
    // The record file written here is the whole record; its server holds its socket.
    service_neighbours().stored_record = nullptr;
    fs::create_directories(folder / "tmp");
    server = std::make_unique<test::StandInServer>(bin / "mysqld",
                                                   std::vector<std::string>{"--defaults-file=" + (folder / "my.cnf").string()},
                                                   folder, test::StandInListen{folder / "tmp" / "mysql.sock", {}});
  }
  void TearDown() override {
    server.reset();
    service_neighbours() = saved;
  }
  std::unique_ptr<test::StandInServer> server;

  ServiceData record() const { return mariadb_record(); }
};

TEST_F(ServerHygiene, DetachedServerHoldsOnlyItsStandardDescriptors) {
  // Descriptors of ours that are not close-on-exec while servers start: a stream, a file
  // in the private runtime folder (as a password file is while it is written), a socket;
  // and client calls writing their password files on another thread all along.
  auto secrets = private_runtime_folder();
  ASSERT_TRUE(secrets.ok()) << secrets.error().full();
  std::ofstream stream(root / "stream.txt");
  UniqueFd secret(::open((*secrets / "held-open").c_str(), O_WRONLY | O_CREAT, 0600));
  UniqueFd sock(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(stream && secret.valid() && sock.valid());
  MysqlService service(mariadb_engine());
  std::atomic<bool> done{false};
  std::atomic<int> calls{0};
  std::thread clients([&] {
    while (!done) {
      auto listed = service.list_databases("e1", record());
      if (listed.ok() && listed->success) ++calls;
    }
  });
  const fs::path log = root / "logs" / "server.log";
  for (int round = 0; round < 10; ++round) {
    run_control::Launch launch;
    launch.argv = {"/bin/sleep", "30"};
    launch.log_file = log;
    auto pid = run_control::start_detached(launch);
    ASSERT_TRUE(pid.ok()) << pid.error().full();
    const std::map<int, std::string> standard{{0, "/dev/null"}, {1, log.string()}, {2, log.string()}};
    auto held = settled_held_descriptors(*pid, standard);
    ::kill(*pid, SIGKILL);
    EXPECT_EQ(held, standard) << "round " << round;
  }
  done = true;
  clients.join();
  EXPECT_GT(calls.load(), 0);
  secret.reset();
  fs::remove(*secrets / "held-open");
  EXPECT_TRUE(fs::is_empty(*secrets)) << "a password file outlived its call";
}

TEST_F(ServerHygiene, PasswordFilesStayInThePrivateRuntimeFolder) {
  const fs::path bin = root / "services" / "mariadb" / "10.11.6" / "bin";
  // Records where the option file was and how it could be reached.
  test::write_file(bin / "mysql",
                   "#!/bin/sh\nf=${1#--defaults-file=}\nprintf '%s %s %s' \"$f\" $(stat -c %a \"$f\" \"${f%/*}\") "
                   ">\"$(dirname \"$0\")/seen\"\n");
  MysqlService service(mariadb_engine());
  const fs::path folder = runtime / "quoma";
  // What a killed process left (its pid is gone) is removed; a live writer's file stays.
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  ProcessOptions shell;
  shell.argv = {"sh", "-c", "echo $$"};
  auto ended = run_process(shell);  // reaped before it returns: its pid names no process
  ASSERT_TRUE(ended.ok());
  const pid_t dead = std::stoi(ended->out);
  const fs::path left = folder / ("quoma-mysql-client.tmp-" + std::to_string(dead) + "-0badf00d");
  const fs::path alive = folder / ("quoma-mysql-client.tmp-" + std::to_string(::getppid()) + "-0badf00d");
  test::write_file(left, "[client]\npassword = old\n");
  test::write_file(alive, "[client]\npassword = other\n");
  ASSERT_TRUE(service.list_databases("e1", record()).ok());
  const std::string seen = test::read_file(bin / "seen");
  EXPECT_EQ(seen.rfind((folder / "quoma-mysql-client.tmp-").string() + std::to_string(::getpid()) + "-", 0), 0u) << seen;
  EXPECT_EQ(seen.substr(seen.size() - 8), " 600 700") << seen;
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(alive));
  fs::remove(alive);
  EXPECT_TRUE(fs::is_empty(folder));

  // A folder others can enter, or a link in its place, holds no secret: the call fails
  // before the client runs.
  fs::remove(bin / "seen");
  fs::permissions(folder, fs::perms(0755));
  auto open_folder = service.list_databases("e1", record());
  ASSERT_FALSE(open_folder.ok());
  EXPECT_NE(open_folder.error().message().find("权限是 755"), std::string::npos) << open_folder.error().message();
  fs::remove(folder);
  fs::create_directory_symlink(root.path(), folder);
  auto linked = service.list_databases("e1", record());
  ASSERT_FALSE(linked.ok());
  EXPECT_NE(linked.error().message().find("不是目录"), std::string::npos) << linked.error().message();
  EXPECT_FALSE(fs::exists(bin / "seen"));
}

TEST_F(ServerHygiene, PidFileThatCannotBeWrittenSaysWhy) {
  run_control::Launch launch;
  // Longer than the wait below: a child left running must not end by itself within it.
  launch.argv = {"/bin/sleep", "300"};
  launch.log_file = root / "logs" / "server.log";
  launch.write_pid_file = root / "no-such-folder" / "server.pid";
  auto pid = run_control::start_detached(launch);
  ASSERT_FALSE(pid.ok());
  const std::string message = pid.error().message();
  EXPECT_EQ(message.rfind("写入进程号文件失败: \"" + (root / "no-such-folder" / "server.pid").string(), 0), 0u)
      << message;
  EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
  // The child it started does not stay behind the failure.
  auto ours = [&] {
    std::vector<pid_t> found;
    for (pid_t p : run_control::descendants(::getpid()))
      if (run_control::process_arguments(p) == launch.argv) found.push_back(p);
    return found;
  };
  EXPECT_TRUE(test::eventually([&] { return ours().empty(); })) << "the started child still runs";
  for (pid_t p : ours()) ::kill(p, SIGKILL);
}

}  // namespace
}  // namespace quoma
