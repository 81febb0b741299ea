// The record's configuration file (NGINX_CONF) and the text the page shows of it.
#include "core/read_file.hpp"
#include "core/utf8.hpp"
#include "manager/services/nginx/nginx.hpp"
#include "manager/services/record_store.hpp"

namespace quoma {

std::optional<std::string> nginx_conf_of(const ServiceData& record) {
  const Json* v = metadata_entry(record, "NGINX_CONF");
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

NginxReply NginxService::get_config(const std::string& environment_id, const ServiceData& caller) {
  // The stored record's configuration; the caller's copy while it is not stored.
  auto stored = lifecycle::stored_record(environment_id, caller, ServiceType::Nginx);
  auto conf = nginx_conf_of(stored ? *stored : caller);
  if (!conf || conf->empty()) return {false, "未配置 Nginx 配置文件路径", nullptr};
  auto text = read_whole_file(*conf);
  if (!text) return {false, "读取配置文件失败: " + text.error().message(), nullptr};
  if (!is_valid_utf8(*text)) return {false, "读取配置文件失败: 文件不是有效的 UTF-8 文本", nullptr};
  OrderedJson data;
  data["content"] = std::move(*text);
  return {true, "读取配置文件成功", std::move(data)};
}

}  // namespace quoma
