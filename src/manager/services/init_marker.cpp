// The initialisation marker and what it lists, the repair of a half-done folder, and the
// one rule for a folder a server is to use.
#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/home.hpp"
#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/utf8.hpp"
#include "manager/record_files.hpp"
#include "manager/services/server_lifecycle.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkerName = ".initialising";
constexpr const char* kMadeListName = ".initialised";
// A marker line: its kind, a blank, the entry's absolute path with `\` and line feeds escaped.
constexpr std::string_view kMadeLine = "made ";
constexpr std::string_view kFillingLine = "filling ";

struct MarkerList {
  std::vector<fs::path> made;
  std::vector<fs::path> filling;  // folders a program was filling when the list was written
};

std::string escaped_line(std::string_view kind, const fs::path& entry) {
  std::string out(kind);
  for (char c : entry.string()) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out + '\n';
}

fs::path unescaped(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An entry inside `folder` is written relative to it, so that a list moved with its
// folder (a data-root move) names the folder's new place; one elsewhere stays absolute.
fs::path listed_form(const fs::path& folder, const fs::path& entry) {
  if (path_within(entry, folder) && cleaned_path(entry) != cleaned_path(folder)) return cleaned_path(entry).lexically_relative(cleaned_path(folder));
  return entry;
}

// A relative entry lies inside `folder`; one that climbs out of it ("..") is none.
std::optional<fs::path> resolved(const fs::path& folder, const fs::path& entry) {
  if (entry.is_absolute()) return entry;
  for (const auto& part : entry)
    if (part == "..") return std::nullopt;
  return folder / entry;
}

// An older release's marker is empty: it lists nothing.
MarkerList read_list(const fs::path& folder, const fs::path& file) {
  MarkerList list;
  // Never blocking on whatever sits in the marker's place.
  auto text = read_regular_file(file, kRecordFileLimit);
  if (!text) return list;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    const bool made = line.starts_with(kMadeLine), filling = line.starts_with(kFillingLine);
    if (made || filling) {
      auto entry = resolved(folder, unescaped(line.substr(made ? kMadeLine.size() : kFillingLine.size())));
      if (entry) (made ? list.made : list.filling).push_back(std::move(*entry));
    }
    start = end + 1;
  }
  return list;
}

MarkerList read_marker(const fs::path& folder) { return read_list(folder, folder / kMarkerName); }

Status write_marker(const fs::path& folder, const MarkerList& list) {
  std::string text;
  for (const auto& entry : list.made) text += escaped_line(kMadeLine, listed_form(folder, entry));
  for (const auto& entry : list.filling) text += escaped_line(kFillingLine, listed_form(folder, entry));
  return replace_file(folder / kMarkerName, text);
}

bool entry_present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// An entry the repair may remove: absolute, and holding neither the record's folder nor
// the home folder (a damaged marker never reaches above them).
bool removable(const fs::path& folder, const fs::path& entry) {
  if (!entry.is_absolute() || cleaned_path(entry) == cleaned_path(entry).root_path()) return false;
  const auto home = home_dir();
  return !path_within(folder, entry) && !(home && path_within(*home, entry));
}

Status remove_entry(const fs::path& entry) {
  end_strays(entry);
  std::error_code ec;
  // remove_all removes a link itself, never what it points to.
  fs::remove_all(entry, ec);
  if (ec) return Error(fmt::format("删除失败 {}: {}", quoted_path(entry.string()), ec.message()));
  return {};
}

std::string shown(const fs::path& path) { return quoted_path(to_utf8_lossy(path.string())); }

}  // namespace

fs::path init_marker(const fs::path& folder) { return folder / kMarkerName; }

Status begin_initialisation(const fs::path& folder) {
  // The record's folder exists once the record is stored; an initialisation never makes it.
  if (!fs::is_directory(folder)) return Error("服务数据目录不存在: " + shown(folder));
  return write_marker(folder, {});
}

Status note_made(const fs::path& folder, const fs::path& entry) {
  MarkerList list = read_marker(folder);
  const fs::path clean = cleaned_path(entry);
  if (std::find(list.made.begin(), list.made.end(), clean) == list.made.end()) list.made.push_back(clean);
  return write_marker(folder, list);
}

Status make_noted_folder(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return {};
  // The topmost folder this makes: removing it takes the ones below.
  fs::path top = cleaned_path(path);
  while (top.has_parent_path() && top.parent_path() != top && !entry_present(top.parent_path())) top = top.parent_path();
  if (!entry_present(top))
    if (auto st = note_made(folder, top); !st) return st;
  fs::create_directories(path, ec);
  if (ec) return Error(fmt::format("创建目录失败 {}: {}", shown(path), ec.message()));
  return {};
}

Status note_filling(const fs::path& folder, const fs::path& target) {
  MarkerList list = read_marker(folder);
  list.filling.push_back(cleaned_path(target));
  return write_marker(folder, list);
}

Status note_filled(const fs::path& folder, const fs::path& target) {
  MarkerList list = read_marker(folder);
  const fs::path clean = cleaned_path(target);
  std::erase(list.filling, clean);
  // The folder was empty and the record's lock held: what is there now, the program made.
  std::error_code ec;
  for (fs::directory_iterator it(clean, ec), end; !ec && it != end; it.increment(ec))
    if (std::find(list.made.begin(), list.made.end(), it->path()) == list.made.end()) list.made.push_back(it->path());
  return write_marker(folder, list);
}

fs::path initialised_list(const fs::path& folder) { return folder / kMadeListName; }

std::optional<std::vector<fs::path>> initialised_entries(const fs::path& folder) {
  if (!entry_present(initialised_list(folder))) return std::nullopt;
  return read_list(folder, initialised_list(folder)).made;
}

Status end_initialisation(const fs::path& folder, MadeList list) {
  std::error_code ec;
  if (list == MadeList::Kept) {
    fs::rename(init_marker(folder), initialised_list(folder), ec);
    if (!ec) return {};
  }
  fs::remove(init_marker(folder), ec);
  if (ec) return Error(fmt::format("删除初始化标记失败 {}: {}", quoted_path(init_marker(folder).string()), ec.message()));
  return {};
}

bool half_initialised(const fs::path& folder) { return entry_present(init_marker(folder)); }

Status clear_half_done(const fs::path& folder, std::span<const fs::path> own_layout) {
  if (!half_initialised(folder)) return {};
  MarkerList list = read_marker(folder);
  std::error_code ec;
  const bool older = list.made.empty() && list.filling.empty() && fs::file_size(init_marker(folder), ec) == 0 && !ec;
  if (older)
    for (const auto& entry : own_layout)
      if (path_within(entry, folder) && !path_within(folder, entry)) list.made.push_back(entry);
  // A killed run's helpers may still write in what goes.
  end_strays(folder);
  for (const auto& target : list.filling) {
    if (folder_state(target) != FolderState::Holding) continue;
    return Error(fmt::format("上次的初始化没有完成，{} 中已有文件，无法确定哪些是初始化生成的；"
                             "请检查该目录，移走其中的文件后重试",
                             shown(target)));
  }
  for (const auto& entry : list.made) {
    if (!removable(folder, entry)) {
      log::warn(log_module::kRunControl, "初始化标记列出的路径不会被删除: {}", shown(entry));
      continue;
    }
    if (auto st = remove_entry(entry); !st) return st;
  }
  return end_initialisation(folder);
}

FolderState folder_state(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (!fs::exists(status)) return entry_present(path) ? FolderState::NotFolder : FolderState::Missing;
  if (!fs::is_directory(status)) return FolderState::NotFolder;
  fs::directory_iterator it(path, ec);
  if (ec) return FolderState::Holding;  // unreadable: nothing says it is empty
  return it == fs::directory_iterator() ? FolderState::Empty : FolderState::Holding;
}

fs::path cleaned_path(const fs::path& path) {
  fs::path p = path.lexically_normal();
  if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
  return p;
}

bool same_path(const fs::path& a, const fs::path& b) { return cleaned_path(a) == cleaned_path(b); }

bool path_within(const fs::path& inner, const fs::path& outer) {
  const fs::path in = cleaned_path(inner);
  const fs::path out = cleaned_path(outer);
  auto i = in.begin();
  for (auto o = out.begin(); o != out.end(); ++o, ++i)
    if (i == in.end() || *i != *o) return false;
  return true;
}

Status check_folder_choice(std::string_view what, const fs::path& chosen, const fs::path& record_folder, bool ours) {
  const std::string name = shown(chosen);
  if (!chosen.is_absolute()) return Error(fmt::format("{}必须是绝对路径: {}", what, name));
  const auto home = home_dir();
  if (path_within(record_folder, chosen) || (home && path_within(*home, chosen)))
    return Error(fmt::format("{}不能是 {}：它包含服务的记录目录或用户主目录", what, name));
  switch (folder_state(chosen)) {
    case FolderState::Missing:
    case FolderState::Empty: return {};
    case FolderState::NotFolder: return Error(fmt::format("{}不是文件夹: {}", what, name));
    case FolderState::Holding: break;
  }
  if (ours) return {};
  return Error(fmt::format("{}不为空: {}，其中的文件不是该服务的数据，请选择一个空文件夹或尚不存在的路径", what, name));
}

Status check_port_number(std::int64_t port) {
  if (port < 1 || port > 65535) return Error(fmt::format("端口无效: {}，应为 1-65535 的数字", port));
  return {};
}

}  // namespace quoma::lifecycle
