#pragma once
// Logging facade: levels, module tags and pluggable sinks.
// Records written before any sink is attached are dropped (start-up attaches the sinks
// only once it knows it is the running copy). Thread-safe.

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quoma::log {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Record {
  Level level;
  std::string module;
  std::string message;
};

// 1 trace, 2 debug, 3 info, 4 warn, 5 error: the numbers the page reads.
int page_level(Level level);
std::string_view level_name(Level level);

using Sink = std::function<void(const Record&)>;

// Sinks are called in attach order, under the facade's lock; a sink must not log.
void attach(Sink sink);
void detach_all();
// "2026-12-17T04:00:00Z INFO module: message" onto the given stream (stdout or stderr).
Sink stream_sink(std::FILE* stream);

// The long texts of the arguments of the command a thread runs. While a scope is open on a
// thread, its records quote each of them as replies do (cut_message, core/shown_text.hpp);
// work the thread hands to the worker pool keeps the scope of the thread that handed it.
using QuotedInputs = std::shared_ptr<const std::vector<std::string>>;
class InputScope {
 public:
  explicit InputScope(QuotedInputs inputs);
  ~InputScope();
  InputScope(const InputScope&) = delete;
  InputScope& operator=(const InputScope&) = delete;
  // The calling thread's open scope's inputs, or none.
  static QuotedInputs current();

 private:
  QuotedInputs previous_;
};

// Control characters (C0, DEL, C1) in the module and message are escaped (\n, \x1b,
// \u0085), so every record is one line and no logged value can pass for a record of its own.
// The message is cut as cut_message cuts a reply's: no record is much over kMessageLimit.
void write(Level level, std::string_view module, std::string message);

template <class... A>
void error(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, module, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, module, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, module, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  write(Level::Debug, module, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void trace(std::string_view module, fmt::format_string<A...> f, A&&... a) {
  write(Level::Trace, module, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace quoma::log
