#include "core/scratch_names.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "core/uuid.hpp"

namespace quoma {
namespace {

constexpr std::string_view kMark = ".tmp-";

// The writer's process id in a name made by scratch_name(), if it is one.
std::optional<pid_t> writer_of(std::string_view name) {
  auto at = name.rfind(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(at + kMark.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
  if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-' || pid <= 0)
    return std::nullopt;
  return pid;
}

bool writer_alive(pid_t pid) {
  return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH;  // not ours to judge: alive
}

}  // namespace

std::string scratch_name(std::string_view base) {
  return std::string(base) + std::string(kMark) + std::to_string(::getpid()) + "-" + new_uuid().substr(0, 8);
}

void remove_abandoned_scratch(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    auto pid = writer_of(entry.path().filename().string());
    if (!pid || writer_alive(*pid)) continue;
    std::error_code remove_ec;
    std::filesystem::remove_all(entry.path(), remove_ec);
  }
}

std::vector<ScratchEntry> scratch_entries(const std::filesystem::path& dir, std::string_view base) {
  const std::string prefix = std::string(base) + std::string(kMark);
  std::vector<ScratchEntry> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    auto pid = writer_of(name);
    if (pid) out.push_back({entry.path(), *pid, writer_alive(*pid)});
  }
  return out;
}

}  // namespace quoma
