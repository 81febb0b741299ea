#include "manager/services/server_start.hpp"

#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "manager/services/server_identity.hpp"

namespace quoma::lifecycle {

namespace {

constexpr std::array<std::string_view, 1> kMysqlReason{"[ERROR]"};
constexpr std::array<std::string_view, 3> kMysqlLesser{"[Warning]", "[Note]", "[System]"};
constexpr std::array<std::string_view, 2> kPostgresqlReason{"FATAL:", "PANIC:"};
// DETAIL and HINT belong to the record before them: kept, they tell a FATAL's details.
constexpr std::array<std::string_view, 7> kPostgresqlLesser{"LOG:", "WARNING:", "NOTICE:", "INFO:",
                                                            "DEBUG",  "STATEMENT:", "CONTEXT:"};
// mongod writes one JSON object a line, its severity as "s" (D1 to D5 for debugging).
constexpr std::array<std::string_view, 2> kMongodbReason{R"("s":"F")", R"("s":"E")"};
constexpr std::array<std::string_view, 3> kMongodbLesser{R"("s":"I")", R"("s":"W")", R"("s":"D)"};
constexpr std::array<std::string_view, 4> kNginxReason{"[emerg]", "[alert]", "[crit]", "[error]"};
constexpr std::array<std::string_view, 4> kNginxLesser{"[warn]", "[notice]", "[info]", "[debug]"};

}  // namespace

run_control::LogLevels log_levels(ServiceType type) {
  switch (type) {
    case ServiceType::Mysql:
    case ServiceType::Mariadb: return {kMysqlReason, kMysqlLesser};
    case ServiceType::Postgresql: return {kPostgresqlReason, kPostgresqlLesser};
    case ServiceType::Mongodb: return {kMongodbReason, kMongodbLesser};
    case ServiceType::Nginx: return {kNginxReason, kNginxLesser};
    default: return {};
  }
}

Status check_start_user(ServiceType type, const std::filesystem::path& config, const std::optional<std::string>& user) {
  if (::geteuid() != 0) return {};
  if (type == ServiceType::Postgresql)
    return Error("PostgreSQL 不能以 root 用户运行 (initdb 和 postgres 都拒绝 root)，请以普通用户运行 Quoma");
  if (type != ServiceType::Mysql && type != ServiceType::Mariadb) return {};
  // Before the initialisation no my.cnf of the record can serve: its own is written then.
  if (config.empty())
    return Error(fmt::format("{} 不能以 root 用户运行 (mysqld 拒绝 root)，请以普通用户运行 Quoma", server_display(type)));
  const std::string file = quoted_file(config);
  if (!user)
    return Error(fmt::format("{} 不能以 root 用户运行 (mysqld 拒绝 root)，请以普通用户运行 Quoma，"
                             "或在 {} 的 [mysqld] 中设置 user = root",
                             server_display(type), file));
  // Its server would belong to that user, and Quoma's checks of it are by its own user.
  if (*user != "root")
    return Error(fmt::format("{} 不能由以 root 运行的 Quoma 启动: {} 的 user 选项让 mysqld 以用户 {} 运行，Quoma 就找不到也停不了它；"
                             "请以普通用户运行 Quoma",
                             server_display(type), file, quoted_path(to_utf8_lossy(*user))));
  return {};
}

void log_start_failure(ServiceType type, const std::string& env_id, const std::string& version,
                       std::string_view reason) {
  // A reply's own words are not said twice.
  constexpr std::string_view kWords = "启动失败: ";
  if (reason.starts_with(kWords)) reason.remove_prefix(kWords.size());
  log::error(to_string(type), "{} {} (环境 {}) 启动失败: {}", server_display(type), version, env_id, reason);
}

}  // namespace quoma::lifecycle
