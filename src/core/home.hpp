#pragma once
// The user's home folder: $HOME when set and not empty (tests rely on it), else the
// password database's entry for the real user id.

#include <filesystem>
#include <optional>

namespace quoma {

std::optional<std::filesystem::path> home_dir();

}  // namespace quoma
