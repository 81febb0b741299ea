/*
 * Builds the lines that go into a profile block and reads search-path lines back into folders. The
 * builders refuse text that would break the line, then escape the rest for double quotes;
 * path_entries undoes that one character at a time. Decoding remembers which characters came
 * escaped, which is how the shell's own $PATH is told from a folder spelt the same way. Writing
 * and reading share is_escaped_char, so a change to that set affects both. No state is kept
 * between calls.
 */
#include "manager/shell_lines.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "manager/shell_block.hpp"

namespace quoma::shell_lines {
namespace {

bool holds_line_break(std::string_view text) {
  // The explicit length 3 is needed: built from the bare literal, the view would end before the
  // NUL and never search for it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool is_escaped_char(char c) { return c == '$' || c == '`' || c == '\\' || c == '"'; }

// One character of a search-path value: `literal` when it came escaped (or from a
// quoting form that has no expansion), so "$PATH" spelt with it is a directory name.
struct Char {
  char c;
  bool literal;
};

std::vector<Char> decode_value(std::string_view value) {
  std::vector<Char> out;
  // The size test keeps a lone quote character from counting as both the opening and the closing
  // one.
  bool double_quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  bool single_quoted = value.size() >= 2 && value.front() == '\'' && value.back() == '\'';
  if (double_quoted || single_quoted) value = value.substr(1, value.size() - 2);
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash before any other character stays in the text, as the shell keeps it inside
    // double quotes: \$ becomes a literal $, while \n remains two characters.
    if (double_quoted && value[i] == '\\' && i + 1 < value.size() && is_escaped_char(value[i + 1])) {
      out.push_back({value[++i], true});
    } else {
      out.push_back({value[i], false});
    }
  }
  return out;
}

bool plain_at(const std::vector<Char>& chars, std::size_t i, std::string_view text) {
  if (i + text.size() > chars.size()) return false;
  for (std::size_t k = 0; k < text.size(); ++k) {
    if (chars[i + k].literal || chars[i + k].c != text[k]) return false;
  }
  return true;
}

void erase_all(std::vector<Char>& chars, std::string_view text) {
  // After an erase `i` stays put, because the next character has moved into its place; this also
  // catches matches that follow one another.
  for (std::size_t i = 0; i < chars.size();) {
    if (plain_at(chars, i, text)) {
      chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(i),
                  chars.begin() + static_cast<std::ptrdiff_t>(i + text.size()));
    } else {
      ++i;
    }
  }
}

}  // namespace

bool is_shell_name(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  // Spelt-out ASCII ranges keep the answer independent of the locale: JAVA_HOME and _x1 pass, 1x
  // and A-B do not.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string escape_double_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_escaped_char(c)) out += '\\';
    out += c;
  }
  return out;
}

std::string export_prefix(std::string_view name) { return fmt::format("export {}=", name); }

Result<std::string> export_line(std::string_view name, std::string_view value) {
  // The name stands outside the quotes, where escaping could not protect the line, so it is
  // restricted rather than escaped.
  if (!is_shell_name(name)) return Error("无效的环境变量名: " + quoted_input(name));
  if (holds_line_break(value)) {
    return Error(fmt::format("环境变量 {} 的值不能包含回车、换行或空字符", name));
  }
  return fmt::format("export {}=\"{}\"", name, escape_double_quoted(value));
}

Status check_path_entry(std::string_view directory) {
  if (holds_line_break(directory)) return Error("路径不能包含回车、换行或空字符: " + quoted_input(directory));
  if (directory.find(':') != std::string_view::npos)
    return Error("路径不能包含冒号 ':' (PATH 以冒号分隔各个路径): " + quoted_input(directory));
  return {};
}

Result<std::string> path_line(const std::vector<std::string>& directories) {
  std::string joined;
  for (const auto& dir : directories) {
    if (auto st = check_path_entry(dir); !st) return std::move(st).error();
    // The ':' after each folder also separates the last one from $PATH: /a and /b give
    // "/a:/b:$PATH".
    joined += escape_double_quoted(dir);
    joined += ':';
  }
  return fmt::format("{}\"{}$PATH\"", kPathPrefix, joined);
}

Result<std::string> echo_line(std::string_view name, std::string_view id) {
  if (holds_line_break(name) || holds_line_break(id)) {
    return Error("环境名称和 ID 不能包含回车、换行或空字符");
  }
  return fmt::format("{} \"{}, {}\"", kEchoPrefix, escape_double_quoted(name), escape_double_quoted(id));
}

std::vector<std::string> path_entries(std::string_view line) {
  auto trimmed = shell_block::trim(line);
  auto equals = trimmed.find('=');
  if (equals == std::string_view::npos) return {};
  auto chars = decode_value(shell_block::trim(trimmed.substr(equals + 1)));
  // The forms with a colon go first and take a separator along, so /a:$PATH:/b becomes /a:/b.
  for (auto text : {"$PATH:", ":$PATH", "$PATH"}) erase_all(chars, text);
  std::vector<std::string> entries;
  std::string piece;
  auto flush = [&] {
    std::string entry(shell_block::trim(piece));
    if (!entry.empty() && std::find(entries.begin(), entries.end(), entry) == entries.end()) {
      entries.push_back(std::move(entry));
    }
    piece.clear();
  };
  for (const auto& ch : chars) {
    if (ch.c == ':' && !ch.literal) {
      flush();
    } else {
      piece += ch.c;
    }
  }
  // The last folder has no ':' after it, so it is still waiting in `piece`.
  flush();
  return entries;
}

}  // namespace quoma::shell_lines
