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
// postmaster.pid checked against /proc (run_control), never by name.
//
// Stateless and without a lock of its own; every operation blocks its caller for a
// bounded time.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/services/runtime_service.hpp"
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
};

class PostgresqlService : public RuntimeService {
 public:
  std::string_view type() const override { return "postgresql"; }
  std::string_view display_name() const override { return "PostgreSQL"; }
  OrderedJson versions_json() const override;
  ServiceSources sources() const override;
  Status install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) override;
  // Refuses, before anything is fetched, an install folder that initdb cannot run from.
  Result<DownloadInfo> build_download_info(const std::string& version) const override;

  static const std::vector<PostgresqlVersion>& get_available_versions();
  static ServiceSources builtin_sources();
  // Makes sure the server program lies at bin/ of the tree (see the .cpp) with mode 0755.
  static Status place_server_program(const std::filesystem::path& tree);

  // Settings kept in the record's metadata.
  static ServiceDataResult get_config(const ServiceData& record);
  static void set_data_path(ServiceData& record, const std::string& path);
  static void set_port(ServiceData& record, std::int64_t port);

  // Run control of the record's server. A result answers the page as it stands; an error
  // is a failure the command words itself.
  Result<ServiceDataResult> get_service_status(const std::string& env_id, const ServiceData& record) const;
  Result<ServiceDataResult> start_service(const std::string& env_id, const ServiceData& record) const;
  Result<ServiceDataResult> stop_service(const std::string& env_id, const ServiceData& record) const;
  Result<ServiceDataResult> restart_service(const std::string& env_id, const ServiceData& record) const;

  Result<PostgresqlPlaces> places(const std::string& env_id, const ServiceData& record) const;
  // The record's running server (its data folder's postmaster.pid, checked in /proc).
  Result<std::optional<pid_t>> running_server(const std::string& env_id, const ServiceData& record) const;

 protected:
  std::string_view main_program() const override { return "postgres"; }

 private:
  // Under the record's lock, which the caller holds.
  Result<ServiceDataResult> start_locked(const PostgresqlPlaces& p, const ServiceData& record) const;
  Result<ServiceDataResult> stop_locked(const PostgresqlPlaces& p) const;
};

// PGDATA when it is a non-empty JSON string.
std::optional<std::string> postgresql_data_path(const ServiceData& record);
// PGPORT when it is a JSON integer in the signed 64-bit range (a port held as text counts
// as absent).
std::optional<std::int64_t> postgresql_port(const ServiceData& record);

// initdb runs the server through a shell, with the program's path in double quotes: an
// install path holding '"', '$', '`' or '\' breaks it. The refusal says what to do.
Status check_initdb_install_path(const std::filesystem::path& install);

// A socket folder as the server's -k option takes it (a list split at commas): quoted,
// so a comma or a blank stays part of the folder. Empty stays empty (no socket).
std::string socket_directories_value(const std::filesystem::path& folder);

// GLOBAL_POSTGRESQL_SERVICE.
std::shared_ptr<PostgresqlService> global_postgresql_service();

}  // namespace quoma
