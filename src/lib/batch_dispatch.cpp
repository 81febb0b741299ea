/*
 * Turns a JSON list of calls into commands, runs them and hands all the replies on together.
 * read_batch_calls checks the list; dispatch_batch gives each call a slot in a shared BatchState,
 * which settle fills as answers arrive, so replies keep the order of the calls whichever finishes
 * first. batch_reply_text then writes them as one JSON array, each with its reply_tag.
 */
#include "lib/batch_dispatch.hpp"

#include <cstdint>
#include <mutex>

#include <fmt/format.h>

namespace quoma {
namespace {

constexpr std::int64_t kShortestPollMs = 100;
constexpr std::int64_t kLongestPollMs = 60'000;

// The replies gathered so far; whoever fills the last slot hands them on.
struct BatchState {
  std::mutex mutex;
  std::vector<Reply> replies;
  std::size_t missing = 0;
  std::function<void(std::vector<Reply>)> done;
};

void settle(const std::shared_ptr<BatchState>& state, std::size_t index, Reply reply) {
  std::function<void(std::vector<Reply>)> done;
  std::vector<Reply> replies;
  {
    std::scoped_lock lock(state->mutex);
    state->replies[index] = std::move(reply);
    // With three calls `missing` goes 3, 2, 1, 0 and only the last to settle passes this line.
    // Each slot must be settled once; a second time would end the count early.
    if (--state->missing > 0) return;
    done = std::move(state->done);
    replies = std::move(state->replies);
  }
  // Called after the lock is released, so the callback does not run with the mutex held.
  done(std::move(replies));
}

}  // namespace

std::optional<std::vector<BatchCall>> read_batch_calls(const Json& calls) {
  if (!calls.is_array() || calls.size() > kMaxBatchCalls) return std::nullopt;
  std::vector<BatchCall> out;
  for (const auto& call : calls) {
    // One malformed call refuses the whole list, whereas an unfit "unless" or "every" below is
    // merely ignored.
    if (!call.is_object() || !call.value("command", Json()).is_string()) return std::nullopt;
    Json args = call.value("args", Json::object());
    // A null "args" is treated like an absent one.
    if (args.is_null()) args = Json::object();
    BatchCall read{call["command"].get<std::string>(), std::move(args), std::nullopt, std::nullopt};
    const Json& unless = call.value("unless", Json());
    if (unless.is_string() && unless.get_ref<const std::string&>().size() <= 64) read.unless = unless.get<std::string>();
    const Json& every = call.value("every", Json());
    // An interval of 50 or 70000 leaves `every` unset; it is not moved to the nearest bound.
    if (every.is_number_integer() && every.get<std::int64_t>() >= kShortestPollMs && every.get<std::int64_t>() <= kLongestPollMs)
      read.every = std::chrono::milliseconds(every.get<std::int64_t>());
    out.push_back(std::move(read));
  }
  return out;
}

void dispatch_batch(const CommandTable& table, std::vector<BatchCall> calls, const std::shared_ptr<AppHandle>& app,
                    std::function<void(std::vector<Reply>)> done) {
  // Without calls nothing would ever settle, so `done` has to be called here.
  if (calls.empty()) {
    done({});
    return;
  }
  auto state = std::make_shared<BatchState>();
  state->replies.resize(calls.size());
  // The full count is set before the first dispatch, since a call may settle while later ones are
  // still to be started.
  state->missing = calls.size();
  state->done = std::move(done);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto resolve = [state, i](Reply r) { settle(state, i, std::move(r)); };
    // On false the slot is filled here with a rejection, or the batch would never complete. If
    // this is the last open slot, `done` runs before dispatch_batch returns.
    if (!dispatch_command(table, calls[i].command, std::move(calls[i].args), app, resolve))
      settle(state, i, Reply::reject(not_found_text(calls[i].command)));
  }
}

// The starting value depends on `rejected`, so an error and a value with the same text get
// different tags.
std::string reply_tag(const Reply& reply) {
  // FNV-1a: the tag only has to tell one poll's answers apart.
  std::uint64_t hash = reply.rejected ? 0x9e3779b97f4a7c15ULL : 0xcbf29ce484222325ULL;
  for (unsigned char c : reply.text) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return fmt::format("{:016x}", hash);
}

std::string batch_reply_text(const std::vector<Reply>& replies) {
  std::string out = "[";
  for (const auto& r : replies) {
    if (out.size() > 1) out += ',';
    if (r.rejected) {
      // With `replace`, invalid UTF-8 in an error text becomes U+FFFD; by default dump would
      // throw.
      out += Json{{"ok", false}, {"error", r.text}, {"tag", reply_tag(r)}}.dump(-1, ' ', false,
                                                                               Json::error_handler_t::replace);
    } else {
      // The text goes in as it stands, so a successful reply must already hold a JSON value.
      out += "{\"ok\":true,\"value\":" + r.text + ",\"tag\":\"" + reply_tag(r) + "\"}";
    }
  }
  return out + "]";
}

}  // namespace quoma
