/*
 * Turns the mount table's text into the dashboard's disk figures in three steps: parse_mountinfo
 * makes entries, disk_mounts picks those that count, and disks_of adds their sizes. The last two
 * ask the machine only through callbacks, which system_block_device and system_space can answer.
 * No state is kept between calls, so each step depends only on its arguments and what its callback
 * says.
 */
#include "manager/mount_table.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <set>
#include <tuple>

#include "manager/system_info_parsers.hpp"

namespace quoma {
namespace {

// mountinfo writes a blank, tab, line feed and backslash in a path as \040, \011, \012, \134.
std::string decode_mount_path(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The bound makes sure three characters follow the backslash. One without three octal digits
    // behind it is copied as it stands.
    const bool octal = text[i] == '\\' && i + 3 < text.size() &&
                       text.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos;
    if (octal) {
      // Each digit gives three bits: \040 is 0, 4, 0, so 4 << 3 = 32, a blank.
      out += static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool read_device_number(std::string_view text, unsigned& major_out, unsigned& minor_out) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  // The whole piece must be digits, so "98:0" gives 98 and 0, while "98:" or "98:0x" is refused.
  auto number = [](std::string_view digits, unsigned& out) {
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
    return ec == std::errc() && end == digits.data() + digits.size() && !digits.empty();
  };
  return number(text.substr(0, colon), major_out) && number(text.substr(colon + 1), minor_out);
}

// Loop and RAM disks hold their space in a file of another disk or in memory.
bool holds_own_space(const BlockDevice& device) {
  for (std::string_view prefix : {"loop", "ram", "zram"})
    if (device.name.starts_with(prefix)) return false;
  return true;
}

}  // namespace

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue": id,
// parent, device, root, mount point, options, optional fields up to "-", then type and source.
std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  for (auto line : output_lines(text)) {
    auto t = tokens(line);
    // Six fields come before the optional ones, whose number varies, so the search starts at index
    // 6. In the example above "master:1" is at 6, "-" at 7, the type at 8 and the source at 9.
    std::size_t dash = 6;
    while (dash < t.size() && t[dash] != "-") ++dash;
    // Without a "-", `dash` stops at t.size() and the second test drops the line.
    if (t.size() < 7 || dash + 2 >= t.size()) continue;
    MountEntry m;
    if (!read_device_number(t[2], m.major, m.minor)) continue;
    m.root = decode_mount_path(t[3]);
    m.mount_point = decode_mount_path(t[4]);
    m.fs_type = std::string(t[dash + 1]);
    m.source = decode_mount_path(t[dash + 2]);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<MountEntry> disk_mounts(const std::vector<MountEntry>& mounts, const BlockDeviceOf& block_device_of) {
  // Only the last mount at a mount point is what a path there reaches.
  std::vector<const MountEntry*> visible;
  for (std::size_t i = 0; i < mounts.size(); ++i) {
    bool hidden = false;
    for (std::size_t j = i + 1; j < mounts.size() && !hidden; ++j) hidden = mounts[j].mount_point == mounts[i].mount_point;
    if (!hidden) visible.push_back(&mounts[i]);
  }
  std::vector<MountEntry> chosen;
  std::set<std::tuple<bool, unsigned, unsigned>> seen;
  // Root is taken even with no device behind it, an overlay for example. The flag in the key keeps
  // a device's number apart from a mount's own number, so equal pairs of the two kinds do not
  // count as one.
  auto take = [&](const MountEntry& m, bool is_root) {
    auto device = block_device_of(m);
    if (!is_root && (!device || !holds_own_space(*device))) return;
    auto key = device ? std::make_tuple(true, device->major, device->minor) : std::make_tuple(false, m.major, m.minor);
    if (seen.insert(key).second) chosen.push_back(m);
  };
  // Root goes first so that a device also mounted elsewhere is listed under "/".
  for (const auto* m : visible)
    if (m->mount_point == "/") take(*m, true);
  for (const auto* m : visible)
    if (m->mount_point != "/") take(*m, false);
  return chosen;
}

std::optional<BlockDevice> system_block_device(const MountEntry& mount) {
  BlockDevice device;
  struct stat st {};
  // The source is asked first because a btrfs mount's own major is 0. stat follows links, and
  // st_rdev is the number of the device the node stands for, not of the file system that holds the
  // node.
  if (mount.source.starts_with("/") && ::stat(mount.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    device.major = ::major(st.st_rdev);
    device.minor = ::minor(st.st_rdev);
  } else if (mount.major != 0) {
    device.major = mount.major;
    device.minor = mount.minor;
  } else {
    return std::nullopt;
  }
  // /sys/dev/block/8:1 -> ../../devices/…/block/sda/sda1; a number it does not know is no
  // block device (virtual file systems other than major 0 ones).
  const std::string link = "/sys/dev/block/" + std::to_string(device.major) + ":" + std::to_string(device.minor);
  char target[PATH_MAX];
  // readlink writes no terminating zero, so the name's length comes from `n` alone.
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  if (n <= 0) return std::nullopt;
  std::string_view path(target, static_cast<std::size_t>(n));
  device.name = std::string(path.substr(path.rfind('/') + 1));
  return device;
}

std::optional<FileSystemSpace> system_space(const std::string& mount_point) {
  struct statvfs s {};
  if (::statvfs(mount_point.c_str(), &s) != 0) return std::nullopt;
  // statvfs counts blocks in f_frsize units; f_bsize stands in when that is zero.
  const std::uint64_t unit = s.f_frsize != 0 ? s.f_frsize : s.f_bsize;
  // The cap keeps the unsigned subtraction below from wrapping. With 1000 blocks of 4096 bytes,
  // 300 free and 250 available, the total is 4096000, used 2867200 and available 1024000.
  const std::uint64_t free_blocks = std::min<std::uint64_t>(s.f_bfree, s.f_blocks);
  return FileSystemSpace{s.f_blocks * unit, (s.f_blocks - free_blocks) * unit, s.f_bavail * unit};
}

std::vector<DiskInfo> disks_of(const std::vector<MountEntry>& chosen, const SpaceOf& space_of) {
  std::vector<DiskInfo> disks;
  for (const auto& m : chosen) {
    auto space = space_of(m.mount_point);
    // A mount whose size cannot be read is left out; the others keep their order.
    if (!space) continue;
    DiskInfo d;
    d.name = m.source;
    d.mount_point = m.mount_point;
    d.total_space = space->total;
    d.used_space = space->used;
    d.available_space = space->available;
    d.usage_percent = percent_of(d.used_space, d.total_space);
    disks.push_back(std::move(d));
  }
  return disks;
}

}  // namespace quoma
