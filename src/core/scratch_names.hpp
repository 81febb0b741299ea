#pragma once
// Names for files and folders that are written first and put in place afterwards. Each
// name carries its writer's process id, so that what a killed writer left behind can be
// told from what a live one is still writing.

#include <filesystem>
#include <string>
#include <string_view>

namespace quoma {

// "{base}.tmp-{pid}-{random}": a name no other thread or process writes at the same time.
std::string scratch_name(std::string_view base);

// Removes (with their contents) the entries of `dir` named by scratch_name() whose writer
// process no longer exists. Those of live processes, and of this one, stay. Failures are
// ignored: an entry that cannot be removed now is tried again next time.
void remove_abandoned_scratch(const std::filesystem::path& dir);

}  // namespace quoma
