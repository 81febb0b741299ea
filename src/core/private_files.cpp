/*
 * Makes files and folders for their owner alone and ties them to objects that remove them.
 * SecretFile::create picks and checks the runtime folder, clears abandoned scratch files, then
 * creates the new file exclusively and fills it; OwnedPath's destructor does the removal for files
 * and folders alike.
 */
#include "core/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/scratch_names.hpp"
#include "core/unique_fd.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// Why `path` may not hold secrets, or nothing when it is a folder of ours that no one
// else can enter.
std::optional<std::string> why_not_private(const fs::path& path) {
  struct stat st {};
  // lstat, not stat: a link to a good folder must show up as a link, which the directory test then
  // refuses.
  if (::lstat(path.c_str(), &st) != 0)
    return fmt::format("无法读取目录 {}: {}", quoted_path(path.string()), std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return fmt::format("{} 不是目录", quoted_path(path.string()));
  if (st.st_uid != ::getuid()) return fmt::format("目录 {} 不属于当前用户", quoted_path(path.string()));
  // 077 covers the group and other bits: 0750 & 077 leaves 050 and is refused, 0700 leaves 0 and
  // passes.
  if ((st.st_mode & 077) != 0)
    return fmt::format("目录 {} 的权限是 {:o}，其他用户可以进入 (应为 700)", quoted_path(path.string()),
                       st.st_mode & 0777);
  return std::nullopt;
}

Result<fs::path> ensure_private_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return system_error("创建私有目录失败 " + quoted_path(path.string()), errno);
  // Runs after a fresh mkdir too, but matters most after EEXIST, when the entry may be anything.
  if (auto why = why_not_private(path)) return Error("私有目录不可用: " + *why);
  return path;
}

}  // namespace

fs::path private_runtime_folder_path() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && !why_not_private(runtime)) return fs::path(runtime) / "quoma";
  return fmt::format("/tmp/quoma-{}", ::getuid());
}

Result<fs::path> private_runtime_folder() { return ensure_private_folder(private_runtime_folder_path()); }

Result<SecretFile> SecretFile::create(std::string_view base, std::string_view content) {
  auto folder = private_runtime_folder();
  if (!folder) return std::move(folder).error();
  remove_abandoned_scratch(*folder);
  const fs::path path = *folder / scratch_name(base);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) return system_error("创建临时文件失败 " + quoted_path(path.string()), errno);
  // Owned from here on, so a failed write below unlinks the file on return. Taking ownership
  // before the exclusive open succeeded would remove an entry that someone else made.
  SecretFile file(path);
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return system_error("写入临时文件失败 " + quoted_path(path.string()), n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  return file;
}

OwnedPath::~OwnedPath() {
  if (path_.empty()) return;
  if (kind_ == Kind::File) {
    ::unlink(path_.c_str());
    return;
  }
  std::error_code ec;
  // With ec a failed removal is dropped instead of thrown as a filesystem_error, which must not
  // leave a destructor.
  fs::remove_all(path_, ec);
}

Result<PrivateFolder> PrivateFolder::create(const fs::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so pattern must be writable and holds the real name
  // afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return system_error("创建临时目录失败", errno);
  return PrivateFolder(pattern);
}

}  // namespace quoma
