#pragma once
// The lock mongod keeps on its data folder: an exclusive flock on db_path/mongod.lock for
// as long as it runs, whoever started it. What tells a reset that some server still works
// on the record's database even when no pid file names it.

#include <filesystem>

namespace quoma {

// Whether a server holds the lock of `db_path`. Looks without taking it (a lock this
// takes is dropped at once); a link in the lock file's place is not followed.
bool data_folder_locked(const std::filesystem::path& db_path);

}  // namespace quoma
