#pragma once
// The one host-name rule: what the hosts file, my.cnf and mongod.conf take as a name.

#include <string_view>

namespace quoma {

// Underscores are not valid in DNS names, but development names in the hosts file use them.
enum class Underscores { Refused, Allowed };

// Dot-separated labels of ASCII letters, digits and '-' (and '_' where allowed), 1 to 63
// bytes each, not starting or ending with '-'; 253 bytes at most.
bool is_host_name(std::string_view name, Underscores underscores = Underscores::Refused);

}  // namespace quoma
