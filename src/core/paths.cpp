/*
 * Validates folder names, renders paths and input for messages, and asks the file system whether
 * something exists. The other quoting functions end in quoted_path, which does the escaping; they
 * differ in what they do to the text around it.
 */
#include "core/paths.hpp"

#include <climits>
#include <string>

#include "core/shown_text.hpp"
#include "core/utf8.hpp"

namespace quoma {

bool is_safe_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Longer than a file name may be: creating the folder would fail after the other
  // changes of an operation were made.
  if (name.size() > NAME_MAX) return false;
  return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Status check_folder_name(std::string_view name, std::string_view what) {
  if (is_safe_folder_name(name)) return {};
  return Error("无效的" + std::string(what) + ": " + quoted_input(name));
}

std::string quoted_path(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    // Only the backslash is added here; the character itself follows in the last branch, so a"b
    // becomes "a\"b".
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\0') {
      out += "\\0";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      out += one_line(std::string_view(&c, 1));  // the message stays one line
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// The text is cut before it is quoted, so the cut cannot split an escape, and the mark stands
// outside the closing quote.
std::string quoted_input(std::string_view text) { return quoted_path(input_head(text)) + cut_mark(text); }

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::status(path, ec));
}

bool entry_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string quoted_file(const std::filesystem::path& path) { return quoted_path(to_utf8_lossy(path.string())); }

}  // namespace quoma
