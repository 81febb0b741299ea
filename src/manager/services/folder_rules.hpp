#pragma once
// The one rule for a folder a server is to use (a data or log folder): it is taken only
// when it is missing, empty, or already the record's own, so a folder of the user's files
// is refused, naming it, when it is set and again before an initialisation. Reads the file
// system, changes nothing, takes no lock.

#include <filesystem>
#include <functional>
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

// A record's data folder as a start meets it. Whether the record was initialised is the
// record's own fact (what its finished initialisation kept), never read from the folder as
// it stands now: an unmounted disk leaves an initialised record's folder missing or empty.
enum class InitialisedData {
  Never,    // no initialisation finished (or one is half-done): a start initialises
  Ready,    // initialised, and the folder holds the engine's database
  Missing,  // initialised, and nothing is at the folder's path
  Emptied,  // initialised, and the folder is empty
  NotOurs,  // initialised, and the folder holds no database of the engine (or is no folder)
};
InitialisedData initialised_data(bool kept, const std::filesystem::path& data,
                                 const std::function<bool(const std::filesystem::path&)>& holds_database);
// The start's refusal for an initialised record's folder it cannot run on, naming it
// (`what`: "数据目录", "日志目录"); none for Never and Ready. A new database is made
// there only by the initialisation's reset.
Status refuse_unready(InitialisedData state, std::string_view what, const std::filesystem::path& path);

}  // namespace quoma::lifecycle
