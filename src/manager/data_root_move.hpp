#pragma once
// Moving the data root to a new folder: the old root's services and envs folders are
// copied (tree_copy: modes, times, links as links) into a scratch folder inside the new
// root, the paths inside the copied records and server configurations are made to name
// the new root (data_root_relocate), the two folders are renamed into place, and only then
// is the configuration naming the new root written and put in force. The old root stays.
//
// All or nothing: a refusal creates nothing; a failure removes what the move created
// (the copies, the new root and its parents when the move made them) and leaves the
// configuration as it was. A move killed midway leaves the configuration naming the old
// root; its leftovers are recognised by the scratch folder's name (the writer's process
// id) and cleared by the next move into the same folder.
//
// Runs without the configuration lock except for its first read and its commit; the
// caller has called AppConfigManager::begin_move, so that nothing reads the data root
// meanwhile, and this ends the move in every case.

#include <cstdint>
#include <filesystem>
#include <functional>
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
  // Waits for the record writes that took the data root's folders before the move began.
  std::function<void()> quiesce;
  // Bytes copied of the total: once at the start, at most every 100 ms, and at the end.
  std::function<void(std::uint64_t copied, std::uint64_t total)> progress;
};

// Moves the data root of the configuration in force to `next.quoma_folder` and puts
// `next` in force. Failures: "新 .quoma 目录不能位于旧目录内: {new}", "新 .quoma 目录已包含
// services 或 envs 文件夹: {new}", a running server or an install ("…请先停止…"), "迁移
// {services|envs} 文件夹失败" with the copy's cause beneath, and the configuration file's
// own failures.
Status run_data_root_move(const AppConfigManager::Handle& manager, AppConfig next, const DataRootMoveHooks& hooks);

}  // namespace quoma
