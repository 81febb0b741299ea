/*
 * Lists, measures and deletes the version folders found two levels below the services folder. Each
 * public operation on an installed version asks the folder source for the root again, so a changed
 * setting takes effect at the next call. Expected refusals, such as a missing version or a running
 * server, come back as an unsuccessful ServiceResult, while file system failures come back as an
 * Error. Directory reading goes through one small stream wrapper, and sizes come from one
 * recursive walk that remembers the folders it has entered.
 */
#include "manager/service_manager.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "manager/app_config_manager.hpp"
#include "manager/server_guard.hpp"
#include "manager/services/install_folders.hpp"

namespace quoma {
namespace {

// An open directory stream, closed on every path out.
class Dir {
 public:
  // A failed open leaves the pointer null, and callers build their error from `errno`, so nothing
  // that may change `errno` belongs between construction and the `ok()` check. `next()` must not
  // be called unless `ok()` is true.
  explicit Dir(const std::string& path) : d_(::opendir(path.c_str())) {}
  ~Dir() {
    if (d_ != nullptr) ::closedir(d_);
  }
  // A copy would close the same stream twice.
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  bool ok() const { return d_ != nullptr; }
  // The next entry name other than "." and "..": none at the end; an error on failure.
  Result<std::optional<std::string>> next() {
    while (true) {
      // readdir returns null both at the end and on failure, and only `errno` tells them apart. It
      // leaves `errno` alone at the end, so a stale value from an earlier call would turn a normal
      // end into an error.
      errno = 0;
      dirent* e = ::readdir(d_);
      if (e == nullptr) {
        if (errno != 0) return system_error("readdir", errno);
        // A successful Result around an empty optional is the end of the folder; callers check the
        // Result first, then the optional.
        return std::optional<std::string>();
      }
      std::string_view name = e->d_name;
      // Copied into a string because the next readdir may overwrite the entry.
      if (name != "." && name != "..") return std::optional<std::string>(std::string(name));
    }
  }

 private:
  DIR* d_;
};

bool stat_follow(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

bool is_folder(const std::string& path) {
  struct stat st {};
  return stat_follow(path, st) && S_ISDIR(st.st_mode);
}

bool path_exists(const std::string& path) {
  struct stat st {};
  return stat_follow(path, st);
}

using Visited = std::set<std::pair<dev_t, ino_t>>;

// `visited` is shared by the whole recursion, so one set must serve one measurement: reusing it
// would count folders already seen as 0. A folder is recorded before it is read; with a 100-byte
// file and a link back to itself, it gives 100 + 0 = 100. Only folders are recorded, so a file
// with two hard links inside the tree counts twice. An error anywhere below discards the total
// instead of returning a partial one.
Result<std::uint64_t> measure(const std::string& path, Visited& visited) {
  struct stat st {};
  if (!stat_follow(path, st)) return std::uint64_t{0};  // vanished, dangling link
  if (S_ISREG(st.st_mode)) return static_cast<std::uint64_t>(st.st_size);
  if (!S_ISDIR(st.st_mode)) return std::uint64_t{0};
  if (!visited.emplace(st.st_dev, st.st_ino).second) return std::uint64_t{0};
  Dir dir(path);
  if (!dir.ok()) return system_error(path, errno).context("读取目录失败");
  std::uint64_t total = 0;
  while (true) {
    auto name = dir.next();
    if (!name) return std::move(name).error().context("读取目录项失败");
    if (!*name) return total;
    auto size = measure(path + "/" + **name, visited);
    if (!size) return size;
    total += *size;
  }
}

std::optional<ServiceType> listed_type(const std::string& name) {
  if (!is_valid_utf8(name)) return std::nullopt;
  auto type = service_type_from_string(name);
  // The authority's key lives under services/ssl: never offered for deletion.
  if (type == ServiceType::SSL) return std::nullopt;
  return type;
}

// The size stays null because listing measures nothing; `get_service_size` supplies it for one
// version. `path` may differ from the bytes on disk when the services folder is not valid UTF-8,
// so it is for display, not for opening.
Json installed_entry(std::string_view type, const std::string& version, const std::string& path) {
  return Json{{"type", type},           {"version", version},  {"size", nullptr},
              {"sizeFormatted", "计算中..."}, {"path", to_utf8_lossy(path)}, {"installed", true}};
}

// Entries of one type folder, in listing order; an unreadable folder or entry is left out,
// and so are hidden ones (an install's scratch tree) and folders without the type's program
// (what an unfinished download or install left): neither is an installed version.
void installed_versions_of(const std::string& type_path, ServiceType type, Json& out) {
  Dir dir(type_path);
  if (!dir.ok()) return;
  while (true) {
    auto name = dir.next();
    // A read error ends this type's listing but keeps the versions already added, so one bad type
    // folder does not fail the whole inventory.
    if (!name || !*name) return;
    const std::string& version = **name;
    std::string path = type_path + "/" + version;
    if (version.starts_with('.') || !is_folder(path) || !is_valid_utf8(version)) continue;
    if (!holds_installed_program(type, path)) continue;
    out.push_back(installed_entry(to_string(type), version, path));
  }
}

ServiceResult result(bool success, std::string message, std::optional<Json> data = std::nullopt) {
  return ServiceResult{success, std::move(message), std::move(data)};
}

}  // namespace

ServiceManager::ServiceManager(FolderSource services_folder) : services_folder_(std::move(services_folder)) {}

std::shared_ptr<ServiceManager> ServiceManager::global() {
  // Leaked on purpose: no destructor may race a worker at exit.
  static auto* instance = new std::shared_ptr<ServiceManager>(std::make_shared<ServiceManager>(current_services_folder));
  return *instance;
}

Result<ServiceResult> ServiceManager::get_all_installed_services() const {
  auto root = services_folder_();
  if (!root) return std::move(root).error();
  if (!path_exists(*root)) return result(false, "服务文件夹不存在");
  Dir dir(*root);
  if (!dir.ok()) return system_error(*root, errno).context("读取服务文件夹失败");
  Json services = Json::array();
  while (true) {
    auto name = dir.next();
    if (!name) return std::move(name).error().context("读取目录项失败");
    if (!*name) break;
    std::string type_path = *root + "/" + **name;
    auto type = listed_type(**name);
    // Other files and folders beside the type folders are passed over without an error.
    if (!type || !is_folder(type_path)) continue;
    installed_versions_of(type_path, *type, services);
  }
  return result(true, "获取服务列表成功", Json{{"services", std::move(services)}});
}

Result<ServiceResult> ServiceManager::get_service_size(ServiceType type, const std::string& version) const {
  auto root = services_folder_();
  if (!root) return std::move(root).error();
  std::string path = *root + "/" + std::string(to_string(type)) + "/" + version;
  // The name is checked before the disk is touched, since `version` is joined into the path as it
  // stands. The refusal carries the same two data keys as a success.
  if (!is_safe_folder_name(version) || !path_exists(path))
    return result(false, "服务不存在", Json{{"size", 0}, {"sizeFormatted", "未知"}});
  Visited visited;
  auto size = measure(path, visited);
  if (!size) return std::move(size).error();
  return result(true, "获取服务大小成功", Json{{"size", *size}, {"sizeFormatted", format_size(*size)}});
}

Result<ServiceResult> ServiceManager::delete_service(ServiceType type, const std::string& version) const {
  // Refused before the root is even read, whatever the version.
  if (type == ServiceType::SSL) return result(false, "证书颁发机构的文件夹不能删除");
  auto root = services_folder_();
  if (!root) return std::move(root).error();
  std::string type_path = *root + "/" + std::string(to_string(type));
  std::string path = type_path + "/" + version;
  if (!is_safe_folder_name(version) || !path_exists(path)) return result(false, "服务不存在");
  // A running server of this version could no longer be stopped once its program is gone.
  auto hold = hold_stopped_version(type, version);
  // `hold` stays in scope until the function returns, so no server of this version can start
  // during the removal. Releasing it earlier would open that gap. With no guard installed it is an
  // empty hold and the delete proceeds.
  if (!hold) return ServiceResult{false, hold.error().message(), std::nullopt};

  // remove_all removes links as links; a version that is itself a link loses only the link.
  std::error_code ec;
  // A folder that vanished since the check above is no error here. A failure can leave the version
  // partly removed; the delete can be repeated, as it does not ask for the type's program.
  std::filesystem::remove_all(path, ec);
  if (ec) return Error(ec.message()).context("删除服务文件夹失败");

  Dir dir(type_path);
  if (dir.ok()) {
    auto first = dir.next();
    // Only a folder read without error and found empty is removed. rmdir itself refuses a folder
    // that has entries, so a version added just after the check survives.
    if (first && !*first) ::rmdir(type_path.c_str());  // a failure leaves the folder: fine
  }
  log::info(log_module::kServiceManager, "服务已删除: {} {}", to_string(type), version);
  return result(true, fmt::format("{} {} 删除成功", to_string(type), version));
}

Result<std::uint64_t> ServiceManager::get_folder_size(const std::filesystem::path& path) {
  Visited visited;
  return measure(path.string(), visited);
}

// The unit is chosen before rounding: 1536 gives 1.50 KB and 1048576 gives 1.00 MB, but 1048575 is
// 1023.999 KB and prints as 1024.00 KB. Values past the last unit stay in TB.
std::string format_size(std::uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024.0;
  std::size_t unit = 0;
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  return fmt::format("{:.2f} {}", value, kUnits[unit]);
}

// Turns an exception from the first `global()` call into a Status. A static whose initialisation
// threw is tried again at the next call.
Status initialize_service_manager() {
  try {
    (void)ServiceManager::global();
    log::info(log_module::kServiceManager, "服务管理器初始化成功");
    return {};
  } catch (...) {
    log::error(log_module::kServiceManager, "服务管理器初始化失败: ServiceManager::global() 发生 panic");
    return Error("服务管理器初始化失败");
  }
}

}  // namespace quoma
