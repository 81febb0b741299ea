// Paths as PostgreSQL's own programs take them: initdb runs the server through a shell
// with its path in double quotes, and the server reads its socket folders as a list.
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "manager/services/postgresql/postgresql.hpp"

namespace quoma {

namespace fs = std::filesystem;

namespace {

// What a double-quoted word of the shell does not take literally.
constexpr std::string_view kShellQuoteBreakers = "\"$`\\";

// The breakers found in `text`, each once, in the order met.
std::string quote_breakers_in(std::string_view text) {
  std::string found;
  for (char c : text) {
    if (kShellQuoteBreakers.find(c) == std::string_view::npos) continue;
    std::string shown = std::string("'") + c + "'";
    if (found.find(shown) == std::string::npos) found += (found.empty() ? "" : " ") + shown;
  }
  return found;
}

}  // namespace

Status check_initdb_install_path(const fs::path& install) {
  std::string found = quote_breakers_in(install.string());
  std::error_code ec;
  // initdb finds itself through its links: the folder they lead to counts too.
  const fs::path real = fs::weakly_canonical(install, ec);
  if (!ec && found.empty()) found = quote_breakers_in(real.string());
  if (found.empty()) return {};
  return Error(fmt::format("PostgreSQL 的安装路径 {} 含有 initdb 无法处理的字符 {} (initdb 经 shell 运行服务器)，"
                           "请将数据目录换到不含引号、$、`、\\ 的路径",
                           quoted_path(install.string()), found));
}

std::string socket_directories_value(const fs::path& folder) {
  const std::string text = folder.string();
  if (text.empty()) return text;
  // A quoted entry keeps its commas and blanks; a quote inside is doubled.
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace quoma
