#pragma once
// The managed block in the user's shell profiles (~/.bashrc, then ~/.zshrc).
//
// SHELL_MANAGER (ShellManager::global) is the one process-wide instance, behind a
// Guarded mutex, created on first use; creating it rewrites both profiles with one empty
// block at their end. A failed creation ("Failed to initialize ShellManager: " and what
// failed, naming the file) is retried at the next use.
//
// Profiles are bytes: the block holds the UTF-8 text Quoma writes, and every byte outside
// it stays as it was, UTF-8 or not, "\r\n" line ends included. A profile that is not a
// regular file (a folder, a FIFO, a device) is refused at once, naming it; nothing waits
// on it. So is one the user may not write (its mode bits, also for root): a profile made
// read-only is the user's to change.
// Callers hold its lock over a whole sequence of operations (an activation, say). Other
// processes of the application are kept out by the profiles' file locks (profile_lock):
// each operation takes them, and inside a guard of the mutex they stay held until the
// guard is released, so the sequence is one step for other processes as well.
// Lock order: the environment or service-data manager's lock first, then this one (its
// mutex, then the profiles' file locks); the configuration lock may be taken briefly
// while this one is held, never the reverse.
//
// Every operation reads and checks each profile it changes before it writes any: a
// profile whose block could swallow lines it does not own (a missing or damaged end
// marker, a stray one, a second block) fails the operation with "环境变量块损坏",
// naming the file and the line(s), and nothing is written. A profile whose new text
// equals the old is not written. Each operation is all or nothing across the profiles:
// when a later profile's write fails, the earlier ones get their old bytes back.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/guarded.hpp"
#include "manager/profile_lock.hpp"
#include "manager/profile_writer.hpp"
#include "platform/linux/terminal.hpp"

namespace quoma {

class ShellManager {
 public:
  using Handle = std::shared_ptr<Guarded<ShellManager>>;
  using Lines = std::vector<std::string>;

  // Several line operations made as one change: each profile is read, checked and edited
  // by every step in the order added, then written once. A step that is refused (a name
  // or folder that cannot be written, a damaged block) leaves every profile as it was.
  // `context` is the outer message of a step's failure (none when empty), with the cause
  // after it ("context: cause"); a failure before any step ran (reading, a damaged block)
  // or a failed write takes the first step's.
  class BlockChange {
   public:
    BlockChange& add_export(const std::string& name, const std::string& value, std::string context = {});
    BlockChange& delete_export(const std::string& name, std::string context = {});
    BlockChange& add_path(const std::string& directory, std::string context = {});
    BlockChange& delete_path(const std::string& directory, std::string context = {});
    // Where a block line exports `name` as exactly `from`, the line exporting it as `to`
    // takes its place; nothing changes where no line says that.
    BlockChange& relocate_export(const std::string& name, const std::string& from, const std::string& to,
                                 std::string context = {});
    // Where `from` stands among the search-path entries, `to` takes its place (or, when `to`
    // is there already, `from` goes); nothing changes where `from` is not there.
    BlockChange& relocate_path(const std::string& from, const std::string& to, std::string context = {});
    // Every block emptied, fixed lines kept; a missing profile then fails the change.
    BlockChange& clear(std::string context = {});
    // The echo line naming the active environment, replacing an earlier one.
    BlockChange& add_echo_environment(const std::string& name, const std::string& id, std::string context = {});
    // No step, and none refused.
    bool empty() const { return steps_.empty() && refused_.ok(); }
    // Why a step could not even be built (ok when none): the change then writes nothing.
    const Status& refusal() const { return refused_; }

   private:
    friend class ShellManager;
    struct Step {
      std::function<Result<Lines>(Lines)> edit;
      std::string context;
    };
    BlockChange& add(std::function<Result<Lines>(Lines)> edit, std::string context, bool adds);
    // Keeps the first step that could not be built; the change then writes nothing.
    BlockChange& refuse(Error why, std::string context);
    std::vector<Step> steps_;
    bool adds_ = false;
    bool needs_profiles_ = false;
    Status refused_;  // the first step that could not even be built
  };

  // Rewrites both profiles in `home` (created when missing) with the old block removed
  // and an empty one appended.
  static Result<ShellManager> create(const std::filesystem::path& home);
  static Result<ShellManager> create();
  static Result<Handle> global();

  const std::vector<std::filesystem::path>& profile_files() const { return profile_files_; }

  // Inserts `line` before the end marker of every block; a profile without a block (or a
  // missing one) first gets an empty block at its end.
  Status add_line_to_file(const std::filesystem::path& profile, const std::string& line);
  // Removes the ordinary block lines whose trimmed text begins with `prefix`.
  Status remove_line_from_file(const std::filesystem::path& profile, const std::string& prefix);
  // Empties the block of both profiles, fixed lines kept.
  Status clear_shell_environment_block_content();

  // What the profiles held before a change, to put back when what the change belongs to
  // (a record's saved status) cannot be written after it.
  class Undo {
   public:
    bool empty() const { return files_.empty(); }

   private:
    friend class ShellManager;
    struct File {
      std::filesystem::path profile;
      std::string before;
      bool existed;
      std::optional<ProfileBackup> backup;
    };
    std::vector<File> files_;
  };

  // Takes both profiles' file locks now, for the rest of this guard: what a change is
  // decided from (the records' stored lines) is read while no other process writes.
  Status hold_profiles();

  // Makes `change` in both profiles as one rewrite of each (nothing when it is empty).
  Status apply(const BlockChange& change);
  // The same, answering what restore needs to undo it; the caller keeps this manager's
  // guard until it has decided, so nothing else writes the profiles in between.
  Result<Undo> apply_undoable(const BlockChange& change);
  // Puts back the profiles' bytes from before the change (no backup: they are the
  // backup's own). Fails naming the file that could not be put back.
  Status restore(const Undo& undo);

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

  // Called by the guard of SHELL_MANAGER's mutex (core/guarded.hpp).
  void on_guard_acquired() { locks_.enter(); }
  void on_guard_released() { locks_.leave(); }

 private:
  explicit ShellManager(std::vector<std::filesystem::path> profiles)
      : profile_files_(profiles), locks_(std::move(profiles)) {}

  // What an operation does with a profile that does not exist.
  enum class Missing { Fails, Skipped, ReadAsEmpty };
  using NextText = std::function<Result<std::string>(const std::filesystem::path&, const std::string&)>;
  // Under `locks`: reads every profile and asks `next` for its new text; once every one
  // has passed, writes those whose text changed, putting the earlier ones back when a
  // later write fails.
  static Result<Undo> rewrite_each(ProfileLocks& locks, const std::vector<std::filesystem::path>& profiles,
                             Missing missing, const NextText& next);

  using Edit = std::function<Result<Lines>(Lines)>;
  // rewrite_each with the profile's lines: refuses a damaged block, then applies `edit`.
  Result<Undo> edit_profiles(const std::vector<std::filesystem::path>& profiles, Missing missing, const Edit& edit);
  static Status restore_files(const Undo& undo);

  std::vector<std::filesystem::path> profile_files_;
  ProfileLocks locks_;
};

// Opens the terminal application that `tool` names (see terminal.hpp); touches no
// profile and needs no lock. Fails only when no terminal program can be started, with a
// message that begins "打开终端 {application} 失败" and names the terminals tried (or the
// one that would not start) and the setting that chooses another.
Status open_terminal_with_type(const std::optional<std::string>& tool,
                               TerminalLauncher& launcher = system_terminal_launcher());

// Whether creating the instance rewrites the profiles (the default). A launch that runs
// a subcommand turns it off: it must not undo what `use` or the window activated; then
// only a profile without a block (or a missing one) gets an empty block.
void set_profile_rewrite_at_creation(bool rewrite);

// Start-up: creates the instance; a failure is logged and returned (callers ignore it).
Status initialize_shell_manager();

}  // namespace quoma
