#include "manager/host_manager.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>

#include <gtest/gtest.h>

#include "core/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

constexpr const char* kBegin = "# BEGIN Quoma Managed Hosts Block\n";
constexpr const char* kWarn =
    "# WARNING: This block is automatically managed by Quoma. Do not edit manually!\n";
constexpr const char* kEnd = "# END Quoma Managed Hosts Block\n";

std::string block(const std::string& body) {
  return kBegin + std::string(kWarn) + body + kEnd;
}

// Stands in for sudo: writes the content straight to the file and counts the writes.
class DirectWriter : public HostsFileWriter {
 public:
  Status write(const std::string& path, const std::string& content, const std::string&) override {
    ++writes;
    test::write_file(path, content);
    return {};
  }
  int writes = 0;
};

HostEntry host_entry(std::string ip, std::string host, std::optional<std::string> comment = {},
                bool enabled = true) {
  return HostEntry{"page-id", std::move(ip), std::move(host), std::move(comment), enabled};
}

struct Fixture {
  test::TempDir dir;
  std::shared_ptr<DirectWriter> writer = std::make_shared<DirectWriter>();
  HostManager manager{(dir / "hosts").string(), writer};

  void put(const std::string& text) { test::write_file(dir / "hosts", text); }
  std::string file() const { return test::read_file(dir / "hosts"); }
};

using Op = std::function<Status(HostManager&)>;

struct HostTextCase {
  const char* name;
  std::optional<std::string> before;  // none: the file does not exist
  Op op;
  std::string after;  // expected file; for a failure, the file as it was
  std::string error;  // expected outermost message; empty for success
};

void run_cases(const std::vector<HostTextCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.before) f.put(*c.before);
    Status s = c.op(f.manager);
    if (c.error.empty()) {
      ASSERT_TRUE(s.ok()) << s.error().full();
      EXPECT_EQ(f.file(), c.after);
      EXPECT_EQ(f.writer->writes, 1);
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error().message(), c.error);
      EXPECT_EQ(f.writer->writes, 0);
      if (c.before) {
        EXPECT_EQ(f.file(), *c.before);
      }
    }
  }
}

Op add(HostEntry e) {
  return [e](HostManager& m) { return m.add_host(e, "pw"); };
}
Op update(HostEntry o, HostEntry n) {
  return [o, n](HostManager& m) { return m.update_host(o, n, "pw"); };
}
Op del(std::string ip, std::string h) {
  return [=](HostManager& m) { return m.delete_host(ip, h, "pw"); };
}
Op toggle(std::string ip, std::string h) {
  return [=](HostManager& m) { return m.toggle_host(ip, h, "pw"); };
}
Op clear() {
  return [](HostManager& m) { return m.clear_hosts("pw"); };
}

TEST(HostManagerText, AddCreatesAndExtendsTheBlock) {
  run_cases({
      {"missing file", std::nullopt, add(host_entry("127.0.0.1", "a.test")),
       "\n" + block("\n127.0.0.1 a.test\n"), ""},
      {"empty file", "", add(host_entry("127.0.0.1", "a.test")), "\n" + block("\n127.0.0.1 a.test\n"),
       ""},
      {"trailing blank lines go", "127.0.0.1 localhost\n\n\n  \n", add(host_entry("::1", "b.test", "x")),
       "127.0.0.1 localhost\n" + block("\n::1 b.test # x\n"), ""},
      {"no final newline, CRLF", "127.0.0.1 localhost\r\n# comment\r\n\r\n10.0.0.9 keep",
       add(host_entry("10.0.0.1", "a.test", std::nullopt, false)),
       "127.0.0.1 localhost\r\n# comment\r\n\r\n10.0.0.9 keep\n" + block("\n# 10.0.0.1 a.test\n"), ""},
      {"CRLF and Latin-1 kept", "127.0.0.1 localhost # caf\xE9\r\n\r\n", add(host_entry("10.0.0.1", "a.test")),
       "127.0.0.1 localhost # caf\xE9\r\n" + block("\n10.0.0.1 a.test\n"), ""},
      {"blank lines in the body stay", "x\n" + block("\n10.0.0.1 a.test\n\n") + "after\n",
       add(host_entry("10.0.0.2", "b.test")),
       "x\n" + block("\n10.0.0.1 a.test\n\n10.0.0.2 b.test\n") + "after\n", ""},
      {"BEGIN text with words before it",
       "## old # BEGIN Quoma Managed Hosts Block\n" + std::string(kEnd),
       add(host_entry("10.0.0.1", "a.test")),
       "## old # BEGIN Quoma Managed Hosts Block\n" + std::string(kWarn) + "10.0.0.1 a.test\n" +
           kEnd,
       ""},
      {"duplicate of a disabled entry", block("# 10.0.0.1 a.test\n"),
       add(host_entry("10.0.0.1", "a.test")), "", "该 host 条目已存在"},
      {"same pair outside the block does not count", "10.0.0.1 a.test\n" + block(""),
       add(host_entry("10.0.0.1", "a.test")), "10.0.0.1 a.test\n" + block("10.0.0.1 a.test\n"), ""},
      {"case-sensitive comparison", block("10.0.0.1 A.test\n"), add(host_entry("10.0.0.1", "a.test")),
       block("10.0.0.1 A.test\n10.0.0.1 a.test\n"), ""},
  });
}

TEST(HostManagerText, UpdateDeleteToggleRules) {
  const std::string body =
      "\n# hand note\nlonely\n10.0.0.1 a.test b.test   # c1\n\n  \n10.0.0.2 x.test\n";
  const std::string file = "127.0.0.1 localhost\r\n" + block(body) + "# tail";
  run_cases({
      {"update rewrites the line, drops blank body lines", file,
       update(host_entry("10.0.0.1", "a.test"), host_entry("10.0.0.3", "c.test", "new")),
       "127.0.0.1 localhost\r\n" +
           block("# hand note\nlonely\n10.0.0.3 c.test # new\n10.0.0.2 x.test\n") + "# tail",
       ""},
      {"delete", file, del("10.0.0.2", "x.test"),
       "127.0.0.1 localhost\r\n" + block("# hand note\nlonely\n10.0.0.1 a.test b.test   # c1\n") +
           "# tail",
       ""},
      {"toggle keeps the comment, drops the second name", file, toggle("10.0.0.1", "a.test"),
       "127.0.0.1 localhost\r\n" +
           block("# hand note\nlonely\n# 10.0.0.1 a.test # c1\n10.0.0.2 x.test\n") + "# tail",
       ""},
      {"toggle a hand note", file, toggle("hand", "note"),
       "127.0.0.1 localhost\r\n" +
           block("hand note\nlonely\n10.0.0.1 a.test b.test   # c1\n10.0.0.2 x.test\n") +
           "# tail",
       ""},
      {"several matches all handled", block("# 1.1.1.1 d.test\n1.1.1.1 d.test # two\n"),
       toggle("1.1.1.1", "d.test"), block("1.1.1.1 d.test\n# 1.1.1.1 d.test # two\n"), ""},
      {"several matches all deleted", block("1.1.1.1 d.test\n2.2.2.2 e\n# 1.1.1.1 d.test\n"),
       del("1.1.1.1", "d.test"), block("2.2.2.2 e\n"), ""},
      {"update not found", file, update(host_entry("9.9.9.9", "a.test"), host_entry("1.1.1.1", "b")), "",
       "找不到要更新的 host 条目"},
      {"delete not found", file, del("10.0.0.1", "b.test"), "", "找不到要删除的 host 条目"},
      {"toggle not found", file, toggle("10.0.0.9", "keep"), "", "找不到要切换的 host 条目"},
      {"no block for delete", "127.0.0.1 localhost\n", del("1.1.1.1", "a"), "",
       "找不到 Quoma 管理的 hosts 块"},
      {"no block for toggle", std::nullopt, toggle("1.1.1.1", "a"), "",
       "找不到 Quoma 管理的 hosts 块"},
      {"no block for update", "", update(host_entry("1.1.1.1", "a"), host_entry("1.1.1.1", "b")), "",
       "找不到 Quoma 管理的 hosts 块"},
  });
}

TEST(HostManagerText, ClearKeepsTheMarkersOnly) {
  run_cases({
      {"clear", "a\n" + block("1.1.1.1 a\n\nx\n") + "b\n", clear(), "a\n" + block("") + "b\n", ""},
  });
  Fixture f;
  f.put("127.0.0.1 localhost");
  ASSERT_TRUE(f.manager.clear_hosts("pw").ok());
  EXPECT_EQ(f.writer->writes, 0) << "no block: nothing is written";
  EXPECT_EQ(f.file(), "127.0.0.1 localhost");
}

// A hand-edited file whose block is not closed, or that holds two blocks, would lose
// lines outside the block on the next write: every operation refuses it.
TEST(HostManagerText, MalformedBlockIsRefusedNotRewritten) {
  const std::string unclosed = "x\n" + std::string(kBegin) + "1.1.1.1 a\n10.0.0.1 real-line\n";
  const std::string twice = block("1.1.1.1 a\n") + "mid\n" + block("2.2.2.2 b\n");
  const std::string nested = kBegin + std::string(kBegin) + "1.1.1.1 a\n" + kEnd;
  const char* no_end = "hosts 文件中的 Quoma 管理块缺少结束行，请手动修复";
  const char* several = "hosts 文件中有多个 Quoma 管理块，请手动修复";
  run_cases({
      {"add, unclosed", unclosed, add(host_entry("3.3.3.3", "c")), "", no_end},
      {"clear, unclosed", unclosed, clear(), "", no_end},
      {"delete, two blocks", twice, del("1.1.1.1", "a"), "", several},
      {"toggle, nested BEGIN", nested, toggle("1.1.1.1", "a"), "", several},
  });
  Fixture f;
  f.put(unclosed);
  auto r = f.manager.get_hosts();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), no_end);
  // An END line before the block loses nothing and is kept.
  f.put(std::string(kEnd) + block("1.1.1.1 a\n"));
  ASSERT_TRUE(f.manager.delete_host("1.1.1.1", "a", "pw").ok());
  EXPECT_EQ(f.file(), kEnd + block(""));
}

TEST(HostManagerGet, ListsBlockEntriesInFileOrder) {
  Fixture f;
  EXPECT_TRUE(f.manager.get_hosts()->empty()) << "missing file";
  f.put("10.0.0.1 outside\n" + block("\n# 10.0.0.2 b # off\nonly\n10.0.0.3 c d\n"));
  auto r = f.manager.get_hosts();
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0], (HostEntry{"10.0.0.2_b", "10.0.0.2", "b", "off", false}));
  EXPECT_EQ((*r)[1], (HostEntry{"10.0.0.3_c", "10.0.0.3", "c", std::nullopt, true}));
}

TEST(HostManagerErrors, ReadFailuresAndValidationComeFirst) {
  Fixture f;
  // Bytes that are not UTF-8 are no obstacle: outside the block they are kept as they
  // are, inside it they are shown replaced.
  f.put(block("1.1.1.1 a # caf\xE9\n") + "\xFF\xFE\n");
  auto r = f.manager.get_hosts();
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].comment, "caf\xEF\xBF\xBD");
  ASSERT_TRUE(f.manager.clear_hosts("pw").ok());
  EXPECT_EQ(f.file(), block("") + "\xFF\xFE\n");

  // A folder or a FIFO where the file should be: refused at once, naming it.
  HostManager on_dir(f.dir.path().string(), f.writer);
  EXPECT_EQ(on_dir.get_hosts().error().message(),
            "读取 hosts 文件失败: \"" + f.dir.path().string() + "\": 不是普通文件 (文件夹)");
  const auto fifo = f.dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  HostManager on_fifo(fifo.string(), f.writer);
  EXPECT_EQ(on_fifo.get_hosts().error().message(), "读取 hosts 文件失败: \"" + fifo.string() + "\": 不是普通文件 (命名管道)");
  // An entry that could break the file is refused before the file is read.
  auto bad = on_dir.add_host(host_entry("1.1.1.1", "a\n2.2.2.2 b"), "pw");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "无效的主机名: a\\x0A2.2.2.2 b");
  auto bad_update = on_dir.update_host(host_entry("1.1.1.1", "a"), host_entry("x", "a"), "pw");
  EXPECT_EQ(bad_update.error().message(), "无效的 IP 地址: x");
  EXPECT_EQ(f.writer->writes, 1) << "the clear above alone";
}

// Another process (any other open of the lock file) finds the lock taken while a change
// writes: the whole read-modify-write is one step for the other processes too.
class LockProbe : public HostsFileWriter {
 public:
  explicit LockProbe(std::filesystem::path lock) : lock_(std::move(lock)) {}
  Status write(const std::string& path, const std::string& content, const std::string&) override {
    UniqueFd fd(::open(lock_.c_str(), O_RDWR | O_CLOEXEC));
    held.push_back(fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK);
    test::write_file(path, content);
    return {};
  }
  std::vector<bool> held;

 private:
  std::filesystem::path lock_;
};

TEST(HostManagerLock, EveryChangeHoldsTheLockOfOtherProcessesAcrossItsWrite) {
  test::TempDir dir;
  const std::string hosts = (dir / "hosts").string();
  auto lock = HostManager(hosts, nullptr).lock_path();
  ASSERT_TRUE(lock.ok()) << lock.error().full();
  EXPECT_NE(*lock, HostManager((dir / "other").string(), nullptr).lock_path().value()) << "one lock per hosts file";
  auto probe = std::make_shared<LockProbe>(*lock);
  HostManager manager(hosts, probe);
  ASSERT_TRUE(manager.add_host(host_entry("10.0.0.1", "a"), "pw").ok());
  ASSERT_TRUE(manager.update_host(host_entry("10.0.0.1", "a"), host_entry("10.0.0.2", "b"), "pw").ok());
  ASSERT_TRUE(manager.toggle_host("10.0.0.2", "b", "pw").ok());
  ASSERT_TRUE(manager.delete_host("10.0.0.2", "b", "pw").ok());
  ASSERT_TRUE(manager.clear_hosts("pw").ok());
  EXPECT_EQ(probe->held, std::vector<bool>(5, true));
  // Released once the operation has ended.
  UniqueFd fd(::open(lock->c_str(), O_RDWR | O_CLOEXEC));
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
}

}  // namespace
}  // namespace quoma
