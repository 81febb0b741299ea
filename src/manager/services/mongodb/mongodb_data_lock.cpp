#include "manager/services/mongodb/mongodb_data_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "core/unique_fd.hpp"

namespace quoma {

bool data_folder_locked(const std::filesystem::path& db_path) {
  const UniqueFd fd(::open((db_path / "mongod.lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return false;
  // A lock taken here goes with the descriptor.
  return ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace quoma
