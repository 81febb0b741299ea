#include "commands/services/mongodb_command_support.hpp"

namespace quoma {

std::vector<ArgSpec> mongodb_record_args(std::vector<ArgSpec> more) {
  std::vector<ArgSpec> args{arg<std::string>("environmentId"), arg<ServiceData>("serviceData")};
  for (auto& extra : more) args.push_back(std::move(extra));
  return args;
}

Reply relay_mongodb(const Result<CommandResponse>& outcome, std::string_view failure) {
  if (!outcome) return Reply::value(CommandResponse::fail(std::string(failure) + outcome.error().message()));
  return Reply::value(*outcome);
}

}  // namespace quoma
