// Copying a tree as `cp -a` would: every kind of entry checked against its source.
#include "manager/tree_copy.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "core/unique_fd.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;

// Describes a link itself, not its target, so dangling links work too. If the call fails, the test
// is marked failed and a zeroed struct comes back.
struct stat lstat_of(const fs::path& path) {
  struct stat st{};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets access and modification time alike. Without the no-follow flag, setting the time of bin/npm
// would change npm-cli.js instead.
void set_mtime(const fs::path& path, time_t seconds, long nanos) {
  const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class TreeCopy : public ::testing::Test {
 protected:
  // A Node.js-like install, a database folder and the odd entries a data root can hold.
  void SetUp() override {
    test::write_file(src / "lib/node_modules/npm/bin/npm-cli.js", "require('../lib/cli.js')\n");
    test::write_file(src / "lib/node_modules/npm/lib/cli.js", "module.exports = 1\n");
    test::write_file(src / "bin/node", "#!/bin/sh\n");
    fs::permissions(src / "bin/node", fs::perms(0755));
    fs::create_symlink("../lib/node_modules/npm/bin/npm-cli.js", src / "bin/npm");
    fs::create_directory_symlink("node_modules/npm", src / "lib/npm-folder");
    fs::create_symlink("/nowhere/at/all", src / "bin/dangling");
    test::write_file(src / "data/PG_VERSION", "15\n");
    // 3 << 20 is 3 MiB.
    test::write_file(src / "data/base/1/1259", std::string(3 << 20, 'x'));  // several copy chunks' worth
    fs::permissions(src / "data/PG_VERSION", fs::perms(0600));
    fs::permissions(src / "data/base", fs::perms(0750));
    fs::permissions(src / "data", fs::perms(0700));
    test::write_file(src / "share/locked/readme", "r");
    fs::permissions(src / "share/locked/readme", fs::perms(0444));
    // Made read-only after its file exists, since an ordinary user cannot create entries in a 0555
    // folder.
    fs::permissions(src / "share/locked", fs::perms(0555));
    // A second name for the same inode, so its bytes must count once in both the total and the
    // copy.
    fs::create_hard_link(src / "bin/node", src / "bin/nodejs");
    ASSERT_EQ(::mkfifo((src / "data/pipe").c_str(), 0600), 0);
    make_socket(src / "data/.s.PGSQL.5432");
    set_mtime(src / "data/PG_VERSION", 1700000000, 123456789);
    set_mtime(src / "bin/npm", 1600000000, 0);
    // Has to come after the pipe and the socket, because adding an entry to a folder updates that
    // folder's modification time.
    set_mtime(src / "data", 1650000000, 5);
  }

  void make_socket(const fs::path& path) {
    sock = UniqueFd(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Strictly less, because strcpy also writes a terminating zero. A long temporary path would
    // otherwise overrun the fixed array.
    ASSERT_LT(path.string().size(), sizeof(addr.sun_path));
    std::strcpy(addr.sun_path, path.c_str());
    // Binding is what creates the socket's entry in the folder.
    ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  }

  // Members are initialized in the order they are declared, so dir must stay above the two paths
  // built from it.
  test::TempDir dir;
  fs::path src = dir / "old";
  fs::path dst = dir / "new";
  UniqueFd sock;
};

TEST_F(TreeCopy, EveryKindOfEntryArrivesAsItWas) {
  // Declared before the copier because its callback holds a reference to this list.
  std::vector<std::uint64_t> reports;
  TreeCopier copier([&](std::uint64_t copied) { reports.push_back(copied); });
  auto total = tree_bytes(src);
  ASSERT_TRUE(total.ok()) << total.error().full();
  ASSERT_TRUE(copier.copy(src, dst).ok());
  // The total from tree_bytes and the copier's count must agree, or progress would not end at 100
  // percent.
  EXPECT_EQ(copier.copied(), *total) << "a file with two names is copied once";
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), *total);

  struct Case {
    const char* entry;
    mode_t type;
    int mode;  // -1: links carry no mode of their own
    const char* link;
  };
  // The 0444 file inside the 0555 folder tests the order of work: an ordinary user has to create
  // the contents before the folder's final mode is set.
  const Case cases[] = {
      {"bin/node", S_IFREG, 0755, nullptr},
      {"bin/npm", S_IFLNK, -1, "../lib/node_modules/npm/bin/npm-cli.js"},
      {"lib/npm-folder", S_IFLNK, -1, "node_modules/npm"},
      {"bin/dangling", S_IFLNK, -1, "/nowhere/at/all"},
      {"data", S_IFDIR, 0700, nullptr},
      {"data/base", S_IFDIR, 0750, nullptr},
      {"data/PG_VERSION", S_IFREG, 0600, nullptr},
      {"share/locked", S_IFDIR, 0555, nullptr},
      {"share/locked/readme", S_IFREG, 0444, nullptr},
  };
  for (const auto& c : cases) {
    const struct stat from = lstat_of(src / c.entry), to = lstat_of(dst / c.entry);
    EXPECT_EQ(to.st_mode & S_IFMT, c.type) << c.entry;
    if (c.mode >= 0) {
      // The mask covers the setuid, setgid and sticky bits as well as the nine permission bits.
      EXPECT_EQ(to.st_mode & 07777, static_cast<mode_t>(c.mode)) << c.entry;
    }
    if (c.link) {
      EXPECT_EQ(fs::read_symlink(dst / c.entry).string(), c.link) << c.entry;
    }
    // For data this also checks order: creating its children in the copy moves the folder's time,
    // so the time has to be restored after them.
    EXPECT_EQ(to.st_mtim.tv_sec, from.st_mtim.tv_sec) << c.entry;
    EXPECT_EQ(to.st_mtim.tv_nsec, from.st_mtim.tv_nsec) << c.entry;
  }
  EXPECT_EQ(test::read_file(dst / "data/base/1/1259").size(), 3u << 20);
  EXPECT_EQ(fs::canonical(dst / "bin/npm"), fs::canonical(dst) / "lib/node_modules/npm/bin/npm-cli.js")
      << "the relative link resolves inside the copy, not the old tree";
  EXPECT_TRUE(fs::exists(fs::canonical(dst / "bin/npm").parent_path() / "../lib/cli.js"))
      << "npm-cli.js's relative require finds its file";
  EXPECT_EQ(lstat_of(dst / "bin/node").st_ino, lstat_of(dst / "bin/nodejs").st_ino) << "hard links stay linked";
  // A different inode from the source shows that the file was really copied and not linked to the
  // old tree.
  EXPECT_NE(lstat_of(dst / "bin/node").st_ino, lstat_of(src / "bin/node").st_ino);
  // symlink_status does not follow links, so a link left at this path would also be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "data/pipe"))) << "FIFOs are skipped";
  EXPECT_FALSE(fs::exists(fs::symlink_status(dst / "data/.s.PGSQL.5432"))) << "sockets are skipped";
}

// Whether two files read the same, holes read as zeros as any reader sees them.
bool same_content(const fs::path& a, const fs::path& b) {
  UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC)), fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fa.valid() || !fb.valid()) return false;
  std::vector<char> x(1 << 20), y(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fa.get(), x.data(), x.size()), m = ::read(fb.get(), y.data(), y.size());
    // Both files are read in equal steps, so different counts mean different lengths. The second
    // test catches both reads failing with the same -1.
    if (n != m || n < 0) return false;
    // The counts are equal here, so both files have ended together.
    if (n == 0) return true;
    if (std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) return false;
  }
}

// Holes stay holes wherever they are, and progress counts what was written.
TEST(TreeCopySparse, HolesStayHolesAndTheContentIsTheSame) {
  struct Extent {
    off_t at;
    size_t size;
  };
  struct Case {
    const char* name;
    off_t size;
    std::vector<Extent> data;
  };
  constexpr off_t kMiB = 1 << 20;
  // The first row is a 256 MiB file with 16384 + 8192 + 4096 = 28672 bytes of data. Its last
  // extent ends exactly at the file's end, while the second row ends in a hole.
  const Case cases[] = {
      {"data at both ends and in the middle", 256 * kMiB, {{0, 16 << 10}, {100 * kMiB + 4096, 8192}, {256 * kMiB - 4096, 4096}}},
      {"a trailing hole", 64 * kMiB, {{0, 12288}}},
      {"a leading hole", 64 * kMiB, {{64 * kMiB - 8192, 8192}}},
      {"all hole", 32 * kMiB, {}},
      {"no hole", 3 * 4096, {{0, 3 * 4096}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path file = dir / "src" / "ibdata1";
    fs::create_directories(file.parent_path());
    {
      UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0640));
      ASSERT_TRUE(fd.valid());
      // Setting the size first makes the whole file a hole; the writes below then fill in just the
      // listed extents.
      ASSERT_EQ(::ftruncate(fd.get(), c.size), 0);
      char fill = 'a';
      for (const auto& extent : c.data) {
        // A new letter for each extent, so data copied to the wrong extent shows up as a
        // difference.
        const std::string bytes(extent.size, fill++);
        ASSERT_EQ(::pwrite(fd.get(), bytes.data(), bytes.size(), extent.at), static_cast<ssize_t>(bytes.size()));
      }
    }
    std::vector<std::uint64_t> reports;
    TreeCopier copier([&](std::uint64_t copied) { reports.push_back(copied); });
    auto total = tree_bytes(dir / "src");
    ASSERT_TRUE(total.ok());
    ASSERT_TRUE(copier.copy(dir / "src", dir / "dst").ok());

    const struct stat from = lstat_of(file), to = lstat_of(dir / "dst" / "ibdata1");
    EXPECT_EQ(to.st_size, from.st_size);
    // Equal sizes alone would not show a hole that was written out as zeros, but the allocated
    // blocks would.
    EXPECT_EQ(to.st_blocks, from.st_blocks) << "allocated the same";
    EXPECT_TRUE(same_content(dir / "dst" / "ibdata1", file)) << "the same content";
    // st_blocks counts units of 512 bytes. The smaller value is right in both directions: holes
    // leave fewer allocated bytes than the size, while rounding up to whole blocks can allocate
    // more.
    EXPECT_EQ(*total, std::min<std::uint64_t>(from.st_size, from.st_blocks * 512u)) << "what has to be written";
    EXPECT_EQ(copier.copied(), *total);
    // A file that is all hole gives the copier nothing to write, so it may finish without a
    // report.
    if (!reports.empty()) {
      EXPECT_EQ(reports.back(), *total);
    }
  }
}

TEST_F(TreeCopy, RefusesAnExistingTargetAndAMissingSource) {
  // The target is an empty folder, and even that is refused instead of being merged into.
  fs::create_directory(dst);
  auto onto = TreeCopier().copy(src, dst);
  ASSERT_FALSE(onto.ok());
  EXPECT_EQ(onto.error().message(), "\"" + dst.string() + "\": File exists");
  auto missing = TreeCopier().copy(dir / "absent", dir / "elsewhere");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "\"" + (dir / "absent").string() + "\": No such file or directory");
  // Measuring a missing tree gives 0 bytes, while copying one is an error.
  EXPECT_EQ(tree_bytes(dir / "absent").value(), 0u);
}

}  // namespace
}  // namespace quoma
