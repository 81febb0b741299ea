#pragma once
// open_file_dialog, open_files_dialog, open_folder_dialog, open_in_file_manager.

#include "lib/dispatcher.hpp"

namespace quoma {

void register_file_commands(CommandTable& table);

}  // namespace quoma
