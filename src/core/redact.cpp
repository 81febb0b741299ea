#include "core/redact.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quoma {

bool is_secret_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 4> kMarks = {"PASSWORD", "TOKEN", "SECRET", "KEY"};
  for (auto mark : kMarks) {
    if (upper.find(mark) != std::string::npos) return true;
  }
  return false;
}

std::string loggable_assignment(std::string_view name, std::string_view value) {
  std::string out(name);
  out += '=';
  out += is_secret_name(name) ? std::string_view("<已隐藏>") : value;
  return out;
}

namespace {

constexpr std::string_view kHidden = "******";

void replace_all(std::string& text, std::string_view needle) {
  if (needle.empty()) return;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + kHidden.size())) {
    text.replace(at, needle.size(), kHidden);
  }
}

// The forms a value takes when a program echoes it back inside JSON or an address.
std::vector<std::string> spellings(const std::string& secret) {
  std::vector<std::string> out{secret};
  std::string json = nlohmann::json(secret).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  json = json.substr(1, json.size() - 2);
  if (json != secret) out.push_back(json);
  std::string encoded;
  for (unsigned char c : secret) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += fmt::format("%{:02X}", static_cast<unsigned>(c));
    }
  }
  if (encoded != secret) out.push_back(encoded);
  return out;
}

// "scheme://user:password@host" -> "scheme://user:******@host".
void hide_address_passwords(std::string& text) {
  for (std::size_t at = text.find("://"); at != std::string::npos; at = text.find("://", at + 3)) {
    const std::size_t start = at + 3;
    const std::size_t end = text.find_first_of("/@ \t\r\n\"'", start);
    if (end == std::string::npos || text[end] != '@') continue;
    const std::size_t colon = text.find(':', start);
    if (colon == std::string::npos || colon > end) continue;
    text.replace(colon + 1, end - colon - 1, kHidden);
  }
}

}  // namespace

std::string redact_secrets(std::string text, std::span<const std::string> secrets) {
  std::vector<std::string> needles;
  for (const auto& secret : secrets) {
    if (secret.empty()) continue;
    for (auto& s : spellings(secret)) needles.push_back(std::move(s));
  }
  // Longest first, so a secret that contains another is hidden whole.
  std::sort(needles.begin(), needles.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& needle : needles) replace_all(text, needle);
  hide_address_passwords(text);
  return text;
}

}  // namespace quoma
