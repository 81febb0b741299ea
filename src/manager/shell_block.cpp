/*
 * Rewrites the managed block of a shell profile held as text, without changing the input or
 * keeping anything between calls. classify sorts the lines, and the edits then track a flag that a
 * begin marker sets and an end marker clears. launch_content and insert_line run check_blocks
 * first and pass its error on. The other edits do not, so for them a begin marker without an end
 * makes every line after it count as inside the block; callers need to check beforehand.
 */
#include "manager/shell_block.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace quoma::shell_block {

namespace {

// A begin or end marker with more text after it on the same line: what `>>` made of a
// profile whose end marker was its last line, without a line feed.
bool glued_marker(std::string_view line) {
  // A marker alone on its line has equal length after trimming and passes; "# END Quoma
  // Environment Blockexport A=1" is longer and is caught. classify would call that line ordinary,
  // so the block would seem to run on.
  auto t = trim(line);
  for (auto marker : {kBegin, kEnd}) {
    if (t.size() > marker.size() && t.starts_with(marker)) return true;
  }
  return false;
}

Error unclosed(std::size_t begin_line) {
  return Error(fmt::format("第 {} 行的开始标记之后没有结束标记", begin_line));
}

void append_empty_block(std::vector<std::string>& lines) {
  for (auto line : {std::string_view(), kBegin, kWarning, kEnd}) lines.emplace_back(line);
}

}  // namespace

// The result is a view into the caller's text and lives only as long as that does.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

LineKind classify(std::string_view line) {
  auto t = trim(line);
  if (t == kBegin) return LineKind::Begin;
  if (t == kWarning) return LineKind::Warning;
  if (t == kEnd) return LineKind::End;
  return LineKind::Ordinary;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // "a\n\nb" gives "a", "", "b". For "a\n" the start reaches the size after the first line and the
  // loop ends, so "a" and "a\n" give the same list.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string new_block() {
  std::vector<std::string> lines;
  append_empty_block(lines);
  return join_lines(lines);
}

Status check_blocks(const std::vector<std::string>& lines, StrayEnd stray) {
  std::size_t open = 0;   // line number of the open block's begin marker; 0: none open
  std::size_t first = 0;  // line number of the first block's begin marker
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t number = i + 1;
    if (glued_marker(lines[i])) {
      return Error(fmt::format("第 {} 行的标记后面紧跟着其他内容（缺少换行）", number));
    }
    auto kind = classify(lines[i]);
    if (kind == LineKind::Begin) {
      if (open != 0) return unclosed(open);
      // Which of two blocks is ours is a guess, and the lines between them are the user's.
      if (first != 0) {
        return Error(fmt::format("第 {} 行和第 {} 行各有一个开始标记：只能有一个环境变量块", first, number));
      }
      open = first = number;
    } else if (kind == LineKind::End) {
      if (open == 0 && stray == StrayEnd::Refused) {
        return Error(fmt::format("第 {} 行的结束标记之前没有开始标记", number));
      }
      open = 0;
    }
  }
  if (open != 0) return unclosed(open);
  return {};
}

Result<std::string> launch_content(std::string_view content) {
  // Without marker text the profile is kept byte for byte. The block's leading line feed ends an
  // unfinished last line, or leaves a blank line when the content already ended with one.
  if (content.find(kBegin) == std::string_view::npos && content.find(kEnd) == std::string_view::npos) {
    return std::string(content) + new_block();
  }
  auto lines = split_lines(content);
  if (auto ok = check_blocks(lines, StrayEnd::Dropped); !ok) return std::move(ok).error();
  std::vector<std::string> outside;
  bool in_block = false;
  for (auto& line : lines) {
    auto kind = classify(line);
    if (kind == LineKind::Begin) {
      in_block = true;
    } else if (kind == LineKind::End) {
      in_block = false;
    } else if (!in_block) {
      // Lines from below the old block are kept too, so they end up above the new one; what stood
      // inside the block is dropped.
      outside.push_back(std::move(line));
    }
  }
  while (!outside.empty() && outside.back().empty()) outside.pop_back();
  // The new block's leading line feed is the one that ends the last kept line.
  if (!outside.empty()) return join_lines(outside) + new_block().substr(1);
  return new_block();
}

Result<std::vector<std::string>> insert_line(const std::vector<std::string>& lines,
                                             const std::string& line) {
  if (auto ok = check_blocks(lines, StrayEnd::Refused); !ok) return std::move(ok).error().context("环境变量块损坏");
  std::vector<std::string> base = lines;
  if (std::none_of(base.begin(), base.end(), [](const auto& l) { return classify(l) == LineKind::Begin; })) {
    append_empty_block(base);
  }
  std::vector<std::string> out;
  out.reserve(base.size() + 1);
  for (auto& current : base) {
    // check_blocks has left exactly one block, or none and one was just appended, so the line goes
    // in once, after the block's existing lines.
    if (classify(current) == LineKind::End) out.push_back(line);
    out.push_back(std::move(current));
  }
  return out;
}

std::vector<std::string> remove_lines(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  bool in_block = false;
  for (const auto& line : lines) {
    auto kind = classify(line);
    if (kind == LineKind::Begin) in_block = true;
    if (kind == LineKind::End) in_block = false;
    // Markers and the warning survive even an empty prefix, since only ordinary lines are dropped.
    // The prefix is plain text: "export A" also removes "export AB=1".
    if (in_block && kind == LineKind::Ordinary && trim(line).starts_with(prefix)) continue;
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> replace_lines(const std::vector<std::string>& lines, std::string_view old_line,
                                       const std::string& line) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  bool in_block = false;
  for (const auto& current : lines) {
    auto kind = classify(current);
    if (kind == LineKind::Begin) in_block = true;
    if (kind == LineKind::End) in_block = false;
    // The whole trimmed text must match, so an old_line with outer blanks matches nothing. The old
    // line's indentation and carriage return go with it.
    out.push_back(in_block && kind == LineKind::Ordinary && trim(current) == old_line ? line : current);
  }
  return out;
}

// Every line begins with the empty prefix.
std::vector<std::string> clear_blocks(const std::vector<std::string>& lines) { return remove_lines(lines, ""); }

std::vector<std::string> first_block_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool in_block = false;
  for (const auto& line : lines) {
    auto kind = classify(line);
    if (kind == LineKind::End) break;
    if (kind == LineKind::Begin) {
      in_block = true;
      continue;
    }
    if (in_block && kind == LineKind::Ordinary) out.push_back(line);
  }
  return out;
}

}  // namespace quoma::shell_block
