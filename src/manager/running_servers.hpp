#pragma once
// Which servers of a data root run: the one question the data-root move asks before it
// copies anything (a server writing while its files are copied leaves a torn copy).

#include <filesystem>
#include <string>
#include <vector>

namespace quoma {

// The servers (MySQL, MariaDB, PostgreSQL, MongoDB, Nginx) of every service record folder
// envs/{env}/{type}/{version} under `root` that run now, links to folders followed at each
// level (each server named once), each as a name to show:
// "MariaDB 10.11.6 (环境 dev)". Asks the server lifecycle, which reads the data root in
// force: `root` must be it. A record whose server cannot be looked up counts as stopped.
std::vector<std::string> running_servers_under(const std::filesystem::path& root);

}  // namespace quoma
