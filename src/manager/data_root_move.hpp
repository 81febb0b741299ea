#pragma once
// Moving the data root to a new folder: the old root's services and envs folders are
// copied (tree_copy: modes, times, links as links) into a scratch folder inside the new
// root, the paths inside the copied records and server configurations are made to name
// the new root (data_root_relocate), the two folders are renamed into place, and only then
// is the configuration naming the new root written and put in force. The old root stays.
//
// All or nothing: a refusal creates and removes nothing; a failure removes what the move
// created (the copies, the new root and its parents when the move made them) and leaves
// the configuration as it was. Once the configuration names the new root, the managed
// block of the shell profiles is made to name it too (DataRootMoveHooks::relocate_profiles);
// a failure there is reported with the move, which stands.
//
// A move killed midway leaves the configuration naming the old root. Its leftovers are
// recognised by the scratch folder's name (the writer's process id); before it renames a
// folder into the new root, the move notes it in the scratch folder's list of placed
// folders (name, device, inode, birth time), so the next move into the same folder removes
// only what that list names and finds unchanged there. Anything else at services/ or envs/
// is the user's and refuses the move.
//
// Other processes of the application are kept out by the data root's lock
// (data_root_lock.hpp), which the move holds exclusively from before its checks until after
// the profiles' step: it waits (bounded) for the writers already under way, in any process,
// and every writer arriving meanwhile is refused. No server can start in between: a start
// is a writer. Once the lock is held the configuration file is read again, and a root
// another process moved meanwhile refuses the move.
//
// The steps, in order: a first look at the old root's servers and installs (refused at
// once rather than after the wait), the lock, check the target, check that the old root is
// quiet, check its links, clear a killed move's leftovers, make the new root, make the
// scratch folder, copy, relocate the copied paths, check the servers once more, place the
// folders, commit the configuration, relocate the shell profiles.
//
// Links: the record and environment folders that are links are followed for the
// running-server check; a link anywhere in services/ or envs/ that leads to a folder
// outside the old root refuses the move, naming it (its copy would still point at that
// folder, whose paths name the old root), and the user's linked folder stays as it is.
//
// Runs without the configuration lock except for its reads and its commit; the caller has
// called AppConfigManager::begin_move, so that nothing of this process reads the data root
// meanwhile but the writers under way, and this ends the move in every case (after the
// profiles' step). The calling thread must hold no writer's hold of the data root.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "manager/app_config_manager.hpp"

namespace quoma {

struct DataRootMoveHooks {
  // Names to show of the servers of the old data root that run; any refuses the move.
  std::function<std::vector<std::string>(const std::filesystem::path& old_root)> running_servers;
  // Downloads and installs under way (their task ids); any refuses the move.
  std::function<std::vector<std::string>()> busy_installs;
  // What the old root's servers would need of the new root and it cannot give (a socket
  // path too long, a character their files cannot hold); a failure refuses the move.
  std::function<Status(const std::filesystem::path& old_root, const std::filesystem::path& new_root)> servers_fit;
  // Waits for the record writes that took the data root's folders before the move began.
  std::function<void()> quiesce;
  // Bytes copied of the total (tree_copy's count: holes left out): once at the start, at
  // most every 100 ms, and at the end.
  std::function<void(std::uint64_t copied, std::uint64_t total)> progress;
  // Makes the managed block of the shell profiles name the new root where the active
  // records' lines name the old one. Called once the configuration names the new root,
  // while every other reader of the data root is still held off.
  std::function<Status(const std::string& old_root, const std::string& new_root)> relocate_profiles;
  // How long the move waits for the writers under way (data_root_lock.hpp).
  std::chrono::milliseconds writers_wait = kMoveWaitForWriters;
};

struct DataRootMoved {
  // Why the shell profiles still name the old root; the move itself stands.
  std::optional<Error> profiles;
};

// Moves the data root of the configuration in force to `next.quoma_folder` and puts
// `next` in force. Failures: kDataRootMoving (another move), the wait for writers running
// out, "数据目录已被其他 Quoma 进程更改为 {root}…", "新 .quoma 目录不能位于旧目录内: {new}",
// "新 .quoma 目录已包含 services 或 envs 文件夹: {new}", a running server or an install
// ("…请先停止…"), links to folders outside the old root ("以下符号链接…"), what the
// servers cannot use of the new root and a configuration file the move could not rewrite
// (all before anything is made), "迁移
// {services|envs} 文件夹失败" with the copy's cause beneath, and the configuration file's
// own failures.
Result<DataRootMoved> run_data_root_move(const AppConfigManager::Handle& manager, AppConfig next, const DataRootMoveHooks& hooks);

}  // namespace quoma
