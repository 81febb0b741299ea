#pragma once
// MySQL and MariaDB: one service implementation driven by the engine table
// (engine.hpp), with the two process-wide instances GLOBAL_MYSQL_SERVICE and
// GLOBAL_MARIADB_SERVICE. Stateless: what it knows lives in the install folders
// services/{type}/{version}, the service data folders envs/{env}/{type}/{version} and
// the records' metadata.
//
// Every server of a record runs on its service data folder F with F/my.cnf, and is found
// again only through its pid file F/tmp/mysql.pid checked in /proc (run_control), so one
// record's status and stop never reach another record's, another engine's or another
// user's server. The operations block their worker while child programs run.
//
// Locks: the configuration manager's, briefly, to read the folders; the run control,
// initialisation and setters hold the record's lifecycle lock (server.lock), and the
// setters take the service-data manager's lock inside set_metadata under it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/services/installable.hpp"
#include "manager/services/mysql/engine.hpp"
#include "manager/services/run_control.hpp"
#include "types/records.hpp"
#include "types/response.hpp"

namespace quoma {

// The entries of a record's service data folder F.
struct MysqlDataFolder {
  std::filesystem::path root;
  std::filesystem::path config() const { return root / "my.cnf"; }
  std::filesystem::path data() const { return root / "data"; }
  std::filesystem::path logs() const { return root / "logs"; }
  std::filesystem::path tmp() const { return root / "tmp"; }
  std::filesystem::path socket() const { return tmp() / "mysql.sock"; }
  std::filesystem::path pid_file() const { return tmp() / "mysql.pid"; }
  std::filesystem::path error_log() const { return logs() / "error.log"; }
};

// What an initialisation gives the new data folder.
struct MysqlInitOptions {
  std::string root_password;
  std::string port = "3306";
  std::string bind_address = "127.0.0.1";
  // The data and log folders; empty: the record folder's data/ and logs/.
  std::filesystem::path data;
  std::filesystem::path logs;
};

// The folders and options a record's server uses: its my.cnf's once the folder is
// initialised, else those its initialisation will write (the record's settings, else the
// defaults).
struct MysqlEffective {
  std::filesystem::path config;
  std::filesystem::path data;
  std::filesystem::path logs;
  std::filesystem::path error_log;
  std::string port;
  std::string bind_address;  // empty: my.cnf names none (the server's default)
  bool initialised = false;
};

// How long a client operation may take: connecting (the server's greeting included) and
// the whole run. A server that accepts and never answers fails the call at these limits.
struct MysqlClientLimits {
  std::chrono::seconds connect{10};
  std::chrono::milliseconds overall{std::chrono::seconds(60)};
};

class MysqlService : public InstallableService {
 public:
  explicit MysqlService(const MysqlEngine& engine, MysqlClientLimits limits = {})
      : engine_(engine), client_limits_(limits) {}
  const MysqlEngine& engine() const { return engine_; }

  // Versions and installation.
  std::string_view type() const override { return engine_.type; }
  std::string_view display_name() const override { return engine_.display; }
  OrderedJson versions_json() const override;
  Result<std::filesystem::path> get_install_path(const std::string& version) const override;
  // Installed when {install folder}/bin/mysqld exists (for MariaDB too).
  bool is_installed(const std::string& version) const override;
  Result<DownloadInfo> build_download_info(const std::string& version) const override;
  ServiceSources sources() const override { return sources_for(""); }
  ServiceSources sources_for(const std::string& version) const override;
  // Unpacks the whole server tree into the install folder and makes its server runnable.
  Status install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) override;

  // The service data folder envs/{env}/{type}/{version}; refuses ids and versions that
  // are not a single folder name. Creates nothing.
  Result<std::filesystem::path> getservice_data_folder(const std::string& environment_id,
                                                       const std::string& version) const;
  // my.cnf present in the record's folder, the data folder it names present, and no
  // initialisation left half-done there.
  Result<bool> is_initialized(const std::string& environment_id, const ServiceData& service_data) const;
  Result<MysqlEffective> effective(const std::string& environment_id, const ServiceData& record) const;

  // Run control.
  Result<CommandResponse> get_service_status(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> start_service(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> stop_service(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> restart_service(const std::string& environment_id, const ServiceData& record) const;
  // The record's running server (its pid file checked against its my.cnf argument).
  Result<std::optional<pid_t>> running_server(const std::string& environment_id, const ServiceData& record) const;

  // Prepares the record's folder: folders, my.cnf, the engine's data initialisation and
  // the root password. Refuses a version not installed, a folder whose server runs, and
  // (without reset) an initialised folder; reset first empties the folder but for
  // service.json. The password never reaches a command line or a log record.
  Result<CommandResponse> initialize(const std::string& environment_id, const ServiceData& record,
                                     const std::string& root_password, const std::optional<std::string>& port,
                                     const std::optional<std::string>& bind_address, bool reset) const;

  // Client operations as root over TCP 127.0.0.1, with the password and port of the
  // record's metadata, within the client limits; the password reaches the client through
  // a 0600 option file in the private runtime folder that is removed after every run.
  Result<CommandResponse> list_databases(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> create_database(const std::string& environment_id, const ServiceData& record,
                                          const std::string& name) const;
  Result<CommandResponse> list_tables(const std::string& environment_id, const ServiceData& record,
                                      const std::string& database) const;
  CommandResponse open_client(const std::string& environment_id, const ServiceData& record) const;

  // The settings: kept in the record's metadata, and taking effect through the record's
  // my.cnf under its lock. Before the first initialisation the folders and the port wait
  // in the metadata for it; afterwards the port and the log folder are written to my.cnf
  // (next start), and another data folder is refused. The read answers the metadata with
  // the effective values beside it.
  CommandResponse get_config(const std::string& environment_id, const ServiceData& record) const;
  CommandResponse set_data_path(const std::string& environment_id, const ServiceData& record,
                                const std::string& path) const;
  CommandResponse set_log_path(const std::string& environment_id, const ServiceData& record,
                               const std::string& path) const;
  CommandResponse set_port(const std::string& environment_id, const ServiceData& record, std::uint16_t port) const;

 private:
  struct Located {
    std::filesystem::path install;
    MysqlDataFolder folder;
    run_control::ServerIdentity identity;
  };
  Result<Located> locate(const std::string& environment_id, const std::string& version) const;
  bool initialised_at(const Located& at) const;
  MysqlEffective effective_at(const Located& at, const ServiceData& record) const;
  // The record's settings for its initialisation (defaults where it has none).
  MysqlInitOptions init_options(const Located& at, const ServiceData& record) const;
  // Before a reset or a redo: empties the record's folder, and the data folder its my.cnf
  // names when that lies elsewhere.
  Status empty_record_data(const Located& at) const;
  // Folders, my.cnf, the engine's data initialisation and the root password, on a
  // folder that is not initialised yet.
  Status initialise_folder(const Located& at, const MysqlInitOptions& options) const;
  Status fill_data_folder(const Located& at, const std::filesystem::path& data) const;
  // The engine's install script (MariaDB's mysql_install_db) splits its own folder at
  // blanks: such a folder is refused, saying what the user can do instead.
  Status check_install_script_path(const std::filesystem::path& install) const;
  Status set_root_password(const Located& at, const std::string& password, const std::filesystem::path& log) const;
  Result<pid_t> start_server(const Located& at, const std::filesystem::path& log) const;
  // Start and stop under the record's lock, which the caller holds.
  CommandResponse start_locked(const Located& at, const ServiceData& record) const;
  CommandResponse stop_locked(const Located& at, const ServiceData& record) const;
  // Empties a folder a killed initialisation left half-done, then initialises it.
  Status initialise_anew(const Located& at, const MysqlInitOptions& options) const;
  // Writes `text` as the record's my.cnf (unless it is `old_text`), then stores the
  // setting; a failed save puts the old my.cnf back. When the setting `changes` what the
  // running server uses, the reply adds that it takes effect at the next start.
  CommandResponse apply_setting(const Located& at, const std::string& environment_id, const ServiceData& record,
                                const std::string& old_text, const std::string& text, bool changes,
                                const std::string& key, const Json& value, std::string_view done,
                                std::string_view failed) const;
  // Runs the record's client with `args` after the connection options; its output.
  Result<std::string> run_client(const ServiceData& record, std::vector<std::string> args,
                                 std::string_view failure_words) const;

  const MysqlEngine& engine_;
  MysqlClientLimits client_limits_;
};

// One implementation serves both engines; the names follow the two service objects.
using MariadbService = MysqlService;

// GLOBAL_MYSQL_SERVICE and GLOBAL_MARIADB_SERVICE.
std::shared_ptr<MysqlService> global_mysql_service();
std::shared_ptr<MysqlService> global_mariadb_service();

}  // namespace quoma
