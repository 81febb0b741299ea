/*
 * Parses option-file text into lines that carry their byte offsets, then answers two needs from
 * that one list. Reading walks the lines in order and fills a struct of the wanted options;
 * changing splices new settings into the original text at the recorded offsets, so the rest of the
 * text is copied through as it was. Both go through the same name, comment and group handling, and
 * therefore agree on which lines set an option. Nothing here touches the file system or keeps
 * state between calls.
 */
#include "manager/services/mysql/my_cnf_options.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

namespace quoma {

namespace {

bool cnf_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view cnf_trim(std::string_view s) {
  while (!s.empty() && cnf_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && cnf_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The line up to a '#' outside quotes, as the server's reader cuts it.
std::string_view cut_comment(std::string_view line) {
  char quote = 0;
  bool escape = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if ((c == '\'' || c == '"') && !escape) {
      if (quote == 0) quote = c;
      else if (quote == c) quote = 0;
    }
    if (quote == 0 && c == '#') return line.substr(0, i);
    // A backslash counts only inside quotes, and a second one cancels the first: in "a\"#b" # c
    // the inner quote stays escaped, so the cut falls at the last '#'.
    escape = quote != 0 && c == '\\' && !escape;
  }
  return line;
}

// Option names compare with '_' and '-' alike; "loose-" only keeps an unknown option quiet.
std::string option_key(std::string_view name) {
  std::string key(cnf_trim(name));
  // Must come before the prefix test, so that loose_bind_address also ends up as bind-address.
  std::replace(key.begin(), key.end(), '_', '-');
  if (key.starts_with("loose-")) key.erase(0, 6);
  return key;
}

// A value as the reader gives it: blanks trimmed, one pair of enclosing quotes removed,
// backslash sequences turned into characters (unknown ones kept with their backslash).
std::string cnf_value(std::string_view v) {
  v = cnf_trim(v);
  if (v.size() > 1 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    // Takes both characters of the pair, so \\n gives a backslash and an n, not a line feed.
    const char n = v[++i];
    switch (n) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'b': out += '\b'; break;
      case 's': out += ' '; break;
      case '"':
      case '\'':
      case '\\': out += n; break;
      default:
        out += '\\';
        out += n;
    }
  }
  return out;
}

struct CnfLine {
  std::size_t begin = 0;  // offsets in the text; `end` before the line feed, `next` after it
  std::size_t end = 0;
  std::size_t next = 0;
  std::string group;  // the section the line lies in, lower case; its own name for a header
  bool header = false;
  bool blank = false;
  // Empty for headers, blank lines, comments and lines starting with '!', which both callers
  // therefore pass over.
  std::optional<std::string> key;  // option lines
  std::string value;
};

std::vector<CnfLine> cnf_lines(std::string_view text) {
  std::vector<CnfLine> lines;
  std::string group;
  for (std::size_t pos = 0; pos < text.size();) {
    CnfLine line;
    line.begin = pos;
    const auto feed = text.find('\n', pos);
    line.end = feed == std::string_view::npos ? text.size() : feed;
    line.next = feed == std::string_view::npos ? text.size() : feed + 1;
    // Leaves a CR out of the line, so a rewritten line keeps its CRLF ending.
    if (line.end > line.begin && text[line.end - 1] == '\r') --line.end;
    pos = line.next;
    const std::string_view body = cnf_trim(text.substr(line.begin, line.end - line.begin));
    line.blank = body.empty();
    if (!body.empty() && body.front() == '[') {
      const auto close = body.find(']');
      // For "[mysqld]" the bracket is at 7, giving 6 characters; without a closing bracket the
      // rest of the line is the name.
      group = std::string(cnf_trim(body.substr(1, close == std::string_view::npos ? close : close - 1)));
      std::transform(group.begin(), group.end(), group.begin(), [](unsigned char c) { return std::tolower(c); });
      line.header = true;
    } else if (!body.empty() && body.front() != '#' && body.front() != ';' && body.front() != '!') {
      const std::string_view option = cut_comment(body);
      const auto eq = option.find('=');
      // Without '=' the whole text is the name and the value stays an empty string, so the option
      // still counts as set.
      line.key = option_key(option.substr(0, eq));
      if (eq != std::string_view::npos) line.value = cnf_value(option.substr(eq + 1));
    }
    line.group = group;
    lines.push_back(std::move(line));
  }
  return lines;
}

// Exact comparison against lower-cased section names, so `groups` must be given in lower case.
bool in_groups(const std::string& group, std::span<const std::string_view> groups) {
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

}  // namespace

MyCnfServerOptions read_server_options(std::string_view text, std::span<const std::string_view> groups) {
  MyCnfServerOptions o;
  const std::pair<const char*, std::optional<std::string>*> wanted[] = {
      {"port", &o.port},           {"bind-address", &o.bind_address},         {"datadir", &o.datadir},
      {"log-error", &o.log_error}, {"general-log-file", &o.general_log_file}, {"slow-query-log-file", &o.slow_query_log_file},
      {"user", &o.user},
  };
  for (const auto& line : cnf_lines(text)) {
    if (!line.key || !in_groups(line.group, groups)) continue;
    for (const auto& [key, slot] : wanted)
      if (*line.key == key) *slot = line.value;
  }
  return o;
}

std::string set_option(std::string_view text, std::span<const std::string_view> groups, std::string_view name,
                       std::string_view value) {
  const std::string key = option_key(name);
  const std::string setting = std::string(name) + " = " + std::string(value);
  const auto lines = cnf_lines(text);
  std::string out;
  bool set = false;
  std::size_t copied = 0;
  for (const auto& line : lines) {
    if (!line.key || *line.key != key || !in_groups(line.group, groups)) continue;
    // Copies the untouched text since the previous match, then the setting in place of the line,
    // including any comment behind the old value. Repeated settings are all rewritten, so
    // whichever the reader takes last has the new value.
    out.append(text.substr(copied, line.begin - copied)).append(setting);
    copied = line.end;
    set = true;
  }
  if (set) return out.append(text.substr(copied));
  // After the last line that is not blank in the first section of the main group.
  std::optional<std::size_t> at;
  bool in_group = false;
  for (const auto& line : lines) {
    if (line.header) {
      if (in_group) break;
      // Needs `groups` to hold at least one name.
      in_group = line.group == groups.front();
    }
    // The header itself counts, so an empty section still gives a place. In
    // "[mysqld]\nport=1\n\n[client]\n" the offset is 16, ahead of the blank line.
    if (in_group && !line.blank) at = line.next;
  }
  std::string result(text);
  if (at) {
    // False when the section's last line ends the text without a line feed; one is then put first,
    // so the setting does not join that line.
    const bool feed = *at > 0 && text[*at - 1] == '\n';
    return result.insert(*at, feed ? setting + "\n" : "\n" + setting + "\n");
  }
  if (!result.empty() && result.back() != '\n') result += '\n';
  if (!result.empty()) result += '\n';
  return result + "[" + std::string(groups.front()) + "]\n" + setting + "\n";
}

}  // namespace quoma
