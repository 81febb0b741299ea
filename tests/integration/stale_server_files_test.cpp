// What a user's machine leaves where a server writes its files: a pid file replaced by a
// FIFO, a link, a folder, a socket or a huge file is read as stale without blocking or
// following it, and a start clears the way (the entry itself, never what a link points
// to) or refuses naming it.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/run_control.hpp"
#include "support/temp_dir.hpp"

namespace quoma::run_control {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The kinds of entry a test lays at a path.
enum class Laid { Nothing, PidOfServer, Fifo, LinkToUserFile, HardLinkToUserFile, EmptyFolder, FullFolder, Socket, Huge };

void make_socket(const fs::path& path) {
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  ASSERT_LT(text.size(), sizeof addr.sun_path);
  std::copy(text.begin(), text.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
}

class StaleServerFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The "server": a copy of sleep inside an install folder, which is all is_server asks.
    root = dir.path() / "install";
    fs::create_directories(root / "bin");
    program = root / "bin" / "demo-server";
    fs::copy_file("/bin/sleep", program);
    ProcessOptions o;
    o.argv = {program.string(), "300"};
    auto pid = spawn_detached(o, ChildStdio::Null);
    ASSERT_TRUE(pid.ok()) << pid.error().full();
    server = *pid;
    identity = {program, root, std::nullopt, {}};
    record = dir.path() / "record";
    fs::create_directories(record / "tmp");
    user_file = dir.path() / "user" / "precious.txt";
    fs::create_directories(user_file.parent_path());
    // A user's file that happens to name the live server: following a link to it would
    // find the server.
    test::write_file(user_file, std::to_string(server) + "\nprecious user data\n");
  }
  void TearDown() override {
    if (server > 0) ::kill(server, SIGKILL);
  }

  void lay(Laid kind, const fs::path& at) {
    switch (kind) {
      case Laid::Nothing: break;
      case Laid::PidOfServer: test::write_file(at, std::to_string(server) + "\n"); break;
      case Laid::Fifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
      case Laid::LinkToUserFile: fs::create_symlink(user_file, at); break;
      case Laid::HardLinkToUserFile: fs::create_hard_link(user_file, at); break;
      case Laid::EmptyFolder: fs::create_directory(at); break;
      case Laid::FullFolder:
        fs::create_directory(at);
        test::write_file(at / "keep.txt", "keep");
        break;
      case Laid::Socket: make_socket(at); break;
      case Laid::Huge: test::write_file(at, std::to_string(server) + "\n" + std::string(10 << 20, 'x')); break;
    }
  }

  test::TempDir dir;
  fs::path root, program, record, user_file;
  pid_t server = -1;
  ServerIdentity identity;
};

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

TEST_F(StaleServerFiles, OnlyASmallRegularPidFileNamesTheServer) {
  struct Case {
    Laid kind;
    bool found;
  };
  const Case cases[] = {
      {Laid::PidOfServer, true},     {Laid::Nothing, false},     {Laid::Fifo, false},
      {Laid::LinkToUserFile, false}, {Laid::EmptyFolder, false}, {Laid::Socket, false},
      {Laid::Huge, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path pid_file = record / "tmp" / ("p" + std::to_string(n++) + ".pid");
    lay(c.kind, pid_file);
    // A FIFO with no writer would block a plain open for reading until one came.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(find_server(pid_file, identity).has_value(), c.found) << static_cast<int>(c.kind);
    EXPECT_EQ(pid_file_line(pid_file, 0).has_value(), c.kind == Laid::PidOfServer) << static_cast<int>(c.kind);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << static_cast<int>(c.kind);
  }
}

TEST_F(StaleServerFiles, AStartClearsWhatCannotBeUserDataAndRefusesWhatMayBe) {
  enum Outcome { Removed, Kept, Refused };
  struct Case {
    Laid kind;
    Written what;
    Outcome outcome;
  };
  const Case cases[] = {
      {Laid::Nothing, Written::PidFile, Kept},
      {Laid::PidOfServer, Written::PidFile, Removed},  // the last run's (the caller found no server)
      {Laid::Fifo, Written::PidFile, Removed},
      {Laid::LinkToUserFile, Written::PidFile, Removed},
      {Laid::HardLinkToUserFile, Written::PidFile, Removed},
      {Laid::EmptyFolder, Written::PidFile, Removed},
      {Laid::FullFolder, Written::PidFile, Refused},
      {Laid::Socket, Written::PidFile, Removed},
      {Laid::Huge, Written::PidFile, Refused},
      {Laid::PidOfServer, Written::Log, Kept},  // a log's regular file is its history
      {Laid::Huge, Written::Log, Kept},
      {Laid::LinkToUserFile, Written::Log, Removed},
      {Laid::Fifo, Written::Log, Removed},
      {Laid::Socket, Written::Log, Removed},
      {Laid::FullFolder, Written::Log, Refused},
      {Laid::Socket, Written::Socket, Kept},  // the server replaces its own stale socket
      {Laid::LinkToUserFile, Written::Socket, Removed},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << ", role " << static_cast<int>(c.what));
    const fs::path at = record / "tmp" / ("e" + std::to_string(n++));
    lay(c.kind, at);
    auto st = clear_way(record, at, c.what);
    EXPECT_EQ(st.ok(), c.outcome != Refused) << (st.ok() ? std::string() : st.error().message());
    if (!st.ok()) {
      EXPECT_NE(st.error().message().find(at.string()), std::string::npos) << st.error().message();
      EXPECT_NE(st.error().message().find("请移走它后再启动"), std::string::npos) << st.error().message();
    }
    if (c.kind != Laid::Nothing) {
      EXPECT_EQ(entry_exists(at), c.outcome != Removed);
    }
    if (c.kind == Laid::FullFolder) {
      EXPECT_EQ(test::read_file(at / "keep.txt"), "keep");
    }
    // What a link pointed to, and a hard link's other name, keep their data.
    EXPECT_EQ(test::read_file(user_file), std::to_string(server) + "\nprecious user data\n");
  }
}

TEST_F(StaleServerFiles, ALinkOnTheWayRefusesAndAPathOutsideTheFolderIsLeftAlone) {
  // tmp/ a link to the user's folder: the pid file would land among the user's files.
  fs::remove_all(record / "tmp");
  fs::create_directory_symlink(user_file.parent_path(), record / "tmp");
  auto st = clear_way(record, record / "tmp" / "mysql.pid", Written::PidFile);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message().find((record / "tmp").string()), std::string::npos) << st.error().message();
  EXPECT_NE(st.error().message().find("符号链接"), std::string::npos) << st.error().message();
  EXPECT_TRUE(fs::is_symlink(record / "tmp"));

  // A log folder the user chose elsewhere is theirs to arrange, links included.
  const fs::path elsewhere = dir.path() / "user" / "server.log";
  fs::create_symlink(user_file, elsewhere);
  EXPECT_TRUE(clear_way(record, elsewhere, Written::Log).ok());
  EXPECT_TRUE(fs::is_symlink(elsewhere));
}

}  // namespace
}  // namespace quoma::run_control
