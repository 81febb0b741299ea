// The exported-variable, search-path and echo operations of ShellManager. Each is one
// read-modify-write of each profile: an earlier line for the same name is replaced in
// the same write that adds the new one.
#include <algorithm>

#include "core/paths.hpp"
#include "manager/profile_writer.hpp"
#include "manager/shell_block.hpp"
#include "manager/shell_lines.hpp"
#include "manager/shell_manager.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

// The directories of the first block's search-path line(s), each once, in order.
std::vector<std::string> path_entries_of(const std::vector<std::string>& lines) {
  std::vector<std::string> entries;
  for (const auto& line : shell_block::first_block_lines(lines)) {
    if (!shell_block::trim(line).starts_with(shell_lines::kPathPrefix)) continue;
    for (auto& entry : shell_lines::path_entries(line)) {
      if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// The block lines with every line that begins with `prefix` replaced by `line`, put last.
Result<std::vector<std::string>> replace_line(const std::vector<std::string>& lines, std::string_view prefix,
                                              const std::string& line) {
  return shell_block::insert_line(shell_block::remove_lines(lines, prefix), line);
}

}  // namespace

Status ShellManager::add_export(const std::string& name, const std::string& value) {
  auto line = shell_lines::export_line(name, value);
  if (!line) return std::move(line).error();
  return edit_profiles(profile_files_, Missing::ReadAsEmpty,
                       [&](Lines lines) { return replace_line(lines, shell_lines::export_prefix(name), *line); });
}

Status ShellManager::delete_export(const std::string& name) {
  return edit_profiles(profile_files_, Missing::Skipped, [&](Lines lines) -> Result<Lines> {
    return shell_block::remove_lines(lines, shell_lines::export_prefix(name));
  });
}

Status ShellManager::add_echo_environment(const std::string& name, const std::string& id) {
  auto line = shell_lines::echo_line(name, id);
  if (!line) return std::move(line).error();
  return edit_profiles(profile_files_, Missing::ReadAsEmpty,
                       [&](Lines lines) { return replace_line(lines, shell_lines::kEchoPrefix, *line); });
}

Result<std::vector<std::string>> ShellManager::get_current_paths_from_file(const fs::path& profile) {
  if (!path_exists(profile)) return std::vector<std::string>{};
  auto text = read_profile(profile);
  if (!text) return std::move(text).error().context("读取 Shell 配置文件失败");
  return path_entries_of(shell_block::split_lines(*text));
}

Status ShellManager::add_path(const std::string& directory) {
  // Checked before any profile changes, so a refused folder leaves both untouched.
  if (auto line = shell_lines::path_line({directory}); !line) return std::move(line).error();
  return edit_profiles(profile_files_, Missing::ReadAsEmpty, [&](Lines lines) -> Result<Lines> {
    auto entries = path_entries_of(lines);
    if (std::find(entries.begin(), entries.end(), directory) != entries.end()) return lines;
    entries.insert(entries.begin(), directory);
    auto line = shell_lines::path_line(entries);
    if (!line) return std::move(line).error();
    return replace_line(lines, shell_lines::kPathPrefix, *line);
  });
}

Status ShellManager::delete_path(const std::string& directory) {
  return edit_profiles(profile_files_, Missing::Skipped, [&](Lines lines) -> Result<Lines> {
    auto entries = path_entries_of(lines);
    std::erase(entries, directory);
    auto kept = shell_block::remove_lines(lines, shell_lines::kPathPrefix);
    if (entries.empty()) return kept;
    auto line = shell_lines::path_line(entries);
    if (!line) return std::move(line).error();
    return shell_block::insert_line(kept, *line);
  });
}

}  // namespace quoma
