/*
 * Turns a log call into one Record and hands it to the attached sinks. The texts are escaped and
 * the message cut before the registry's mutex is taken, so only the hand-over is serialized. The
 * quoted inputs that go into the cut are kept per thread, and InputScope swaps them in and out.
 */
#include "core/log.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "core/shown_text.hpp"
#include "core/time.hpp"

namespace quoma::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<Sink> sinks;
};

thread_local QuotedInputs tls_inputs;

Registry& registry() {
  static auto* r = new Registry;  // leaked: workers may log during exit
  return *r;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// True for the two-byte UTF-8 form of a C1 control (U+0080..U+009F).
bool is_c1_control(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
         static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

std::string escape_controls(std::string text) {
  std::size_t i = 0;
  while (i < text.size() && !is_control(static_cast<unsigned char>(text[i])) && !is_c1_control(text, i)) ++i;
  if (i == text.size()) return text;
  std::string out = text.substr(0, i);
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_c1_control(text, i)) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (is_control(c)) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += text[i];
    }
  }
  return out;
}

// The reply's cut, then the limit once more: escapes may have lengthened what it left.
std::string cut_record(std::string message) {
  std::vector<std::string_view> inputs;
  // The views point into strings that tls_inputs owns, so they hold only while this thread's
  // inputs stay in place.
  if (tls_inputs) inputs.assign(tls_inputs->begin(), tls_inputs->end());
  // Escaping can make the text up to four times as long: the single byte 0x1B becomes the four
  // characters \x1b.
  message = escape_controls(cut_message(std::move(message), inputs));
  if (message.size() > kMessageLimit)
    message = std::string(input_head(message, kMessageLimit)) + cut_mark(message, kMessageLimit);
  return message;
}

}  // namespace

int page_level(Level level) {
  switch (level) {
    case Level::Trace: return 1;
    case Level::Debug: return 2;
    case Level::Info: return 3;
    case Level::Warn: return 4;
    case Level::Error: return 5;
  }
  return 3;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "INFO";
}

void attach(Sink sink) {
  auto& r = registry();
  std::scoped_lock lock(r.mutex);
  r.sinks.push_back(std::move(sink));
}

void detach_all() {
  auto& r = registry();
  std::scoped_lock lock(r.mutex);
  r.sinks.clear();
}

Sink stream_sink(std::FILE* stream) {
  return [stream](const Record& rec) {
    std::string line = fmt::format("{} {} {}: {}\n", now_rfc3339(), level_name(rec.level),
                                   rec.module, rec.message);
    // The finished line goes out in one fwrite and is flushed at once, so it does not sit in the
    // stream's buffer if the process dies.
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
  };
}

// The exchange keeps the outer scope's inputs for the destructor to put back, so nested scopes
// must end in reverse order, and on the thread that opened them.
InputScope::InputScope(QuotedInputs inputs) : previous_(std::exchange(tls_inputs, std::move(inputs))) {}
InputScope::~InputScope() { tls_inputs = std::move(previous_); }
QuotedInputs InputScope::current() { return tls_inputs; }

void write(Level level, std::string_view module, std::string message) {
  Record rec{level, escape_controls(std::string(module)), cut_record(std::move(message))};
  auto& r = registry();
  std::scoped_lock lock(r.mutex);
  if (r.sinks.empty()) return;
  for (const auto& sink : r.sinks) sink(rec);
}

}  // namespace quoma::log
