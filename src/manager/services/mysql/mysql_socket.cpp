/*
 * Gives each record's server a socket path that can be worked out again from its type and folder,
 * without storing it. `expected` only computes the path, while `prepare` also readies the folder
 * and clears the way before a start. For a running server, `of_server` trusts its arguments over
 * the configuration, and `lay_link` leads the user's path to the real socket.
 */
#include "manager/services/mysql/mysql_socket.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/private_files.hpp"
#include "manager/services/run_control.hpp"
#include "manager/services/sha256.hpp"

namespace quoma::mysql_socket {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSocketOption = "--socket=";

}  // namespace

std::string name(std::string_view type, const fs::path& record, Use use) {
  Sha256 digest;
  // The path's bytes are hashed as given, so another spelling of the same folder yields another
  // name.
  digest.update(record.native());
  return fmt::format("{}-{}{}", type, digest.hex().substr(0, 16), use == Use::Server ? ".sock" : "-init.sock");
}

fs::path expected(std::string_view type, const fs::path& record, Use use) {
  return private_runtime_folder_path() / name(type, record, use);
}

Result<fs::path> prepare(std::string_view type, const fs::path& record, Use use) {
  auto folder = private_runtime_folder();
  if (!folder) return std::move(folder).error().context_with_cause("无法准备服务器套接字的目录");
  const fs::path socket = *folder / name(type, record, use);
  if (auto st = run_control::clear_way(*folder, socket, run_control::Written::Socket); !st) return std::move(st).error();
  return socket;
}

fs::path of_server(pid_t pid, const fs::path& named) {
  fs::path found = named;
  // Each match overwrites the previous one, so the last wins, as in the server itself; an empty
  // --socket= is passed over.
  for (const auto& arg : run_control::process_arguments(pid))
    if (arg.starts_with(kSocketOption) && arg.size() > kSocketOption.size()) found = arg.substr(kSocketOption.size());
  return found;
}

void lay_link(const fs::path& link, const fs::path& socket) {
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and miss a dangling one.
  if (::lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode) && !S_ISSOCK(st.st_mode)) {
      log::warn(log_module::kRunControl, "{} 已被占用，没有在那里放置指向服务器套接字的链接",
                quoted_path(link.string()));
      return;
    }
    // ENOENT means it vanished since the lstat, which leaves the place free.
    if (::unlink(link.c_str()) != 0 && errno != ENOENT) {
      log::warn(log_module::kRunControl, "无法替换 {}: {}", quoted_path(link.string()), std::strerror(errno));
      return;
    }
  }
  if (::symlink(socket.c_str(), link.c_str()) != 0)
    log::warn(log_module::kRunControl, "无法创建指向服务器套接字的链接 {}: {}", quoted_path(link.string()),
              std::strerror(errno));
}

}  // namespace quoma::mysql_socket
