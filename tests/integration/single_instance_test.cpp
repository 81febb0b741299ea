// One running copy per user: the first launch listens, a later one hands its arguments
// over, a socket left by a dead copy is replaced, and the runtime folder must be private.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/linux/single_instance.hpp"
#include "support/eventually.hpp"

namespace fs = std::filesystem;
namespace quoma {

namespace {

// A private runtime folder per test; the lock taken in it is held until the process
// ends, so no two tests share one.
struct RuntimeDir {
  fs::path path;
  RuntimeDir() {
    char tmpl[] = "/tmp/quoma-si-XXXXXX";
    path = mkdtemp(tmpl);
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeDir() { fs::remove_all(path); }
};

struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<LaunchRequest> got;
  bool wait_for(size_t n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, test::kStateWait, [&] { return got.size() >= n; });
  }
};

}  // namespace

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheRunningCopy) {
  RuntimeDir dir;
  auto first = check_single_instance({{"quoma"}, "/"});
  ASSERT_EQ(first.kind, InstanceCheck::Kind::Primary) << first.failure;
  EXPECT_TRUE(fs::is_socket(dir.path / "quoma.sock"));
  EXPECT_EQ(fs::status(dir.path / "quoma.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Launches before the callback exists are kept for it.
  auto early = check_single_instance({{"quoma", "list", "envs"}, "/work dir"});
  EXPECT_EQ(early.kind, InstanceCheck::Kind::HandedOver) << early.failure;
  Inbox inbox;
  on_later_launch([&inbox](LaunchRequest r) {
    std::scoped_lock lock(inbox.m);
    inbox.got.push_back(std::move(r));
    inbox.cv.notify_all();
  });
  auto later = check_single_instance({{"quoma", "say \"hi\"\n"}, "/tmp"});
  EXPECT_EQ(later.kind, InstanceCheck::Kind::HandedOver) << later.failure;
  ASSERT_TRUE(inbox.wait_for(2));
  EXPECT_EQ(inbox.got[0].args, (std::vector<std::string>{"quoma", "list", "envs"}));
  EXPECT_EQ(inbox.got[0].cwd, "/work dir");
  EXPECT_EQ(inbox.got[1].args, (std::vector<std::string>{"quoma", "say \"hi\"\n"}));
  on_later_launch([](LaunchRequest) {});
}

TEST(SingleInstance, ASocketLeftByADeadCopyIsReplaced) {
  RuntimeDir dir;
  // A socket file nobody listens on, as a killed copy leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir.path / "quoma.sock").string();
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(fs::is_socket(path));

  auto check = check_single_instance({{"quoma"}, "/"});
  EXPECT_EQ(check.kind, InstanceCheck::Kind::Primary) << check.failure;
  auto later = check_single_instance({{"quoma"}, "/"});
  EXPECT_EQ(later.kind, InstanceCheck::Kind::HandedOver) << later.failure;
}

TEST(SingleInstance, AnOpenRuntimeFolderIsNotUsed) {
  RuntimeDir dir;
  ::chmod(dir.path.c_str(), 0755);
  std::string error;
  std::string folder = instance_folder(error);
  EXPECT_NE(folder, dir.path.string());
}

TEST(SingleInstance, HandOverLinesAreReadStrictly) {
  LaunchRequest r;
  EXPECT_TRUE(parse_launch_request(encode_launch_request({{"a", "ü"}, "/x"}), r));
  EXPECT_EQ(r.args, (std::vector<std::string>{"a", "ü"}));
  EXPECT_EQ(r.cwd, "/x");
  for (const char* bad : {"", "null", "[]", R"({"args":["a"]})", R"({"cwd":"/"})", R"({"args":"a","cwd":"/"})",
                          R"({"args":[1],"cwd":"/"})", R"({"args":[],"cwd":5})", "{not json"}) {
    EXPECT_FALSE(parse_launch_request(bad, r)) << bad;
  }
}

}  // namespace quoma
