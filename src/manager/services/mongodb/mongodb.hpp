#pragma once
// The MongoDB service: its offered versions, the install folder services/mongodb/{version}
// shared by every environment and the data folder envs/{env}/mongodb/{version} of each,
// the installed check, the shell tool's version rule, the download sources of the server
// and of the shell tool, the install task that puts both into the install folder's bin/,
// the run control, the initialisation and the administration of a record's server.
// Stateless: what it knows lives in the folders and the records' metadata.
//
// Files: mongodb_install.cpp (versions, sources, install with the shell tool),
// mongodb_run.cpp (start, stop, restart, status, the record's server),
// mongodb_settings.cpp (what a record's settings and mongod.conf say), mongodb_init.cpp
// (the initialisation and its two temporary-server steps), mongodb_client.cpp (databases,
// users and the client launchers, through the shell tool); mongod_conf.* (mongod.conf and
// the key file), mongosh.* (running the shell tool), mongodb_temp_server.* (the
// initialisation's temporary servers), mongodb_admin_password.* (the keychain item),
// mongodb_data_lock.* (mongod's lock on its data folder), mongodb_catalogue.cpp (what the
// command line asks, without the install road).

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/unique_fd.hpp"
#include "manager/services/installable.hpp"
#include "manager/services/mongodb/mongod_conf.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/version_list.hpp"
#include "types/records.hpp"
#include "types/response.hpp"

namespace quoma {

using MongodbVersion = DatedVersion;

class TerminalLauncher;

// Sends one event to the page (name, payload); the window shell's handle in the commands.
using EventEmitter = std::function<void(const std::string& event, const Json& payload)>;

enum class InitMode { Fresh, Reset };

// What initialize_mongodb is asked for; port and bind address default to "27017" and
// "127.0.0.1" when absent.
struct MongodbInitRequest {
  std::string environment_id;
  ServiceData record;
  std::string admin_username;
  std::string admin_password;
  std::optional<std::string> port;
  std::optional<std::string> bind_ip;
  ReplicaSet replica_set = ReplicaSet::No;
  InitMode mode = InitMode::Fresh;
};

class MongodbService : public FolderInstallable {
 public:
  std::string_view type() const override { return "mongodb"; }
  std::string_view display_name() const override { return "MongoDB"; }
  // {"date", "version"} objects, keys in alphabetical order, newest version first.
  OrderedJson versions_json() const override;
  Result<DownloadInfo> build_download_info(const std::string& version) const override;
  ServiceSources sources() const override;
  // Unpacks the server archive, puts mongod into bin/ (mode 0755) and keeps the rest
  // of the tree.
  Status install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) override;
  // Fetches and installs the shell tool through the same task; its failure leaves the
  // server installed and comes back as the task's note.
  std::optional<std::string> install_extras(DownloadManager& manager, const DownloadTask& task,
                                            const std::string& version, const StopCheck& stop) override;
  DownloadTexts download_texts() const override;

  static const std::vector<MongodbVersion>& get_available_versions();
  // envs/{environment id}/mongodb/{version}; both ids must be single folder names.
  Result<std::filesystem::path> get_service_data_folder(const std::string& environment_id,
                                                        const std::string& version) const;
  // "2.5.8" for server versions from 7 on, "1.10.6" for 6 and below or an unreadable version.
  static std::string get_mongosh_version_for_mongodb(std::string_view version);
  // The server archive's platform token: "debian12" from 7 on, "ubuntu2204" below (its
  // OpenSSL 3 build runs on Debian 12).
  static std::string server_platform(std::string_view version);
  // Addresses and archive name of the shell tool `shell_version` for server `version`.
  DownloadInfo build_mongosh_download_info(const std::string& version, const std::string& shell_version) const;
  ServiceSources shell_sources() const;

  // Writes mongod.conf's text whole to `config_path` (created, or truncated); the caller
  // has made the folders. Refused values write nothing.
  static Status create_default_config(const std::filesystem::path& config_path, const MongodConfig& config);
  // A new key file of 1008 standard Base64 characters (756 random bytes), no line end. It
  // is created 0600 by this call only (an existing file fails it), then set 0400: at no
  // moment can anyone but the owner read it. A failed write removes the partial file.
  static Status create_keyfile(const std::filesystem::path& path);
  // The same into `file`, which the caller created so at `path` (an initialisation lists it first).
  static Status write_keyfile(UniqueFd file, const std::filesystem::path& path);

  // Initialisation of a record's data folder: folders, key file, mongod.conf, the
  // administrator (through a temporary server on 27018) and, on request, a one-member
  // replica set (through a temporary server on the record's port), each step reported as
  // a "mongodb-init-progress" event. The password goes only to the record's keychain
  // item. Without a reset, a folder holding anything but service.json is refused; a
  // failed administrator step removes what this run's ledger lists. Refusals are replies
  // with success false; other failures are errors.
  Result<CommandResponse> initialize_mongodb(const EventEmitter& emit, const MongodbInitRequest& request) const;
  // The administrator step's temporary server's port (it listens on its socket alone).
  static constexpr std::uint16_t kAdminPort = 27018;
  // The administrator step: a temporary server on 127.0.0.1:27018 over `data_path`, the
  // root user created through the shell tool beside `mongod`. Its log goes to
  // logs_path/mongod-init.log.
  static Status initialize_with_admin_user(const std::filesystem::path& mongod, const std::filesystem::path& data_path,
                                           const std::filesystem::path& logs_path, const std::string& username,
                                           const std::string& password);
  // The replica-set step: a temporary server with --replSet rs0 and the key file (access
  // control on) on `db_path` (the data the initialisation is making) and `port`, and
  // rs.initiate with one member "localhost:{port}" after the administrator signed in.
  static Status initialize_replica_set(const std::filesystem::path& mongod, const std::filesystem::path& db_path,
                                       const std::filesystem::path& logs_path, const std::string& port,
                                       const std::filesystem::path& keyfile, const std::string& username,
                                       const std::string& password);
  // Both mongod.conf and data/ exist in the record's data folder.
  Result<bool> is_initialized(const std::string& environment_id, const ServiceData& record) const;
  // An initialised record's dbPath gone missing, emptied or holding no database of mongod:
  // a start is refused naming it (mongod would make a new, empty database there).
  Status initialised_data_ready(const std::string& environment_id, const ServiceData& record,
                                const std::filesystem::path& config) const;

  // Run control of a record's server, on the record as stored. A start runs
  // `mongod --config <MONGODB_CONFIG or the install's mongod.conf>` in the record's folder,
  // writes its child's pid to the record's mongod.pid, appends the console output to the
  // configuration's systemLog.path, and is ready once that child itself listens on the
  // configured port. Stop, status and reset go by that pid file alone (never whichever
  // mongod holds the port).
  Result<CommandResponse> start_service(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> stop_service(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> restart_service(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> get_service_status(const std::string& environment_id, const ServiceData& record) const;
  // Where the record's server lives, for its identity rule (server_identity.hpp): the
  // record's folder, where it is started and which holds the pid file the start writes.
  Result<lifecycle::ServerPlace> server_place(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> get_mongodb_config(const std::string& environment_id, const ServiceData& record) const;

  // Administration through the shell tool: each script authenticates the record's
  // administrator first (password from the keychain item, else the record's
  // MONGODB_ADMIN_PASSWORD). Failures are errors whose message the command shows.
  // The port text of the first line of a configuration file that begins with "port:".
  static Result<std::string> parse_port_from_config(std::string_view text);
  Result<CommandResponse> list_databases(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> list_collections(const std::string& environment_id, const ServiceData& record,
                                           const std::string& database) const;
  Result<CommandResponse> create_database(const std::string& environment_id, const ServiceData& record,
                                          const std::string& database) const;
  // `databases` and `roles` are read as pairs: one role on one database each.
  Result<CommandResponse> create_user(const std::string& environment_id, const ServiceData& record,
                                      const std::string& username, const std::string& password,
                                      const std::vector<std::string>& databases,
                                      const std::vector<std::string>& roles) const;
  Result<CommandResponse> list_users(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> update_user_roles(const std::string& environment_id, const ServiceData& record,
                                            const std::string& username, const std::vector<std::string>& databases,
                                            const std::vector<std::string>& roles) const;
  // The administrator (the record's MONGODB_ADMIN_USERNAME) is refused before anything runs.
  Result<CommandResponse> delete_user(const std::string& environment_id, const ServiceData& record,
                                      const std::string& username) const;

  // The desktop client (mongodb-compass on the search path) and a terminal running the
  // shell tool, each given the connection string as one argument.
  Result<CommandResponse> open_compass(const std::string& environment_id, const ServiceData& record) const;
  Result<CommandResponse> open_shell(const std::string& environment_id, const ServiceData& record,
                                     TerminalLauncher& launcher) const;

  static ServiceSources builtin_sources();
  static ServiceSources builtin_shell_sources();
};

// A metadata entry when it holds a JSON string; none for a missing map, a missing key or
// another kind of value.
std::optional<std::string> metadata_string(const ServiceData& record, std::string_view key);

// The major version: the text before the first "." read as an unsigned 32-bit decimal
// ("+" allowed in front); none when it is not such a number.
std::optional<std::uint32_t> mongodb_major_version(std::string_view version);

// bin/mongod of the version is there (mongodb_catalogue.cpp: the command line asks this
// without linking the service's install road).
bool mongodb_installed(const std::string& version);

// The process-wide instance.
std::shared_ptr<MongodbService> global_mongodb_service();

}  // namespace quoma
