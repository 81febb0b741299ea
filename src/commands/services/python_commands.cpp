#include "commands/services/python_commands.hpp"

#include <fmt/format.h>

#include "commands/services/install_commands.hpp"
#include "manager/services/python/python.hpp"
#include "manager/services/service_neighbours.hpp"
#include "types/record_json.hpp"

namespace quoma {

namespace {

using Setter = Status (PythonService::*)(const ServiceData&, const std::string&) const;

struct PipSetting {
  std::string_view command;
  std::string_view value_key;     // argument and reply key
  std::string_view metadata_key;  // also the exported variable
  std::string_view label;         // "镜像源", "信任主机"
  Setter setter;
};

Reply run_pip_setting(const PipSetting& s, const Args& args) {
  const auto& env_id = args.get<std::string>("environmentId");
  const auto& service_data = args.get<ServiceData>("serviceData");
  const auto& value = args.get<std::string>(s.value_key);
  // The stored value does not decide the reply: the export does.
  (void)service_neighbours().set_metadata(env_id, service_data, std::string(s.metadata_key), Json(value));
  Status st = (global_python_service().get()->*s.setter)(service_data, value);
  if (!st) return Reply::value(ordered_response(false, fmt::format("设置 pip {}失败: {}", s.label, st.error().message())));
  OrderedJson data;
  data[std::string(s.value_key)] = value;
  return Reply::value(ordered_response(true, fmt::format("设置 pip {}成功", s.label), std::move(data)));
}

}  // namespace

void register_python_commands(CommandTable& table) {
  register_install_commands(table, "python", "Python", []() -> Result<std::shared_ptr<InstallableService>> {
    return std::shared_ptr<InstallableService>(global_python_service());
  });
  static const PipSetting kSettings[] = {
      {"set_pip_index_url", "indexUrl", "PIP_INDEX_URL", "镜像源", &PythonService::set_pip_index_url},
      {"set_pip_trusted_host", "trustedHost", "PIP_TRUSTED_HOST", "信任主机", &PythonService::set_pip_trusted_host},
  };
  for (const auto& s : kSettings) {
    table.add({s.command,
               CommandMode::Task,
               {arg<std::string>("environmentId"), arg<ServiceData>("serviceData"), arg<std::string>(s.value_key)},
               [&s](const CallContext&, const Args& args) { return run_pip_setting(s, args); }});
  }
}

}  // namespace quoma
