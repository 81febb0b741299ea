#include "lib/run.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "cli/cli.hpp"
#include "context/app_context.hpp"
#include "core/log.hpp"
#include "lib/launch_common.hpp"
#include "lib/setup_app.hpp"
#include "lib/startup.hpp"
#include "manager/shell_manager.hpp"
#include "manager/services/server_registry.hpp"
#include "platform/linux/gtk_shell.hpp"
#include "platform/linux/single_instance.hpp"
#include "platform/linux/sni_tray.hpp"

namespace quoma {
namespace {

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

  // A command-line launch runs in this process whether or not a window runs; only a
  // window launch is handed over.
  const bool command_line = cli_runs_subcommand(args, context);
  if (cli_only_prints(args, context)) {
    log::attach(log::stream_sink(stdout));
    auto cli = handle_cli(args, context);
    finish_process(cli && cli->has_value() ? **cli : 0);
  }
  // Before anything else touches the machine: a launch that hands over changes nothing.
  InstanceCheck instance;
  if (!command_line) {
    instance = check_single_instance({args, current_dir()});
    if (instance.kind == InstanceCheck::Kind::HandedOver) finish_process(0);
  }

  // Only the launch whose window opens starts with an empty profile block (below); one
  // that runs a subcommand, or fails before its window (no display), must not undo
  // earlier activations.
  initialize_managers(false);

  auto shell = std::make_shared<GtkShell>(context, ShellOptions{automation_requested()});
  attach_logging(shell);
  if (!command_line && instance.kind == InstanceCheck::Kind::Unchecked) {
    log::error("app", "检查运行中的实例失败，本实例不接收后续启动: {}", instance.failure);
  }

  // A subcommand that deletes records must not do it under a running server (the
  // launcher hands such subcommands to this program for that).
  if (command_line) install_server_lifecycle();
  auto cli = handle_cli(args, context);
  if (!cli) {
    log::error("app", "CLI 处理失败: {}", cli.error().message());
  } else if (cli->has_value()) {
    finish_process(**cli);
  }

  std::string display_error;
  if (!shell->open_display(display_error)) {
    fail_start(fmt::format("quoma: cannot start the window ({}); use a subcommand, see quoma --help", display_error));
  }
  shell->create_main_window();
  set_profile_rewrite_at_creation(true);
  (void)initialize_shell_manager();
  if (instance.kind == InstanceCheck::Kind::Primary) {
    on_later_launch([shell](LaunchRequest request) {
      shell->run_on_main([shell, request = std::move(request)] {
        handle_second_instance(*shell, request.args, request.cwd);
      });
    });
  }
  setup_app(*shell, SetupHooks{setup_tray, tray_icon_shown});
  shell->run();
  return 0;
}

}  // namespace quoma
