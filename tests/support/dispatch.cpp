/*
 * Turns the dispatcher's reply callback into a blocking call: the callback fills a promise, the
 * caller waits on its future, and only a reply that is not a rejection is parsed as JSON.
 */
#include "support/dispatch.hpp"

#include <future>
#include <stdexcept>

#include "lib/dispatcher.hpp"

namespace quoma::test {

CallResult call_command(const std::string& name, const Json& args, std::shared_ptr<AppHandle> app) {
  std::promise<Reply> promise;
  auto future = promise.get_future();
  bool found = dispatch_command(command_table(), name, args, std::move(app),
                                [&promise](Reply r) { promise.set_value(std::move(r)); });
  if (!found) throw std::runtime_error("no such command: " + name);
  Reply reply = future.get();
  CallResult out{reply.rejected, reply.text, nullptr};
  if (!reply.rejected) out.json = OrderedJson::parse(reply.text);
  return out;
}

}  // namespace quoma::test
