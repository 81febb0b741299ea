/*
 * Keeps the managed block in the shell profiles and, separately, starts a terminal program. Every
 * profile change here runs through rewrite_each, which takes the file locks, works out all new
 * texts, and then writes, putting earlier files back if a later one fails. create gives it
 * whole-file text, while edit_profiles splits the text into lines, checks the block and joins the
 * result. What was replaced comes back as an Undo, which restore can use later under the same
 * guard. global builds the shared instance on first use.
 */
#include "manager/shell_manager.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/atomic_file.hpp"
#include "core/home.hpp"
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "manager/profile_writer.hpp"
#include "manager/shell_block.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

Status make_profile_folder(const fs::path& profile) {
  fs::path folder = profile.parent_path();
  // A bare file name has an empty parent path, and there is nothing to create for it.
  if (folder.empty() || path_exists(folder)) return {};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return Error(fmt::format("{}: {}", quoted_path(folder.string()), ec.message()))
        .context("创建配置文件目录失败");
  }
  return {};
}

// The refusal of a profile whose block could swallow lines: logged in full, because the
// callers' replies show only their own outer message.
Error refused(const fs::path& profile, const Error& detail) {
  Error error = Error(fmt::format("{} {}；文件未作修改，请修复后重试", quoted_path(profile.string()),
                                  detail.message()))
                    .context("环境变量块损坏");
  log::error(log_module::kShell, "{}", error.full());
  return error;
}

// create reads this once, so setting it after the shared instance exists does not touch the
// profiles.
std::atomic<bool> g_rewrite_at_creation{true};

Status without_undo(Result<ShellManager::Undo> done) {
  if (!done) return std::move(done).error();
  return {};
}

// The mode bits decide, for root as well: a profile made read-only was made so on purpose.
Status check_profile_writable(const fs::path& profile) {
  struct stat st {};
  if (::stat(profile.c_str(), &st) != 0) return {};  // the write says why
  // One class of bits decides, as in the kernel's own check: an owner is judged by the owner bit
  // even when others have more rights. With mode 0464 the owner is refused although the group may
  // write.
  mode_t bit = S_IWOTH;
  if (st.st_uid == ::geteuid()) {
    bit = S_IWUSR;
  } else if (st.st_gid == ::getegid()) {
    bit = S_IWGRP;
  }
  if ((st.st_mode & bit) != 0) return {};
  return Error(fmt::format("{} 是只读文件；文件未作修改，请为它加上写权限后重试", quoted_path(profile.string())))
      .context("Shell 配置文件不可写");
}

}  // namespace

void set_profile_rewrite_at_creation(bool rewrite) { g_rewrite_at_creation.store(rewrite); }

Result<ShellManager> ShellManager::create(const fs::path& home) {
  std::vector<fs::path> profiles = {home / ".bashrc", home / ".zshrc"};
  for (const auto& profile : profiles) {
    if (auto ok = make_profile_folder(profile); !ok) return std::move(ok).error();
  }
  // Without the rewrite a profile keeps its block; only one without a block gets one, so
  // that the operations have somewhere to write.
  const bool rewrite = g_rewrite_at_creation.load();
  // The instance, and with it locks_, does not exist yet, so creation brings its own lock object.
  ProfileLocks locks(profiles);
  auto launched = rewrite_each(locks, profiles, Missing::ReadAsEmpty,
                               [rewrite](const fs::path& profile, const std::string& content) -> Result<std::string> {
                                 // Returning the content unchanged makes rewrite_each skip the
                                 // write. The begin marker alone is looked for, so a damaged block
                                 // passes here and is refused by the first edit.
                                 if (!rewrite && content.find(shell_block::kBegin) != std::string::npos) return content;
                                 auto next = shell_block::launch_content(content);
                                 if (!next) return refused(profile, next.error());
                                 return next;
                               });
  if (!launched) return std::move(launched).error();
  return ShellManager(std::move(profiles));
}

Result<ShellManager> ShellManager::create() {
  auto home = home_dir();
  if (!home) return Error("无法获取用户主目录");
  return create(*home);
}

Result<ShellManager::Handle> ShellManager::global() {
  static std::mutex creation;
  static auto* instance = new Handle();  // leaked: no destructor races a worker at exit
  // Held through create as well, so threads arriving together wait for one creation instead of
  // each rewriting the profiles.
  std::scoped_lock lock(creation);
  // Empty means not created yet or failed last time; the handle is set after success alone, which
  // is what makes a retry possible.
  if (*instance) return *instance;
  auto made = create();
  // Callers reply with the outermost message: it carries what failed and where.
  if (!made) return std::move(made).error().context_with_cause("Failed to initialize ShellManager");
  *instance = std::make_shared<Guarded<ShellManager>>(std::move(*made));
  return *instance;
}

Result<ShellManager::Undo> ShellManager::rewrite_each(ProfileLocks& locks, const std::vector<fs::path>& profiles,
                                                      Missing missing, const NextText& next) {
  struct Planned {
    fs::path profile;
    std::string before;
    std::string text;
    bool existed;
  };
  // `held` has to live until the function returns, so that no other process writes between the
  // reading and the writing below.
  auto held = locks.hold();
  if (!held) return std::move(held).error();
  std::vector<Planned> plans;
  // First pass: read and plan only. Any return from this loop leaves the disk as it was.
  for (const auto& profile : profiles) {
    const bool exists = path_exists(profile);
    if (!exists && missing == Missing::Skipped) continue;
    std::string before;
    // With Missing::Fails an absent profile is read anyway, so that the failed read becomes the
    // error.
    if (exists || missing == Missing::Fails) {
      auto text = read_profile(profile);
      if (!text) return std::move(text).error().context("读取 Shell 配置文件失败");
      before = std::move(*text);
    }
    auto after = next(profile, before);
    if (!after) return std::move(after).error();
    // Nothing to change (a missing profile reads as empty): no write, and so no backup
    // that would push out an older one.
    if (*after == before) continue;
    // Checked while planning, so a read-only .zshrc stops the change before .bashrc is written. A
    // read-only profile that needs no change gets past, having left the loop above.
    if (exists) {
      if (auto ok = check_profile_writable(profile); !ok) return std::move(ok).error();
    }
    plans.push_back({profile, std::move(before), std::move(*after), exists});
  }
  Undo undo;
  for (auto& plan : plans) {
    Status made = plan.existed ? Status() : make_profile_folder(plan.profile);
    // A folder that cannot be made is turned into a failed write, so both take the same way back
    // below.
    auto written = made ? replace_profile(plan.profile, plan.text)
                        : Result<std::optional<ProfileBackup>>(std::move(made).error());
    if (!written) {
      Error failed = std::move(written).error();
      // `undo` lists the profiles written so far and not the one that just failed. If putting them
      // back fails too, that message is attached to the original error.
      if (auto back = restore_files(undo); !back) {
        return std::move(failed).context_with_cause(back.error().message());
      }
      return failed;
    }
    // Recorded after the write succeeded, so restore_files never touches a profile this change did
    // not write.
    undo.files_.push_back({plan.profile, std::move(plan.before), plan.existed, std::move(*written)});
  }
  return undo;
}

Status ShellManager::restore_files(const Undo& undo) {
  for (const auto& file : undo.files_) {
    Status back;
    // A profile the change created is removed again instead of being left empty; one already gone
    // counts as restored. No lock is taken in this function: both callers hold it.
    if (!file.existed) {
      std::error_code ec;
      fs::remove(file.profile, ec);
      if (ec) back = Error(fmt::format("{}: {}", quoted_path(file.profile.string()), ec.message()));
    } else {
      back = put_back_profile(file.profile, file.backup, file.before);
    }
    if (!back) {
      Error error = std::move(back).error().context_with_cause(
          fmt::format("恢复 {} 原有内容失败", quoted_path(file.profile.string())));
      log::error(log_module::kShell, "{}", error.full());
      return error;
    }
  }
  return {};
}

Status ShellManager::hold_profiles() {
  // The span ends here; the guard's own span keeps the files locked.
  auto held = locks_.hold();
  if (!held) return std::move(held).error();
  return {};
}

Status ShellManager::restore(const Undo& undo) {
  auto held = locks_.hold();
  if (!held) return std::move(held).error();
  return restore_files(undo);
}

Result<ShellManager::Undo> ShellManager::edit_profiles(const std::vector<fs::path>& profiles, Missing missing,
                                                       const Edit& edit) {
  return rewrite_each(locks_, profiles, missing, [&](const fs::path& profile, const std::string& before) -> Result<std::string> {
    auto lines = shell_block::split_lines(before);
    // Checked before `edit` runs, so the line operations can rely on well-formed markers.
    if (auto ok = shell_block::check_blocks(lines, shell_block::StrayEnd::Refused); !ok) {
      return refused(profile, ok.error());
    }
    auto edited = edit(std::move(lines));
    if (!edited) return std::move(edited).error();
    // Joining must give back the very bytes that were split when no line changed; otherwise
    // rewrite_each would see a difference and write the profile.
    return shell_block::join_lines(*edited);
  });
}

Status ShellManager::add_line_to_file(const fs::path& profile, const std::string& line) {
  return without_undo(edit_profiles({profile}, Missing::ReadAsEmpty,
                                     [&](Lines lines) { return shell_block::insert_line(lines, line); }));
}

Status ShellManager::remove_line_from_file(const fs::path& profile, const std::string& prefix) {
  // Removing from a missing profile has nothing to do, so it is skipped, whereas add_line_to_file
  // creates it.
  return without_undo(edit_profiles({profile}, Missing::Skipped, [&](Lines lines) -> Result<Lines> {
    return shell_block::remove_lines(lines, prefix);
  }));
}

Status ShellManager::clear_shell_environment_block_content() {
  return without_undo(edit_profiles(profile_files_, Missing::Fails, [](Lines lines) -> Result<Lines> {
    return shell_block::clear_blocks(lines);
  }));
}

namespace {

// Where the user chooses the terminal: the settings dialog's field and the file's key.
constexpr std::string_view kTerminalSetting = "设置 → 命令行工具 → 终端程序（~/.quoma.json 的 terminalTool）";

}  // namespace

Status open_terminal_with_type(const std::optional<std::string>& tool, TerminalLauncher& launcher) {
  std::string_view application = terminal_application(tool);
  auto program = terminal_program(tool, launcher);
  if (!program) {
    return Error("未找到终端程序")
        .context(fmt::format("打开终端 {} 失败: 未找到终端程序（已尝试 {}）；请安装其中之一，或在{}中选择已安装的终端",
                             application, fmt::join(terminal_candidates(tool), "、"), kTerminalSetting));
  }
  // The cause is copied into the outer message, so a caller that shows just that one still tells
  // the user why the program did not start.
  if (auto ok = launcher.start({*program}); !ok) {
    const std::string cause = ok.error().message();
    return std::move(ok).error().context(
        fmt::format("打开终端 {} 失败: 无法启动 {}: {}；请在{}中选择其他终端", application, *program, cause, kTerminalSetting));
  }
  return {};
}

Status initialize_shell_manager() {
  // An exception is treated like a returned failure, so neither ends start-up. The details go to
  // the log and the caller gets the short message.
  try {
    auto manager = ShellManager::global();
    if (manager) {
      log::info(log_module::kShell, "Shell 管理器初始化成功");
      return {};
    }
    log::error(log_module::kShell, "Shell 管理器初始化失败: {}", manager.error().full());
  } catch (...) {
    log::error(log_module::kShell, "Shell 管理器初始化失败: ShellManager::global() 发生 panic");
  }
  return Error("Shell 管理器初始化失败");
}

}  // namespace quoma
