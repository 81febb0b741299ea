#pragma once
// What every server start shares around its own steps: a start its engine would refuse
// while Quoma runs as root is refused before anything runs (check_start_user); a failed start answers with
// the server's own reason (the lines its log marks as errors, Readiness::log_levels);
// and every failed start is logged at ERROR with that reason (`start_answer`).

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "manager/services/run_control.hpp"
#include "types/enums.hpp"

namespace quoma::lifecycle {

// How `type`'s log marks its levels: MySQL's and MariaDB's "[ERROR]" (their "[Warning]",
// "[Note]" and "[System]" are no reason), PostgreSQL's "FATAL:" and "PANIC:", mongod's
// "s":"F" and "s":"E", nginx's [emerg], [alert], [crit] and [error]. None for types without
// servers.
run_control::LogLevels log_levels(ServiceType type);

// Before a start: while Quoma runs as root, refuses a server its engine will not run as
// root, or one that would run as a user Quoma then cannot tell its own, naming the cause,
// the file and the remedy (a normal user): PostgreSQL always (initdb and postgres), MySQL
// and MariaDB unless `config` (their my.cnf) has them run as root (`user`, its user
// option, is "root"). `config` empty: the record has no my.cnf that could serve yet (not
// initialised), and none is named. Other types always pass.
Status check_start_user(ServiceType type, const std::filesystem::path& config = {},
                        const std::optional<std::string>& user = std::nullopt);

// "<engine> <version> (环境 <env>) 启动失败: <reason>" at ERROR.
void log_start_failure(ServiceType type, const std::string& env_id, const std::string& version,
                       std::string_view reason);

namespace detail {
template <class Answer>
std::optional<std::string> failure_of(const Answer& answer) {
  if (answer.success) return std::nullopt;
  return answer.message;
}
template <class Answer>
std::optional<std::string> failure_of(const Result<Answer>& answer) {
  if (!answer) return answer.error().message();
  return failure_of(*answer);
}
}  // namespace detail

// A start's answer (a reply with `success` and `message`, or a Result of one) on its
// way back: a failure is logged first (log_start_failure).
template <class Answer>
Answer start_answer(ServiceType type, const std::string& env_id, const std::string& version, Answer answer) {
  if (auto failed = detail::failure_of(answer)) log_start_failure(type, env_id, version, *failed);
  return answer;
}

}  // namespace quoma::lifecycle
