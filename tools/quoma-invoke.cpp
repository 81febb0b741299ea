// Developer harness: runs one window command through the real dispatcher, without a window.
//   quoma-invoke <command> [<json object>]
// The reply goes to stdout as one JSON line (exit 0); a rejection goes to stderr (exit 1).
//   quoma-invoke --lines
// Runs the commands of stdin's lines ("<command> [<json object>]") one after the other in
// this one process, like the window does over a session; each answer is one stdout line,
// the reply or "rejected: <text>". A line "&<command> [<json object>]" starts its command
// without waiting for it, as the page does with a download it then cancels; its answer
// comes when ready as the line "&<command> <answer>". Exit 0 at the end of input.
// Log records and events go to stderr. Exits once the background work the calls started
// (an install task, say) has ended. Unlike the window launch it leaves the shell profiles as
// they are.

#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "core/shown_text.hpp"
#include "core/worker_pool.hpp"
#include "lib/dispatcher.hpp"
#include "lib/startup.hpp"
#include "types/json_depth.hpp"

namespace {

class HarnessApp : public quoma::AppHandle {
 public:
  void emit(const std::string& event, const quoma::Json& payload) override {
    std::string line = "event " + event + " " + payload.dump(-1, ' ', false, quoma::Json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  void exit(int code) override { exit_code = code; }
  bool toggle_dev_tools() override { return false; }
  int exit_code = -1;
};

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

// Runs one command and waits for its answer.
quoma::Reply call(const std::shared_ptr<HarnessApp>& app, const std::string& name, quoma::Json args, bool& found) {
  std::promise<quoma::Reply> promise;
  auto future = promise.get_future();
  found = quoma::dispatch_command(quoma::command_table(), name, std::move(args), app,
                                  [&promise](quoma::Reply r) { promise.set_value(std::move(r)); });
  if (!found) return quoma::Reply::reject(quoma::not_found_text(name));
  return future.get();
}

// One answer line; lines of background calls may come from any thread.
void write_answer(const std::string& prefix, const quoma::Reply& reply) {
  static std::mutex mutex;
  std::string out = prefix + (reply.rejected ? "rejected: " + reply.text : reply.text) + "\n";
  std::scoped_lock lock(mutex);
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Starts a command whose answer is written when it comes.
void start_in_background(const std::shared_ptr<HarnessApp>& app, const std::string& name, quoma::Json args) {
  const std::string prefix = "&" + name + " ";
  const bool found = quoma::dispatch_command(quoma::command_table(), name, std::move(args), app,
                                             [prefix](quoma::Reply r) { write_answer(prefix, r); });
  if (!found) write_answer(prefix, quoma::Reply::reject(quoma::not_found_text(name)));
}

[[noreturn]] void run_lines(const std::shared_ptr<HarnessApp>& app) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const bool background = line.starts_with('&');
    if (background) line.erase(0, 1);
    auto space = line.find(' ');
    std::string name = line.substr(0, space);
    quoma::Reply reply;
    try {
      const std::string_view text = space == std::string::npos ? std::string_view() : std::string_view(line).substr(space + 1);
      // Refused unparsed, as the window's bridge refuses: nothing that deep is ever built.
      if (quoma::json_text_deeper_than(text, quoma::kMaxArgumentDepth)) {
        reply = quoma::Reply::reject(quoma::too_deep_text(name));
      } else {
        quoma::Json args = space == std::string::npos ? quoma::Json::object() : quoma::Json::parse(text);
        if (background) {
          start_in_background(app, name, std::move(args));
          continue;
        }
        bool found = false;
        reply = call(app, name, std::move(args), found);
      }
    } catch (const std::exception& e) {
      reply = quoma::Reply::reject(std::string("bad JSON argument: ") + quoma::shown_input(e.what()));
    }
    write_answer(background ? "&" + name + " " : "", reply);
  }
  quoma::WorkerPool::global().wait_idle();
  finish(0);
}

}  // namespace

int main(int argc, char** argv) {
  const bool lines = argc == 2 && std::string(argv[1]) == "--lines";
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quoma-invoke <command> [<json object>] | quoma-invoke --lines\n");
    return 2;
  }
  quoma::Json args = quoma::Json::object();
  if (argc == 3 && quoma::json_text_deeper_than(argv[2], quoma::kMaxArgumentDepth)) {
    std::fprintf(stderr, "%s\n", quoma::too_deep_text(argv[1]).c_str());
    return 1;
  }
  if (argc == 3) {
    try {
      args = quoma::Json::parse(argv[2]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quoma-invoke: bad JSON argument: %s\n", e.what());
      return 2;
    }
  }
  quoma::log::attach(quoma::log::stream_sink(stderr));
  // Like a subcommand: one call of a series must not wipe what the previous ones wrote.
  quoma::initialize_managers(/*rewrite_profiles=*/false);

  auto app = std::make_shared<HarnessApp>();
  if (lines) run_lines(app);
  bool handled = false;
  quoma::Reply reply = call(app, argv[1], std::move(args), handled);
  if (!handled) {
    std::fprintf(stderr, "%s\n", reply.text.c_str());
    finish(1);
  }
  if (reply.rejected) {
    std::fprintf(stderr, "%s\n", reply.text.c_str());
  } else {
    std::fprintf(stdout, "%s\n", reply.text.c_str());
  }
  std::fflush(stdout);
  quoma::WorkerPool::global().wait_idle();
  finish(reply.rejected ? 1 : 0);
}
