/*
 * Builds the text of my.cnf and of the client's password file, and reads or replaces the
 * configuration on disk. Paths and the password are quoted by option_file_value, while the port
 * and bind address are checked and then written as they are. The text is complete in memory before
 * create_default_config touches the disk, so a refused value leaves an existing file unchanged.
 */
#include "manager/services/mysql/my_cnf.hpp"

#include <arpa/inet.h>

#include <cctype>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/host_name.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "core/utf8.hpp"
#include "manager/services/setting_values.hpp"

namespace quoma {

namespace fs = std::filesystem;

// Stricter than option_file_value, which would escape a line break: a path containing one is
// refused here, as is one that is not valid UTF-8.
Result<std::string> option_path_value(const fs::path& path) {
  const std::string& text = path.native();
  if (text.find_first_of("\r\n") != std::string::npos)
    return Error(fmt::format("路径不能包含换行: {}", quoted_path(to_utf8_lossy(text))));
  if (!is_valid_utf8(text)) return Error(fmt::format("路径不是有效的 UTF-8: {}", quoted_path(to_utf8_lossy(text))));
  return option_file_value(text);
}

Status check_bind_address(std::string_view address) {
  std::string text(address);
  // Sixteen bytes hold an IPv6 address, the larger of the two forms. The bytes are not used; only
  // inet_pton's return value counts.
  unsigned char buf[16];
  if (::inet_pton(AF_INET, text.c_str(), buf) == 1 || ::inet_pton(AF_INET6, text.c_str(), buf) == 1) return {};
  if (text.find('\0') == std::string::npos && is_host_name(text)) return {};
  return Error(fmt::format("绑定地址无效: {}，应为 IP 地址或主机名", quoted_path(to_utf8_lossy(address))));
}

Result<std::string> option_file_value(std::string_view text) {
  // The escapes below have no form for a null character, so it is refused.
  if (text.find('\0') != std::string_view::npos) return Error("选项值不能包含空字符");
  // The reader trims blanks at both ends, cuts at '#', strips one pair of enclosing
  // quotes and turns backslash sequences into characters.
  const bool plain = !text.empty() && text.find_first_of("#\\\"'\r\n\t") == std::string_view::npos &&
                     !std::isspace(static_cast<unsigned char>(text.front())) &&
                     !std::isspace(static_cast<unsigned char>(text.back()));
  // /var/lib/mysql and "my data" with its inner blank stay unquoted. An empty text is not plain
  // and is written as a pair of quotes.
  if (plain) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      // Without doubling, the two characters \t in a value would be read back as a tab. A single
      // quote needs no escape inside double quotes, but it does force the quoting: a value written
      // as 'x' would otherwise lose its own quotes.
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

Result<std::string> client_password_text(std::string_view password) {
  if (password.find('\0') != std::string_view::npos) return Error("root 密码不能包含空字符");
  auto value = option_file_value(password);
  if (!value) return std::move(value).error();
  const std::string line = "password = " + *value;
  // The limit covers the whole line, with the 11 characters of "password = ", the quotes and the
  // escapes, but without the line feed. The three characters a"b become six once quoted, so their
  // line counts 17 bytes.
  if (line.size() > kOptionLineMax)
    return Error(fmt::format("root 密码过长: mysql 客户端的选项文件一行最多 {} 字节，这个密码写成一行要 {} 字节",
                             kOptionLineMax, line.size()));
  return "[client]\n" + line + "\n";
}

Result<std::string> my_cnf_text(const MysqlEngine& engine, const MyCnfPaths& paths, std::string_view port,
                                std::string_view bind_address) {
  // The port and bind address go into the text unquoted, which is why both are checked before any
  // of it is built.
  if (auto st = check_port(port); !st) return std::move(st).error();
  if (auto st = check_bind_address(bind_address); !st) return std::move(st).error();
  auto data = option_path_value(paths.data);
  auto socket = option_path_value(paths.tmp / "mysql.sock");
  auto pid = option_path_value(paths.tmp / "mysql.pid");
  auto error_log = option_path_value(paths.logs / "error.log");
  auto general_log = option_path_value(paths.logs / std::string(engine.general_log));
  auto slow_log = option_path_value(paths.logs / "slow-query.log");
  // The first failing path in this order is the one reported. The loop must stay ahead of the
  // formatting below, which dereferences all six results.
  for (const auto* r : {&data, &socket, &pid, &error_log, &general_log, &slow_log})
    if (!*r) return r->error();
  std::string t;
  // The same socket value goes into [client] and [mysqld]; if they differed, a local client would
  // look for the server in the wrong place.
  t += fmt::format("[client]\nport = {}\nsocket = {}\n\n", port, *socket);
  t += fmt::format("[mysqld]\nport = {}\nbind-address = {}\ndatadir = {}\nsocket = {}\npid-file = {}\n", port,
                   bind_address, *data, *socket, *pid);
  t += fmt::format("log-error = {}\ngeneral_log_file = {}\nslow_query_log_file = {}\n\n", *error_log, *general_log,
                   *slow_log);
  t += "# 字符集设置\ncharacter-set-server = utf8mb4\ncollation-server = utf8mb4_unicode_ci\n\n";
  t += "# InnoDB 设置\ndefault-storage-engine = InnoDB\ninnodb_buffer_pool_size = 256M\n"
       "innodb_log_file_size = 64M\ninnodb_flush_log_at_trx_commit = 1\ninnodb_file_per_table = 1\n\n";
  t += "# 连接设置\nmax_connections = 200\nmax_connect_errors = 100\n\n";
  // MySQL 8.0 removed the query cache and does not start with these options in its file, so they
  // are written only for an engine that asks for them.
  if (engine.query_cache_lines) t += "# 查询缓存\nquery_cache_size = 0\nquery_cache_type = 0\n\n";
  t += "# 日志设置\ngeneral_log = 0\nslow_query_log = 0\nlong_query_time = 2\n\n";
  t += "[mysql]\ndefault-character-set = utf8mb4\n";
  return t;
}

// The size argument is 1 << 20, that is 1,048,576 bytes.
Result<std::string> read_my_cnf(const fs::path& config) { return read_regular_file(config, std::size_t{1} << 20); }

Status create_default_config(const MysqlEngine& engine, const fs::path& config, const MyCnfPaths& paths,
                             std::string_view port, std::string_view bind_address) {
  auto text = my_cnf_text(engine, paths, port, bind_address);
  if (!text) return std::move(text).error();
  // Replaced in one step through a close-on-exec file: a server started meanwhile by
  // another thread never holds it, a killed write leaves no half my.cnf, and a link in
  // its place is replaced, never written through.
  auto written = replace_own_file(config, *text);
  if (!written) return Error("写入配置文件失败: " + written.error().message());
  return {};
}

}  // namespace quoma
