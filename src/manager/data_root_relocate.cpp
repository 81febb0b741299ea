/*
 * Walks a copied data root and replaces the old root's text with the new one's, first in the JSON
 * records and then in the server configuration files. Each visited folder also has its ledger
 * carried over before its files are touched. JSON text is matched in escaped form, while
 * configuration text is matched raw, so the latter needs both roots to be free of special
 * characters. The same walk, run beforehand on the old root, finds files that would make the move
 * fail.
 */
#include "manager/data_root_relocate.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <functional>

#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/init_ledger.hpp"
#include "types/serde.hpp"

namespace quoma {
namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 2> kRecordFiles = {"environment.json", "service.json"};
constexpr std::array<std::string_view, 3> kServerFiles = {"my.cnf", "mongod.conf", "nginx.conf"};

bool opens_value(char c, PathText kind) {
  if (kind == PathText::Json) return c == '"';
  return c == ' ' || c == '\t' || c == '=' || c == ':' || c == '"' || c == '\'';
}

bool closes_root(char c, PathText kind) {
  if (kind == PathText::Json) return c == '/' || c == '"';
  return c == '/' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';';
}

// A trailing slash would defeat the match: with "/data/" the character after it in "/data/mysql"
// is "m", which closes_root rejects. The root "/" itself is kept.
std::string without_trailing_slash(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Written unchanged by my.cnf's option writer, YAML's double quotes and nginx's quotes.
bool written_as_is(std::string_view root) {
  // Unsigned, so bytes of a multi-byte character compare above 0x7e and are rejected instead of
  // turning negative.
  for (unsigned char c : root) {
    if (c < 0x21 || c > 0x7e || std::string_view("\"'\\#;$`{}").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  return true;
}

// Gives the root as it stands between the quotes of a JSON string: a"b becomes a\"b. Non-ASCII
// text stays as it is, and invalid UTF-8 is replaced where dump would otherwise throw.
std::string json_escaped(std::string_view text) {
  std::string quoted = Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// symlink_status doesn't follow links, so a linked folder is not entered and the rewrite stays
// inside the tree. A failed lookup counts as no folder.
bool is_plain_folder(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

std::vector<fs::path> subfolders_of(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A folder that is missing or can't be opened yields no entries, so a root without envs or
  // services/mongodb is no error.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (is_plain_folder(entry.path())) out.push_back(entry.path());
  }
  return out;
}

Status relocate_file(const fs::path& file, std::string_view old_root, std::string_view new_root, PathText kind) {
  auto text = read_whole_file(file);
  if (!text) return std::move(text).error();
  const std::string next = relocate_text(*text, old_root, new_root, kind);
  if (next == *text) return {};
  // Without O_CREAT only an existing file is rewritten, in place, so it keeps its owner and mode;
  // O_NOFOLLOW makes a link fail here.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return system_error(quoted_path(file.string()), errno);
  for (size_t done = 0; done < next.size();) {
    ssize_t n = ::write(fd.get(), next.data() + done, next.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return system_error(quoted_path(file.string()), errno);
    done += static_cast<size_t>(n);
  }
  return {};
}

// A server configuration file in `folder`, which cannot be rewritten as it is.
Status refuse_server_files(const fs::path& folder) {
  for (auto name : kServerFiles) {
    if (!is_plain_file(folder / name)) continue;
    return Error(fmt::format("数据目录路径含有配置文件无法原样写入的字符，无法改写 {} 中的路径",
                             quoted_path((folder / name).string())));
  }
  return {};
}

// Each folder of a data root whose files name it: envs/{env}, envs/{env}/{type}/{version
// or record}, and a MongoDB install folder, which may hold the default mongod.conf a record
// falls back to.
Status for_each_relocated_folder(const fs::path& root, const std::function<Status(const fs::path&)>& visit) {
  for (const auto& env : subfolders_of(root / "envs")) {
    if (auto ok = visit(env); !ok) return ok;
    for (const auto& type : subfolders_of(env)) {
      for (const auto& record : subfolders_of(type)) {
        if (auto ok = visit(record); !ok) return ok;
      }
    }
  }
  for (const auto& version : subfolders_of(root / "services" / "mongodb")) {
    if (auto ok = visit(version); !ok) return ok;
  }
  return {};
}

}  // namespace

std::string relocate_text(std::string_view text, std::string_view old_root, std::string_view new_root,
                          PathText kind) {
  if (old_root.empty()) return std::string(text);
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(old_root); at != std::string_view::npos; at = text.find(old_root, at + 1)) {
    const size_t end = at + old_root.size();
    // With "/data" as the old root, "datadir=/data/mysql" matches, but "/mnt/data" fails here ("t"
    // precedes it) and "/data2" fails the closing test. JSON needs a quote on both sides, so the
    // text's own edges don't count there.
    const bool opens = at == 0 ? kind == PathText::Config : opens_value(text[at - 1], kind);
    const bool closes = end == text.size() ? kind == PathText::Config : closes_root(text[end], kind);
    // The search resumes one character on, so a hit may overlap text already replaced; from marks
    // where the uncopied text begins.
    if (!opens || !closes || at < from) continue;
    out.append(text.substr(from, at - from));
    out.append(new_root);
    from = end;
  }
  out.append(text.substr(from));
  return out;
}

Status relocate_copied_root(const fs::path& copy, const std::string& old_text, const std::string& new_text) {
  const std::string old_root = without_trailing_slash(old_text), new_root = without_trailing_slash(new_text);
  // Both must qualify: the old root to be found in the file, the new one to be valid once written.
  const bool as_is = written_as_is(old_root) && written_as_is(new_root);
  const std::string old_json = json_escaped(old_root), new_json = json_escaped(new_root);
  return for_each_relocated_folder(copy, [&](const fs::path& folder) -> Status {
    // An initialisation's ledger names the copies of what it made inside the folder.
    if (auto ok = lifecycle::carry_ledgers(fs::path(old_text) / folder.lexically_relative(copy), folder); !ok) return ok;
    for (auto name : kRecordFiles) {
      if (!is_plain_file(folder / name)) continue;
      if (auto ok = relocate_file(folder / name, old_json, new_json, PathText::Json); !ok) return ok;
    }
    if (!as_is) return refuse_server_files(folder);
    for (auto name : kServerFiles) {
      if (!is_plain_file(folder / name)) continue;
      if (auto ok = relocate_file(folder / name, old_root, new_root, PathText::Config); !ok) return ok;
    }
    return {};
  });
}

Status check_relocatable(const fs::path& root, const std::string& old_text, const std::string& new_text) {
  // Records play no part here, since escaping lets JSON hold either root.
  if (written_as_is(without_trailing_slash(old_text)) && written_as_is(without_trailing_slash(new_text))) return {};
  return for_each_relocated_folder(root, refuse_server_files);
}

}  // namespace quoma
