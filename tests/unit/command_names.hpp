#pragma once
// Every window command name the page may call, by family, the two that keep the
// assistant's access key, the terminal list of the settings and the dashboard's servers. The dispatcher's table may only hold these.

#include <set>
#include <string>

namespace quoma::test {

inline const std::set<std::string>& known_command_names() {
  static const std::set<std::string> names = [] {
    std::set<std::string> n = {
        "get_app_config", "set_app_config", "open_app_config_folder",
        "get_all_environments", "create_environment", "save_environment", "delete_environment",
        "activate_environment", "deactivate_environment", "is_environment_exists",
        "get_environment_all_service_datas", "create_service_data", "save_service_data",
        "delete_service_data", "active_service_data", "deactive_service_data",
        // What removing a record or an environment takes of a server's data, for the question.
        "get_removal_data_folders",
        "get_all_installed_services", "get_service_size", "delete_service",
        "open_file_dialog", "open_files_dialog", "open_folder_dialog", "open_in_file_manager",
        "get_system_info", "open_terminal", "open_system_env_settings", "toggle_dev_tools",
        "quit_app",
        "update_custom_service_paths", "update_custom_service_env_vars",
        "set_npm_registry", "set_npm_config_prefix",
        "set_pip_index_url", "set_pip_trusted_host",
        "get_hosts", "add_host", "update_host", "delete_host", "toggle_host", "clear_hosts",
        "check_ca_initialized", "check_ca_installed", "get_ca_info", "list_certificates",
        "export_ca_certificate", "initialize_ca", "issue_certificate", "delete_certificate",
        // The assistant's access key in the system keychain.
        "get_ai_api_key", "set_ai_api_key",
        // The terminals installed here, for the settings' terminal choice.
        "list_terminals",
        // The environment's running servers and what their processes use, for the dashboard.
        "get_service_resource_usage",
    };
    // The five install commands of every installable service.
    for (std::string t : {"nodejs", "python", "mysql", "mariadb", "postgresql", "mongodb", "nginx"}) {
      n.insert("get_" + t + "_versions");
      n.insert("check_" + t + "_installed");
      n.insert("download_" + t);
      n.insert("get_" + t + "_download_progress");
      n.insert("cancel_download_" + t);
    }
    for (std::string t : {"mysql", "mariadb", "postgresql", "mongodb", "nginx"}) {
      for (std::string verb : {"start", "stop", "restart"}) n.insert(verb + "_" + t + "_service");
      n.insert("get_" + t + "_service_status");
      n.insert("get_" + t + "_config");
    }
    for (std::string t : {"mysql", "mariadb"}) {
      for (std::string c : {"check_{}_initialized", "list_{}_databases", "open_{}_client",
                            "set_{}_data_path", "set_{}_log_path", "set_{}_port",
                            "list_{}_tables", "create_{}_database", "initialize_{}"}) {
        n.insert(c.replace(c.find("{}"), 2, t));
      }
    }
    n.insert("set_postgresql_data_path");
    n.insert("set_postgresql_port");
    for (std::string c : {"open_mongodb_compass", "open_mongodb_shell", "check_mongodb_initialized",
                          "list_mongodb_databases", "list_mongodb_users", "list_mongodb_collections",
                          "create_mongodb_database", "create_mongodb_user",
                          "update_mongodb_user_roles", "delete_mongodb_user", "initialize_mongodb"}) {
      n.insert(c);
    }
    return n;
  }();
  return names;
}

}  // namespace quoma::test
