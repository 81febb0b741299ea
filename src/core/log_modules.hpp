#pragma once
// The module names that log records carry, one constant per module: the files of a
// module share it, and no two files define a name of their own for it.

#include <string_view>

namespace quoma::log_module {

inline constexpr std::string_view kAppConfig = "app_config_manager";
inline constexpr std::string_view kCustomCommands = "custom_commands";
inline constexpr std::string_view kDownload = "download";
inline constexpr std::string_view kEnvServData = "env_serv_data_manager";
inline constexpr std::string_view kEnvironment = "environment_manager";
inline constexpr std::string_view kFileManager = "file_manager";
inline constexpr std::string_view kFileOpener = "file_opener";
inline constexpr std::string_view kHosts = "host_manager";
inline constexpr std::string_view kMetadata = "metadata_builder";
inline constexpr std::string_view kMongodb = "mongodb";
inline constexpr std::string_view kMongosh = "mongosh";
inline constexpr std::string_view kNginx = "nginx";
inline constexpr std::string_view kPostgresql = "postgresql";
inline constexpr std::string_view kRunControl = "run_control";
inline constexpr std::string_view kServiceManager = "service_manager";
inline constexpr std::string_view kShell = "shell_manager";
inline constexpr std::string_view kSources = "sources";
inline constexpr std::string_view kSsl = "ssl";
inline constexpr std::string_view kSystemInfo = "system_info_commands";

}  // namespace quoma::log_module
