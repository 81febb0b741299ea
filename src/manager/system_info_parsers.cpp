/*
 * Parses the text of /proc and /etc files, plus sizes and addresses, into numbers and structs
 * without touching the system. The file parsers share one path: output_lines cuts the text into
 * lines, tokens or a search for a separator cuts the line, and parse_counter or read_double reads
 * the figure. Unreadable input gives zero, an empty result or no value; the parsers report no
 * errors. The line and token views point into the caller's text, which must outlive them.
 */
#include "manager/system_info_parsers.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quoma {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// from_chars ignores the locale, which GTK sets from the user's environment.
std::optional<double> read_double(std::string_view text) {
  // from_chars accepts no leading plus, so it is removed here. A second sign is refused, or "+-5"
  // would be read as -5.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "1.5x" is no number, although from_chars would read 1.5 from
  // it.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Casting a double that does not fit the integer type is undefined, so the ends are handled first:
// NaN and negatives become 0, and values from 2^64 upwards become the largest integer.
std::uint64_t saturate(double value) {
  if (std::isnan(value) || value <= 0) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// Blank lines inside the text are kept as empty views, but a final line feed adds none: "a\r\nb\n"
// gives "a" and "b". A last line without a line feed keeps its carriage return.
std::vector<std::string_view> output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    // Blanks at the end of the line leave an empty run, which is not a token.
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The suffix is a power of 1024 in either case: "1.5k" becomes 1.5 * 1024 = 1536. Other endings
// leave the multiplier at 1, so "4KB" reaches read_double whole and gives 0.
std::uint64_t parse_disk_size(std::string_view text) {
  if (text.empty() || text == "-") return 0;
  std::string upper(text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  double multiplier = 1;
  const char last = upper.back();
  const double k = 1024;
  switch (last) {
    case 'T': multiplier = k * k * k * k; break;
    case 'G': multiplier = k * k * k; break;
    case 'M': multiplier = k * k; break;
    case 'K': multiplier = k; break;
    default: break;
  }
  std::string_view number = upper;
  if (multiplier != 1)
    while (!number.empty() && number.back() == last) number.remove_suffix(1);
  auto value = read_double(number);
  if (!value) return 0;
  return saturate(*value * multiplier);
}

std::uint64_t parse_counter(std::string_view token) {
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : token)
    if (c < '0' || c > '9') return 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
  // Overflow gives 0 here, not the largest value as in saturate: 18446744073709551616 is read as
  // 0.
  if (ec != std::errc() || end != token.data() + token.size()) return 0;
  return value;
}

// "  eth0: 347216544 9885 0 0 0 0 0 0 739625 6402 0 …": receive bytes, packets, errs,
// then five more, then transmit bytes, packets, errs. Old kernels glue the first
// number to the colon, so the name ends at the last ':'.
std::vector<NetworkInterface> parse_proc_net_dev(std::string_view text) {
  std::vector<NetworkInterface> out;
  for (auto line : output_lines(text)) {
    auto colon = line.rfind(':');
    // The two heading lines of the file hold no colon and drop out here.
    if (colon == std::string_view::npos) continue;
    auto name = trim_blanks(line.substr(0, colon));
    auto t = tokens(line.substr(colon + 1));
    // The highest index used below is 10, so a line needs at least 11 figures. In the sample above
    // t[0] is 347216544 and t[8] is 739625.
    if (name.empty() || name.find('|') != std::string_view::npos || t.size() < 11) continue;
    NetworkInterface n;
    n.name = std::string(name);
    n.bytes_received = parse_counter(t[0]);
    n.packets_received = parse_counter(t[1]);
    n.errors_on_received = parse_counter(t[2]);
    n.bytes_transmitted = parse_counter(t[8]);
    n.packets_transmitted = parse_counter(t[9]);
    n.errors_on_transmitted = parse_counter(t[10]);
    out.push_back(std::move(n));
  }
  return out;
}

std::optional<std::string> listed_address(std::string_view text) {
  std::string s(text);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    // In host byte order the first octet is the top one, so the shifts below compare network
    // prefixes.
    std::uint32_t a = ntohl(v4.s_addr);
    if ((a >> 24) == 127) return std::nullopt;
    bool is_private = (a >> 24) == 10 || (a >> 20) == ((172U << 4) | 1U) || (a >> 16) == ((192U << 8) | 168U);
    char buf[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &v4, buf, sizeof buf);
    return is_private ? std::string(buf) + " (private)" : std::string(buf);
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return std::nullopt;
    char buf[INET6_ADDRSTRLEN];
    // Printing the parsed address gives one spelling for each: "2001:DB8:0:0:0:0:0:1" is listed as
    // "2001:db8::1".
    inet_ntop(AF_INET6, &v6, buf, sizeof buf);
    return std::string(buf);
  }
  return std::nullopt;
}

std::vector<CpuTimes> parse_proc_stat(std::string_view text) {
  std::vector<CpuTimes> cpus;
  for (auto line : output_lines(text)) {
    auto t = tokens(line);
    // A name of exactly three characters is the summary line "cpu". Five tokens are the least that
    // reach the idle column.
    if (t.size() < 5 || !t[0].starts_with("cpu") || t[0].size() == 3) continue;
    CpuTimes c;
    // user nice system idle iowait irq softirq steal; guest time is already in user.
    for (std::size_t i = 1; i < t.size() && i <= 8; ++i) {
      // For "cpu0 100 5 20 800 30 2 3 4" this gives user 105, system 25, idle 830 and total 964;
      // the last 4 is steal time and enters the total alone.
      auto v = parse_counter(t[i]);
      c.total += v;
      if (i == 4 || i == 5) c.idle += v;
      if (i == 1 || i == 2) c.user += v;
      if (i == 3 || i == 6 || i == 7) c.system += v;
    }
    cpus.push_back(c);
  }
  return cpus;
}

// If total rose by 200 and idle by 150, the result is 50 / 200 = 25 percent. The differences are
// unsigned, so a counter that went backwards is caught before it can wrap to a huge value.
float cpu_usage_between(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total) return 0.0F;
  double total = static_cast<double>(after.total - before.total);
  double idle = after.idle >= before.idle ? static_cast<double>(after.idle - before.idle) : 0.0;
  double busy = total > idle ? total - idle : 0.0;
  return static_cast<float>(busy / total * 100.0);
}

// Steal time is in neither share but does count in cpu_usage_between, so user and system can add
// up to less than the usage.
CpuSplit cpu_split_between(const CpuTimes& before, const CpuTimes& after) {
  if (after.total <= before.total) return {};
  const double total = static_cast<double>(after.total - before.total);
  auto share = [total](std::uint64_t from, std::uint64_t to) {
    return to > from ? static_cast<float>(std::min(1.0, static_cast<double>(to - from) / total) * 100.0) : 0.0F;
  };
  return {share(before.user, after.user), share(before.system, after.system)};
}

std::optional<std::string> parse_cpu_brand(std::string_view text) {
  for (auto line : output_lines(text)) {
    auto colon = line.find(':');
    if (colon == std::string_view::npos || trim_blanks(line.substr(0, colon)) != "model name") continue;
    auto value = trim_blanks(line.substr(colon + 1));
    // An empty model name does not end the search; the next CPU's line is tried.
    if (!value.empty()) return std::string(value);
  }
  return std::nullopt;
}

MemoryFigures parse_meminfo(std::string_view text) {
  MemoryFigures m;
  std::optional<std::uint64_t> available, free;
  for (auto line : output_lines(text)) {
    auto t = tokens(line);
    if (t.size() < 2) continue;
    // "MemTotal: 16384 kB" gives 16777216 bytes; a line without the unit is taken as it stands.
    std::uint64_t bytes = parse_counter(t[1]) * (t.size() > 2 && t[2] == "kB" ? 1024 : 1);
    if (t[0] == "MemTotal:") m.total = bytes;
    if (t[0] == "MemAvailable:") available = bytes;
    if (t[0] == "MemFree:") free = bytes;
  }
  // Chosen after the loop, so the order of the two lines in the file does not matter.
  m.available = available ? *available : free.value_or(0);
  return m;
}

std::optional<std::uint64_t> parse_uptime(std::string_view text) {
  auto t = tokens(text);
  if (t.empty()) return std::nullopt;
  auto v = read_double(t[0]);
  if (!v || *v < 0) return std::nullopt;
  return saturate(*v);
}

std::map<std::string, std::string> parse_os_release(std::string_view text) {
  std::map<std::string, std::string> out;
  for (auto line : output_lines(text)) {
    line = trim_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    auto eq = line.find('=');
    // The first '=' splits the line, so a value may contain more of them; a line with no key is
    // skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string_view raw = line.substr(eq + 1);
    std::string value;
    char quote = 0;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      quote = raw.front();
      raw.remove_prefix(1);
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
      char c = raw[i];
      // The closing quote ends the value and the rest of the line is ignored. An escaped quote
      // never reaches this test as a quote, because the step below consumes it together with its
      // backslash.
      if (quote != 0 && c == quote) break;
      // Single quotes keep backslashes as they are, and so does a backslash with nothing after it.
      if (c == '\\' && quote != '\'' && i + 1 < raw.size()) c = raw[++i];
      value += c;
    }
    // A key that occurs twice keeps its last value.
    out[std::string(line.substr(0, eq))] = std::move(value);
  }
  return out;
}

}  // namespace quoma
