#include "commands/services/setting_commands.hpp"

#include <fmt/format.h>

#include "commands/services/install_commands.hpp"
#include "manager/services/service_neighbours.hpp"
#include "manager/shell_lines.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {

Reply run_setting(std::string_view product, ServiceType type, const ExportSetting& s, const Args& args) {
  const auto& env_id = args.environment_id();
  const auto& service_data = args.get<ServiceData>("serviceData");
  const auto& value = args.get<std::string>(s.value_key);
  auto failed = [&](const Error& e) {
    return Reply::value(ordered_response(false, fmt::format("设置 {} {}失败: {}", product, s.label, e.message())));
  };
  // An npm setting in a Python record (or any other type's) would export it all the same.
  if (service_data.service_type != type)
    return failed(Error(fmt::format("服务类型不符: 该操作只适用于 {}，收到的服务数据是 {}", product,
                                    to_string(service_data.service_type))));
  // The value first: one the profiles cannot hold is refused before anything is stored.
  if (auto line = shell_lines::export_line(s.metadata_key, value); !line) return failed(line.error());
  // The record and both profiles as one change: a refused record leaves no export behind,
  // and a profile that cannot be written no stored value.
  if (Status st = service_neighbours().set_exported_metadata(env_id, service_data, std::string(s.metadata_key), value);
      !st) {
    return failed(st.error());
  }
  OrderedJson data;
  data[std::string(s.value_key)] = value;
  return Reply::value(ordered_response(true, fmt::format("设置 {} {}成功", product, s.label), std::move(data)));
}

}  // namespace

void register_setting_commands(CommandTable& table, std::string_view product, ServiceType type,
                               std::span<const ExportSetting> settings) {
  for (const auto& s : settings) {
    table.add({s.command,
               CommandMode::Task,
               {arg<std::string>("environmentId"), arg<ServiceData>("serviceData"), arg<std::string>(s.value_key)},
               [product, type, &s](const CallContext&, const Args& args) { return run_setting(product, type, s, args); }});
  }
}

}  // namespace quoma
