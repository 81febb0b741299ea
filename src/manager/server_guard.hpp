#pragma once
// The running-server guard, as the managers see it. Deleting a record or an installed
// version, moving a record's data or configuration, and deactivating a record must not
// happen under a running server; which server runs is known only to the services (which
// the command-line launcher does not link), so they install the guard at start-up. With
// none installed (the launcher) nothing is checked.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/tree_removal.hpp"
#include "types/enums.hpp"
#include "types/records.hpp"

namespace quoma {

// Held while the caller changes a record's files: the record's server lifecycle lock,
// so no start begins meanwhile. Empty when there is nothing to hold.
using ServerHold = std::shared_ptr<void>;

struct ServerGuard {
  // Holds the record's lock when no server of the record runs, as the stored record names
  // its folders nor as the caller's copy names them; fails naming the server that runs
  // ("… 正在运行 …"), or when the lock is busy.
  std::function<Result<ServerHold>(const std::string& env_id, const ServiceData& stored, const ServiceData& caller)>
      hold_record;
  // The same for every record of an installed version, in every environment.
  std::function<Result<ServerHold>(ServiceType type, const std::string& version)> hold_version;
  // The same for every record of an environment.
  std::function<Result<ServerHold>(const std::string& env_id)> hold_environment;
  // Checks a record's changed settings before a save (the folders its server is to use,
  // its port); `before` is the stored record, none for a new one.
  std::function<Status(const std::string& env_id, const ServiceData* before, const ServiceData& after)> check_change;
  // The existing folders every other stored record's server uses: a delete of the record
  // never enters them.
  std::function<std::vector<EntryId>(const std::string& env_id, const ServiceData& record)> others_folders;
};

void install_server_guard(ServerGuard guard);

// `caller` is the copy the command was given; the stored record alone when it has none.
Result<ServerHold> hold_stopped_record(const std::string& env_id, const ServiceData& stored, const ServiceData& caller);
Result<ServerHold> hold_stopped_record(const std::string& env_id, const ServiceData& stored);
Result<ServerHold> hold_stopped_version(ServiceType type, const std::string& version);
Result<ServerHold> hold_stopped_environment(const std::string& env_id);
Status check_record_change(const std::string& env_id, const ServiceData* before, const ServiceData& after);
std::vector<EntryId> others_folders(const std::string& env_id, const ServiceData& record);

// What a command on a record that is not stored answers: "环境不存在 …" when its
// environment's folder is gone below `envs`, else "服务数据不存在 …".
Error record_not_stored(const std::string& env_id, const ServiceData& record, const std::filesystem::path& envs);

// Whether a change from `before` to `after` moves where the record's server keeps its
// data or reads its configuration (PGDATA, NGINX_CONF, MONGODB_CONFIG; MySQL's my.cnf keeps its own).
bool moves_server_files(const ServiceData& before, const ServiceData& after);

}  // namespace quoma
