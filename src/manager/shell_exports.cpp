// The exported-variable, search-path and echo operations of ShellManager. Each is one
// read-modify-write of each profile: an earlier line for the same name is replaced in
// the same write that adds the new one; a BlockChange makes several of them in one.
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
  // Entries come back in the order they are met, and add_path, delete_path and relocate_path all
  // start from this list.
  std::vector<std::string> entries;
  for (const auto& line : shell_block::first_block_lines(lines)) {
    if (!shell_block::trim(line).starts_with(shell_lines::kPathPrefix)) continue;
    for (auto& entry : shell_lines::path_entries(line)) {
      // path_entries already drops repeats within one line; this check is for a folder named on
      // two lines. With /a:/b on one and /b:/c on the next the result is /a, /b, /c.
      if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// The block lines with the search-path line naming `entries` in place of the old one (none
// when empty).
Result<std::vector<std::string>> with_path_entries(const std::vector<std::string>& lines,
                                                   const std::vector<std::string>& entries) {
  // This removes the lines the entries were read from, so callers collect `entries` first. Several
  // search-path lines end up as one.
  auto kept = shell_block::remove_lines(lines, shell_lines::kPathPrefix);
  // An empty list would give export PATH="$PATH", a line that changes nothing, so it is left out.
  if (entries.empty()) return kept;
  auto line = shell_lines::path_line(entries);
  if (!line) return std::move(line).error();
  return shell_block::insert_line(kept, *line);
}

// The block lines with every line that begins with `prefix` replaced by `line`, put last.
Result<std::vector<std::string>> replace_line(const std::vector<std::string>& lines, std::string_view prefix,
                                              const std::string& line) {
  // The new line begins with `prefix` too, so removing after inserting would take it out again.
  return shell_block::insert_line(shell_block::remove_lines(lines, prefix), line);
}

}  // namespace

ShellManager::BlockChange& ShellManager::BlockChange::refuse(Error why, std::string context) {
  // refused_ tests true while nothing has been refused, so the first reason stays and later ones
  // are dropped. Steps already added remain in steps_, but apply_undoable returns this error
  // before running them.
  if (refused_) refused_ = context.empty() ? std::move(why) : std::move(why).context_with_cause(context);
  return *this;
}

ShellManager::BlockChange& ShellManager::BlockChange::add(std::function<Result<Lines>(Lines)> edit,
                                                        std::string context, bool adds) {
  steps_.push_back({std::move(edit), std::move(context)});
  // One adding step is enough to make a missing profile read as empty for the whole change, unless
  // clear is part of it. Deletions alone leave such a profile uncreated.
  adds_ = adds_ || adds;
  return *this;
}

ShellManager::BlockChange& ShellManager::BlockChange::add_export(const std::string& name, const std::string& value,
                                                               std::string context) {
  auto line = shell_lines::export_line(name, value);
  if (!line) return refuse(std::move(line).error(), std::move(context));
  // The step runs later, in apply_undoable, and once for each profile, so it owns copies of its
  // texts and must not move them away. The prefix ends in '=', which keeps a new FOO from
  // replacing FOO_BAR.
  return add([line = *line, prefix = shell_lines::export_prefix(name)](
                 Lines lines) { return replace_line(lines, prefix, line); },
             std::move(context), true);
}

ShellManager::BlockChange& ShellManager::BlockChange::delete_export(const std::string& name, std::string context) {
  return add([prefix = shell_lines::export_prefix(name)](Lines lines) -> Result<Lines> {
    return shell_block::remove_lines(lines, prefix);
  }, std::move(context), false);
}

ShellManager::BlockChange& ShellManager::BlockChange::add_path(const std::string& directory, std::string context) {
  // Checked before any profile changes, so a refused folder leaves both untouched.
  if (auto line = shell_lines::path_line({directory}); !line) return refuse(std::move(line).error(), std::move(context));
  return add([directory](Lines lines) -> Result<Lines> {
    auto entries = path_entries_of(lines);
    // A folder already listed keeps its place instead of moving to the front.
    if (std::find(entries.begin(), entries.end(), directory) != entries.end()) return lines;
    // The shell searches PATH from the left, so the newest folder wins: adding /c to /a and /b
    // gives export PATH="/c:/a:/b:$PATH".
    entries.insert(entries.begin(), directory);
    return with_path_entries(lines, entries);
  }, std::move(context), true);
}

ShellManager::BlockChange& ShellManager::BlockChange::delete_path(const std::string& directory, std::string context) {
  return add([directory](Lines lines) -> Result<Lines> {
    auto entries = path_entries_of(lines);
    // Folders are compared as plain text, so deleting /opt/x leaves /opt/x/ alone. Erasing the
    // last entry drops the whole line.
    std::erase(entries, directory);
    return with_path_entries(lines, entries);
  }, std::move(context), false);
}

ShellManager::BlockChange& ShellManager::BlockChange::relocate_export(const std::string& name, const std::string& from,
                                                                    const std::string& to, std::string context) {
  auto old_line = shell_lines::export_line(name, from);
  if (!old_line || from == to) return *this;  // a line never written is never there
  auto line = shell_lines::export_line(name, to);
  if (!line) return refuse(std::move(line).error(), std::move(context));
  return add([old_line = *old_line, line = *line](Lines lines) -> Result<Lines> {
    // Unlike replace_line, this adds nothing when the old line is absent, so a value changed by
    // hand since then stays.
    return shell_block::replace_lines(lines, old_line, line);
  }, std::move(context), false);
}

ShellManager::BlockChange& ShellManager::BlockChange::relocate_path(const std::string& from, const std::string& to,
                                                                  std::string context) {
  if (from == to) return *this;
  if (auto line = shell_lines::path_line({to}); !line) return refuse(std::move(line).error(), std::move(context));
  return add([from, to](Lines lines) -> Result<Lines> {
    auto entries = path_entries_of(lines);
    auto at = std::find(entries.begin(), entries.end(), from);
    if (at == entries.end()) return lines;
    // Writing `to` over `from` when both are listed would make a repeat. Moving /old to /new turns
    // /old, /x into /new, /x, but /old, /new into /new alone.
    if (std::find(entries.begin(), entries.end(), to) == entries.end()) {
      *at = to;
    } else {
      entries.erase(at);
    }
    return with_path_entries(lines, entries);
  }, std::move(context), false);
}

Result<ShellManager::Undo> ShellManager::apply_undoable(const BlockChange& change) {
  if (!change.refused_) return Error(change.refused_.error());
  if (change.empty()) return Undo();
  bool step_failed = false;
  // clear outranks the adding steps: a change that clears and then exports fails on a missing
  // profile rather than creating it.
  const Missing missing = change.needs_profiles_ ? Missing::Fails
                          : change.adds_         ? Missing::ReadAsEmpty
                                                 : Missing::Skipped;
  auto done = edit_profiles(profile_files_, missing,
                            [&](Lines lines) -> Result<Lines> {
                              for (const auto& step : change.steps_) {
                                // `lines` is moved into the step and filled again from its result,
                                // so a step sees what the earlier ones did. Failing here leaves
                                // the disk untouched, since both profiles are edited before the
                                // first write.
                                auto next = step.edit(std::move(lines));
                                if (!next) {
                                  step_failed = true;
                                  if (step.context.empty()) return std::move(next).error();
                                  return std::move(next).error().context_with_cause(step.context);
                                }
                                lines = std::move(*next);
                              }
                              return lines;
                            });
  // steps_ cannot be empty here: a change without steps has already returned. step_failed keeps
  // this context from being put around an error that already carries its own step's.
  const std::string& first = change.steps_.front().context;
  if (done || step_failed || first.empty()) return done;
  return std::move(done).error().context_with_cause(first);
}

ShellManager::BlockChange& ShellManager::BlockChange::clear(std::string context) {
  needs_profiles_ = true;
  // Steps run in the order added, so a caller that refills the block puts clear before the lines
  // it adds.
  return add([](Lines lines) -> Result<Lines> { return shell_block::clear_blocks(lines); }, std::move(context),
             false);
}

ShellManager::BlockChange& ShellManager::BlockChange::add_echo_environment(const std::string& name,
                                                                         const std::string& id,
                                                                         std::string context) {
  auto line = shell_lines::echo_line(name, id);
  if (!line) return refuse(std::move(line).error(), std::move(context));
  // The prefix stops before the name, so the line of another environment is replaced as well.
  return add([line = *line](Lines lines) { return replace_line(lines, shell_lines::kEchoPrefix, line); },
             std::move(context), true);
}

Status ShellManager::apply(const BlockChange& change) {
  auto done = apply_undoable(change);
  if (!done) return std::move(done).error();
  return {};
}

Status ShellManager::add_export(const std::string& name, const std::string& value) {
  return apply(BlockChange().add_export(name, value));
}

Status ShellManager::delete_export(const std::string& name) { return apply(BlockChange().delete_export(name)); }

Status ShellManager::add_echo_environment(const std::string& name, const std::string& id) {
  return apply(BlockChange().add_echo_environment(name, id));
}

Result<std::vector<std::string>> ShellManager::get_current_paths_from_file(const fs::path& profile) {
  // A missing profile gives an empty list, but one that exists and cannot be read is an error.
  if (!path_exists(profile)) return std::vector<std::string>{};
  auto text = read_profile(profile);
  if (!text) return std::move(text).error().context("读取 Shell 配置文件失败");
  return path_entries_of(shell_block::split_lines(*text));
}

Status ShellManager::add_path(const std::string& directory) { return apply(BlockChange().add_path(directory)); }

Status ShellManager::delete_path(const std::string& directory) { return apply(BlockChange().delete_path(directory)); }

}  // namespace quoma
