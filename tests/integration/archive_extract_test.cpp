// Unpacking over real archives on the real file system: links never carry a write out
// of place on either road (the standard one, and the entry mapper's), and what the
// writer keeps open or puts off (folder handles, folder modes and times) comes out right.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "manager/services/archive_extract.hpp"
#include "manager/services/python/python.hpp"
#include "support/archives.hpp"
#include "support/temp_dir.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using test::ArchiveEntry;
using test::ArchiveFormat;
using K = ArchiveEntry::Kind;

constexpr time_t kArchiveTime = 1700000000;  // every entry's mtime (support/archives.cpp)

// Describes the path itself, not what a link points to. The struct starts zeroed and the call's
// result is dropped, so a missing path gives mode 0 and link count 0, which fails the checks
// below.
struct stat lstat_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st;
}

// The iterator's own handle on the folder is counted too. It is there in each call, so two counts
// can be compared, but one count alone is not exact.
int open_fds() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

enum class Road { Standard, Mapper };

// Runs one archive down the chosen road. Standard drops the first path component, so "top/g" lands
// at "g"; Mapper lets python_entry_path choose the place. Other options set by the caller are
// kept.
Status unpack(const fs::path& archive, const fs::path& out, Road road, ExtractOptions options = {}) {
  if (road == Road::Standard) {
    options.strip_components = 1;
  } else {
    options.entry_path = python_entry_path;
  }
  return extract_archive(archive, out, options);
}

// Each case is unpacked twice, once per road, in a temporary folder of its own, so that nothing
// left by one run can affect the next.
TEST(ArchiveExtract, LinksNeverCarryAWriteOutOfPlace) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    // Per road: the error's text, nullptr when the unpack succeeds.
    const char* standard_error;
    const char* mapper_error;
    // Called only when the unpack was expected to succeed and did; the road is passed because the
    // resulting trees may differ.
    std::function<void(const fs::path& out, Road road)> check;
  };
  const std::vector<Case> cases{
      {"a file where a link stands replaces the link",
       {{"top/g", "keep"}, {"top/f", "g", 0777, K::Symlink}, {"top/f", "new"}},
       nullptr, nullptr,
       [](const fs::path& out, Road) {
         // Had the second "top/f" been written through the link, "g" would now hold "new".
         EXPECT_EQ(test::read_file(out / "g"), "keep");
         EXPECT_TRUE(S_ISREG(lstat_of(out / "f").st_mode));
         EXPECT_EQ(test::read_file(out / "f"), "new");
       }},
      {"a path through a link: replaced by a folder, or skipped",
       {{"top/e/", "", 0755, K::Dir}, {"top/d", "e", 0777, K::Symlink}, {"top/d/x", "x"}},
       nullptr, nullptr,
       [](const fs::path& out, Road road) {
         // Holds on both roads: "x" must not arrive in "e" by way of the link "d".
         EXPECT_TRUE(fs::is_empty(out / "e"));
         if (road == Road::Standard) {
           EXPECT_EQ(test::read_file(out / "d/x"), "x");
         } else {
           EXPECT_TRUE(fs::is_symlink(out / "d"));
           EXPECT_FALSE(fs::exists(out / "e/x"));
         }
       }},
      {"a hard link through a link: refused, or skipped",
       {{"top/e/t", "t"}, {"top/l", "e", 0777, K::Symlink}, {"top/h", "top/l/t", 0644, K::Hardlink}},
       "解压失败: 不安全的链接", nullptr,
       [](const fs::path& out, Road road) {
         // The standard road expects an error in this case, so this check can only be reached from
         // the mapper's run.
         EXPECT_EQ(road, Road::Mapper);
         // symlink_status does not follow links, so even a dangling link left at "h" would be
         // noticed.
         EXPECT_FALSE(fs::exists(fs::symlink_status(out / "h")));
         // A count of 1 shows that no second name was made for the file behind the link.
         EXPECT_EQ(lstat_of(out / "e/t").st_nlink, 1u);
       }},
      {"a hard link inside the tree",
       {{"top/t", "same"}, {"top/sub/h", "top/t", 0644, K::Hardlink}},
       nullptr, nullptr,
       [](const fs::path& out, Road) {
         // The same inode number proves a real hard link; equal content alone would also fit a
         // copy.
         EXPECT_EQ(lstat_of(out / "sub/h").st_ino, lstat_of(out / "t").st_ino);
         EXPECT_EQ(test::read_file(out / "sub/h"), "same");
       }},
  };
  for (const auto& c : cases) {
    for (Road road : {Road::Standard, Road::Mapper}) {
      SCOPED_TRACE(std::string(c.name) + (road == Road::Standard ? " (standard)" : " (mapper)"));
      test::TempDir dir;
      test::write_archive(dir / "a.tar.gz", ArchiveFormat::TarGz, c.entries);
      auto st = unpack(dir / "a.tar.gz", dir / "out", road);
      const char* error = road == Road::Standard ? c.standard_error : c.mapper_error;
      if (error == nullptr) {
        ASSERT_TRUE(st) << st.error().full();
        c.check(dir / "out", road);
      } else {
        ASSERT_FALSE(st);
        // rfind with position 0 tests for a prefix, so the message may go on with details after
        // the expected text.
        EXPECT_EQ(st.error().message().rfind(error, 0), 0u) << st.error().message();
      }
    }
  }
}

// Folder handles are held along the way and folder modes and times are set at the end:
// both must survive entries out of tree order, paths deeper than the handles held, a
// read-only folder filled after its own entry, and a umask that takes bits away.
TEST(ArchiveExtract, ModesTimesAndDeepPathsComeOutAsArchived) {
  test::TempDir dir;
  std::string deep = "top";
  // Builds top/d0/…/d79, 80 levels below "top".
  for (int i = 0; i < 80; ++i) deep += "/d" + std::to_string(i);
  // The order matters: the read-only "ro" comes before the file inside it, "a" is left for "b" and
  // then entered again, and the last entry steps back from d79 to its parent d78.
  test::write_archive(dir / "a.tar.gz", ArchiveFormat::TarGz,
                      {{"top/ro/", "", 0555, K::Dir},
                       {"top/a/1", "a1", 0755},
                       {"top/ro/inside", "r", 0640},
                       {"top/b/1", "b1", 0600},
                       {"top/a/2", "a2", 0777},
                       {"top/link", "a/1", 0777, K::Symlink},
                       {deep + "/f1", "f1"},
                       {deep + "/f2", "f2"},
                       {deep.substr(0, deep.rfind('/')) + "/g", "g"}});
  // Takes away group write and all rights of others: a file created with 0777 would come out as
  // 0750, so the 0777 expected for "a/2" needs its mode set explicitly. The umask belongs to the
  // whole process, so it is put back before the first ASSERT that could leave the test.
  const mode_t saved = ::umask(027);
  const int fds = open_fds();
  auto st = unpack(dir / "a.tar.gz", dir / "out", Road::Standard);
  // Each handle opened while unpacking must be closed again by the time the call returns.
  EXPECT_EQ(open_fds(), fds);
  ::umask(saved);
  ASSERT_TRUE(st) << st.error().full();
  const fs::path out = dir / "out";
  const std::vector<std::pair<const char*, int>> modes{
      {"ro", 0555}, {"ro/inside", 0640}, {"a/1", 0755}, {"a/2", 0777}, {"b/1", 0600}};
  for (const auto& [name, mode] : modes) {
    const struct stat s = lstat_of(out / name);
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, which
    // st_mode also carries.
    EXPECT_EQ(s.st_mode & 07777, static_cast<mode_t>(mode)) << name;
    EXPECT_EQ(s.st_mtim.tv_sec, kArchiveTime) << name;
  }
  // This is the link's own time, since lstat does not follow it to "a/1".
  EXPECT_EQ(lstat_of(out / "link").st_mtim.tv_sec, kArchiveTime);
  EXPECT_EQ(test::read_file(out / "a/2"), "a2");
  // The standard road strips "top", so the expected path is the same chain starting at d0.
  const fs::path deep_out = out / fs::path(deep).lexically_relative("top");
  EXPECT_EQ(test::read_file(deep_out / "f1"), "f1");
  EXPECT_EQ(test::read_file(deep_out / "f2"), "f2");
  EXPECT_EQ(test::read_file(deep_out.parent_path() / "g"), "g");
  fs::permissions(out / "ro", fs::perms::owner_all);  // so the folder can be removed
}

// The zip road takes no modes from the archive: defaults under the umask.
TEST(ArchiveExtract, PlainFilesGetTheDefaultModes) {
  test::TempDir dir;
  // Both modes differ from the defaults on purpose: 0700 for the folder and 04755, with the setuid
  // bit, for the file. Either one showing up in the result would mean that it came from the
  // archive.
  test::write_archive(dir / "a.zip", ArchiveFormat::Zip, {{"top/bin/", "", 0700, K::Dir}, {"top/bin/x", "x", 04755}});
  const mode_t saved = ::umask(027);
  ExtractOptions options;
  options.plain_files = true;
  auto st = unpack(dir / "a.zip", dir / "out", Road::Mapper, options);
  ::umask(saved);
  ASSERT_TRUE(st) << st.error().full();
  // 0777 less the umask 027 gives 0750 for the folder, and 0666 less 027 gives 0640 for the file,
  // which therefore has no execute bit.
  EXPECT_EQ(lstat_of(dir / "out/bin").st_mode & 07777, 0750u);
  EXPECT_EQ(lstat_of(dir / "out/bin/x").st_mode & 07777, 0640u);
}

TEST(ArchiveExtract, StopsBetweenEntriesWhenAsked) {
  test::TempDir dir;
  test::write_archive(dir / "a.tar.gz", ArchiveFormat::TarGz, {{"top/1", "1"}, {"top/2", "2"}, {"top/3", "3"}});
  int asked = 0;
  ExtractOptions options;
  options.should_stop = [&]() -> Status {
    // Calls one and two let "1" and "2" through; the third stops the unpack before "3" is written.
    // The callback's error must come back unchanged, and what was already unpacked stays on disk.
    if (++asked == 3) return Error("安装已取消");
    return {};
  };
  auto st = unpack(dir / "a.tar.gz", dir / "out", Road::Standard, options);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "安装已取消");
  EXPECT_TRUE(fs::exists(dir / "out/2"));
  EXPECT_FALSE(fs::exists(dir / "out/3"));
}

}  // namespace
}  // namespace quoma
