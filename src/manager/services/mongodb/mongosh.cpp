/*
 * Starts the shell tool once per script and turns its result into redacted text that callers can
 * show or parse. A failing script or a timeout still comes back as a value, so success() has to be
 * tested after the Result itself. Values enter a script through js_string_literal and data comes
 * back through parse_mongosh_json.
 */
#include "manager/services/mongodb/mongosh.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/process.hpp"
#include "core/redact.hpp"
#include "core/unicode.hpp"

namespace quoma {

namespace {

std::string trimmed(const std::string& text) { return std::string(unicode::trim(unicode::to_utf8_lossy(text))); }

}  // namespace

std::string MongoshOutput::failure_text() const {
  // The timeout is reported ahead of the streams, since a tool that was cut off may have left
  // partial text that hides the real reason.
  if (timed_out) return "mongosh 运行超时";
  if (auto e = trimmed(err); !e.empty()) return e;
  if (auto o = trimmed(out); !o.empty()) return o;
  return exit_code < 0 ? "mongosh 被信号终止" : fmt::format("mongosh 退出码 {}", exit_code);
}

Result<MongoshOutput> run_mongosh(const std::filesystem::path& mongosh, const MongoshRun& run) {
  ProcessOptions options;
  options.argv.push_back(mongosh.string());
  options.argv.insert(options.argv.end(), run.args.begin(), run.args.end());
  options.argv.insert(options.argv.end(), {"--file", "/dev/stdin"});
  options.stdin_data = run.script;
  options.timeout = run.timeout;
  // Plain text for messages: no colour codes around the words a caller shows.
  options.env_set = {{"NO_COLOR", "1"}};
  log::debug(log_module::kMongosh, "运行 mongosh: {}", redact_secrets(fmt::format("{}", fmt::join(options.argv, " ")), run.secrets));

  auto done = run_process(options);
  if (!done) return std::move(done).error();
  MongoshOutput output;
  output.exit_code = done->exit_code;
  output.timed_out = done->timed_out;
  // Redaction happens before the text is stored, so the debug line and failure_text below work on
  // the redacted copy.
  output.out = redact_secrets(std::move(done->out), run.secrets);
  output.err = redact_secrets(std::move(done->err), run.secrets);
  if (output.success()) {
    log::debug(log_module::kMongosh, "mongosh 运行成功");
  } else {
    log::debug(log_module::kMongosh, "mongosh 运行失败: {}", output.failure_text());
  }
  return output;
}

Result<Json> parse_mongosh_json(const MongoshOutput& output) {
  std::string_view text = output.out;
  while (!text.empty()) {
    // Lines are taken from the end: "a\n{}\n" yields an empty line first, then "{}". The loop
    // condition keeps size() - 1 from wrapping around.
    const std::size_t cut = text.find_last_of('\n', text.size() - 1);
    std::string_view line = cut == std::string_view::npos ? text : text.substr(cut + 1);
    text = cut == std::string_view::npos ? std::string_view() : text.substr(0, cut);
    std::string content = trimmed(std::string(line));
    if (content.empty()) continue;
    // The false turns parse exceptions into a discarded value. Earlier lines are not tried after a
    // failure.
    Json parsed = Json::parse(content, nullptr, false);
    if (parsed.is_discarded()) return Error("无法解析 mongosh 的输出: " + content);
    return parsed;
  }
  return Error("mongosh 没有输出结果");
}

std::string js_string_literal(std::string_view value) {
  return Json(std::string(value)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quoma
