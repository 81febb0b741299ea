#pragma once
// Commands that set one exported package-manager setting of a service record
// (set_npm_registry, set_pip_index_url, …), written once for Node.js and Python: the value
// is stored in the record's metadata and exported in both profiles as one change. A record
// that cannot be stored (an environment id or record that names no folder of its own, a
// failed write) or a profile that cannot be written fails the command, changing neither.

#include <span>
#include <string>
#include <string_view>

#include "lib/dispatcher.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace quoma {

struct ExportSetting {
  std::string_view command;
  std::string_view value_key;     // argument and reply key
  std::string_view metadata_key;  // also the exported variable
  std::string_view label;         // "源", "镜像源", …
};

// `product` opens the messages: "设置 {product} {label}成功". The settings (and `product`)
// must live as long as the table: pass a static array and a literal. A record of another
// type than `type` is refused before anything is written.
void register_setting_commands(CommandTable& table, std::string_view product, ServiceType type,
                               std::span<const ExportSetting> settings);

}  // namespace quoma
