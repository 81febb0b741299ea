#pragma once
// The values of a server record's settings that every server checks alike: its port, as a
// number (PGPORT) or as the text a configuration file holds (MySQL's port, mongod.conf's
// net.port). Pure functions.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace quoma {

// A whole number from 1 to 65535.
Status check_port_number(std::int64_t port);

// The port written in decimal digits alone (no sign, no blank, at most five), 1 to 65535;
// none for any other text.
std::optional<std::uint16_t> port_from_text(std::string_view text);

// port_from_text, refused naming the text ("端口无效: \"x\"，应为 1-65535 的数字").
Status check_port(std::string_view port);

}  // namespace quoma
