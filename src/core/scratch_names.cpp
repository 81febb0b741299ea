#include "core/scratch_names.hpp"
#include "core/tree_removal.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "core/read_file.hpp"
#include "core/uuid.hpp"

namespace quoma {
namespace {

constexpr std::string_view kMark = ".tmp-";

// The process's state letter and start (clock ticks after boot, field 22 of
// /proc/<pid>/stat): with the pid, the start tells it from a later process given the same
// pid, whatever the wall clock did meanwhile.
struct ProcessStart {
  char state = 0;
  std::uint64_t ticks = 0;
};
std::optional<ProcessStart> process_start(pid_t pid) {
  auto text = read_proc_file("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  const auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  std::string field;
  ProcessStart start;
  for (int i = 0; i < 20 && fields >> field; ++i)
    if (i == 0) start.state = field.empty() ? 0 : field[0];
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), start.ticks);
  if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return start;
}

struct Writer {
  pid_t pid = 0;
  std::optional<std::uint64_t> ticks;  // none in a name of an older release
};

// The writer in a name made by scratch_name() ("{pid}-{ticks}-{random}", or an older
// release's "{pid}-{random}"), if it is one.
std::optional<Writer> writer_of(std::string_view name) {
  auto at = name.rfind(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(at + kMark.size());
  Writer w;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), w.pid);
  if (ec != std::errc() || end == rest.data() || end == rest.data() + rest.size() || *end != '-' || w.pid <= 0)
    return std::nullopt;
  rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
  std::uint64_t ticks = 0;
  auto [after, ticks_ec] = std::from_chars(rest.data(), rest.data() + rest.size(), ticks);
  if (ticks_ec == std::errc() && after != rest.data() + rest.size() && *after == '-' && after + 1 != rest.data() + rest.size())
    w.ticks = ticks;
  return w;
}

bool writer_alive(const Writer& w) {
  if (!w.ticks) return w.pid == ::getpid() || ::kill(w.pid, 0) == 0 || errno != ESRCH;  // not ours to judge: alive
  const auto now = process_start(w.pid);
  return now && now->ticks == *w.ticks && now->state != 'Z' && now->state != 'X';
}

}  // namespace

std::string scratch_name(std::string_view base) {
  // Read each time: a forked child names its files as itself.
  const auto own = process_start(::getpid());
  const std::string ticks = own ? std::to_string(own->ticks) + "-" : std::string();
  return std::string(base) + std::string(kMark) + std::to_string(::getpid()) + "-" + ticks + new_uuid().substr(0, 8);
}

void remove_abandoned_scratch(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    auto pid = writer_of(entry.path().filename().string());
    if (!pid || writer_alive(*pid)) continue;
    // Never into a disk or bind mount the abandoned folder held.
    (void)remove_tree(entry.path());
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
    if (pid) out.push_back({entry.path(), pid->pid, writer_alive(*pid)});
  }
  return out;
}

}  // namespace quoma
