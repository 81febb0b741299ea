// Nginx's install side: offered versions, sources (pinned digests only), the source
// download and the build into the install folder.
#include "manager/services/nginx/nginx.hpp"

#include <system_error>

#include "core/paths.hpp"
#include "manager/services/nginx/nginx_build.hpp"
#include "manager/services/root_needs.hpp"

namespace quoma {

namespace fs = std::filesystem;

const std::vector<NginxVersion>& NginxService::get_available_versions() {
  static const std::vector<NginxVersion> versions{
      {"1.26.2", true, "2024-09-03"}, {"1.26.1", true, "2024-05-29"}, {"1.26.0", true, "2024-04-23"},
      {"1.24.0", true, "2023-04-11"}, {"1.22.1", true, "2022-10-19"},
  };
  return versions;
}

OrderedJson NginxService::versions_json() const {
  // A sorted map on the page's side: keys in alphabetical order.
  return dated_versions_json(get_available_versions(), VersionKeys::Alphabetical,
                             [](OrderedJson& item, const NginxVersion& v) { item["stable"] = v.stable; });
}

ServiceSources NginxService::builtin_sources() {
  // The vendor signs its archives and publishes no checksums: only digests that
  // independent records agree on are pinned, and another version is refused until its
  // digest is set in the sources file.
  return {
      {"https://nginx.org/download/{archive}", "https://mirrors.huaweicloud.com/nginx/{archive}"},
      "nginx-{version}.tar.gz",
      {
          {"nginx-1.26.2.tar.gz", "627fe086209bba80a2853a0add9d958d7ebbdffa1a8467a5784c9a6b4f03d738"},
          {"nginx-1.26.1.tar.gz", "f9187468ff2eb159260bfd53867c25ff8e334726237acf227b9e870e53d3e36b"},
          {"nginx-1.26.0.tar.gz", "d2e6c8439d6c6db5015d8eaab2470ab52aef85a7bf363182879977e084370497"},
          {"nginx-1.24.0.tar.gz", "77a2541637b92a621e3ee76776c8b7b40cf6d707e69ba53a940283e30ff2f55d"},
          {"nginx-1.22.1.tar.gz", "9ebb333a9e82b952acd3e2b4aeb1d4ff6406f72491bab6cd9fe69f0dea737f31"},
      },
      std::nullopt,
  };
}

ServiceSources NginxService::sources() const { return resolve_sources("nginx", builtin_sources()); }

Result<DownloadInfo> NginxService::build_download_info(const std::string& version) const {
  if (auto st = root_needs::check_download(ServiceType::Nginx, version); !st) return std::move(st).error();
  ServiceSources src = sources();
  DownloadInfo info;
  info.filename = archive_name(src, version, {{"version", version}});
  for (const auto& url : src.urls) info.urls.push_back(fill_template(url, {{"version", version}, {"archive", info.filename}}));
  return info;
}

Status NginxService::install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) {
  auto dir = get_install_path(version);
  if (!dir) return std::move(dir).error();
  // The data root may have moved since the download began.
  if (auto st = root_needs::check_download(ServiceType::Nginx, version); !st) return st;
  // The build fills a scratch tree that replaces the install folder only when complete, so
  // sbin/nginx (the installed check) never stands in a half-built version.
  const TreeStep build = [&](const fs::path& tree) { return nginx_build::build_into(task.target_path, tree, stop); };
  const TreeStep finish = [](const fs::path& tree) { return set_executable_permissions(tree); };
  if (auto st = install_tree(*dir, build, finish, stop); !st) return st;
  std::error_code ec;
  fs::remove(task.target_path, ec);  // gone with the old folder, unless it lay elsewhere
  return {};
}

Status NginxService::set_executable_permissions(const fs::path& install_dir) {
  return make_files_executable(install_dir / "sbin", install_dir);
}

std::shared_ptr<NginxService> global_nginx_service() {
  static auto* instance = new std::shared_ptr<NginxService>(std::make_shared<NginxService>());
  return *instance;
}

}  // namespace quoma
