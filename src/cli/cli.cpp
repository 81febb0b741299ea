#include "cli/cli.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "core/log.hpp"

namespace quoma {

const std::string& cli_help_text() {
  static const std::string text =
      "\n"
      "Quoma - Environment and Service Management Tool\n"
      "\n"
      "USAGE:\n"
      "    quoma [OPTIONS] [SUBCOMMAND]\n"
      "\n"
      "OPTIONS:\n"
      "    -h, --help       Show help information\n"
      "    -v, --version    Show version information\n"
      "\n"
      "SUBCOMMANDS:\n"
      "    use              Activate a service version\n"
      "    list             List available versions or environments\n"
      "    install          Download and install a service version\n"
      "    start            Start a service\n"
      "    stop             Stop a service\n"
      "    status           Check service status\n"
      "    env              Environment management\n"
      "\n"
      "EXAMPLES:\n"
      "    # Activate Node.js v20.18.0\n"
      "    quoma use nodejs v20.18.0\n"
      "\n"
      "    # List all Node.js versions\n"
      "    quoma list versions --service nodejs\n"
      "\n"
      "    # Install MongoDB 7.0.15\n"
      "    quoma install mongodb 7.0.15\n"
      "\n"
      "    # Start MySQL service\n"
      "    quoma start mysql --env dev\n"
      "\n"
      "    # Check all service status\n"
      "    quoma status\n"
      "\n"
      "For more information on a specific command, run:\n"
      "    quoma <SUBCOMMAND> --help\n"
      "\n";
  return text;
}

namespace {

void print(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

Result<std::optional<int>> handle_cli(const std::vector<std::string>& args, const AppContext& ctx) {
  if (args.size() <= 1) return std::optional<int>();
  const auto& subcommands = ctx.cli.at("subcommands");
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      print(stdout, cli_help_text());
      return std::optional<int>(0);
    }
    if (a == "-V" || a == "--version") {
      print(stdout, fmt::format("Quoma version {}\n", ctx.version));
      return std::optional<int>(0);
    }
  }
  const std::string& first = args[1];
  if (!subcommands.contains(first)) {
    auto message = first.starts_with("-") ? fmt::format("unexpected argument '{}' found", first)
                                          : fmt::format("unrecognized subcommand '{}'", first);
    log::error("cli", "CLI 解析错误: {}", message);
    return Error(message);
  }
  log::info("cli", "CLI 匹配成功: subcommand {}", first);
  print(stderr, fmt::format("未知命令: {}\n", first));
  return std::optional<int>(1);
}

}  // namespace quoma
