#pragma once
// MySQL and MariaDB: one service driven by the engine table (mysql_engines.hpp), with one
// process-wide instance per engine (global_mysql_service, global_mariadb_service).
// Stateless: what it knows lives in the install folders services/{type}/{version}, the
// service data folders envs/{env}/{type}/{version} and the records' metadata.
//
// Every server of a record runs on its service data folder F with F/my.cnf, and is found
// again only through its pid file F/tmp/mysql.pid checked in /proc (server_identity.hpp),
// so one record's status and stop never reach another record's, another engine's or
// another user's server. The operations block their worker while child programs run.
//
// Run control, initialisation and the settings work on the record as stored (read under
// the record's lock by environment and record id); a record that is not stored, or of the
// other engine, is refused and nothing is made for it.
//
// Locks: the configuration manager's, briefly, to read the folders; the run control,
// initialisation and setters hold the record's lifecycle lock (server.lock), and the
// setters take the service-data manager's lock inside set_metadata under it.
//
// Files: mysql_install.cpp (versions, sources, install), mysql_run.cpp (status, start,
// stop, restart, the record's server), mysql_settings.cpp (the settings and what the
// server uses), mysql_init.cpp (initialisation and reset), mysql_client.cpp (the client
// operations); my_cnf.* and my_cnf_options.* (the option file), sql_text.* (SQL text).

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/services/folder_rules.hpp"
#include "manager/services/installable.hpp"
#include "manager/services/mysql/mysql_engines.hpp"
#include "manager/services/root_limits.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/server_policy.hpp"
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
  // What my.cnf names: a link to the server's socket in the runtime folder
  // (mysql_socket.hpp), or an older release's server's socket itself.
  std::filesystem::path socket() const { return tmp() / "mysql.sock"; }
  std::filesystem::path error_log() const { return logs() / "error.log"; }
  // The initialisation's own folder for its temporary files and its server's pid file:
  // tmp/<prefix> and six characters.
  static constexpr const char* kInitFolderPrefix = "i";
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

// The run's own folders an initialisation's programs work in (listed in its ledger): the
// data being made, inside the data folder until it is moved into place, and the private
// folder in tmp/ for their temporary files and the temporary server's pid file.
struct MysqlInitFolders {
  std::filesystem::path data;
  std::filesystem::path work;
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

// What a start meets in a record's folder: whether the record is initialised (a fact its
// initialisation kept, never the folder's state now) and the folders its my.cnf names.
struct MysqlStartState {
  bool initialised = false;
  std::optional<std::string> config_error;  // my.cnf of an initialised record unreadable
  lifecycle::InitialisedData data = lifecycle::InitialisedData::Never;
  std::filesystem::path data_folder;
  std::filesystem::path log_folder;
  // An initialised record's start refused, naming the folder: its my.cnf, data folder
  // or log folder elsewhere gone missing, emptied or not its database.
  Status refusal(const MysqlDataFolder& folder) const;
};
MysqlStartState mysql_start_state(const MysqlEngine& engine, const MysqlDataFolder& folder);
// Both engines keep their system schema in a folder "mysql" of the data folder.
bool holds_system_schema(const std::filesystem::path& data);

class MysqlService : public FolderInstallable {
 public:
  explicit MysqlService(const MysqlEngine& engine, MysqlClientLimits limits = {})
      : engine_(engine), client_limits_(limits) {}
  const MysqlEngine& engine() const { return engine_; }
  // ServiceType::Mysql or ServiceType::Mariadb: the type of the records it serves.
  ServiceType service_type() const;

  // Versions and installation.
  std::string_view type() const override { return engine_.type; }
  std::string_view display_name() const override { return engine_.display; }
  OrderedJson versions_json() const override;
  Result<DownloadInfo> build_download_info(const std::string& version) const override;
  ServiceSources sources() const override { return sources_for(""); }
  ServiceSources sources_for(const std::string& version) const override;
  // Unpacks the whole server tree into the install folder and makes its server runnable.
  Status install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) override;

  // my.cnf present in the record's folder, the data folder it names present, and no
  // initialisation left half-done there.
  Result<bool> is_initialized(const std::string& environment_id, const ServiceData& service_data) const;
  Result<MysqlEffective> effective(const std::string& environment_id, const ServiceData& record) const;

  // Run control.
  Result<CommandResponse> get_service_status(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> start_service(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> stop_service(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> restart_service(const std::string& environment_id, const ServiceData& record) const;
  // Where the record's server lives, for its identity rule (server_identity.hpp): its pid
  // file and its my.cnf argument.
  Result<lifecycle::ServerPlace> server_place(const std::string& environment_id, const ServiceData& record) const;

  // Prepares the record's folder: folders, my.cnf, the engine's data initialisation and
  // the root password, each listed in the initialisation's ledger before it is made.
  // Refuses a version not installed, a folder whose server runs, a data folder that is
  // neither missing nor empty, and (without reset) an initialised folder; reset first
  // removes the record folder's own entries and empties a data folder elsewhere that
  // holds the record's database. The password never reaches a command line or a log record.
  Result<CommandResponse> initialize(const std::string& environment_id, const ServiceData& record,
                                     const std::string& root_password, const std::optional<std::string>& port,
                                     const std::optional<std::string>& bind_address, bool reset) const;

  // Client operations as root on the stored record's running server, over the socket it
  // was given and holds, that socket's peer being that server (client_target; refused
  // before any connection when it does not run), with the stored password, within the
  // client limits; the password reaches the client through a 0600 option file in the
  // private runtime folder that is removed after every run, and one that file cannot hold
  // exactly is refused (client_password_text).
  Result<CommandResponse> list_databases(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> create_database(const std::string& environment_id, const ServiceData& record,
                                          const std::string& name) const;
  Result<CommandResponse> list_tables(const std::string& environment_id, const ServiceData& record,
                                      const std::string& database) const;
  Result<CommandResponse> open_client(const std::string& environment_id, const ServiceData& record) const;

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
  // A change of the record's settings before it is saved (the setters' rules): a port from
  // 1 to 65535; before the first initialisation a data folder that is missing or empty,
  // afterwards the one my.cnf names; a log folder that is missing, empty or the one in use;
  // a root password the client's option file can hold (client_password_text).
  Status check_change(const std::string& environment_id, const ServiceData* before, const ServiceData& after) const;

 private:
  struct Located {
    std::filesystem::path install;
    MysqlDataFolder folder;
    lifecycle::ServerPlace place;  // the identity's paths: program, pid file, my.cnf
  };
  // The record's folders (envs/{env}/{type}/{version}, checked names; nothing is created).
  Result<Located> locate(const std::string& environment_id, const std::string& version) const;
  // A data folder a record may be given instead of its own data/: absolute, one my.cnf can
  // name, neither the record's folder nor the home folder nor one above them, and (when
  // `fresh`) missing or an empty folder, since an initialisation fills only such a one.
  static Status check_data_choice(const MysqlDataFolder& folder, const std::filesystem::path& data, bool fresh);
  bool initialised_at(const Located& at) const;
  // The data folder the record's my.cnf names, whatever the folder's state; none without
  // a readable my.cnf.
  std::optional<std::filesystem::path> named_data_folder(const Located& at) const;
  MysqlEffective effective_at(const Located& at, const ServiceData& record) const;
  Status check_data_setting(const Located& at, const MysqlEffective& now, const std::string& path) const;
  Status check_log_setting(const Located& at, const MysqlEffective& now, const std::string& path) const;
  // The record's settings for its initialisation (defaults where it has none).
  MysqlInitOptions init_options(const Located& at, const ServiceData& record) const;
  // The repair of a half-done folder: what the ledger lists and still finds goes, or it refuses.
  Status clear_half_done(const Located& at) const;
  // A reset: the repair, then the data folder my.cnf names elsewhere while it holds the
  // engine's database, and the record folder's own entries (my.cnf, data, logs, tmp).
  Status reset_record_data(const Located& at) const;
  // What a reset needs before it removes anything: the data folder it empties present,
  // and the one it initialises present or creatable.
  Status check_reset(const Located& at, const std::filesystem::path& new_data) const;
  // Folders, my.cnf, the engine's data initialisation and the root password, on a
  // folder that is not initialised yet.
  Status initialise_folder(const Located& at, const MysqlInitOptions& options) const;
  Status fill_data_folder(const Located& at, const std::filesystem::path& data, const std::filesystem::path& work) const;
  // What the record's servers need of its paths (root_limits): for its initialisation, or
  // for a start of the folder as it stands.
  Status check_paths(const Located& at, const ServiceData& record, root_limits::Use use) const;
  // The use a start makes of the folder: it initialises one that is not yet.
  root_limits::Use start_use(const Located& at) const;
  // Quoma as root: refused unless the folder's my.cnf has mysqld run as root (user = root).
  Status check_start_user(const Located& at) const;
  Status set_root_password(const Located& at, const std::string& password, const std::filesystem::path& log,
                           const MysqlInitFolders& run) const;
  Result<lifecycle::Launched> start_server(const Located& at, const std::filesystem::path& log) const;
  // Before a start or an initialisation, no server of the record running: what the
  // server writes in the record's folder (pid file, socket, error log) is reached through
  // no link and blocks nothing (run_control::clear_way).
  Status clear_server_files(const Located& at, const std::filesystem::path& error_log) const;
  // The way into a start or a restart (its failure logged at ERROR): the record's lock and
  // stored record, the program, its paths and the user checked, then `act`; a refusal
  // has `words` before its reason.
  using StartAct = std::function<CommandResponse(const Located&, const ServiceData&)>;
  Result<CommandResponse> start_checked(const std::string& environment_id, const ServiceData& record,
                                        std::string_view words, const StartAct& act) const;
  // The start's own parts for the servers' policy (server_policy.hpp), under the record's
  // lock, which the caller holds: the initialisation and the way cleared, the launch.
  lifecycle::Launcher launcher(const Located& at, const ServiceData& record) const;
  // Repairs a folder a killed initialisation left half-done, then initialises it.
  Status initialise_anew(const Located& at, const MysqlInitOptions& options) const;
  // Writes `text` as the record's my.cnf (unless it is `old_text`), then stores the
  // setting; a failed save puts the old my.cnf back. When the setting `changes` what the
  // running server uses, the reply adds that it takes effect at the next start.
  CommandResponse apply_setting(const Located& at, const std::string& environment_id, const ServiceData& record,
                                const std::string& old_text, const std::string& text, bool changes,
                                const std::string& key, const Json& value, std::string_view done,
                                std::string_view failed) const;
  // Where a client reaches the stored record's server, and as whom: its socket (the one
  // the running server was given, held and answered by that server itself, else refused
  // "MariaDB 服务未运行" and the like), the port
  // my.cnf names (the server listens there), the stored root password.
  struct ClientTarget {
    std::filesystem::path socket;
    std::string port;
    std::optional<std::string> password;
    pid_t server = 0;
  };
  Result<ClientTarget> client_target(const std::string& environment_id, const ServiceData& caller) const;
  // Runs the record's client with `args` after the connection options; its output.
  Result<std::string> run_client(const std::string& environment_id, const ServiceData& record,
                                 std::vector<std::string> args, std::string_view failure_words) const;

  const MysqlEngine& engine_;
  MysqlClientLimits client_limits_;
};

// One implementation serves both engines; the names follow the two service objects.
using MariadbService = MysqlService;

// The process-wide instances, one per engine.
std::shared_ptr<MysqlService> global_mysql_service();
std::shared_ptr<MysqlService> global_mariadb_service();

}  // namespace quoma
