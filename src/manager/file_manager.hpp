#pragma once
// File dialogs and the file manager: plain functions, no state and no lock.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "platform/dialogs.hpp"
#include "types/serde.hpp"

namespace quoma {

// One entry of a file dialog's type list, read from the page only.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// `{"name": …, "extensions": […]}` or `[name, [extensions]]`, with the failure texts
// that name "struct FileFilter".
Result<FileFilter> read_file_filter(const Json& value);
Result<std::vector<FileFilter>> page_read(const Json& value, std::type_identity<std::vector<FileFilter>>);

// The dialog's answer: the chosen items, or none when the user cancelled.
using DialogChoice = std::optional<std::vector<DialogItem>>;

struct FileManager {
  // Each shows its dialog through the installed facility and waits for the answer on
  // a one-shot channel; a facility that drops the answer gives the error
  // "Failed to receive file path" (…"file paths", …"folder path").
  static Result<DialogChoice> open_file_dialog(const std::optional<std::string>& title,
                                               const std::optional<std::vector<FileFilter>>& filters,
                                               const std::optional<std::string>& default_path);
  static Result<DialogChoice> open_files_dialog(const std::optional<std::string>& title,
                                                const std::optional<std::vector<FileFilter>>& filters,
                                                const std::optional<std::string>& default_path);
  static Result<DialogChoice> open_folder_dialog(const std::optional<std::string>& title,
                                                 const std::optional<std::string>& default_path);

  // Shows a folder, or a file selected in its folder; a missing path falls back to its
  // parent folder. Started detached: returns once the opener has been started.
  static Status open_in_file_manager(const std::string& path);
};

// The path without its last component; none for the empty path and for "/".
std::optional<std::string> parent_path_of(const std::string& path);

}  // namespace quoma
