#pragma once
// The disks the dashboard counts: the mounted file systems backed by a block device, and
// the root file system whatever its type, each device once. Memory-backed and virtual
// file systems (tmpfs, devtmpfs, proc, overlay away from /) hold no disk space, and loop
// and RAM disks keep theirs on another disk or in memory. The table comes from
// /proc/self/mountinfo; the sizes from statvfs, which is what df prints.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manager/system_info.hpp"

namespace quoma {

// One line of /proc/self/mountinfo.
struct MountEntry {
  unsigned major = 0;  // the file system's device number (0 for virtual ones and btrfs)
  unsigned minor = 0;
  std::string root;         // the folder of the file system shown at the mount point
  std::string mount_point;  // octal escapes (\040 for a blank) decoded
  std::string fs_type;
  std::string source;  // "/dev/sda1", "tmpfs", "overlay"
};

// Lines that do not have the fields up to the source are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The block device behind a mount, as the kernel names it (sda1, nvme0n1p2, dm-0, loop3).
struct BlockDevice {
  unsigned major = 0;
  unsigned minor = 0;
  std::string name;
};
using BlockDeviceOf = std::function<std::optional<BlockDevice>(const MountEntry&)>;

// The mounts whose space counts, root first, then in table order. A mount point mounted
// over counts only for its last mount; a device mounted at several places counts once.
std::vector<MountEntry> disk_mounts(const std::vector<MountEntry>& mounts, const BlockDeviceOf& block_device_of);

// This machine's answer: the source when it is a block device node, else the mount's own
// device number when /sys/dev/block knows it (a root named "/dev/root").
std::optional<BlockDevice> system_block_device(const MountEntry& mount);

// Size figures of one file system, as df computes them.
struct FileSystemSpace {
  std::uint64_t total = 0;
  std::uint64_t used = 0;       // total less the free blocks, reserved ones included
  std::uint64_t available = 0;  // what an unprivileged user may still write
};
using SpaceOf = std::function<std::optional<FileSystemSpace>(const std::string& mount_point)>;

// statvfs of the mount point; none when it cannot be read.
std::optional<FileSystemSpace> system_space(const std::string& mount_point);

// One DiskInfo per chosen mount whose space could be read.
std::vector<DiskInfo> disks_of(const std::vector<MountEntry>& chosen, const SpaceOf& space_of);

}  // namespace quoma
