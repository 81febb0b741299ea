#pragma once
// A folder (or configuration file) that a record names for its server is that record's
// alone: two records on one PostgreSQL data folder or one Nginx configuration would each
// take the other's server for its own. Checked when a record's setting changes (the
// guard's change check) and again at a start, against every other record stored in any
// environment, as its type's registration lists its folders (server_registry.hpp). Reads
// the store and the file system, takes no lock.

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/tree_removal.hpp"
#include "types/records.hpp"

namespace quoma::lifecycle {

// A folder or file a record's server uses.
struct RecordFolder {
  std::string what;  // "数据目录", "日志目录", "配置文件"
  std::filesystem::path path;
  bool file = false;  // a file is shared only by the same file; folders also by nesting
};

// Refuses a folder of `after` that another stored record's folders share (the same, or
// one within the other; links resolved), naming that record. With `before`, only the
// folders it did not name already are checked (a stored setting is not refused again).
Status check_folders_owned(const std::string& env_id, const ServiceData* before, const ServiceData& after);

// The existing folders (and files) of every other stored record, as the file system
// names them: what a delete of the record leaves.
std::vector<EntryId> folders_of_others(const std::string& env_id, const ServiceData& record);

// The same for every folder of the record stored at a server's record folder
// (envs/{env}/{type}/{version}): what a start checks before it acts.
Status check_place_folders(const std::filesystem::path& record_folder);

}  // namespace quoma::lifecycle
