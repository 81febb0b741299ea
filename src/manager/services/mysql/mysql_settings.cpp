// The three settings kept in a record's metadata, and its metadata read back whole.
#include "manager/services/mysql/mysql.hpp"
#include "manager/services/service_neighbours.hpp"

namespace quoma {

namespace {

// A failed or refused save is a failure, with the setter's words before the reason.
CommandResponse store(const std::string& environment_id, const ServiceData& record, const std::string& key,
                      Json value, const char* done, const char* failed) {
  Status saved = service_neighbours().set_metadata(environment_id, record, key, value);
  if (!saved) return CommandResponse::fail(std::string(failed) + saved.error().message());
  return CommandResponse::ok(done);
}

}  // namespace

CommandResponse MysqlService::get_config(const ServiceData& record) const {
  return CommandResponse::ok("获取配置成功", record.metadata ? Json(*record.metadata) : Json(nullptr));
}

CommandResponse MysqlService::set_data_path(const std::string& environment_id, const ServiceData& record,
                                            const std::string& path) const {
  return store(environment_id, record, engine_.key("DATA"), path, "设置数据目录成功", "设置数据目录失败: ");
}

CommandResponse MysqlService::set_log_path(const std::string& environment_id, const ServiceData& record,
                                           const std::string& path) const {
  return store(environment_id, record, engine_.key("LOG"), path, "设置日志目录成功", "设置日志目录失败: ");
}

CommandResponse MysqlService::set_port(const std::string& environment_id, const ServiceData& record,
                                       std::uint16_t port) const {
  return store(environment_id, record, engine_.key("PORT"), port, "设置端口成功", "设置端口失败: ");
}

}  // namespace quoma
