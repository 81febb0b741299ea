// Python window commands: the install family and the two pip settings.
#include "commands/services/python_commands.hpp"

#include "commands/services/install_commands.hpp"
#include "commands/services/setting_commands.hpp"
#include "manager/services/python/python.hpp"

namespace quoma {

void register_python_commands(CommandTable& table) {
  register_install_commands(table, "python", "Python", []() -> Result<std::shared_ptr<InstallableService>> {
    return std::shared_ptr<InstallableService>(global_python_service());
  });
  // Must be static, because the registered handlers keep references to these entries.
  static const ExportSetting kSettings[] = {
      {"set_pip_index_url", "indexUrl", "PIP_INDEX_URL", "镜像源"},
      {"set_pip_trusted_host", "trustedHost", "PIP_TRUSTED_HOST", "信任主机"},
  };
  // The product is "pip" while the record type is Python: messages read "设置 pip 镜像源成功", but a
  // record of any type other than Python is refused.
  register_setting_commands(table, "pip", ServiceType::Python, kSettings);
}

}  // namespace quoma
