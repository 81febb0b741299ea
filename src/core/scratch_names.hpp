#pragma once
// Names for files and folders that are written first and put in place afterwards. Each
// name carries its writer's process id and start (clock ticks after boot), so that what a
// killed writer left behind can be told from what a live one is still writing, also once
// its pid went to another process.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quoma {

// "{base}.tmp-{pid}-{start}-{random}": a name no other thread or process writes at the same
// time. An older release's names lack the start; their writer counts as alive while any
// process has its pid.
std::string scratch_name(std::string_view base);

// Removes (with their contents) the entries of `dir` named by scratch_name() whose writer
// process no longer exists. Those of live processes, and of this one, stay. Failures are
// ignored: an entry that cannot be removed now is tried again next time.
void remove_abandoned_scratch(const std::filesystem::path& dir);

struct ScratchEntry {
  std::filesystem::path path;
  int writer = 0;             // the process id in the name
  bool writer_alive = false;  // the process that wrote it still runs (this one included)
};
// The entries of `dir` named scratch_name(base), with whether their writer still runs.
std::vector<ScratchEntry> scratch_entries(const std::filesystem::path& dir, std::string_view base);

}  // namespace quoma
