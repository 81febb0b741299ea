#pragma once
// Several window commands in one bridge message, answered together once the last one has
// answered. The page sends its polls this way: every card's poll of one tick travels in
// one message, since each message between the page and the window costs the two
// processes far more than the command itself.
//
// Only for commands that answer quickly: one slow command holds every answer of its batch.

#include <chrono>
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
  // A poll's call: the tag of the reply the page shows, and how often it reads (see
  // held_batches.hpp). Either alone means nothing.
  std::optional<std::string> unless;
  std::optional<std::chrono::milliseconds> every;
};

// The calls of a batch message: a list of {command: text, args?: object or null, unless?:
// tag, every?: milliseconds}, at most kMaxBatchCalls of them; none when it is anything else.
// An `unless` or `every` out of bounds is left out: the call is then answered at once.
std::optional<std::vector<BatchCall>> read_batch_calls(const Json& calls);

// Dispatches every call as dispatch_command would and hands their replies, in the order of
// the calls, to `done`: once, on the thread of the last answer (at once for an empty
// batch). An unknown command answers its rejection (not_found_text).
void dispatch_batch(const CommandTable& table, std::vector<BatchCall> calls, const std::shared_ptr<AppHandle>& app,
                    std::function<void(std::vector<Reply>)> done);

// Names a reply's content: equal replies, equal tags.
std::string reply_tag(const Reply& reply);

// The page's form of a batch's replies: a list of {"ok":true,"value":…,"tag":…} or
// {"ok":false,"error":…,"tag":…}, one per call.
std::string batch_reply_text(const std::vector<Reply>& replies);

}  // namespace quoma
