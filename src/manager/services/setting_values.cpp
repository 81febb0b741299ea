/*
 * Checks ports given as numbers or as text, with the text form parsed first and then held to the
 * same range check as the number.
 */
#include "manager/services/setting_values.hpp"

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace quoma {

Status check_port_number(std::int64_t port) {
  if (port < 1 || port > 65535) return Error(fmt::format("端口无效: {}，应为 1-65535 的数字", port));
  return {};
}

std::optional<std::uint16_t> port_from_text(std::string_view text) {
  // Five digits at most keep the sum at 99999 or below, so it can't overflow. "65536" passes here
  // and fails the range check; "00080" yields 80.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  if (!check_port_number(value)) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

Status check_port(std::string_view port) {
  if (port_from_text(port)) return {};
  return Error(fmt::format("端口无效: {}，应为 1-65535 的数字", quoted_path(to_utf8_lossy(port))));
}

}  // namespace quoma
