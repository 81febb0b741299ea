#pragma once
// The one rule for a folder a server is to use (a data or log folder): it is taken only
// when it is missing, empty, or already the record's own, so a folder of the user's files
// is refused, naming it, when it is set and again before an initialisation. Reads the file
// system, changes nothing, takes no lock.

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace quoma::lifecycle {

// What a folder given to a server holds.
enum class FolderState { Missing, Empty, Holding, NotFolder };
FolderState folder_state(const std::filesystem::path& path);

// `what`: "数据目录", "日志目录". Absolute, neither holding the record's folder nor the home
// folder, a folder, and missing, empty or `ours` (already this engine's data of this
// record). The refusal names the folder.
Status check_folder_choice(std::string_view what, const std::filesystem::path& chosen,
                           const std::filesystem::path& record_folder, bool ours);

}  // namespace quoma::lifecycle
