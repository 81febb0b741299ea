#pragma once
// One entry line of the managed hosts block, its line form and its JSON forms.

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/error.hpp"
#include "types/serde.hpp"

namespace quoma {

struct HostEntry {
  std::string id;  // ip "_" hostname when read from the file; unused on input
  std::string ip;
  std::string hostname;  // the first name of the line
  std::optional<std::string> comment;
  bool enabled = true;

  bool operator==(const HostEntry&) const = default;
};

// The five keys, `comment` null when absent (sorted keys: the form inside a reply).
Json to_json(const HostEntry& entry);

// Reads the page's argument: an object with `id`, `ip`, `hostname` (strings) and
// `enabled` (boolean) required, `comment` missing, null or a string; or an array of the
// five values in declaration order. Failure texts name "struct HostEntry".
Result<HostEntry> page_read(const Json& value, std::type_identity<HostEntry>);

// A line to an entry, or none when it holds fewer than two words. Expects valid UTF-8.
std::optional<HostEntry> parse_host_entry(std::string_view line);
// The entry's line text, without a line end.
std::string format_host_entry(const HostEntry& entry);

// What may be written into the hosts file as root: an IPv4/IPv6 address, a host name,
// and a comment without control characters or block marker text. A line break in any of
// them would otherwise place lines outside the managed block.
// Control characters (NUL included) are refused in every field before anything else.
Status validate_host_entry(const HostEntry& entry);
// The control-character part alone, for the address and name that select an entry.
Status refuse_control_characters(std::string_view ip, std::string_view hostname);

}  // namespace quoma
