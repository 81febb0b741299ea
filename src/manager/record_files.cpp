#include "manager/record_files.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include "core/atomic_file.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"
#include "manager/manager_hooks.hpp"

namespace quoma {
namespace fs = std::filesystem;

Result<std::string> read_text_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return system_error(quoted_path(path.string()), errno);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return system_error(quoted_path(path.string()), EIO);
  if (!is_valid_utf8(text)) return Error("stream did not contain valid UTF-8");
  return text;
}

Status replace_file(const fs::path& path, std::string_view text) {
  // A reader (or a crash) never meets a truncated record: a half-written environment.json
  // would make the environment vanish from every listing.
  auto file = TemporaryFile::write(path, text);
  if (!file) return std::move(file).error();
  return std::move(*file).rename_over(path);
}

Status create_folder(const fs::path& path) {
  if (exists_on_disk(path)) return {};
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Error(quoted_path(path.string()) + ": " + ec.message());
  return {};
}

}  // namespace quoma
