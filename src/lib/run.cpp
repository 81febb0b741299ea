#include "lib/run.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "cli/cli.hpp"
#include "context/app_context.hpp"
#include "core/log.hpp"
#include "lib/setup_app.hpp"
#include "lib/startup.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/single_instance.hpp"
#include "platform/linux/sni_tray.hpp"

namespace quoma {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void finish(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

[[noreturn]] void fatal(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  finish(101);
}

struct ContextJob {
  std::optional<Result<AppContext>> result;
};

void* build_context_thread(void* arg) {
  static_cast<ContextJob*>(arg)->result.emplace(build_app_context());
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
AppContext build_context_or_exit() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    fatal(fmt::format("error while creating the generated application context: {}",
                      job.result ? job.result->error().full() : "no result"));
  }
  return std::move(**job.result);
}

std::string current_dir() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::string() : cwd.string();
}

bool automation_requested() {
  const char* v = std::getenv("QUOMA_AUTOMATION");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

void attach_logging(const std::shared_ptr<GtkShell>& shell) {
  log::attach(log::stream_sink(stdout));
  // The shell is kept until the process ends, so the sink may hold it.
  log::attach([shell](const log::Record& rec) {
    shell->emit("log://log", Json{{"message", rec.message}, {"level", log::page_level(rec.level)}});
  });
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  AppContext context = build_context_or_exit();

  // Before anything else touches the machine: a launch that hands over changes nothing.
  InstanceCheck instance = check_single_instance({args, current_dir()});
  if (instance.kind == InstanceCheck::Kind::HandedOver) finish(0);

  initialize_managers();

  auto shell = std::make_shared<GtkShell>(context, ShellOptions{automation_requested()});
  attach_logging(shell);
  if (instance.kind == InstanceCheck::Kind::Unchecked) {
    log::error("app", "检查运行中的实例失败，本实例不接收后续启动: {}", instance.failure);
  }

  auto cli = handle_cli(args, context);
  if (!cli) {
    log::error("app", "CLI 处理失败: {}", cli.error().message());
  } else if (cli->has_value()) {
    finish(**cli);
  }

  std::string display_error;
  if (!shell->open_display(display_error)) {
    fatal(fmt::format("quoma: cannot start the window ({}); use a subcommand, see quoma --help", display_error));
  }
  shell->create_main_window();
  if (instance.kind == InstanceCheck::Kind::Primary) {
    on_later_launch([shell](LaunchRequest request) {
      shell->run_on_main([shell, request = std::move(request)] {
        handle_second_instance(*shell, request.args, request.cwd);
      });
    });
  }
  setup_app(*shell, SetupHooks{setup_tray});
  shell->run();
  return 0;
}

}  // namespace quoma
