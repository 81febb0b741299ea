#pragma once
// What the MongoDB command files share: the (environmentId, serviceData) arguments and
// how an operation's outcome becomes the reply.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/dispatcher.hpp"
#include "types/record_json.hpp"
#include "types/response.hpp"

namespace quoma {

// environmentId and serviceData, then `more`.
std::vector<ArgSpec> mongodb_record_args(std::vector<ArgSpec> more = {});

inline const ServiceData& mongodb_record(const Args& a) { return a.get<ServiceData>("serviceData"); }

// The operation's reply as it is, its own success flag included; an error becomes
// success false with `failure` before the error's outermost message.
Reply relay_mongodb(const Result<CommandResponse>& outcome, std::string_view failure);

// A command of MongoDB's given another type's record: its refusal, none otherwise.
std::optional<Reply> refuse_other_type(const Args& a, std::string_view failure);

}  // namespace quoma
