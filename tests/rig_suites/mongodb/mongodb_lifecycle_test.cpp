// A MongoDB record's lifecycle with the stand-in server and the real mongosh, in the
// sandbox: initialisations killed at random moments or failing on a full disk leave no
// server and are repaired by the next one, nothing listens on TCP while the
// administrator is made, a record that never started touches nothing on a port it
// shares with another record's running server, and an initialised record whose data
// folder went missing or empty (a disk not mounted) is refused, never given a new one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "core/read_file.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/mongodb/mongodb_data_lock.hpp"
#include "manager/services/mongodb/mongosh.hpp"
#include "manager/services/run_control.hpp"
#include "record_rig.hpp"
#include "support/stored_records.hpp"
#include "types/record_json.hpp"
#include "support/eventually.hpp"

extern char** environ;

namespace quoma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Live processes whose command line names `folder`: a record's servers, temporary ones
// included (they run with --dbpath inside it).
std::vector<pid_t> servers_of(const fs::path& folder) {
  std::vector<pid_t> out;
  for (pid_t pid : run_control::own_processes()) {
    for (const auto& arg : run_control::process_arguments(pid)) {
      if (arg.find(folder.string()) != std::string::npos) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// A killed server's command line is gone before its files are closed: it holds the data
// folder's lock a little longer, and a server that holds it still runs.
bool no_server_left(const fs::path& folder) {
  return test::eventually([&] { return servers_of(folder).empty() && !data_folder_locked(folder / "data"); });
}

// Whether anything listens on TCP in this (the sandbox's own) network namespace.
bool tcp_listener() {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(read_proc_file(table).value_or(""));
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      if (fields >> slot >> local >> remote >> state && state == "0A") return true;
    }
  }
  return false;
}

// The administrator signs in with `password` on the record's running server.
bool admin_signs_in(const test::RecordRig& rig, const std::string& password) {
  MongoshRun run;
  run.args = {"--host", "127.0.0.1", "--port", "27017", "--quiet"};
  run.script = "print(db.getSiblingDB('admin').auth('admin', " + js_string_literal(password) + ").ok);\n";
  run.secrets = {password};
  auto out = run_mongosh(rig.mongosh(), run);
  return out && out->success() && out->out.find('1') != std::string::npos;
}

// Initialises again (a reset unless the folder is half-done, which needs none), starts,
// signs in with the new password and stops.
void expect_repaired(test::RecordRig& rig, const std::string& password, const std::string& when) {
  const bool half = fs::exists(rig.data_folder() / ".initialising");
  auto reply = rig.initialize(password, half ? Json::object() : Json{{"reset", true}});
  ASSERT_EQ(reply.json["success"], true) << when << ": " << reply.text;
  ASSERT_EQ(rig.call("start_mongodb_service").json["success"], true) << when;
  EXPECT_TRUE(admin_signs_in(rig, password)) << when;
  EXPECT_EQ(rig.call("stop_mongodb_service").json["success"], true) << when;
}

// Another record of the rig's version in environment `env`, initialised now.
test::CallResult initialise_other(test::RecordRig& rig, const std::string& env) {
  Json args = rig.arguments({{"adminUsername", "admin"}, {"adminPassword", "other"}});
  args["environmentId"] = env;
  args["serviceData"]["id"] = "rec-" + env;
  args["serviceData"].erase("metadata");
  test::store_record(rig.envs(), env, args["serviceData"]);
  return test::call_command("initialize_mongodb", args, rig.app);
}

// quoma-invoke running `command` for the rig's record, in a session of its own.
pid_t spawn_invoke(const test::RecordRig& rig, const std::string& command, const Json& extra) {
  const std::string program = (fs::path(std::getenv("QUOMA_BINARY_DIR")) / "quoma-invoke").string();
  const std::string args = rig.arguments(extra).dump();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(command.c_str()),
                          const_cast<char*>(args.c_str()), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return pid;
}

TEST(MongodbLifecycle, InitialisationsKilledAtRandomMomentsLeaveNoServerAndAreRedone) {
  if (!test::inside_sandbox()) return;
  test::RecordRig rig;
  ASSERT_TRUE(rig.keyring_error().empty()) << rig.keyring_error();
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> moment_ms(100, 3000);
  for (int round = 0; round < 4; ++round) {
    // Odd rounds kill the application with its children (its whole session).
    const bool with_children = round % 2 == 1;
    const std::string when = "round " + std::to_string(round) + (with_children ? " (with children)" : "");
    pid_t app = spawn_invoke(rig, "initialize_mongodb", {{"adminUsername", "admin"}, {"adminPassword", "gone"}, {"reset", true}});
    ASSERT_GT(app, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(moment_ms(random)));
    ::kill(with_children ? -app : app, SIGKILL);
    ::waitpid(app, nullptr, 0);

    EXPECT_TRUE(no_server_left(rig.data_folder())) << when;
    EXPECT_FALSE(tcp_listener()) << when;
    // The killed run holds nothing another record's initialisation needs.
    if (round < 2) {
      auto other = initialise_other(rig, "env-other-" + std::to_string(round));
      EXPECT_EQ(other.json["success"], true) << when << ": " << other.text;
    }
    rig.take_steps();
    expect_repaired(rig, "pw-" + std::to_string(round), when);
    rig.take_steps();
  }
}

TEST(MongodbLifecycle, NothingListensOnTcpWhileTheAdministratorIsMade) {
  if (!test::inside_sandbox()) return;
  test::RecordRig rig;
  ASSERT_TRUE(rig.keyring_error().empty()) << rig.keyring_error();
  std::atomic<bool> done{false}, listened{false}, temporary_seen{false};
  std::thread watch([&] {
    while (!done) {
      if (tcp_listener()) listened = true;
      if (!servers_of(rig.data_folder() / "data").empty()) temporary_seen = true;
      std::this_thread::sleep_for(2ms);
    }
  });
  auto reply = rig.initialize("p w");
  done = true;
  watch.join();
  EXPECT_EQ(reply.json["success"], true) << reply.text;
  EXPECT_TRUE(temporary_seen) << "the watch never saw the temporary server";
  EXPECT_FALSE(listened);
}

TEST(MongodbLifecycle, ARecordThatNeverStartedTouchesNothingOnAPortItShares) {
  if (!test::inside_sandbox()) return;
  test::RecordRig rig;
  ASSERT_TRUE(rig.keyring_error().empty()) << rig.keyring_error();
  ASSERT_EQ(rig.initialize("pw").json["success"], true);
  ASSERT_EQ(rig.call("start_mongodb_service").json["success"], true);
  const pid_t running = rig.server_pid().value();

  // The second record's configuration names the same port (27017); it never ran.
  auto other = initialise_other(rig, "env-2");
  ASSERT_EQ(other.json["success"], true) << other.text;
  Json args = rig.arguments();
  args["environmentId"] = "env-2";
  args["serviceData"]["id"] = "rec-env-2";
  args["serviceData"]["metadata"]["MONGODB_CONFIG"] = other.json["data"]["configPath"];
  test::store_record(rig.envs(), "env-2", args["serviceData"]);
  auto status = test::call_command("get_mongodb_service_status", args, rig.app);
  EXPECT_EQ(status.json["data"]["status"], "stopped") << status.text;
  // Stopping what does not run answers as the command always has; nothing is signalled.
  auto stop = test::call_command("stop_mongodb_service", args, rig.app);
  EXPECT_FALSE(stop.rejected) << stop.text;
  EXPECT_TRUE(run_control::process_alive(running));
  EXPECT_EQ(rig.call("get_mongodb_service_status").json["data"]["status"], "running");
  EXPECT_EQ(rig.call("stop_mongodb_service").json["success"], true);
}

// Leaves `free` bytes available on the file system of `folder` (a filler file there).
void leave_free(const fs::path& folder, std::uintmax_t free) {
  const fs::path filler = folder / "filler";
  fs::remove(filler);
  struct statvfs st {};
  ASSERT_EQ(::statvfs(folder.c_str(), &st), 0);
  const std::uintmax_t avail = static_cast<std::uintmax_t>(st.f_bavail) * st.f_frsize;
  if (avail <= free) return;
  UniqueFd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.valid());
  ASSERT_EQ(::posix_fallocate(fd.get(), 0, static_cast<off_t>(avail - free)), 0);
}

TEST(MongodbLifecycle, InitialisationsFailingOnAFullDiskLeaveNoServerAndAreRepaired) {
  if (!test::inside_sandbox(std::string(QUOMA_SOURCE_DIR) + "/tests/rig/small_disk.sh")) return;
  const fs::path disk = fs::path(std::getenv("QUOMA_SANDBOX_WORK")) / "small";
  test::RecordRig rig("8.2.1", disk / "envs");
  ASSERT_TRUE(rig.keyring_error().empty()) << rig.keyring_error();
  int failed = 0;
  // Nothing left, a page or two (the configuration fits, the server's files do not), more.
  for (std::uintmax_t free : {0u, 8u << 10, 32u << 10, 256u << 10}) {
    const std::string when = std::to_string(free) + " bytes free";
    // The last round's files go first, so the filler alone decides what is free.
    for (const auto& entry : fs::directory_iterator(rig.data_folder())) {
      const auto name = entry.path().filename();
      if (name != "service.json" && name != "server.lock") fs::remove_all(entry.path());
    }
    leave_free(disk, free);
    auto reply = rig.initialize("gone");
    rig.take_steps();
    if (reply.json["success"] != true) {
      ++failed;
      EXPECT_TRUE(no_server_left(rig.data_folder())) << when;
      EXPECT_EQ(rig.call("check_mongodb_initialized").json["data"]["initialized"], false) << when << ": " << reply.text;
    }
    leave_free(disk, std::numeric_limits<std::uintmax_t>::max());
    expect_repaired(rig, "pw " + when, when);
    rig.take_steps();
  }
  EXPECT_GE(failed, 2);
}

TEST(MongodbLifecycle, AnInitialisedRecordsMissingDataFolderIsRefusedNeverMadeAnew) {
  if (!test::inside_sandbox()) return;
  test::RecordRig rig;
  ASSERT_TRUE(rig.keyring_error().empty()) << rig.keyring_error();
  ASSERT_EQ(rig.initialize("pw").json["success"], true);
  ASSERT_EQ(rig.call("start_mongodb_service").json["success"], true);
  ASSERT_EQ(rig.call("stop_mongodb_service").json["success"], true);
  const fs::path data = rig.data_folder() / "data";
  const fs::path away = rig.home() / "away";
  fs::rename(data, away);
  struct Case {
    bool mount_point_left;
    std::string reason;
  };
  for (const auto& c : {Case{false, "数据目录不存在: \"" + data.string() + "\"，如果它在未挂载的磁盘上，请先挂载"},
                        Case{true, "数据目录为空: \"" + data.string() + "\""}}) {
    if (c.mount_point_left) fs::create_directory(data);
    for (const char* command : {"start_mongodb_service", "restart_mongodb_service"}) {
      auto reply = rig.call(command);
      EXPECT_EQ(reply.json["success"], false) << reply.text;
      EXPECT_NE(reply.json["message"].get<std::string>().find(c.reason), std::string::npos) << reply.text;
    }
    EXPECT_EQ(fs::exists(data), c.mount_point_left);
    if (c.mount_point_left) EXPECT_TRUE(fs::is_empty(data));
    EXPECT_FALSE(rig.server_pid()) << "no server ran";
    if (c.mount_point_left) fs::remove(data);
  }
  fs::rename(away, data);
  EXPECT_EQ(rig.call("start_mongodb_service").json["success"], true);
  EXPECT_EQ(rig.call("stop_mongodb_service").json["success"], true);
}

// A record whose mongod.conf was edited by hand to name another record's data folder as
// its dbPath: its start is refused naming that record, the owner's server runs on, and
// the owner's own restart is not refused.
TEST(MongodbLifecycle, ADbPathEditedToAnotherRecordsFolderIsRefusedAtTheStart) {
  if (!test::inside_sandbox()) return;
  test::RecordRig rig;
  ASSERT_TRUE(rig.keyring_error().empty()) << rig.keyring_error();
  ASSERT_EQ(rig.initialize("pw").json["success"], true);
  ASSERT_EQ(rig.call("start_mongodb_service").json["success"], true);
  const auto owner = rig.server_pid();
  ASSERT_TRUE(owner);

  ServiceData other = rig.record;
  other.id = "other-record";
  other.name = "other";
  const fs::path folder = rig.envs() / "env-2" / "mongodb" / other.version;
  fs::create_directories(folder / "logs");
  const MongodConfig edited{rig.data_folder() / "data", folder / "logs", folder / "keyfile", "27031", "127.0.0.1",
                            ReplicaSet::No};
  auto text = mongod_config_text(edited);
  ASSERT_TRUE(text) << text.error().message();
  test::write_file(folder / "mongod.conf", *text);
  Json metadata = other.metadata.value_or(Json::object());
  metadata["MONGODB_CONFIG"] = (folder / "mongod.conf").string();
  other.metadata = metadata;
  test::write_file(folder / "service.json", to_file_text(other));

  const Json args{{"environmentId", "env-2"}, {"serviceData", to_page_json(other)}};
  for (const char* command : {"start_mongodb_service", "restart_mongodb_service"}) {
    auto reply = test::call_command(command, args, rig.app);
    EXPECT_EQ(reply.json["success"], false) << reply.text;
    EXPECT_NE(reply.text.find("已由 MongoDB " + other.version + " (环境 env-1)"), std::string::npos) << reply.text;
  }
  EXPECT_EQ(rig.server_pid(), owner) << "the owner's server runs on";
  EXPECT_EQ(::kill(*owner, 0), 0);
  EXPECT_EQ(rig.call("restart_mongodb_service").json["success"], true);
  EXPECT_EQ(rig.call("stop_mongodb_service").json["success"], true);
}

}  // namespace
}  // namespace quoma
