#include "manager/data_root_rules.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/paths.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

// What the system keeps in these, and the kernel shows there, is never the program's.
constexpr std::array<std::string_view, 12> kSystemTrees = {"/etc", "/usr",   "/bin",   "/sbin", "/lib", "/lib32",
                                                           "/lib64", "/libx32", "/boot", "/proc", "/sys", "/dev"};
// Shared by every program; their subfolders are ordinary places for data.
constexpr std::array<std::string_view, 3> kSystemFolders = {"/var", "/tmp", "/run"};

std::string trimmed_root_text(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The path as given, and where it leads when links make that another folder.
std::string shown(std::string_view text, const fs::path& resolved) {
  std::string out = quoted_path(text);
  if (resolved.string() != text) out += "（指向 " + quoted_path(resolved.string()) + "）";
  return out;
}

// The system folder `resolved` is or lies in, spelt as the list has it (or as its link resolves).
std::optional<std::string_view> system_folder_of(const fs::path& resolved) {
  auto is = [&](std::string_view folder, bool tree) {
    for (const fs::path& form : {fs::path(folder), resolved_path(folder)}) {
      if (tree ? path_within(resolved, form) : resolved == form) return true;
    }
    return false;
  };
  for (auto folder : kSystemTrees) {
    if (is(folder, true)) return folder;
  }
  for (auto folder : kSystemFolders) {
    if (is(folder, false)) return folder;
  }
  return std::nullopt;
}

}  // namespace

std::string normalised_data_root(std::string_view text) {
  if (text.empty()) return {};
  return trimmed_root_text(fs::path(text).lexically_normal().string());
}

fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) out = fs::absolute(path, ec).lexically_normal();
  return fs::path(trimmed_root_text(out.string()));
}

Status check_data_root(std::string_view root, const fs::path& home) {
  if (!fs::path(root).is_absolute()) return Error("quomaFolder 必须是绝对路径: " + quoted_path(root));
  const fs::path resolved = resolved_path(root);
  if (resolved == resolved.root_path()) return Error("数据目录不能是文件系统根目录: " + shown(root, resolved));
  if (auto folder = system_folder_of(resolved)) {
    if (resolved == fs::path(*folder) || resolved == resolved_path(*folder)) {
      return Error(fmt::format("数据目录不能是系统目录 {}: {}", *folder, shown(root, resolved)));
    }
    return Error(fmt::format("数据目录不能位于系统目录 {} 中: {}", *folder, shown(root, resolved)));
  }
  if (!home.empty() && resolved == resolved_path(home)) {
    return Error("数据目录不能是用户主目录本身: " + shown(root, resolved));
  }
  return {};
}

Status check_new_data_root(std::string_view root, std::string_view current, const fs::path& home) {
  if (auto ok = check_data_root(root, home); !ok) return ok;
  const fs::path resolved = resolved_path(root), in_force = resolved_path(current);
  if (!current.empty() && resolved != in_force && path_within(in_force, resolved)) {
    return Error(fmt::format("数据目录不能包含当前的数据目录 {}: {}", quoted_path(current), shown(root, resolved)));
  }
  return {};
}

}  // namespace quoma
