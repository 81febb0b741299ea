#pragma once
// The PostgreSQL server: offered versions, install folders services/postgresql/{version}
// holding a portable build (bin/, lib/, share/), and the run control of one service
// record's server.
//
// A record's server is the server of its data folder: PGDATA from the record's metadata,
// else envs/{env}/postgresql/{version}/data, so every environment has a cluster of its own
// and deleting an installed version never deletes databases. The record folder
// envs/{env}/postgresql/{version} holds the server's log and its socket; clients reach
// it over TCP on 127.0.0.1. The server is only ever found again through the data folder's
// postmaster.pid checked against /proc (run_control), never by name: a postmaster of the
// data folder is the record's when its -k names the record folder, as the start gives it,
// so two records on one folder never take each other's server (where no socket fits, the
// data folder alone decides).
//
// Stateless and without a lock of its own; every operation blocks its caller for a
// bounded time.
//
// Files: postgresql_install.cpp (versions, sources, install), postgresql_run.cpp
// (status, start, stop, restart, where a record's server lives), postgresql_settings.cpp
// (PGDATA and PGPORT), postgresql_init.cpp (initdb). No client file: the page runs no
// SQL through Quoma, and users reach the server with their own clients over TCP.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/services/folder_rules.hpp"
#include "manager/services/runtime_service.hpp"
#include "manager/services/server_identity.hpp"
#include "manager/services/server_policy.hpp"
#include "manager/services/version_list.hpp"
#include "types/records.hpp"
#include "types/response.hpp"

namespace quoma {

using PostgresqlVersion = DatedVersion;

// Where a record's server lives.
struct PostgresqlPlaces {
  std::filesystem::path install;      // services/postgresql/{version}
  std::filesystem::path program;      // install/bin/postgres
  std::filesystem::path data;         // PGDATA, or record/data
  std::filesystem::path record;       // envs/{env}/postgresql/{version}: log and socket
  std::filesystem::path log_file;     // record/postgresql.log
  std::filesystem::path pid_file;     // data/postmaster.pid
  lifecycle::ServerPlace server;      // the same for the identity rule (program, pid file)
};

// What a start meets at `data` for the record folder `record`: initialised when the
// initialisation the record kept made or filled that folder (or it holds a cluster).
lifecycle::InitialisedData postgresql_data_state(const std::filesystem::path& record, const std::filesystem::path& data);

class PostgresqlService : public RuntimeService {
 public:
  std::string_view type() const override { return "postgresql"; }
  std::string_view display_name() const override { return "PostgreSQL"; }
  OrderedJson versions_json() const override;
  ServiceSources sources() const override;
  Status install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) override;
  // Refuses, before anything is fetched, a data root its servers cannot use (root_needs).
  Result<DownloadInfo> build_download_info(const std::string& version) const override;

  static const std::vector<PostgresqlVersion>& get_available_versions();
  static ServiceSources builtin_sources();
  // Makes sure the server program lies at bin/ of the tree (see the .cpp) with mode 0755.
  static Status place_server_program(const std::filesystem::path& tree);

  // Settings kept in the record's metadata.
  static ServiceDataResult get_config(const ServiceData& record);
  // The setters store the value into the record as stored (one that is not stored is
  // refused, unless no environment is chosen: the store then answers why); a port is
  // from 1 to 65535. Each holds the record's lock across its check and write (one during
  // a start waits for it). A refusal is an error; nothing is written then.
  Result<ServiceDataResult> set_data_path(const std::string& env_id, const ServiceData& record,
                                          const std::string& path) const;
  Result<ServiceDataResult> set_port(const std::string& env_id, const ServiceData& record, std::int64_t port) const;

  // A change of the record's settings before it is saved: a port from 1 to 65535, and a
  // data folder that is missing, empty or already the record's database (a folder of
  // the user's files is refused, naming it).
  Status check_change(const std::string& env_id, const ServiceData* before, const ServiceData& after) const;

  // Run control of the record's server, on the record as stored (the caller's copy
  // names it; a record not stored, or of another type, is refused and nothing is made).
  // A result answers the page as it stands; an error is a failure the command words itself.
  Result<ServiceDataResult> get_service_status(const std::string& env_id, const ServiceData& record) const;
  Result<ServiceDataResult> start_service(const std::string& env_id, const ServiceData& record) const;
  Result<ServiceDataResult> stop_service(const std::string& env_id, const ServiceData& record) const;
  Result<ServiceDataResult> restart_service(const std::string& env_id, const ServiceData& record) const;

  // Where the record's server lives, as the record given names it (the guard asks it of
  // the stored record and of the caller's copy): its data folder's postmaster.pid.
  Result<PostgresqlPlaces> places(const std::string& env_id, const ServiceData& record) const;
  Result<lifecycle::ServerPlace> server_place(const std::string& env_id, const ServiceData& record) const;

 private:
  // Under the record's lock, which the caller holds.
  Result<ServiceDataResult> start_locked(const PostgresqlPlaces& p, const ServiceData& record) const;
  // The start's own parts for the servers' policy (server_policy.hpp); a reply the start
  // ends at (a running server's shutdown that lasts, initdb's failure) is left in
  // `stopped_at`.
  lifecycle::Launcher launcher(const PostgresqlPlaces& p, const ServiceData& record,
                               std::optional<ServiceDataResult>& stopped_at) const;
  // initdb for a data folder that has never been initialised (no PG_VERSION, or a run
  // that never finished), and only for a missing or empty one; a reply when the start
  // stops here (initdb's own failure), none when the folder is ready.
  Result<std::optional<ServiceDataResult>> initialise_if_new(const PostgresqlPlaces& p) const;
  // What the record's servers need of its paths (root_limits), before anything is made
  // for it: a reply worded like initdb's failure while the cluster is not made yet, an
  // error (the start's) otherwise.
  Result<std::optional<ServiceDataResult>> refused_paths(const PostgresqlPlaces& p) const;
  // An initialised data folder gone missing, emptied or holding no cluster: a start is
  // refused naming it, as only an initialisation makes a cluster.
  Status refused_data(const PostgresqlPlaces& p) const;
  // A start's way in: the record as stored, under its lock, its paths checked; then `act`
  // with its places and that record, the lock still held.
  using StartAct = std::function<Result<ServiceDataResult>(const PostgresqlPlaces&, const ServiceData&)>;
  Result<ServiceDataResult> start_checked(const std::string& env_id, const ServiceData& record,
                                          const StartAct& act) const;
};

// PGDATA when it is a non-empty JSON string.
std::optional<std::string> postgresql_data_path(const ServiceData& record);
// PGPORT when it is a JSON integer in the signed 64-bit range (a port held as text counts
// as absent).
std::optional<std::int64_t> postgresql_port(const ServiceData& record);

// A socket folder as the server's -k option takes it (a list split at commas): quoted,
// so a comma or a blank stays part of the folder. Empty stays empty (no socket).
std::string socket_directories_value(const std::filesystem::path& folder);

// The process-wide instance.
std::shared_ptr<PostgresqlService> global_postgresql_service();

}  // namespace quoma
