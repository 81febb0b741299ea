#include "lib/batch_dispatch.hpp"

#include <mutex>

namespace quoma {
namespace {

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
    if (--state->missing > 0) return;
    done = std::move(state->done);
    replies = std::move(state->replies);
  }
  done(std::move(replies));
}

}  // namespace

std::optional<std::vector<BatchCall>> read_batch_calls(const Json& calls) {
  if (!calls.is_array() || calls.size() > kMaxBatchCalls) return std::nullopt;
  std::vector<BatchCall> out;
  for (const auto& call : calls) {
    if (!call.is_object() || !call.value("command", Json()).is_string()) return std::nullopt;
    Json args = call.value("args", Json::object());
    if (args.is_null()) args = Json::object();
    out.push_back({call["command"].get<std::string>(), std::move(args)});
  }
  return out;
}

void dispatch_batch(const CommandTable& table, std::vector<BatchCall> calls, const std::shared_ptr<AppHandle>& app,
                    std::function<void(std::vector<Reply>)> done) {
  if (calls.empty()) {
    done({});
    return;
  }
  auto state = std::make_shared<BatchState>();
  state->replies.resize(calls.size());
  state->missing = calls.size();
  state->done = std::move(done);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    auto resolve = [state, i](Reply r) { settle(state, i, std::move(r)); };
    if (!dispatch_command(table, calls[i].command, std::move(calls[i].args), app, resolve))
      settle(state, i, Reply::reject(not_found_text(calls[i].command)));
  }
}

std::string batch_reply_text(const std::vector<Reply>& replies) {
  std::string out = "[";
  for (const auto& r : replies) {
    if (out.size() > 1) out += ',';
    if (r.rejected) {
      out += Json{{"ok", false}, {"error", r.text}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    } else {
      out += "{\"ok\":true,\"value\":" + r.text + "}";
    }
  }
  return out + "]";
}

}  // namespace quoma
