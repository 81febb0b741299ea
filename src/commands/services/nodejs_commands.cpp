// Node.js window commands: the install family and the two npm settings.
#include <fmt/format.h>

#include "commands/services/nodejs_commands.hpp"

#include "commands/services/install_commands.hpp"
#include "manager/services/nodejs.hpp"
#include "manager/services/service_neighbours.hpp"
#include "types/record_json.hpp"

namespace quoma {

namespace {

using Setter = Status (NodejsService::*)(const ServiceData&, const std::string&) const;

struct NpmSetting {
  std::string_view command;
  std::string_view value_key;     // argument and reply key
  std::string_view metadata_key;  // also the exported variable
  std::string_view label;         // "源", "配置前缀"
  Setter setter;
};

Reply run_npm_setting(const NpmSetting& s, const Args& args) {
  const auto& env_id = args.get<std::string>("environmentId");
  const auto& service_data = args.get<ServiceData>("serviceData");
  const auto& value = args.get<std::string>(s.value_key);
  // The stored value does not decide the reply: the export does.
  (void)service_neighbours().set_metadata(env_id, service_data, std::string(s.metadata_key), Json(value));
  Status st = (global_nodejs_service().get()->*s.setter)(service_data, value);
  if (!st)
    return Reply::value(ordered_response(false, fmt::format("设置 Node.js {}失败: {}", s.label, st.error().message())));
  OrderedJson data;
  data[std::string(s.value_key)] = value;
  return Reply::value(ordered_response(true, fmt::format("设置 Node.js {}成功", s.label), std::move(data)));
}

}  // namespace

void register_nodejs_commands(CommandTable& table) {
  register_install_commands(table, "nodejs", "Node.js",
                            []() -> Result<std::shared_ptr<InstallableService>> {
                              return std::shared_ptr<InstallableService>(global_nodejs_service());
                            });
  static const NpmSetting kSettings[] = {
      {"set_npm_registry", "registry", "NPM_CONFIG_REGISTRY", "源", &NodejsService::set_npm_registry},
      {"set_npm_config_prefix", "configPrefix", "NPM_CONFIG_PREFIX", "配置前缀",
       &NodejsService::set_npm_config_prefix},
  };
  for (const auto& s : kSettings) {
    table.add({s.command,
               CommandMode::Task,
               {arg<std::string>("environmentId"), arg<ServiceData>("serviceData"), arg<std::string>(s.value_key)},
               [&s](const CallContext&, const Args& args) { return run_npm_setting(s, args); }});
  }
}

}  // namespace quoma
