#include "manager/profile_relocate.hpp"

#include <algorithm>
#include <optional>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "manager/builders/activation_lines.hpp"
#include "manager/record_files.hpp"
#include "types/record_json.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

template <class T>
std::optional<T> stored_record(const fs::path& file) {
  if (!exists_on_disk(file)) return std::nullopt;
  auto text = read_text_file(file);
  if (!text) return std::nullopt;
  auto record = file_read(*text, std::type_identity<T>{});
  if (!record) return std::nullopt;
  return std::move(*record);
}

std::vector<fs::path> folders_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_directory(type_ec) && !it->is_symlink(type_ec)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A record's lines under one data root.
Result<ActivationLines> lines_under(const ServiceData& record, const DataRootFolders& root) {
  const ManagerHooks hooks = fixed_manager_hooks(root, nullptr);
  return activation_lines(record, root.services / to_string(record.service_type) / record.version, hooks);
}

// The steps that turn one record's old lines into its new ones.
Status relocate_record(ShellManager::BlockChange& change, const ServiceData& before, const ServiceData& after,
                       const DataRootFolders& old_root, const DataRootFolders& new_root) {
  auto old_lines = lines_under(before, old_root);
  if (!old_lines) return std::move(old_lines).error();
  auto new_lines = lines_under(after, new_root);
  if (!new_lines) return std::move(new_lines).error();
  for (const auto& [name, from] : old_lines->exports) {
    auto to = std::find_if(new_lines->exports.begin(), new_lines->exports.end(),
                           [&name](const auto& line) { return line.first == name; });
    if (to != new_lines->exports.end()) change.relocate_export(name, from, to->second, "改写环境变量 " + name + " 失败");
  }
  const std::size_t paths = std::min(old_lines->paths.size(), new_lines->paths.size());
  for (std::size_t i = 0; i < paths; ++i) {
    change.relocate_path(old_lines->paths[i], new_lines->paths[i], "改写 PATH 中的路径失败: " + new_lines->paths[i]);
  }
  return {};
}

}  // namespace

Result<ShellManager::BlockChange> activation_lines_relocation(const DataRootFolders& old_root,
                                                             const DataRootFolders& new_root) {
  ShellManager::BlockChange change;
  // Every record, whatever its environment's state or its own: the page activates records
  // of the environment it shows, active or not, and a step finds nothing to change where
  // the record's lines are not in the block.
  for (const auto& env_folder : folders_in(new_root.envs)) {
    for (const auto& type_folder : folders_in(env_folder)) {
      for (const auto& record_folder : folders_in(type_folder)) {
        auto after = stored_record<ServiceData>(record_folder / "service.json");
        if (!after) continue;
        // The record as activation saw it: its copy was relocated with the root.
        const fs::path old_file = old_root.envs / record_folder.lexically_relative(new_root.envs) / "service.json";
        auto before = stored_record<ServiceData>(old_file);
        if (auto ok = relocate_record(change, before ? *before : *after, *after, old_root, new_root); !ok) {
          return std::move(ok).error();
        }
        log::debug(log_module::kAppConfig, "改写已激活服务的环境变量: {}", quoted_path(record_folder.string()));
      }
    }
  }
  return change;
}

}  // namespace quoma
