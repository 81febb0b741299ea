// Node.js window commands: the install family and the two npm settings.
#include "commands/services/nodejs_commands.hpp"

#include "commands/services/install_commands.hpp"
#include "commands/services/setting_commands.hpp"
#include "manager/services/nodejs/nodejs.hpp"

namespace quoma {

void register_nodejs_commands(CommandTable& table) {
  register_install_commands(table, "nodejs", "Node.js",
                            []() -> Result<std::shared_ptr<InstallableService>> {
                              return std::shared_ptr<InstallableService>(global_nodejs_service());
                            });
  // Must be static, because the registered handlers keep references to these entries. The fields
  // are the command, the argument key, the exported variable and the label.
  static const ExportSetting kSettings[] = {
      {"set_npm_registry", "registry", "NPM_CONFIG_REGISTRY", "源"},
      {"set_npm_config_prefix", "configPrefix", "NPM_CONFIG_PREFIX", "配置前缀"},
  };
  // Product and label form the message: the first setting answers "设置 Node.js 源成功".
  register_setting_commands(table, "Node.js", ServiceType::Nodejs, kSettings);
}

}  // namespace quoma
