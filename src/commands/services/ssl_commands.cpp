/*
 * Turns command calls about certificates into calls on the one SSL service, and the service's
 * results into replies. The table filled at the end pairs a command name with its argument list
 * and its handler; the handler fetches the values by the same names and types, so a change on one
 * side needs the same change on the other. The handlers keep no state of their own. Apart from the
 * check for an initialized authority, their results go through one relay function, which settles
 * the shape of the reply.
 */
#include "commands/services/ssl_commands.hpp"

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "manager/services/ssl/ssl.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace {

// An outcome is relayed as it is, its own success flag included; an error becomes a
// failure with the command's words before the error's outermost message.
Reply ssl_relay(const Result<SslOutcome>& r, std::string_view prefix) {
  // The prefixes bring their own colon and space: an error "x" from get_ca_info reads "获取 CA 信息失败:
  // x". An error without messages leaves the prefix alone.
  if (!r) return Reply::value(CommandResponse::fail(std::string(prefix) + r.error().message()));
  return Reply::value(CommandResponse{r->success, r->message, r->data});
}

Reply check_ca_initialized(const CallContext&, const Args& a) {
  auto initialized = GLOBAL_SSL_SERVICE().is_ca_initialized(a.environment_id());
  // A failed lookup is not the same as "no", so it is rejected. An authority that is not
  // initialized is a successful reply whose data says false.
  if (!initialized) return Reply::reject(initialized.error().message());
  return Reply::value(CommandResponse::ok(*initialized ? "CA 已初始化" : "CA 未初始化",
                                          Json{{"initialized", *initialized}}));
}

Reply initialize_ca(const CallContext&, const Args& a) {
  log::info(log_module::kSsl, "开始初始化 CA for environment: {}", a.environment_id());
  // The values are matched to the fields of CAConfig by position. Most are strings, so two swapped
  // lines would still compile and put, say, the state where the locality belongs.
  CAConfig config{a.get<std::string>("commonName"),      a.get<std::string>("organization"),
                  a.opt<std::string>("organizationalUnit"), a.get<std::string>("country"),
                  a.get<std::string>("state"),           a.get<std::string>("locality"),
                  a.get<std::int32_t>("validityDays")};
  return ssl_relay(GLOBAL_SSL_SERVICE().initialize_ca(a.environment_id(), config), "初始化 CA 失败: ");
}

Reply get_ca_info(const CallContext&, const Args& a) {
  return ssl_relay(GLOBAL_SSL_SERVICE().get_ca_info(a.environment_id()), "获取 CA 信息失败: ");
}

Reply export_ca_certificate(const CallContext&, const Args& a) {
  return ssl_relay(GLOBAL_SSL_SERVICE().export_ca_certificate(a.environment_id()), "导出 CA 证书失败: ");
}

Reply check_ca_installed(const CallContext&, const Args& a) {
  return ssl_relay(GLOBAL_SSL_SERVICE().check_ca_installed(a.environment_id()), "检查 CA 安装状态失败: ");
}

Reply issue_certificate(const CallContext&, const Args& a) {
  const auto& domain = a.get<std::string>("domain");
  log::info(log_module::kSsl, "开始签发证书: {}", domain);
  return ssl_relay(GLOBAL_SSL_SERVICE().issue_certificate(
                   a.environment_id(), domain, a.opt<std::vector<std::string>>("subjectAltNames"),
                   a.get<std::int32_t>("validityDays")),
               "签发证书失败: ");
}

Reply list_certificates(const CallContext&, const Args& a) {
  return ssl_relay(GLOBAL_SSL_SERVICE().list_certificates(a.environment_id()), "列出证书失败: ");
}

Reply delete_certificate(const CallContext&, const Args& a) {
  const auto& domain = a.get<std::string>("domain");
  log::info(log_module::kSsl, "删除证书: {}", domain);
  // The domain alone picks the certificate within the service; nothing from serviceData is passed
  // on.
  return ssl_relay(GLOBAL_SSL_SERVICE().delete_certificate(a.environment_id(), domain), "删除证书失败: ");
}

// environmentId and serviceData: the record is read (so a malformed one is rejected)
// but selects nothing, as there is one authority for all environments.
std::vector<ArgSpec> env_and_record(std::vector<ArgSpec> more = {}) {
  std::vector<ArgSpec> args{arg<std::string>("environmentId"), arg<ServiceData>("serviceData")};
  // `more` is this function's own copy, so its specs can be moved out. For delete_certificate the
  // list becomes environmentId, serviceData, domain; without extra arguments it stays at the first
  // two.
  for (auto& m : more) args.push_back(std::move(m));
  return args;
}

}  // namespace

void register_ssl_commands(CommandTable& table) {
  constexpr auto task = CommandMode::Task;
  // This check and check_ca_installed take the environment id alone, so they can be called without
  // a service record.
  table.add({"check_ca_initialized", task, {arg<std::string>("environmentId")},
             check_ca_initialized});
  // An argument declared with opt here must be read with a.opt in the handler, and one declared
  // with arg with a.get.
  table.add({"initialize_ca", task,
             env_and_record({arg<std::string>("commonName"), arg<std::string>("organization"),
                             opt<std::string>("organizationalUnit"), arg<std::string>("country"),
                             arg<std::string>("state"), arg<std::string>("locality"),
                             arg<std::int32_t>("validityDays")}),
             initialize_ca});
  table.add({"get_ca_info", task, env_and_record(), get_ca_info});
  table.add({"export_ca_certificate", task, env_and_record(), export_ca_certificate});
  table.add({"check_ca_installed", task, {arg<std::string>("environmentId")}, check_ca_installed});
  table.add({"issue_certificate", task,
             env_and_record({arg<std::string>("domain"),
                             opt<std::vector<std::string>>("subjectAltNames"),
                             arg<std::int32_t>("validityDays")}),
             issue_certificate});
  table.add({"list_certificates", task, env_and_record(), list_certificates});
  table.add({"delete_certificate", task, env_and_record({arg<std::string>("domain")}),
             delete_certificate});
}

}  // namespace quoma
