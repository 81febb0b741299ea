#include "manager/shell_manager.hpp"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <fmt/format.h>

#include "core/home.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "manager/profile_writer.hpp"
#include "manager/shell_block.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kModule = "shell_manager";

Status make_profile_folder(const fs::path& profile) {
  fs::path folder = profile.parent_path();
  if (folder.empty() || path_exists(folder)) return {};
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return Error(fmt::format("{}: {}", quoted_path(folder.string()), ec.message()))
        .context("创建配置文件目录失败");
  }
  return {};
}

Result<std::vector<std::string>> read_lines(const fs::path& profile) {
  auto text = read_profile(profile);
  if (!text) return std::move(text).error().context("读取 Shell 配置文件失败");
  return shell_block::split_lines(*text);
}

Status rewrite_profile_at_launch(const fs::path& profile) {
  if (auto ok = make_profile_folder(profile); !ok) return ok;
  std::string content;
  if (path_exists(profile)) {
    auto text = read_profile(profile);
    if (!text) return std::move(text).error().context("读取 Shell 配置文件失败");
    content = std::move(*text);
  }
  return write_content_atomic_for_path(profile, shell_block::launch_content(content));
}

std::atomic<bool> g_rewrite_at_creation{true};

bool has_block(const fs::path& profile) {
  if (!path_exists(profile)) return false;
  auto text = read_profile(profile);
  return text && text->find(shell_block::kBegin) != std::string::npos;
}

}  // namespace

void set_profile_rewrite_at_creation(bool rewrite) { g_rewrite_at_creation.store(rewrite); }

Result<ShellManager> ShellManager::create(const fs::path& home) {
  std::vector<fs::path> profiles = {home / ".bashrc", home / ".zshrc"};
  bool rewrite = g_rewrite_at_creation.load();
  for (const auto& profile : profiles) {
    // Without the rewrite, a profile keeps its block; only one without a block gets one,
    // so that the operations have somewhere to write.
    if (!rewrite && has_block(profile)) continue;
    if (auto ok = rewrite_profile_at_launch(profile); !ok) return std::move(ok).error();
  }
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
  std::scoped_lock lock(creation);
  if (*instance) return *instance;
  auto made = create();
  if (!made) return std::move(made).error().context("Failed to initialize ShellManager");
  *instance = std::make_shared<Guarded<ShellManager>>(std::move(*made));
  return *instance;
}

Status ShellManager::add_line_to_file(const fs::path& profile, const std::string& line) {
  if (!path_exists(profile)) {
    if (auto ok = make_profile_folder(profile); !ok) return ok;
    int fd = ::open(profile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return system_error(quoted_path(profile.string()), errno).context("创建配置文件失败");
    ::close(fd);
  }
  auto lines = read_lines(profile);
  if (!lines) return std::move(lines).error();
  auto inserted = shell_block::insert_line(*lines, line);
  if (!inserted) return std::move(inserted).error();
  return write_content_atomic_for_path(profile, shell_block::join_lines(*inserted));
}

Status ShellManager::remove_line_from_file(const fs::path& profile, const std::string& prefix) {
  if (!path_exists(profile)) return {};
  auto lines = read_lines(profile);
  if (!lines) return std::move(lines).error();
  return write_content_atomic_for_path(
      profile, shell_block::join_lines(shell_block::remove_lines(*lines, prefix)));
}

Status ShellManager::clear_shell_environment_block_content() {
  for (const auto& profile : profile_files_) {
    auto lines = read_lines(profile);
    if (!lines) return std::move(lines).error();
    auto ok = write_content_atomic_for_path(
        profile, shell_block::join_lines(shell_block::clear_blocks(*lines)));
    if (!ok) return ok;
  }
  return {};
}

Status open_terminal_with_type(const std::optional<std::string>& tool, TerminalLauncher& launcher) {
  std::string_view application = terminal_application(tool);
  auto failure = fmt::format("打开终端 {} 失败", application);
  auto program = terminal_program(tool, launcher);
  if (!program) return Error("未找到终端程序").context(failure);
  if (auto ok = launcher.start({*program}); !ok) return std::move(ok).error().context(failure);
  return {};
}

Status initialize_shell_manager() {
  try {
    auto manager = ShellManager::global();
    if (manager) {
      log::info(kModule, "Shell 管理器初始化成功");
      return {};
    }
    log::error(kModule, "Shell 管理器初始化失败: {}", manager.error().full());
  } catch (...) {
    log::error(kModule, "Shell 管理器初始化失败: ShellManager::global() 发生 panic");
  }
  return Error("Shell 管理器初始化失败");
}

}  // namespace quoma
