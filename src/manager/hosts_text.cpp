/*
 * Finds, cuts out and replaces the managed block by scanning the text line by line. A marker
 * counts wherever it stands in a line, so indentation or trailing text does not hide it. Reading
 * uses lines without their "\r", rewriting uses raw lines so that foreign line ends survive.
 * replace_quoma_block does not check the layout itself, so check_block_layout has to accept the
 * text first.
 */
#include "manager/hosts_text.hpp"

#include "core/unicode.hpp"

namespace quoma::hosts_text {

namespace {

bool contains(std::string_view line, std::string_view needle) {
  return line.find(needle) != std::string_view::npos;
}

enum class CarriageReturn { Kept, Dropped };

// The lines at "\n"; a "\r" just before a "\n" dropped or kept in its line.
std::vector<std::string_view> lines_of(std::string_view text, CarriageReturn cr) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A final "\n" adds no empty line: "a\n\nb\n" gives "a", "" and "b", and empty text gives no
  // lines.
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::size_t end = nl;
    // `end > start` keeps an empty first line from indexing before the text.
    if (cr == CarriageReturn::Dropped && end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) { return lines_of(text, CarriageReturn::Dropped); }

std::vector<std::string_view> split_raw_lines(std::string_view text) { return lines_of(text, CarriageReturn::Kept); }

bool has_block(std::string_view text) {
  return contains(text, kBeginMarker);
}

Status check_block_layout(std::string_view text) {
  bool seen_begin = false;
  bool in_block = false;
  for (auto line : split_lines(text)) {
    // `seen_begin` is never reset, so a second BEGIN is refused even after a closed block. An END
    // outside a block is ignored.
    if (contains(line, kBeginMarker)) {
      if (seen_begin) return Error("hosts 文件中有多个 Quoma 管理块，请手动修复");
      seen_begin = in_block = true;
    } else if (in_block && contains(line, kEndMarker)) {
      in_block = false;
    }
  }
  if (in_block) return Error("hosts 文件中的 Quoma 管理块缺少结束行，请手动修复");
  return {};
}

std::string extract_quoma_block(std::string_view text) {
  std::string body;
  bool in_block = false;
  for (auto line : split_lines(text)) {
    if (!in_block) {
      in_block = contains(line, kBeginMarker);
      continue;
    }
    if (contains(line, kEndMarker)) break;
    // replace_quoma_block writes this line anew, so keeping it in the body would add a copy with
    // each edit.
    if (contains(line, kWarningLine)) continue;
    body.append(line);
    body.push_back('\n');
  }
  return body;
}

Result<std::string> replace_quoma_block(std::string_view text, std::string_view body) {
  std::string out;
  out.reserve(text.size() + body.size() + kWarningLine.size() + 2);
  bool in_block = false;
  bool found = false;
  // Lines outside the block keep their own line ends ("\r\n" too), and a last line of
  // the user's without one stays without.
  const bool ends_open = !text.empty() && text.back() != '\n';
  const auto lines = split_raw_lines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const bool last_open = ends_open && i + 1 == lines.size();
    if (contains(line, kBeginMarker)) {
      // `body` must be empty or end with "\n", otherwise the END text would join its last line.
      // The old lines of the block match no branch below and so fall away.
      out.append(line).append("\n").append(kWarningLine).append("\n").append(body);
      in_block = found = true;
    } else if (contains(line, kEndMarker)) {
      // Always ended, so a block that append_empty_block left without a final line end gains one
      // here.
      out.append(line).append("\n");
      in_block = false;
    } else if (!in_block) {
      out.append(line);
      if (!last_open) out.append("\n");
    }
  }
  if (!found) return Error("未找到 Quoma hosts 管理块");
  return out;
}

std::string append_empty_block(std::string_view text) {
  // Blank lines at the end go; the last kept line keeps its own line end.
  std::string_view kept = unicode::trim_end(text);
  // Trimming also took the "\r" of the last kept line: "a\r\n\r\n" is cut to "a", widened to
  // "a\r", and the "\n" below completes it.
  if (kept.size() < text.size() && text.substr(kept.size()).starts_with("\r\n")) {
    kept = text.substr(0, kept.size() + 1);
  }
  std::string out(kept);
  out.append("\n").append(kBeginMarker).append("\n").append(kWarningLine).append("\n\n");
  out.append(kEndMarker);
  return out;
}

}  // namespace quoma::hosts_text
