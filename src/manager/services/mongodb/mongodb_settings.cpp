// What a MongoDB record's settings say: its metadata, the configuration text the page
// shows, and the port line the administration reads. MongoDB has no setters of its own:
// its records are saved whole by the service-data commands.
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "manager/services/record_store.hpp"

namespace quoma {

namespace fs = std::filesystem;

std::optional<std::string> metadata_string(const ServiceData& record, std::string_view key) {
  const Json* v = metadata_entry(record, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

Result<std::string> MongodbService::parse_port_from_config(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = unicode::trim(text.substr(0, end));
    if (line.size() >= 5 && line.starts_with("port:")) return std::string(unicode::trim(line.substr(5)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return Error("无法从配置文件中解析端口");
}

Result<CommandResponse> MongodbService::get_mongodb_config(const std::string& environment_id,
                                                           const ServiceData& caller) const {
  // The stored record's configuration; the caller's copy while it is not stored.
  auto stored = lifecycle::stored_record(environment_id, caller, ServiceType::Mongodb);
  const ServiceData& record = stored ? *stored : caller;
  fs::path path;
  if (auto entry = metadata_string(record, "MONGODB_CONFIG"); entry && !entry->empty()) {
    path = *entry;
  } else {
    auto folder = get_service_data_folder(environment_id, record.version);
    if (!folder) return std::move(folder).error();
    path = *folder / "mongod.conf";
  }
  std::string content;
  if (path_exists(path)) {
    auto text = read_whole_file(path);
    content = text ? to_utf8_lossy(*text) : "读取配置文件失败: " + text.error().message();
  }
  return CommandResponse::ok("获取 MongoDB 配置成功", Json{{"configPath", to_utf8_lossy(path.string())}, {"content", content}});
}

}  // namespace quoma
