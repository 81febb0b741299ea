// The exported-variable, search-path and echo operations of ShellManager.
#include <algorithm>

#include "core/paths.hpp"
#include "manager/profile_writer.hpp"
#include "manager/shell_block.hpp"
#include "manager/shell_lines.hpp"
#include "manager/shell_manager.hpp"

namespace quoma {
namespace fs = std::filesystem;

Status ShellManager::add_export(const std::string& name, const std::string& value) {
  auto line = shell_lines::export_line(name, value);
  if (!line) return std::move(line).error();
  for (const auto& profile : profile_files_) {
    (void)remove_line_from_file(profile, shell_lines::export_prefix(name));
    if (auto ok = add_line_to_file(profile, *line); !ok) return ok;
  }
  return {};
}

Status ShellManager::delete_export(const std::string& name) {
  for (const auto& profile : profile_files_) {
    if (auto ok = remove_line_from_file(profile, shell_lines::export_prefix(name)); !ok) return ok;
  }
  return {};
}

Status ShellManager::add_echo_environment(const std::string& name, const std::string& id) {
  auto line = shell_lines::echo_line(name, id);
  if (!line) return std::move(line).error();
  for (const auto& profile : profile_files_) {
    (void)remove_line_from_file(profile, std::string(shell_lines::kEchoPrefix));
    if (auto ok = add_line_to_file(profile, *line); !ok) return ok;
  }
  return {};
}

Result<std::vector<std::string>> ShellManager::get_current_paths_from_file(const fs::path& profile) {
  if (!path_exists(profile)) return std::vector<std::string>{};
  auto text = read_profile(profile);
  if (!text) return std::move(text).error().context("读取 Shell 配置文件失败");
  std::vector<std::string> entries;
  for (const auto& line : shell_block::first_block_lines(shell_block::split_lines(*text))) {
    if (!shell_block::trim(line).starts_with(shell_lines::kPathPrefix)) continue;
    for (auto& entry : shell_lines::path_entries(line)) {
      if (std::find(entries.begin(), entries.end(), entry) == entries.end()) {
        entries.push_back(std::move(entry));
      }
    }
  }
  return entries;
}

Status ShellManager::add_path(const std::string& directory) {
  // Checked before any profile changes, so a refused folder leaves both untouched.
  if (auto line = shell_lines::path_line({directory}); !line) return std::move(line).error();
  for (const auto& profile : profile_files_) {
    auto entries = get_current_paths_from_file(profile);
    if (!entries) return std::move(entries).error();
    if (std::find(entries->begin(), entries->end(), directory) != entries->end()) continue;
    entries->insert(entries->begin(), directory);
    auto line = shell_lines::path_line(*entries);
    if (!line) return std::move(line).error();
    if (auto ok = remove_line_from_file(profile, std::string(shell_lines::kPathPrefix)); !ok) return ok;
    if (auto ok = add_line_to_file(profile, *line); !ok) return ok;
  }
  return {};
}

Status ShellManager::delete_path(const std::string& directory) {
  for (const auto& profile : profile_files_) {
    auto entries = get_current_paths_from_file(profile);
    if (!entries) return std::move(entries).error();
    std::erase(*entries, directory);
    if (auto ok = remove_line_from_file(profile, std::string(shell_lines::kPathPrefix)); !ok) return ok;
    if (entries->empty()) continue;
    auto line = shell_lines::path_line(*entries);
    if (!line) return std::move(line).error();
    if (auto ok = add_line_to_file(profile, *line); !ok) return ok;
  }
  return {};
}

}  // namespace quoma
