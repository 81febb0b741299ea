#pragma once
// The managed block in the user's shell profiles (~/.bashrc, then ~/.zshrc).
//
// SHELL_MANAGER (ShellManager::global) is the one process-wide instance, behind a
// Guarded mutex, created on first use; creating it rewrites both profiles with one empty
// block at their end. A failed creation is retried at the next use.
// Callers hold its lock over a whole sequence of operations (an activation, say); the
// operations take no lock themselves. Lock order: the environment or service-data
// manager's lock first, then this one; the configuration lock may be taken briefly
// while this one is held, never the reverse.
// Operations that walk both profiles stop at the first failure and roll nothing back.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/guarded.hpp"
#include "platform/linux/terminal.hpp"

namespace quoma {

class ShellManager {
 public:
  using Handle = std::shared_ptr<Guarded<ShellManager>>;

  // Rewrites both profiles in `home` (created when missing) with the old block removed
  // and an empty one appended.
  static Result<ShellManager> create(const std::filesystem::path& home);
  static Result<ShellManager> create();
  static Result<Handle> global();

  const std::vector<std::filesystem::path>& profile_files() const { return profile_files_; }

  // Inserts `line` before the end marker of every block (a profile without a block is
  // rewritten unchanged); creates a missing profile empty.
  Status add_line_to_file(const std::filesystem::path& profile, const std::string& line);
  // Removes the ordinary block lines whose trimmed text begins with `prefix`.
  Status remove_line_from_file(const std::filesystem::path& profile, const std::string& prefix);
  // Empties the block of both profiles, fixed lines kept.
  Status clear_shell_environment_block_content();

  // export NAME="value" in both blocks, replacing an earlier line for the name.
  Status add_export(const std::string& name, const std::string& value);
  Status delete_export(const std::string& name);
  // The echo line naming the active environment, replacing an earlier one.
  Status add_echo_environment(const std::string& name, const std::string& id);
  // The directories of the first block's search-path line(s), each once, in order.
  Result<std::vector<std::string>> get_current_paths_from_file(const std::filesystem::path& profile);
  // Puts `directory` first in the search-path line of each profile that lacks it.
  Status add_path(const std::string& directory);
  Status delete_path(const std::string& directory);

 private:
  explicit ShellManager(std::vector<std::filesystem::path> profiles)
      : profile_files_(std::move(profiles)) {}

  std::vector<std::filesystem::path> profile_files_;
};

// Opens the terminal application that `tool` names (see terminal.hpp); touches no
// profile and needs no lock. Fails with "打开终端 {application} 失败" only when no
// terminal program can be started.
Status open_terminal_with_type(const std::optional<std::string>& tool,
                               TerminalLauncher& launcher = system_terminal_launcher());

// Whether creating the instance rewrites the profiles (the default). A launch that runs
// a subcommand turns it off: it must not undo what `use` or the window activated; then
// only a profile without a block (or a missing one) gets an empty block.
void set_profile_rewrite_at_creation(bool rewrite);

// Start-up: creates the instance; a failure is logged and returned (callers ignore it).
Status initialize_shell_manager();

}  // namespace quoma
