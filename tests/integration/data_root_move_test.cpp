// Moving the data root through the real dispatcher: a move killed at any moment, and the
// window's answers while a large move runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <map>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/file_lock.hpp"
#include "core/process.hpp"
#include "core/unique_fd.hpp"
#include "lib/dispatcher.hpp"
#include "manager/app_config.hpp"
#include "support/dispatch.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace quoma {
namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each entry of services/ and envs/ under a root: kind, mode, link text or size.
std::map<std::string, std::string> listing(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const char* top : {"services", "envs"}) {
    if (!fs::exists(root / top)) continue;
    for (auto it = fs::recursive_directory_iterator(root / top); it != fs::recursive_directory_iterator(); ++it) {
      struct stat st{};
      ::lstat(it->path().c_str(), &st);
      std::string what = fmt::format("{:o} {}", st.st_mode, S_ISREG(st.st_mode) ? st.st_size : 0);
      if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
      out[fs::relative(it->path(), root).string()] = what;
    }
  }
  return out;
}

// An old data root with `files` files of `size` bytes in nested folders, links among them.
void fill_root(const fs::path& root, int files, size_t size) {
  const std::string content(size, 'q');
  for (int i = 0; i < files; ++i) {
    test::write_file(root / fmt::format("services/nodejs/v{}/lib/m{}/f{}.js", i % 7, i % 40, i), content);
  }
  for (int v = 0; v < 7; ++v) {
    fs::create_directories(root / fmt::format("services/nodejs/v{}/bin", v));
    fs::create_symlink(fmt::format("../lib/m{}/f{}.js", v, v), root / fmt::format("services/nodejs/v{}/bin/npm", v));
  }
  test::write_file(root / "envs/e1/postgresql/15.6/data/PG_VERSION", "15\n");
  fs::permissions(root / "envs/e1/postgresql/15.6/data", fs::perms(0700));
}

std::string config_json(const fs::path& root) {
  Json config = {{"quomaFolder", root.string()},
                 {"autoStartAppOnLogin", false},
                 {"autoActivateLastUsedEnvironmentOnAppStart", true},
                 {"stopAllServicesOnExit", false}};
  return Json{{"appConfig", config}}.dump();
}

class KilledMoves : public ::testing::Test {
 protected:
  // quoma-invoke set_app_config to `root`, killed with SIGKILL after `delay` unless it ended
  // first. Answers the time it ran and whether it ended by itself with success.
  std::pair<milliseconds, bool> move(const fs::path& root, std::optional<milliseconds> delay) {
    const auto started = Clock::now();
    const pid_t pid = start_move(root);
    int status = 0;
    if (delay) {
      while (Clock::now() - started < *delay && ::waitpid(pid, &status, WNOHANG) == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ::kill(pid, SIGKILL);  // a no-op on a process that ended and waits to be reaped
    }
    ::waitpid(pid, &status, 0);
    auto ran = std::chrono::duration_cast<milliseconds>(Clock::now() - started);
    return {ran, WIFEXITED(status) && WEXITSTATUS(status) == 0};
  }

  // quoma-invoke set_app_config to `root`, running; its output goes nowhere.
  pid_t start_move(const fs::path& root) {
    const std::string program = std::string(QUOMA_BINARY_DIR) + "/quoma-invoke";
    const std::string args = config_json(root);
    std::vector<std::string> env = {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin"};
    std::vector<char*> envp, argv = {const_cast<char*>(program.c_str()), const_cast<char*>("set_app_config"),
                                     const_cast<char*>(args.c_str()), nullptr};
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  // A move to `root` that runs to its end: its reply.
  Json moved_reply(const fs::path& root) {
    ProcessOptions o;
    o.argv = {std::string(QUOMA_BINARY_DIR) + "/quoma-invoke", "set_app_config", config_json(root)};
    o.env_set = {{"HOME", home.path().string()}};
    o.timeout = std::chrono::seconds(300);
    auto r = run_process(o);
    EXPECT_TRUE(r.ok() && r->exit_code == 0);
    return r.ok() && !r->out.empty() ? Json::parse(r->out.substr(0, r->out.find('\n'))) : Json::object();
  }

  void put_in_force(const fs::path& root) {
    AppConfig config = AppConfig::defaults(home.path());
    config.quoma_folder = root.string();
    test::write_file(home / ".quoma.json", app_config_file_text(config).value());
  }

  std::string root_in_force() {
    auto config = parse_app_config_text(test::read_file(home / ".quoma.json"));
    EXPECT_TRUE(config.ok());
    return config.ok() ? config->quoma_folder : "";
  }

  test::TempDir home;
};

// Whenever the kill comes, the configuration names the old root or the whole new one, and
// the next move into the same folder succeeds.
TEST_F(KilledMoves, TheConfigurationNeverNamesAPartialCopy) {
  const fs::path old_root = home / ".quoma", target = home / "moved" / "root";
  fill_root(old_root, 1500, 16 << 10);
  put_in_force(old_root);
  const auto expected = listing(old_root);

  // One unkilled move to learn how long a move takes here; its config then goes back.
  auto [whole, moved] = move(target, std::nullopt);
  ASSERT_TRUE(moved);
  ASSERT_EQ(listing(target), expected);
  std::mt19937 random(20261218);
  int killed_with_old = 0, killed_with_new = 0;
  for (double share : {0.05, 0.15, 0.3, 0.45, 0.6, 0.75, 0.85, 0.95, 1.05}) {
    fs::remove_all(target);
    put_in_force(old_root);

    const auto delay = milliseconds(static_cast<long>(whole.count() * share) + random() % 5);
    move(target, delay);
    const std::string in_force = root_in_force();
    std::fprintf(stderr, "killed after %ld ms of a %ld ms move; in force: %s\n", static_cast<long>(delay.count()),
                 static_cast<long>(whole.count()), in_force.c_str());
    SCOPED_TRACE(fmt::format("killed after {} ms of a {} ms move; in force: {}", delay.count(), whole.count(), in_force));
    if (in_force == target.string()) {
      ++killed_with_new;
      EXPECT_EQ(listing(target), expected) << "the new root the configuration names is whole";
      continue;
    }
    ++killed_with_old;
    ASSERT_EQ(in_force, old_root.string());
    ASSERT_TRUE(move(target, std::nullopt).second) << "the next move succeeds";
    EXPECT_EQ(root_in_force(), target.string());
    EXPECT_EQ(listing(target), expected);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"envs", "services"})) << "nothing of the killed move is left";
  }
  EXPECT_EQ(listing(old_root), expected) << "the old root is never touched";
  EXPECT_GT(killed_with_old, 0);
  RecordProperty("killed_with_old_root", killed_with_old);
  RecordProperty("killed_with_new_root", killed_with_new);
}

// Events in one folder (inotify): a check waits on the entry it needs, not on a pause.
class FolderWatch {
 public:
  FolderWatch(const fs::path& folder, std::uint32_t mask) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_TRUE(fd_.valid());
    EXPECT_GE(::inotify_add_watch(fd_.get(), folder.c_str(), mask), 0) << folder;
  }
  // The first entry name that `wanted` accepts, or "" after a minute.
  std::string wait(const std::function<bool(const std::string&)>& wanted) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    alignas(inotify_event) char buffer[4096];
    while (Clock::now() < until) {
      pollfd p{fd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::chrono::duration_cast<milliseconds>(until - Clock::now()).count()));
      const ssize_t n = ::read(fd_.get(), buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && wanted(event->name)) return event->name;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return "";
  }

 private:
  UniqueFd fd_;
};

bool is_scratch(const std::string& name) { return name.starts_with(".quoma-move.tmp-"); }

// A move killed at a chosen step, then the user's own folder at target/envs: the next move
// is refused and the folder stays as it was; once the user takes it away, the next move
// clears what the killed one left and succeeds. Killed as its copy begins, its scratch
// folder holds no envs; killed while it waits to write its configuration, it has placed
// both folders, and the user's envs is one made after the killed move took its own away.
TEST_F(KilledMoves, AFolderTheUserPutsInTheTargetIsNeverTakenForALeftover) {
  const fs::path old_root = home / ".quoma", target = home / "target";
  fill_root(old_root, 1500, 16 << 10);
  put_in_force(old_root);
  const auto expected = listing(old_root);
  for (const bool at_commit : {false, true}) {
    SCOPED_TRACE(at_commit ? "killed at its commit" : "killed as its copy begins");
    fs::remove_all(target);
    fs::create_directories(target);
    put_in_force(old_root);
    {
      FolderWatch watch(target, IN_CREATE | IN_MOVED_TO);
      const pid_t pid = start_move(target);
      const std::string scratch = watch.wait(is_scratch);
      ASSERT_FALSE(scratch.empty()) << "the move made its scratch folder";
      std::optional<FileLock> config_lock;
      if (at_commit) {
        config_lock.emplace(FileLock::acquire(home / ".quoma.json").value());
        ASSERT_EQ(watch.wait([](const std::string& name) { return name == "envs"; }), "envs");
      }
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      ASSERT_EQ(fs::exists(target / "envs"), at_commit) << "the step the move was killed at";
      if (!at_commit) {
        ASSERT_FALSE(fs::exists(target / scratch / "envs")) << "the copy had not reached envs";
      }
    }
    ASSERT_EQ(root_in_force(), old_root.string());
    fs::remove_all(target / "envs");
    test::write_file(target / "envs" / "mine.txt", "the user's own");

    const Json refused = moved_reply(target);
    EXPECT_EQ(refused, (Json{{"success", false},
                             {"message", "设置应用配置失败: 新 .quoma 目录已包含 services 或 envs 文件夹: " + target.string()},
                             {"data", Json::object()}}));
    EXPECT_EQ(test::read_file(target / "envs" / "mine.txt"), "the user's own");
    EXPECT_EQ(root_in_force(), old_root.string());

    fs::remove_all(target / "envs");
    EXPECT_EQ(moved_reply(target)["success"], true);
    EXPECT_EQ(root_in_force(), target.string());
    EXPECT_EQ(listing(target), expected);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"envs", "services"})) << "nothing of the killed move is left";
  }
}

// The window's side of a large move: the call is answered when the move has ended, and
// meanwhile the main thread answers at once, polls answer within 100 ms (those needing the
// data root with a clear refusal), a second move is refused, progress events arrive.
TEST(MoveInTheWindow, PollsAnswerWithin100MsWhileALargeMoveRuns) {
  test::TempDir home;
  test::ScopedEnv env("HOME", home.path().string());
  const fs::path old_root = home / ".quoma", target = home / "big" / "root";
  fill_root(old_root, 6000, 32 << 10);
  ASSERT_FALSE(test::call_command("get_app_config").rejected);

  auto app = std::make_shared<test::RecordingApp>();
  std::promise<Reply> promise;
  auto moved = promise.get_future();
  ASSERT_TRUE(dispatch_command(command_table(), "set_app_config", Json::parse(config_json(target)), app,
                               [&promise](Reply r) { promise.set_value(std::move(r)); }));
  const Json server = {{"environmentId", "e1"},
                       {"serviceData",
                        {{"id", "m"}, {"name", "MariaDB"}, {"type", "mariadb"}, {"version", "10.11.6"},
                         {"status", "active"}, {"createdAt", "t"}, {"updatedAt", "t"}}}};
  milliseconds slowest{0};
  int polls = 0;
  std::string refusal, second_move;
  while (moved.wait_for(milliseconds(10)) != std::future_status::ready) {
    for (const auto& [name, args] : std::vector<std::pair<std::string, Json>>{
             {"get_app_config", Json::object()},
             {"get_nodejs_download_progress", {{"version", "v20.19.1"}}},
             {"get_mariadb_service_status", server}}) {
      const auto started = Clock::now();
      auto r = test::call_command(name, args);
      slowest = std::max(slowest, std::chrono::duration_cast<milliseconds>(Clock::now() - started));
      EXPECT_FALSE(r.rejected) << name << ": " << r.text;
      // The first poll comes while the move runs (the last may come after it ended).
      if (name == "get_mariadb_service_status" && r.json.is_object() && refusal.empty()) refusal = r.json["message"];
    }
    if (polls++ == 0) second_move = test::call_command("set_app_config", Json::parse(config_json(home / "other"))).text;
  }
  auto reply = Json::parse(moved.get().text);
  EXPECT_EQ(reply["success"], true) << reply.dump();
  EXPECT_GE(polls, 5) << "the move must last long enough to be polled";
  EXPECT_LT(slowest, milliseconds(100));
  EXPECT_EQ(refusal, "获取状态失败: 数据目录正在迁移，请等待迁移完成后再试");
  EXPECT_EQ(Json::parse(second_move),
            (Json{{"success", false}, {"message", "设置应用配置失败: 数据目录正在迁移，请等待迁移完成后再试"}, {"data", Json::object()}}));
  EXPECT_FALSE(fs::exists(home / "other"));

  auto events = app->events();
  ASSERT_GE(events.size(), 3u);
  std::uint64_t last = 0;
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "data-root-move-progress");
    EXPECT_GE(payload["copied"].get<std::uint64_t>(), last);
    last = payload["copied"].get<std::uint64_t>();
  }
  EXPECT_EQ(events.front().second["copied"], 0);
  EXPECT_EQ(events.back().second["copied"], events.back().second["total"]);
  EXPECT_EQ(listing(target), listing(old_root));
  RecordProperty("polls", polls);
  RecordProperty("slowest_poll_ms", static_cast<int>(slowest.count()));
}

}  // namespace
}  // namespace quoma
