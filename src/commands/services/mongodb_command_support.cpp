/*
 * Gives the MongoDB command files their common argument list, their conversion from a service
 * result to a reply, and a type check that a handler runs before touching the service.
 */
#include "commands/services/mongodb_command_support.hpp"
#include "manager/services/record_store.hpp"


namespace quoma {

std::vector<ArgSpec> mongodb_record_args(std::vector<ArgSpec> more) {
  std::vector<ArgSpec> args{arg<std::string>("environmentId"), arg<ServiceData>("serviceData")};
  for (auto& extra : more) args.push_back(std::move(extra));
  return args;
}

Reply relay_mongodb(const Result<CommandResponse>& outcome, std::string_view failure) {
  // An error still leaves as a value, not a rejection: "停止失败: " and an error "x" become success
  // false with "停止失败: x".
  if (!outcome) return Reply::value(CommandResponse::fail(std::string(failure) + outcome.error().message()));
  return Reply::value(*outcome);
}

}  // namespace quoma

namespace quoma {

std::optional<Reply> refuse_other_type(const Args& a, std::string_view failure) {
  // The moved-out error converts to a failed Result, so a refusal is worded exactly like a failed
  // operation.
  if (auto st = lifecycle::check_record_type(mongodb_record(a), ServiceType::Mongodb); !st)
    return relay_mongodb(std::move(st).error(), failure);
  return std::nullopt;
}

}  // namespace quoma
