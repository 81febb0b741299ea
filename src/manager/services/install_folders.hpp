#pragma once
// Where a version of an installed service lives and whether it is installed. Kept apart
// from the services' classes, whose install road (downloads, archives, digests) the
// command-line launcher must not link: it only asks these questions.
//
// A version is installed when its folder holds the service's program (one table,
// kInstalledPrograms): the installed checks, the version lists and the inventory all ask
// the same question, so a folder an unfinished download or install left counts nowhere.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "types/enums.hpp"

namespace quoma {

struct InstalledProgram {
  ServiceType type;
  std::string_view program;  // below the version's folder
};

inline constexpr std::array<InstalledProgram, 7> kInstalledPrograms = {{
    {ServiceType::Nodejs, "bin/node"},
    {ServiceType::Python, "bin/python3"},
    {ServiceType::Mysql, "bin/mysqld"},
    {ServiceType::Mariadb, "bin/mysqld"},
    {ServiceType::Postgresql, "bin/postgres"},
    {ServiceType::Mongodb, "bin/mongod"},
    {ServiceType::Nginx, "sbin/nginx"},
}};

// The program that makes a version of `type` installed; empty for types nothing installs.
constexpr std::string_view installed_program(ServiceType type) {
  for (const auto& entry : kInstalledPrograms)
    if (entry.type == type) return entry.program;
  return {};
}

// services/{type}/{version}; the version must be a single folder name.
Result<std::filesystem::path> version_install_folder(std::string_view type, const std::string& version);

// True when `folder` holds `type`'s installed program (links followed; any kind of file).
bool holds_installed_program(ServiceType type, const std::filesystem::path& folder);

// True when services/{type}/{version} holds the type's program. A version that is not a
// single folder name is never installed.
bool version_installed(ServiceType type, const std::string& version);

}  // namespace quoma
