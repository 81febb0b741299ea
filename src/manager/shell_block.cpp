#include "manager/shell_block.hpp"

namespace quoma::shell_block {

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
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    auto line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string new_block() {
  std::string out = "\n";
  for (auto line : {kBegin, kWarning, kEnd}) {
    out += line;
    out += '\n';
  }
  return out;
}

std::string launch_content(std::string_view content) {
  std::string kept(content);
  if (content.find(kBegin) != std::string_view::npos) {
    std::vector<std::string> outside;
    bool inside = false;
    for (auto& line : split_lines(content)) {
      auto kind = classify(line);
      if (kind == LineKind::Begin) {
        inside = true;
      } else if (kind == LineKind::End) {
        inside = false;
      } else if (!inside) {
        outside.push_back(std::move(line));
      }
    }
    while (!outside.empty() && outside.back().empty()) outside.pop_back();
    kept = join_lines(outside);
  }
  return kept.empty() ? new_block() : kept + new_block();
}

Result<std::vector<std::string>> insert_line(const std::vector<std::string>& lines,
                                             const std::string& line) {
  std::vector<std::string> out;
  out.reserve(lines.size() + 1);
  bool inside = false;
  for (const auto& current : lines) {
    auto kind = classify(current);
    if (kind == LineKind::Begin) inside = true;
    if (kind == LineKind::End) {
      if (!inside) return Error("环境变量块损坏");
      out.push_back(line);
      inside = false;
    }
    out.push_back(current);
  }
  return out;
}

std::vector<std::string> remove_lines(const std::vector<std::string>& lines, std::string_view prefix) {
  std::vector<std::string> out;
  bool inside = false;
  for (const auto& line : lines) {
    auto kind = classify(line);
    if (kind == LineKind::Begin) inside = true;
    if (kind == LineKind::End) inside = false;
    if (inside && kind == LineKind::Ordinary && trim(line).starts_with(prefix)) continue;
    out.push_back(line);
  }
  return out;
}

// Every line begins with the empty prefix.
std::vector<std::string> clear_blocks(const std::vector<std::string>& lines) { return remove_lines(lines, ""); }

std::vector<std::string> first_block_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool inside = false;
  for (const auto& line : lines) {
    auto kind = classify(line);
    if (kind == LineKind::End) break;
    if (kind == LineKind::Begin) {
      inside = true;
      continue;
    }
    if (inside && kind == LineKind::Ordinary) out.push_back(line);
  }
  return out;
}

}  // namespace quoma::shell_block
