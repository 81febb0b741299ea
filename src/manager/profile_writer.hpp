#pragma once
// Replacing a shell profile safely: a timestamped backup of the bytes it held beside it
// (".envbak<seconds>", "-<n>" added for a later change in the same second; the two
// newest kept; the old file itself, hard-linked, where it can be), the new content written to a temporary file of this write's own and renamed
// over the file (core/atomic_file), so the profile and its backups hold either their old
// or their whole new content at every moment, also when the writer is killed. The file
// keeps its permission bits, and a profile that is a symbolic link has its target
// rewritten, the link left in place.
// No locking here: callers hold the shell manager's lock and the profiles' file locks.

#include <cstddef>
#include <filesystem>
#include <string>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

Status write_content_atomic_for_path(const std::filesystem::path& profile, std::string_view content);

struct ProfileBackup {
  std::filesystem::path path;
  bool linked;  // the profile's old file itself, not a copy
};
// The same, answering the backup it made (none for a profile that did not exist).
Result<std::optional<ProfileBackup>> replace_profile(const std::filesystem::path& profile, std::string_view content);
// Puts `before` back as the profile's content: the backup's file itself where it is the
// old file (no data written, so a full disk does not stop it; the backup's name then
// goes, as the change never happened), else a new write. No backup is made of what it
// replaces.
Status put_back_profile(const std::filesystem::path& profile, const std::optional<ProfileBackup>& backup,
                        std::string_view before);

// Whether `file_name` names a backup of the profile named `profile_name`: the profile's
// name, a dot, and a last part without a dot that begins with "envbak".
bool is_backup_name(std::string_view file_name, std::string_view profile_name);

// Deletes all but the two newest backups of the profile (by modification time).
// Never fails: a deletion that fails is logged.
void prune_backups(const std::filesystem::path& profile);

// Far above any profile; bounds what a file in a profile's place makes us read.
inline constexpr std::size_t kProfileLimit = 16u << 20;

// Reads a profile whole, as bytes: the block is the text Quoma writes, every other byte
// is the user's and stays as it is, UTF-8 or not. Fails, naming the file, for anything
// but a regular file (links followed; a FIFO never blocks) and above kProfileLimit.
// Callers wrap the failure in their own message.
Result<std::string> read_profile(const std::filesystem::path& profile);

}  // namespace quoma
