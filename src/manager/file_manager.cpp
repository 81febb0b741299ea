/*
 * Reads dialog type filters from the page's JSON, shows file and folder dialogs, and opens paths
 * in the file manager. The three dialog calls differ only in kind, filters and closed text; they
 * meet in show_and_wait, which blocks the calling thread until the facility answers or lets go of
 * its callback. Filter reading stops at the first bad value and returns that error. Opening a path
 * uses no dialog: it picks the path or its parent, then either opens it as a folder or reveals it.
 */
#include "manager/file_manager.hpp"

#include <sys/stat.h>

#include <future>
#include <memory>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "platform/linux/file_opener.hpp"

namespace quoma {
namespace {

constexpr std::string_view kStruct = "struct FileFilter";

// Unknown keys are skipped. Missing fields are looked for only after the loop, name first, so `{}`
// reports "name" and a value of the wrong type is reported ahead of a missing field.
Result<FileFilter> read_filter_object(const Json& value) {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> extensions;
  for (const auto& [key, v] : value.items()) {
    if (key == "name") {
      auto r = serde::read_string(v);
      if (!r) return std::move(r).error();
      name = std::move(*r);
    } else if (key == "extensions") {
      auto r = serde::read_string_list(v);
      if (!r) return std::move(r).error();
      extensions = std::move(*r);
    }
  }
  if (!name) return serde::missing_field("name");
  if (!extensions) return serde::missing_field("extensions");
  return FileFilter{std::move(*name), std::move(*extensions)};
}

// The elements are read before the length is judged: a refused first element gives its own error,
// while `["Images"]` gives "invalid length 1, expected struct FileFilter with 2 elements".
Result<FileFilter> read_filter_list(const Json& value) {
  const std::size_t n = value.size();
  FileFilter filter;
  if (n >= 1) {
    auto r = serde::read_string(value[0]);
    if (!r) return std::move(r).error();
    filter.name = std::move(*r);
  }
  if (n >= 2) {
    auto r = serde::read_string_list(value[1]);
    if (!r) return std::move(r).error();
    filter.extensions = std::move(*r);
  }
  if (n < 2) return Error(fmt::format("invalid length {}, expected {} with 2 elements", n, kStruct));
  if (n > 2) return Error(fmt::format("invalid length {}, expected fewer elements in array", n));
  return filter;
}

// Absent filters and an empty list both become an empty vector, so the facility cannot tell them
// apart.
std::vector<DialogFilter> to_dialog_filters(const std::optional<std::vector<FileFilter>>& filters) {
  std::vector<DialogFilter> out;
  if (filters)
    for (const auto& f : *filters) out.push_back({f.name, f.extensions});
  return out;
}

// Shows the dialog and waits on a one-shot channel whose only sender is the callback:
// a facility that drops the callback uncalled closes the channel.
Result<DialogChoice> show_and_wait(DialogRequest request, const char* closed_text) {
  // Shared because a promise cannot be copied, while the callback holding it may be; the channel
  // stays open as long as one copy of the callback lives.
  auto sender = std::make_shared<std::promise<DialogChoice>>();
  auto channel = sender->get_future();
  if (auto facility = dialog_facility()) {
    try {
      facility->show(std::move(request), [sender](DialogChoice choice) {
        try {
          sender->set_value(std::move(choice));
        } catch (const std::future_error&) {
          // A second answer is ignored: the contract is exactly one.
        }
      });
    } catch (const std::exception& e) {
      // Logged only; the wait below still decides the result, so an answer given before the throw
      // is returned.
      log::error(log_module::kFileManager, "显示对话框失败: {}", e.what());
    }
  } else {
    log::warn(log_module::kFileManager, "没有可用的文件对话框");
  }
  // Gives up this function's own share of the promise. Kept, it would hold the channel open and
  // get() would never return after the callback was dropped uncalled. With no facility this is the
  // last share, so get() throws at once.
  sender.reset();
  try {
    return channel.get();
  } catch (const std::future_error&) {
    return Error(closed_text);
  }
}

// stat follows symbolic links, so a dangling link counts as missing, as does a path that cannot be
// examined.
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<FileFilter> read_file_filter(const Json& value) {
  if (value.is_object()) return read_filter_object(value);
  if (value.is_array()) return read_filter_list(value);
  return serde::invalid_type(value, kStruct);
}

// One bad element fails the whole list; `[]` gives an empty list. The unnamed tag parameter only
// selects this overload by result type.
Result<std::vector<FileFilter>> page_read(const Json& value, std::type_identity<std::vector<FileFilter>>) {
  if (!value.is_array()) return serde::invalid_type(value, "a sequence");
  std::vector<FileFilter> out;
  for (const auto& element : value) {
    auto f = read_file_filter(element);
    if (!f) return std::move(f).error();
    out.push_back(std::move(*f));
  }
  return out;
}

Result<DialogChoice> FileManager::open_file_dialog(const std::optional<std::string>& title,
                                                   const std::optional<std::vector<FileFilter>>& filters,
                                                   const std::optional<std::string>& default_path) {
  return show_and_wait({DialogKind::File, title, to_dialog_filters(filters), default_path},
                       "Failed to receive file path");
}

Result<DialogChoice> FileManager::open_files_dialog(const std::optional<std::string>& title,
                                                    const std::optional<std::vector<FileFilter>>& filters,
                                                    const std::optional<std::string>& default_path) {
  return show_and_wait({DialogKind::Files, title, to_dialog_filters(filters), default_path},
                       "Failed to receive file paths");
}

Result<DialogChoice> FileManager::open_folder_dialog(const std::optional<std::string>& title,
                                                     const std::optional<std::string>& default_path) {
  return show_and_wait({DialogKind::Folder, title, {}, default_path}, "Failed to receive folder path");
}

// Works on the text alone, without touching the disk. Trailing and doubled slashes are dropped:
// "/a/b/" and "/a//b" both give "/a", and "/a" gives "/". A bare "name" gives an empty string,
// which is distinct from none.
std::optional<std::string> parent_path_of(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty() || p == "/") return std::nullopt;
  auto slash = p.rfind('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return std::string("/");
  std::string parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  return parent;
}

// Falls back one level only: for a missing "/a/b/c" it tries "/a/b" and fails if that is missing
// too, even when "/a" exists.
Status FileManager::open_in_file_manager(const std::string& path) {
  std::string target = path;
  if (!exists(path)) {
    auto parent = parent_path_of(path);
    if (!parent) return Error("路径不存在: " + path);
    if (!exists(*parent)) return Error("路径及其父目录均不存在: " + path);
    log::warn(log_module::kFileManager, "路径 {} 不存在，尝试打开父目录: {}", path, *parent);
    target = *parent;
  }
  // Anything but a folder is revealed, never handed to xdg-open, which would open it.
  if (is_directory(target)) return open_folder_in_file_manager(target);
  return reveal_in_file_manager(target);
}

}  // namespace quoma
