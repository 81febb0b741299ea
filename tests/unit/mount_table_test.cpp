#include "manager/mount_table.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quoma {
namespace {

// /proc/self/mountinfo of a desktop: root and the EFI partition on an NVMe disk, /home on a
// second disk, a USB disk with a blank in its mount point, tmpfs and devtmpfs, a snap on a
// loop device, Docker's overlay, and a folder of /home bound to a second place.
constexpr const char* kDesktopMountinfo =
    "22 28 0:21 / /sys rw,nosuid,nodev,noexec,relatime shared:7 - sysfs sysfs rw\n"
    "23 28 0:22 / /proc rw,nosuid,nodev,noexec,relatime shared:14 - proc proc rw\n"
    "24 28 0:5 / /dev rw,nosuid,relatime shared:2 - devtmpfs udev rw,size=8141232k,nr_inodes=2035308,mode=755,inode64\n"
    "25 24 0:23 / /dev/pts rw,nosuid,noexec,relatime shared:3 - devpts devpts rw,gid=5,mode=620,ptmxmode=000\n"
    "26 28 0:24 / /run rw,nosuid,nodev,noexec,relatime shared:5 - tmpfs tmpfs rw,size=1634500k,mode=755,inode64\n"
    "28 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "29 24 0:26 / /dev/shm rw,nosuid,nodev shared:4 - tmpfs tmpfs rw,inode64\n"
    "30 26 0:27 / /run/lock rw,nosuid,nodev,noexec,relatime shared:6 - tmpfs tmpfs rw,size=5120k,inode64\n"
    "45 28 259:1 / /boot/efi rw,relatime shared:30 - vfat /dev/nvme0n1p1 rw,fmask=0077,dmask=0077,codepage=437\n"
    "47 28 8:1 / /home rw,relatime shared:32 - ext4 /dev/sda1 rw\n"
    "48 28 8:17 / /media/me/Backup\\040Disk rw,nosuid,nodev,relatime shared:33 - ext4 /dev/sdb1 rw\n"
    "60 28 0:35 / /tmp rw,nosuid,nodev shared:40 - tmpfs tmpfs rw,inode64\n"
    "70 28 7:3 / /snap/core22/1380 ro,nodev,relatime shared:45 - squashfs /dev/loop3 ro,errors=continue\n"
    "80 28 0:40 / /var/lib/docker/overlay2/abc/merged rw,relatime shared:50 - overlay overlay "
    "rw,lowerdir=/var/lib/docker/overlay2/l/X,upperdir=/var/lib/docker/overlay2/abc/diff\n"
    "81 47 8:1 /me/projects /srv/projects rw,relatime shared:32 - ext4 /dev/sda1 rw\n";

// What the kernel would answer for the block devices of that machine.
std::optional<BlockDevice> desktop_devices(const MountEntry& m) {
  static const std::map<std::string, BlockDevice> devices{
      {"/dev/nvme0n1p2", {259, 2, "nvme0n1p2"}}, {"/dev/nvme0n1p1", {259, 1, "nvme0n1p1"}},
      {"/dev/sda1", {8, 1, "sda1"}},             {"/dev/sdb1", {8, 17, "sdb1"}},
      {"/dev/loop3", {7, 3, "loop3"}},           {"/dev/zram0", {252, 0, "zram0"}},
  };
  auto it = devices.find(m.source);
  if (it == devices.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> mount_points(const std::vector<MountEntry>& mounts) {
  std::vector<std::string> out;
  for (const auto& m : mounts) out.push_back(m.mount_point);
  return out;
}

TEST(Mountinfo, ReadsEveryFieldTheDisksNeed) {
  auto mounts = parse_mountinfo(kDesktopMountinfo);
  ASSERT_EQ(mounts.size(), 15U);
  const auto& root = mounts[5];
  EXPECT_EQ(root.mount_point, "/");
  EXPECT_EQ(root.source, "/dev/nvme0n1p2");
  EXPECT_EQ(root.fs_type, "ext4");
  EXPECT_EQ(root.major, 259U);
  EXPECT_EQ(root.minor, 2U);
  EXPECT_EQ(mounts[10].mount_point, "/media/me/Backup Disk");
  EXPECT_EQ(mounts[14].root, "/me/projects");
  // Optional fields (none, or several) before the separator.
  auto bare = parse_mountinfo("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:3 / /x rw a:1 b:2 - tmpfs none rw\nbroken\n");
  ASSERT_EQ(bare.size(), 2U);
  EXPECT_EQ(bare[1].fs_type, "tmpfs");
  EXPECT_EQ(bare[1].source, "none");
}

TEST(DiskMounts, BlockDevicesOnceAndTheRootWhateverItsType) {
  struct Case {
    const char* what;
    std::string table;
    std::vector<std::string> disks;
  } cases[] = {
      {"the desktop: no memory, virtual, loop or overlay mount; /home's bound folder counted once",
       kDesktopMountinfo,
       {"/", "/boot/efi", "/home", "/media/me/Backup Disk"}},
      {"a container: the overlay root counts, tmpfs does not",
       "100 90 0:52 / / rw - overlay overlay rw,lowerdir=/l\n"
       "101 100 0:55 / /dev rw - tmpfs tmpfs rw\n"
       "102 100 8:1 / /data rw - ext4 /dev/sda1 rw\n",
       {"/", "/data"}},
      {"a root named /dev/root counts although no probe knows it",
       "1 0 179:2 / / rw - ext4 /dev/root rw\n2 1 0:3 / /run rw - tmpfs tmpfs rw\n",
       {"/"}},
      {"a mount point mounted over counts for its last mount only",
       "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 8:17 / /mnt rw - ext4 /dev/sdb1 rw\n3 1 0:9 / /mnt rw - tmpfs tmpfs rw\n",
       {"/"}},
      {"a compressed RAM disk holds memory, not disk space",
       "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 252:0 / /var/cache rw - ext4 /dev/zram0 rw\n",
       {"/"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mount_points(disk_mounts(parse_mountinfo(c.table), desktop_devices)), c.disks) << c.what;
  }
}

TEST(DiskMounts, TheRootComesFirstAndKeepsItsDeviceFromALaterMount) {
  auto mounts = parse_mountinfo("5 1 8:1 /srv /srv rw - ext4 /dev/sda1 rw\n1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
  EXPECT_EQ(mount_points(disk_mounts(mounts, desktop_devices)), std::vector<std::string>{"/"});
}

TEST(DisksOf, SizesAsDfPrintsThemAndUnreadableMountsLeftOut) {
  auto chosen = disk_mounts(parse_mountinfo(kDesktopMountinfo), desktop_devices);
  // `df -B1` on that machine, Used being the size less the free blocks.
  std::map<std::string, FileSystemSpace> df{
      {"/", {270553174016, 18664681472, 238082101248}},
      {"/boot/efi", {535805952, 6369280, 529436672}},
      {"/home", {983349346304, 412316860416, 521041981440}},
  };
  auto disks = disks_of(chosen, [&](const std::string& mount) -> std::optional<FileSystemSpace> {
    auto it = df.find(mount);
    if (it == df.end()) return std::nullopt;
    return it->second;
  });
  ASSERT_EQ(disks.size(), 3U);
  EXPECT_EQ(disks[0].name, "/dev/nvme0n1p2");
  EXPECT_EQ(disks[0].mount_point, "/");
  EXPECT_EQ(disks[0].total_space, 270553174016U);
  EXPECT_EQ(disks[0].used_space, 18664681472U);
  EXPECT_EQ(disks[0].available_space, 238082101248U);
  EXPECT_NEAR(disks[0].usage_percent, 6.9, 0.01);
  EXPECT_EQ(disks[0].file_system, "Unknown");
  std::uint64_t total = 0;
  for (const auto& d : disks) total += d.total_space;
  EXPECT_EQ(total, 270553174016U + 535805952U + 983349346304U);
}

}  // namespace
}  // namespace quoma
