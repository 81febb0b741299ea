/*
 * Works out where a MongoDB version lives on disk and where its archives are fetched from. The
 * version's major number picks both the server archive's platform and the matching shell tool
 * version. Download information is built in two steps, first the archive name and then each
 * address that contains it. The built-in sources go through resolve_sources first, so the builders
 * work on its result and not on the constants below.
 */
#include "manager/services/mongodb/mongodb_service.hpp"

#include <charconv>
#include <system_error>

#include "core/paths.hpp"
#include "manager/services/install_folders.hpp"
#include "manager/services/service_neighbours.hpp"

namespace quoma {

namespace fs = std::filesystem;

OrderedJson MongodbService::versions_json() const {
  return dated_versions_json(get_available_versions(), VersionKeys::Alphabetical);
}

Result<fs::path> MongodbService::get_install_path(const std::string& version) const {
  return version_install_folder("mongodb", version);
}

Result<fs::path> MongodbService::get_service_data_folder(const std::string& environment_id,
                                                         const std::string& version) const {
  // Both values become path components in the join below, so they are checked first: with
  // std::filesystem an absolute right-hand side replaces what stands to its left, and ".." would
  // climb out of the environment's folder.
  if (auto st = check_folder_name(environment_id, "环境 ID"); !st) return std::move(st).error();
  if (auto st = check_folder_name(version, "版本"); !st) return std::move(st).error();
  auto folder = service_neighbours().envs_folder();
  if (!folder) return std::move(folder).error();
  return *folder / environment_id / "mongodb" / version;
}

bool MongodbService::is_installed(const std::string& version) const { return mongodb_installed(version); }

// "7.0.14" gives 7, and so does "+7"; a text without a dot is taken whole, because find then
// returns npos. "", "+", ".1" and "v7" give none.
std::optional<std::uint32_t> mongodb_major_version(std::string_view version) {
  std::string_view head = version.substr(0, version.find('.'));
  if (!head.empty() && head.front() == '+') head.remove_prefix(1);
  if (head.empty()) return std::nullopt;
  for (char c : head)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), value);
  // Only digits are left at this point, so overflow is what can still fail: 4294967295 is read,
  // 4294967296 gives none.
  if (ec != std::errc() || end != head.data() + head.size()) return std::nullopt;
  return value;
}

std::string MongodbService::get_mongosh_version_for_mongodb(std::string_view version) {
  auto major = mongodb_major_version(version);
  // The majors are compared as numbers, so "10.0" counts as newer than 7, which a text comparison
  // would get wrong. An unreadable version short-circuits to the older tool.
  return major && *major >= 7 ? "2.5.8" : "1.10.6";
}

std::string MongodbService::server_platform(std::string_view version) {
  auto major = mongodb_major_version(version);
  // The threshold of 7 is written separately here and in the shell version rule, so moving one
  // does not move the other.
  return major && *major >= 7 ? "debian12" : "ubuntu2204";
}

ServiceSources MongodbService::builtin_sources() {
  return {
      {"https://fastdl.mongodb.org/linux/{archive}"},
      "mongodb-linux-x86_64-{platform}-{version}.tgz",
      {},
      "https://fastdl.mongodb.org/linux/{archive}.sha256",
  };
}

ServiceSources MongodbService::builtin_shell_sources() {
  // No checksum file lies beside mongosh's archives: the vendor publishes the digests in
  // its download feed only.
  ServiceSources sources{{"https://downloads.mongodb.com/compass/{archive}"}, "mongosh-{shellVersion}-linux-x64.tgz", {}, {}};
  sources.sha256_feed = "https://downloads.mongodb.com/compass/mongosh.json";
  return sources;
}

ServiceSources MongodbService::sources() const { return resolve_sources("mongodb", builtin_sources()); }

ServiceSources MongodbService::shell_sources() const {
  return resolve_sources("mongodb", builtin_shell_sources(), "shell");
}

// The archive name has to be finished before the loop, since the addresses refer to it as
// {archive}. The built-in template turns 7.0.14 into mongodb-linux-x86_64-debian12-7.0.14.tgz.
// {platform} is filled in the name only; the addresses receive {version} and {archive}.
Result<DownloadInfo> MongodbService::build_download_info(const std::string& version) const {
  const ServiceSources src = sources();
  DownloadInfo info;
  info.filename = archive_name(src, version, {{"version", version}, {"platform", server_platform(version)}});
  for (const auto& url : src.urls)
    info.urls.push_back(fill_template(url, {{"version", version}, {"archive", info.filename}}));
  return info;
}

DownloadInfo MongodbService::build_mongosh_download_info(const std::string& version,
                                                         const std::string& shell_version) const {
  const ServiceSources src = shell_sources();
  DownloadInfo info;
  info.filename = archive_name(src, shell_version, {{"shellVersion", shell_version}, {"version", version}});
  for (const auto& url : src.urls)
    info.urls.push_back(
        fill_template(url, {{"shellVersion", shell_version}, {"version", version}, {"archive", info.filename}}));
  return info;
}

DownloadTexts MongodbService::download_texts() const {
  DownloadTexts texts;
  texts.installed = "检查 MongoDB 安装状态成功";
  texts.not_installed = "检查 MongoDB 安装状态成功";
  return texts;
}

std::shared_ptr<MongodbService> global_mongodb_service() {
  // The shared_ptr sits on the heap and is not deleted, so static destruction at exit cannot take
  // the service away from a thread still using it. The static's initialisation runs once even when
  // several threads call first.
  static auto* instance = new std::shared_ptr<MongodbService>(std::make_shared<MongodbService>());
  return *instance;
}

}  // namespace quoma
