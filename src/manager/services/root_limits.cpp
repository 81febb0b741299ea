#include "manager/services/root_limits.hpp"

#include <array>

#include <fmt/format.h>

#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "core/utf8.hpp"

namespace quoma::root_limits {

namespace fs = std::filesystem;

namespace {

// What one engine's programs need of the paths they are given.
struct EngineNeeds {
  ServiceType type;
  std::string_view display;
  // The longest path its programs take, without the NUL, that bound's name and whose it is.
  std::size_t path_max;
  std::string_view path_max_name;
  std::string_view path_max_owner;
  // How far below an install folder, and below a record or data folder, its programs
  // reach: the deepest file of the tree, or the command built around a program's path.
  std::size_t install_reach;
  std::size_t record_reach;
  // The file that carries the record's paths and takes UTF-8 only; empty: none.
  std::string_view record_config;
  // Characters the install folder cannot hold, and the refusal ({path}, {found}).
  std::string_view install_breakers;
  std::string_view breakers_text;
};

// The sockets are measured where the services make them (root_needs.cpp): MariaDB's and
// MySQL's two in the runtime folder (mysql_socket.hpp), whatever the data root; MongoDB's
// lie in the temporary folder; PostgreSQL's is left out when it would not fit (the server
// then listens on TCP alone) and Nginx makes none.
//
// What the formats take needs no rule of its own beyond the control characters and, for
// my.cnf and mongod.conf, UTF-8: my.cnf's values and mongod.conf's scalars are quoted,
// and PostgreSQL's -k list gets its folder quoted, commas and all.
//
// MariaDB and MySQL keep paths in FN_REFLEN (512) buffers and crash past them.
// PostgreSQL's MAXPGPATH is 1024: initdb builds its test commands (about 170 bytes around
// the server program's path, which lies up to 31 bytes below the install folder) in
// buffers of that size and cuts them short, and nothing below a data folder reaches
// deeper than some 20 bytes (128 kept).
constexpr std::array<EngineNeeds, 5> kEngines = {{
    {ServiceType::Mariadb, "MariaDB", 511, "FN_REFLEN", "MariaDB 的", 256, 128, "my.cnf", " ",
     "MariaDB 的初始化脚本 mysql_install_db 无法处理路径中的空格: {path}，请将数据目录换到不含空格的路径"},
    {ServiceType::Mysql, "MySQL", 511, "FN_REFLEN", "MySQL 的", 256, 128, "my.cnf", "", ""},
    {ServiceType::Postgresql, "PostgreSQL", 1023, "MAXPGPATH", "PostgreSQL 的", 200, 128, "", "\"$`\\",
     "PostgreSQL 的安装路径 {path} 含有 initdb 无法处理的字符 {found} (initdb 经 shell 运行服务器)，"
     "请将数据目录换到不含引号、$、`、\\ 的路径"},
    {ServiceType::Mongodb, "MongoDB", kPathMax, "PATH_MAX", "系统的", 256, 256, "mongod.conf", "", ""},
    {ServiceType::Nginx, "Nginx", kPathMax, "PATH_MAX", "系统的", 256, 256, "", "$",
     "无法在 {path} 安装 Nginx: 路径中的 $ 会被 Nginx 当作变量读取，请将数据目录换到不含 $ 的路径"},
}};

constexpr std::string_view kAdvice = "请在设置中选择更短的数据目录";

const EngineNeeds* needs_of(ServiceType type) {
  for (const auto& e : kEngines)
    if (e.type == type) return &e;
  return nullptr;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string_view control_name(unsigned char c) {
  switch (c) {
    case '\n': return "换行";
    case '\r': return "回车";
    case '\t': return "制表符";
    case 0x7f: return "DEL";
    default: return "控制字符";
  }
}

// Every path the servers are given, the root first.
std::vector<const fs::path*> all_paths(const ServerPaths& p) {
  std::vector<const fs::path*> out;
  for (const auto* path : {&p.root, &p.install}) out.push_back(path);
  if (p.record) out.push_back(&*p.record);
  if (p.data) out.push_back(&*p.data);
  for (const auto& socket : p.sockets) out.push_back(&socket);
  return out;
}

// The breakers in `text`, each once, quoted, in the order met.
std::string breakers_in(std::string_view text, std::string_view breakers) {
  std::string found;
  for (char c : text) {
    if (breakers.find(c) == std::string_view::npos) continue;
    std::string one = std::string("'") + c + "'";
    if (found.find(one) == std::string::npos) found += (found.empty() ? "" : " ") + one;
  }
  return found;
}

// What to do about a path `excess` bytes too long: a shorter data root, of at most so many
// bytes, when the path lies below it.
std::string root_advice(const ServerPaths& p, const fs::path& path, std::size_t excess) {
  const std::string& root = p.root.native();
  if (!path_within(path, p.root) || same_path(path, p.root)) return "请换用更短的路径";
  if (excess >= root.size()) return std::string(kAdvice);
  return fmt::format("{} (不超过 {} 字节)", kAdvice, root.size() - excess);
}

Status check_controls(const EngineNeeds& e, const ServerPaths& p) {
  for (const fs::path* path : all_paths(p)) {
    for (unsigned char c : path->native()) {
      if (!is_control(c)) continue;
      return Error(fmt::format("{} 无法使用路径 {}: 其中有控制字符 0x{:02X} ({})，路径中不能有控制字符 (0x01-0x1F、0x7F)；"
                               "请在设置中选择不含控制字符的数据目录",
                               e.display, quoted_file(*path), c, control_name(c)));
    }
  }
  return {};
}

Status check_breakers(const EngineNeeds& e, const ServerPaths& p) {
  if (e.install_breakers.empty()) return {};
  std::string found = breakers_in(p.install.native(), e.install_breakers);
  if (found.empty() && p.install_resolved) found = breakers_in(p.install_resolved->native(), e.install_breakers);
  if (found.empty()) return {};
  return Error(fmt::format(fmt::runtime(e.breakers_text), fmt::arg("path", quoted_path(p.install.native())),
                           fmt::arg("found", found)));
}

Status check_utf8(const EngineNeeds& e, const ServerPaths& p) {
  if (e.record_config.empty()) return {};
  for (const auto& path : {p.record, p.data}) {
    if (!path || is_valid_utf8(path->native())) continue;
    return Error(fmt::format("{} 无法使用路径 {}: 它不是有效的 UTF-8，{} 无法写入它；请在设置中选择其他数据目录", e.display,
                             quoted_file(*path), e.record_config));
  }
  return {};
}

Status check_names(const EngineNeeds& e, const ServerPaths& p) {
  for (const fs::path* path : all_paths(p)) {
    for (const auto& part : *path) {
      if (part.native().size() <= kNameMax) continue;
      return Error(fmt::format("{} 无法使用路径 {}: 其中的名称 {} 长 {} 字节，超过文件名上限 NAME_MAX ({} 字节)；"
                               "请在设置中选择其他数据目录",
                               e.display, quoted_file(*path), quoted_file(part), part.native().size(), kNameMax));
    }
  }
  return {};
}

Status check_sockets(const EngineNeeds& e, const ServerPaths& p) {
  for (const auto& socket : p.sockets) {
    const std::size_t n = socket.native().size();
    if (n <= kSocketPathMax) continue;
    if (!path_within(socket, p.root) && !p.socket_advice.empty())
      return Error(fmt::format("{} 的套接字路径过长: {} 长 {} 字节，超过 Unix 套接字路径的上限 {} 字节；{}", e.display,
                               quoted_file(socket), n, kSocketPathMax, p.socket_advice));
    return Error(fmt::format("{} 的套接字路径过长: {} 长 {} 字节，超过 Unix 套接字路径的上限 {} 字节；{}{}", e.display,
                             quoted_file(socket), n, kSocketPathMax, root_advice(p, socket, n - kSocketPathMax), p.note));
  }
  return {};
}

Status check_depths(const EngineNeeds& e, const ServerPaths& p) {
  struct Folder {
    const fs::path* path;
    std::size_t reach;
    std::string_view what;
  };
  std::vector<Folder> folders{{&p.install, e.install_reach, "安装目录"}};
  if (p.record) folders.push_back({&*p.record, e.record_reach, "服务数据目录"});
  if (p.data) folders.push_back({&*p.data, e.record_reach, "数据目录"});
  for (const auto& f : folders) {
    const std::size_t n = f.path->native().size(), longest = e.path_max - f.reach;
    if (n <= longest) continue;
    return Error(fmt::format("{} 的{}路径过长: {} 长 {} 字节，其中的路径会超过 {} ({}路径上限 {} 字节)，该目录最长 {} 字节；{}{}",
                             e.display, f.what, quoted_file(*f.path), n, e.path_max_name, e.path_max_owner, e.path_max, longest,
                             root_advice(p, *f.path, n - longest), f.path == &p.install ? "" : p.note));
  }
  return {};
}

}  // namespace

Status check(ServiceType type, const ServerPaths& paths, Use use) {
  const EngineNeeds* e = needs_of(type);
  if (e == nullptr) return {};
  if (auto st = check_controls(*e, paths); !st) return st;
  if (use == Use::Initialise)
    if (auto st = check_breakers(*e, paths); !st) return st;
  if (auto st = check_utf8(*e, paths); !st) return st;
  if (auto st = check_names(*e, paths); !st) return st;
  if (auto st = check_sockets(*e, paths); !st) return st;
  return check_depths(*e, paths);
}

bool fits_socket(const fs::path& path) { return path.native().size() <= kSocketPathMax; }

}  // namespace quoma::root_limits
