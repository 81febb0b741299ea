/*
 * Builds the metadata a new service record starts with. Most types get a fixed set of empty
 * entries from plain_defaults and touch no disk. Nginx instead gets a configuration file in the
 * environment's own folder, written by nginx_metadata when none exists, and its metadata holds the
 * path of that file.
 */
#include "manager/builders/metadata.hpp"

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "manager/record_files.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

// Nginx has no prefix because build_default_metadata hands it to nginx_metadata, which logs its
// own messages, before this is reached.
std::string_view log_prefix(ServiceType type) {
  switch (type) {
    case ServiceType::Mongodb: return "已为 MongoDB 服务 ";
    case ServiceType::Mariadb: return "已为 MariaDB 服务 ";
    case ServiceType::Mysql: return "已为 MySQL 服务 ";
    case ServiceType::Postgresql: return "已为 PostgreSQL 服务 ";
    case ServiceType::Nodejs: return "已为 Node.js 服务 ";
    case ServiceType::Python: return "已为 Python 服务 ";
    case ServiceType::Custom: return "已为自定义服务 ";
    case ServiceType::Host: return "已为 Host 服务 ";
    case ServiceType::SSL: return "已为 SSL 服务 ";
    case ServiceType::Nginx: break;
  }
  return "";
}

// The empty strings show which keys can be filled in; activation_lines writes no line for an empty
// registry or pip setting. Types not named here, the databases among them, get an empty object
// rather than null.
Metadata plain_defaults(ServiceType type) {
  Metadata map = Json::object();
  switch (type) {
    case ServiceType::Nodejs:
      for (const char* key : {"NODE_PATH", "NPM_CONFIG_PREFIX", "NPM_CONFIG_REGISTRY"}) map[key] = "";
      break;
    case ServiceType::Python:
      for (const char* key : {"PYTHONPATH", "PIP_INDEX_URL", "PIP_TRUSTED_HOST"}) map[key] = "";
      break;
    case ServiceType::Custom:
      map["paths"] = Json::array();
      map["envVars"] = Json::object();
      break;
    case ServiceType::Host: map["hosts"] = Json::array(); break;
    case ServiceType::SSL:
      map["SSL_CA_INITIALIZED"] = false;
      map["SSL_CERTIFICATES"] = Json::array();
      break;
    default: break;
  }
  return map;
}

}  // namespace

// Quotes a path as one nginx parameter, so a space or a semicolon in a folder name does not end
// it. Quotes and backslashes are escaped: /a"b becomes "/a\"b".
std::string nginx_quoted(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// The pid file and error log go to the environment's data folder, so environments sharing one
// installed version do not write over each other's. mime.types is named by its full path in the
// install folder, because nginx looks for a relative include beside the configuration file, and
// this file is stored elsewhere.
std::string default_nginx_conf(const fs::path& install_folder, const fs::path& data_folder) {
  const std::string mime = nginx_quoted((install_folder / "conf" / "mime.types").string());
  return "# Auto-generated default nginx.conf by quoma\n"
         "worker_processes  1;\n"
         "pid        " + nginx_quoted((data_folder / "nginx.pid").string()) + ";\n"
         "error_log  " + nginx_quoted((data_folder / "error.log").string()) + ";\n"
         "\n"
         "events {\n"
         "    worker_connections 1024;\n"
         "}\n"
         "\n"
         "http {\n"
         "    include       " + mime + ";\n"
         "    default_type  application/octet-stream;\n"
         "\n"
         "    sendfile        on;\n"
         "    keepalive_timeout  65;\n"
         "\n"
         "    server {\n"
         "        listen       8080;\n"
         "        server_name  localhost;\n"
         "\n"
         "        location / {\n"
         "            root   html;\n"
         "            index  index.html index.htm;\n"
         "        }\n"
         "    }\n"
         "}\n";
}

// Only the Nginx branch can fail, since it alone creates folders and files.
Result<Metadata> MetadataBuilder::build_default_metadata(const std::string& env_id,
                                                         const ServiceData& record) const {
  if (record.service_type == ServiceType::Nginx) return nginx_metadata(env_id, record);
  Metadata map = plain_defaults(record.service_type);
  log::debug(log_module::kMetadata, "{}{} {} (env: {}) 创建默认 metadata", log_prefix(record.service_type), record.name,
             record.version, env_id);
  return map;
}

Result<Metadata> MetadataBuilder::nginx_metadata(const std::string& env_id, const ServiceData& record) const {
  // Both texts become path components below, so they are checked before any path is joined and
  // before the folders are locked.
  if (auto ok = check_folder_name(env_id, "环境 ID"); !ok) return std::move(ok).error();
  if (auto ok = check_folder_name(record.version, "版本"); !ok) return std::move(ok).error();
  Metadata map = Json::object();
  // Held across the folder creation and the write, so a data-root move cannot come between.
  auto done = hooks_.with_folders([&](const DataRootFolders& folders) -> Status {
    const fs::path folder = folders.envs / env_id / "nginx" / record.version;
    if (auto ok = create_folder(folder); !ok) return ok;
    const fs::path file = fs::absolute(folder / "nginx.conf");
    // An existing file is kept as it is, edits included, so building the metadata again for the
    // same environment and version does not reset it. Its path is still recorded below.
    if (exists_on_disk(file)) {
      log::debug(log_module::kMetadata, "检测到 Nginx 服务 {} {} (env: {}) 已存在 nginx.conf，跳过创建: {}", record.name,
                 record.version, env_id, quoted_path(file.string()));
    } else {
      // Made absolute because these paths are written into the file, where a relative one would
      // depend on how nginx is started.
      const fs::path install = fs::absolute(folders.services / "nginx" / record.version);
      if (auto ok = replace_file(file, default_nginx_conf(install, fs::absolute(folder))); !ok) return ok;
      log::debug(log_module::kMetadata, "已为 Nginx 服务 {} {} (env: {}) 创建默认 nginx.conf 文件: {}", record.name,
                 record.version, env_id, quoted_path(file.string()));
    }
    // Reached with the file in place, whether found or just written; a failure above returns
    // first, and the map is then dropped with the error.
    map["NGINX_CONF"] = to_utf8_lossy(file.string());
    return {};
  });
  if (!done) return std::move(done).error();
  return map;
}

}  // namespace quoma
