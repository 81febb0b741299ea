#include "core/log.hpp"

#include <mutex>
#include <vector>

#include "core/time.hpp"

namespace quoma::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<Sink> sinks;
};

Registry& registry() {
  static auto* r = new Registry;  // leaked: workers may log during exit
  return *r;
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
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
  };
}

void write(Level level, std::string_view module, std::string message) {
  auto& r = registry();
  std::scoped_lock lock(r.mutex);
  if (r.sinks.empty()) return;
  Record rec{level, std::string(module), std::move(message)};
  for (const auto& sink : r.sinks) sink(rec);
}

}  // namespace quoma::log
