#pragma once
// Several window commands in one bridge message, answered together once the last one has
// answered. The page sends its polls this way: every card's poll of one tick travels in
// one message, since each message between the page and the window costs the two
// processes far more than the command itself.
//
// Only for commands that answer quickly: one slow command holds every answer of its batch.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/dispatcher.hpp"

namespace quoma {

inline constexpr std::size_t kMaxBatchCalls = 64;

struct BatchCall {
  std::string command;
  Json args = Json::object();
};

// The calls of a batch message: a list of {command: text, args?: object or null}, at most
// kMaxBatchCalls of them; none when it is anything else.
std::optional<std::vector<BatchCall>> read_batch_calls(const Json& calls);

// Dispatches every call as dispatch_command would and hands their replies, in the order of
// the calls, to `done`: once, on the thread of the last answer (at once for an empty
// batch). An unknown command answers its rejection (not_found_text).
void dispatch_batch(const CommandTable& table, std::vector<BatchCall> calls, const std::shared_ptr<AppHandle>& app,
                    std::function<void(std::vector<Reply>)> done);

// The page's form of a batch's replies: a list of {"ok":true,"value":…} or
// {"ok":false,"error":…}, one per call.
std::string batch_reply_text(const std::vector<Reply>& replies);

}  // namespace quoma
