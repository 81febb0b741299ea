#include "commands/services/host_commands.hpp"

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "sudo_stub.hpp"
#include "support/blocked_threads.hpp"
#include "support/temp_dir.hpp"
#include "support/eventually.hpp"

namespace quoma {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBlock =
    "# BEGIN Quoma Managed Hosts Block\n"
    "# WARNING: This block is automatically managed by Quoma. Do not edit manually!\n";
constexpr const char* kEnd = "# END Quoma Managed Hosts Block\n";

std::future<Reply> start(const CommandTable& table, const std::string& name, Json args) {
  auto p = std::make_shared<std::promise<Reply>>();
  auto f = p->get_future();
  bool handled = dispatch_command(table, name, std::move(args), nullptr,
                                  [p](Reply r) { p->set_value(std::move(r)); });
  if (!handled) p->set_value(Reply::reject(not_found_text(name)));
  return f;
}

Reply call(const CommandTable& table, const std::string& name, Json args) {
  return start(table, name, std::move(args)).get();
}

Json entry_json(const std::string& ip, const std::string& host, Json comment = nullptr,
                bool enabled = true) {
  return Json{{"id", ip + "_" + host},
              {"ip", ip},
              {"hostname", host},
              {"comment", comment},
              {"enabled", enabled}};
}

// The hosts commands over a file in a temporary folder, written by a stand-in sudo.
struct HostsFixture {
  test::TempDir dir;
  test::SudoStub sudo;
  SharedHostManager hosts{
      HostManager((dir / "hosts").string(), std::make_shared<SudoHostsFileWriter>(sudo.program()))};
  CommandTable table = [this] {
    CommandTable t;
    register_hosts_commands_on(t, hosts);
    return t;
  }();

  void put(const std::string& text) { test::write_file(dir / "hosts", text); }
  std::string file() const { return test::read_file(dir / "hosts"); }
  Json reply(const std::string& name, Json args) {
    Reply r = call(table, name, std::move(args));
    EXPECT_FALSE(r.rejected) << r.text;
    return Json::parse(r.text);
  }
};

TEST(HostCommands, GetHostsWithoutBlockAnswersAnEmptyList) {
  HostsFixture f;
  f.put("127.0.0.1 localhost\n");
  Reply r = call(f.table, "get_hosts", Json::object());
  EXPECT_EQ(r.text, R"({"success":true,"message":"获取 hosts 成功","data":{"hosts":[]}})");
}

TEST(HostCommands, EditingRoundTripWithoutLoggingThePassword) {
  HostsFixture f;
  std::mutex m;
  std::vector<std::string> records;
  log::attach([&](const log::Record& r) {
    std::scoped_lock lock(m);
    records.push_back(r.message);
  });
  const std::string pw = "right";
  struct Step {
    const char* name;
    Json args;
    const char* message;
  };
  const Step steps[] = {
      {"add_host",
       {{"entry", entry_json("10.0.0.1", "a.test", "api")}, {"password", pw}},
       "添加 host 成功"},
      {"add_host",
       {{"entry", entry_json("10.0.0.2", "b.test")}, {"password", pw}},
       "添加 host 成功"},
      {"update_host",
       {{"oldEntry", entry_json("10.0.0.2", "b.test")},
        {"newEntry", entry_json("10.0.0.3", "c.test")},
        {"password", pw}},
       "更新 host 成功"},
      {"toggle_host",
       {{"ip", "10.0.0.1"}, {"hostname", "a.test"}, {"password", pw}},
       "切换 host 状态成功"},
  };
  for (const auto& s : steps) {
    Json r = f.reply(s.name, s.args);
    EXPECT_EQ(r, (Json{{"success", true}, {"message", s.message}, {"data", nullptr}})) << s.name;
  }
  // update and toggle drop the blank line the new block began with.
  EXPECT_EQ(f.file(),
            std::string("\n") + kBlock + "# 10.0.0.1 a.test # api\n10.0.0.3 c.test\n" + kEnd);

  Json got = f.reply("get_hosts", Json::object());
  EXPECT_EQ(got["data"]["hosts"], Json::array({entry_json("10.0.0.1", "a.test", "api", false),
                                               entry_json("10.0.0.3", "c.test")}));

  EXPECT_EQ(f.reply("delete_host",
                    {{"ip", "10.0.0.3"}, {"hostname", "c.test"}, {"password", pw}})["message"],
            "删除 host 成功");
  EXPECT_EQ(f.reply("clear_hosts", {{"password", pw}})["message"], "清空 hosts 成功");
  EXPECT_EQ(f.file(), std::string("\n") + kBlock + kEnd);
  log::detach_all();
  for (const auto& r : records) EXPECT_EQ(r.find(pw), std::string::npos) << r;
}

// The system's lines are bytes: CRLF line ends and a Latin-1 byte outside the block go
// back exactly as they were through every change of the block.
TEST(HostCommands, BytesOutsideTheBlockAreKeptThroughEveryChange) {
  HostsFixture f;
  const std::string user = "127.0.0.1\tlocalhost\r\n# Caf\xE9 office\r\n10.1.1.1 printer";
  f.put(user);
  const std::string pw = "right";
  EXPECT_EQ(f.reply("add_host", {{"entry", entry_json("10.0.0.1", "a.test")}, {"password", pw}})["success"], true);
  const std::string with_block = user + "\n" + kBlock + "\n10.0.0.1 a.test\n" + kEnd;
  EXPECT_EQ(f.file(), with_block);
  EXPECT_EQ(f.reply("get_hosts", Json::object())["data"]["hosts"], Json::array({entry_json("10.0.0.1", "a.test")}));
  f.put(user + "\r\n" + kBlock + "10.0.0.1 a.test\n" + kEnd + "# after\xE9\r\n");
  EXPECT_EQ(f.reply("delete_host", {{"ip", "10.0.0.1"}, {"hostname", "a.test"}, {"password", pw}})["success"], true);
  EXPECT_EQ(f.file(), user + "\r\n" + kBlock + kEnd + "# after\xE9\r\n");
  EXPECT_EQ(f.reply("add_host", {{"entry", entry_json("10.0.0.2", "b.test")}, {"password", pw}})["success"], true);
  EXPECT_EQ(f.reply("clear_hosts", {{"password", pw}})["success"], true);
  EXPECT_EQ(f.file(), user + "\r\n" + kBlock + kEnd + "# after\xE9\r\n");
}

TEST(HostCommands, WrongPasswordAnswersTheExactTextForEveryChangingCommand) {
  HostsFixture f;
  const std::string before = std::string(kBlock) + "10.0.0.1 a.test\n" + kEnd;
  const std::pair<const char*, Json> calls[] = {
      {"add_host", {{"entry", entry_json("10.0.0.2", "b.test")}, {"password", "wrong"}}},
      {"update_host",
       {{"oldEntry", entry_json("10.0.0.1", "a.test")},
        {"newEntry", entry_json("10.0.0.2", "b")},
        {"password", "wrong"}}},
      {"delete_host", {{"ip", "10.0.0.1"}, {"hostname", "a.test"}, {"password", "wrong"}}},
      {"toggle_host", {{"ip", "10.0.0.1"}, {"hostname", "a.test"}, {"password", "wrong"}}},
      {"clear_hosts", {{"password", "wrong"}}},
  };
  for (const auto& [name, args] : calls) {
    f.put(before);
    EXPECT_EQ(call(f.table, name, args).text,
              R"({"success":false,"message":"密码错误，请重新输入","data":null})")
        << name;
    EXPECT_EQ(f.file(), before) << name;
  }
}

TEST(HostCommands, FailuresCarryTheCommandPrefix) {
  HostsFixture f;
  using namespace std::string_literals;
  const std::string kNulIp = "127.0.0.1\0\n# END Quoma Managed Hosts Block\n6.6.6.6 evil.example"s;
  // The reply shows it on one line.
  const std::string kNulIpShown = "127.0.0.1\\x00\\x0A# END Quoma Managed Hosts Block\\x0A6.6.6.6 evil.example";
  struct Case {
    std::string file;
    const char* name;
    Json args;
    std::string message;
  };
  const std::string with_block = std::string(kBlock) + "10.0.0.1 a.test\n" + kEnd;
  const Case cases[] = {
      {with_block,
       "add_host",
       {{"entry", entry_json("10.0.0.1", "a.test")}, {"password", "right"}},
       "添加 host 失败: 该 host 条目已存在"},
      {with_block,
       "update_host",
       {{"oldEntry", entry_json("10.0.0.9", "a.test")},
        {"newEntry", entry_json("10.0.0.2", "b")},
        {"password", "right"}},
       "更新 host 失败: 找不到要更新的 host 条目"},
      {"x\n",
       "delete_host",
       {{"ip", "1.1.1.1"}, {"hostname", "a"}, {"password", "right"}},
       "删除 host 失败: 找不到 Quoma 管理的 hosts 块"},
      {"x\n",
       "toggle_host",
       {{"ip", "1.1.1.1"}, {"hostname", "a"}, {"password", "right"}},
       "切换 host 状态失败: 找不到 Quoma 管理的 hosts 块"},
      {with_block,
       "add_host",
       {{"entry", entry_json("10.0.0.1\n1.2.3.4", "evil")}, {"password", "right"}},
       "添加 host 失败: 无效的 IP 地址: 10.0.0.1\\x0A1.2.3.4"},
      // A NUL byte after a valid address: the rest of the text would land as root in the
      // file, outside the managed block.
      {with_block,
       "add_host",
       {{"entry", entry_json(kNulIp, "evil")}, {"password", "right"}},
       "添加 host 失败: 无效的 IP 地址: " + kNulIpShown},
      {with_block,
       "update_host",
       {{"oldEntry", entry_json("10.0.0.1", "a.test")}, {"newEntry", entry_json(kNulIp, "b")}, {"password", "right"}},
       "更新 host 失败: 无效的 IP 地址: " + kNulIpShown},
      {with_block,
       "toggle_host",
       {{"ip", "10.0.0.1"}, {"hostname", "a.test\0"s}, {"password", "right"}},
       "切换 host 状态失败: 无效的主机名: a.test\\x00"},
  };
  for (const auto& c : cases) {
    f.put(c.file);
    Json r = f.reply(c.name, c.args);
    std::string message = c.message;
    if (auto at = message.find("HOSTS"); at != std::string::npos) message.replace(at, 5, "\"" + (f.dir / "hosts").string() + "\"");
    EXPECT_EQ(r, (Json{{"success", false}, {"message", message}, {"data", nullptr}})) << c.name;
    EXPECT_EQ(f.file(), c.file) << c.name;
  }
  // sudo's own failure text reaches the page after the prefix.
  f.put(with_block);
  test::write_file(f.sudo.file("stderr"), "cp: error\n");
  EXPECT_EQ(f.reply("clear_hosts", {{"password", "right"}})["message"],
            "清空 hosts 失败: 写入 hosts 文件失败: cp: error\n");
}

TEST(HostCommands, BadArgumentsAreRejectedWithoutTakingTheLock) {
  HostsFixture f;
  auto held = f.hosts.lock();  // a running operation
  auto missing = start(f.table, "add_host", {{"entry", entry_json("1.1.1.1", "a")}});
  ASSERT_EQ(missing.wait_for(test::kStateWait), std::future_status::ready);
  Reply r = missing.get();
  EXPECT_TRUE(r.rejected);
  EXPECT_NE(r.text.find("missing required key password"), std::string::npos) << r.text;
  Reply bad = call(f.table, "add_host", {{"entry", "x"}, {"password", "p"}});
  EXPECT_EQ(bad.text,
            "invalid args `entry` for command `add_host`: invalid type: string \"x\", "
            "expected struct HostEntry");
}

// A writer that fails abnormally: the lock stays poisoned for the rest of the run.
struct ThrowingWriter : HostsFileWriter {
  Status write(const std::string&, const std::string&, const std::string&) override {
    throw std::runtime_error("disk on fire");
  }
};

TEST(HostCommands, AbnormalEndPoisonsTheLock) {
  test::TempDir dir;
  SharedHostManager hosts{
      HostManager((dir / "hosts").string(), std::make_shared<ThrowingWriter>())};
  CommandTable table;
  register_hosts_commands_on(table, hosts);
  Reply first = call(table, "add_host", {{"entry", entry_json("1.1.1.1", "a")}, {"password", "p"}});
  EXPECT_TRUE(first.rejected);
  for (const char* name : {"get_hosts", "clear_hosts"}) {
    Reply r = call(table, name, {{"password", "p"}});
    EXPECT_TRUE(r.rejected) << name;
    EXPECT_EQ(r.text, "poisoned lock: another task failed inside") << name;
  }
}

TEST(HostCommands, ASecondCommandWaitsForSudoAndSeesTheFirstWrite) {
  HostsFixture f;
  test::write_file(f.sudo.file("hold"), "");
  auto first = start(f.table, "add_host",
                     {{"entry", entry_json("10.0.0.1", "a.test")}, {"password", "right"}});
  // Wait until the first command is inside sudo (the stub has read the password).
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(f.sudo.file("stdin")); }));
  auto second = start(f.table, "add_host",
                      {{"entry", entry_json("10.0.0.2", "b.test")}, {"password", "right"}});
  // The second has come to the hosts manager's lock, which the first holds.
  EXPECT_TRUE(test::eventually([&] { return test::thread_waits_within(&f.hosts, sizeof f.hosts); }))
      << "the second never waited for the first";
  EXPECT_EQ(second.wait_for(0ms), std::future_status::timeout)
      << "ran while the first held the lock";
  std::filesystem::remove(f.sudo.file("hold"));
  EXPECT_EQ(Json::parse(first.get().text)["success"], true);
  EXPECT_EQ(Json::parse(second.get().text)["success"], true);
  EXPECT_EQ(f.file(), std::string("\n") + kBlock + "\n10.0.0.1 a.test\n10.0.0.2 b.test\n" + kEnd);
}

}  // namespace
}  // namespace quoma
