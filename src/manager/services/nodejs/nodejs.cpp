/*
 * Joins the Node.js version table to the shared install helpers and serves it as JSON. An install
 * resolves the version's folder first, then unpacks the task's archive there through the common
 * unpack step. Activation is handed to the free function the command line also uses, so both
 * follow the same installed check. The methods here keep no state between calls.
 */
#include "manager/services/nodejs/nodejs.hpp"

#include <fmt/format.h>


namespace quoma {

namespace fs = std::filesystem;

// Adds `lts` to each dated entry; v22.14.0, for example, is listed with false.
OrderedJson NodejsService::versions_json() const {
  return dated_versions_json(get_available_versions(), VersionKeys::VersionFirst,
                             [](OrderedJson& item, const NodejsVersion& v) { item["lts"] = v.lts; });
}

// Versions carry their own leading v, so the templates add none: v20.19.1 gives
// node-v20.19.1-linux-x64.tar.gz, the spelling used as key in the digest table.
ServiceSources NodejsService::builtin_sources() {
  return {
      {
          "https://mirrors.cloud.tencent.com/nodejs-release/{version}/{archive}",
          "https://nodejs.org/dist/{version}/{archive}",
          "https://mirrors.tuna.tsinghua.edu.cn/nodejs-release/{version}/{archive}",
          "https://npmmirror.com/mirrors/node/{version}/{archive}",
      },
      "node-{version}-linux-x64.tar.gz",
      // From the vendor's signed SHASUMS256 blocks; another version's digest comes from
      // its checksum list.
      {
          {"node-v14.21.3-linux-x64.tar.gz", "bef2685d9469058c1229cc7789e171861044fe3f70316ec744e9bf3609cd45ed"},
          {"node-v16.20.2-linux-x64.tar.gz", "c9193e6c414891694759febe846f4f023bf48410a6924a8b1520c46565859665"},
          {"node-v18.20.7-linux-x64.tar.gz", "ca593cc143875d33b257ab45ae629a02485333e8096221c44ef62c99678aa7fc"},
          {"node-v20.19.1-linux-x64.tar.gz", "086ab500a98900a4c05127559b2cec4d659b3aa674453be5028d416de4eb1532"},
          {"node-v22.14.0-linux-x64.tar.gz", "9d942932535988091034dc94cc5f42b6dc8784d6366df3a36c4c9ccb3996f0c2"},
      },
      "https://nodejs.org/dist/{version}/SHASUMS256.txt",
  };
}

ServiceSources NodejsService::sources() const { return resolve_sources("nodejs", builtin_sources()); }

// A folder that cannot be resolved ends the task before anything is unpacked.
Status NodejsService::install_archive(const DownloadTask& task, const std::string& version, const StopCheck& stop) {
  auto dir = get_install_path(version);
  if (!dir) return std::move(dir).error();
  // The programs are made executable before the tree moves into place.
  return unpack_standard(task, *dir, stop, [](const fs::path& tree) { return set_executable_permissions(tree); });
}

// Only the record's version is read; one not installed returns an error before the search path is
// changed.
Status NodejsService::activate_service(const ServiceData& service_data) const {
  return activate_nodejs(service_data.version);
}

// The holder is never deleted, so the service outlives static destruction at exit; the first call
// initialises it thread-safely.
std::shared_ptr<NodejsService> global_nodejs_service() {
  static auto* instance = new std::shared_ptr<NodejsService>(std::make_shared<NodejsService>());
  return *instance;
}

}  // namespace quoma
