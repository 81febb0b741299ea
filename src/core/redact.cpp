#include "core/redact.hpp"

#include <array>
#include <cctype>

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

}  // namespace quoma
