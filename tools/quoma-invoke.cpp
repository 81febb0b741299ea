// Developer harness: runs one window command through the real dispatcher, without a window.
//   quoma-invoke <command> [<json object>]
// The reply goes to stdout as one JSON line (exit 0); a rejection goes to stderr (exit 1).
// Log records and events go to stderr. Exits once the background work the call started
// (an install task, say) has ended. Unlike the window launch it leaves the shell profiles as
// they are.

#include <unistd.h>

#include <cstdio>
#include <future>
#include <iostream>

#include "core/log.hpp"
#include "core/worker_pool.hpp"
#include "lib/dispatcher.hpp"
#include "lib/startup.hpp"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: quoma-invoke <command> [<json object>]\n");
    return 2;
  }
  quoma::Json args = quoma::Json::object();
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
  std::promise<quoma::Reply> promise;
  auto future = promise.get_future();
  const std::string name = argv[1];
  bool handled = quoma::dispatch_command(quoma::command_table(), name, std::move(args), app,
                                         [&promise](quoma::Reply r) { promise.set_value(std::move(r)); });
  if (!handled) {
    std::fprintf(stderr, "%s\n", quoma::not_found_text(name).c_str());
    finish(1);
  }
  quoma::Reply reply = future.get();
  if (reply.rejected) {
    std::fprintf(stderr, "%s\n", reply.text.c_str());
  } else {
    std::fprintf(stdout, "%s\n", reply.text.c_str());
  }
  std::fflush(stdout);
  quoma::WorkerPool::global().wait_idle();
  finish(reply.rejected ? 1 : 0);
}
