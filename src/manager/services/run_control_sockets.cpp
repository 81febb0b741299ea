// What run control reads about listening sockets: the kernel's listening sockets of this
// network namespace (TCP from its socket diagnostics, else /proc/net/tcp and tcp6; unix
// from /proc/net/unix) and the sockets a process holds.
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <charconv>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string_view>

#include "core/read_file.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/run_control.hpp"

namespace quoma::run_control {

namespace {

// The unix table's flag of a socket that accepts connections (__SO_ACCEPTCON).
constexpr unsigned long kAcceptsConnections = 0x10000;
// The kernel's TCP_LISTEN state.
constexpr unsigned kTcpListen = 10;

template <class T>
bool parse_hex(std::string_view text, T& value) {
  return std::from_chars(text.data(), text.data() + text.size(), value, 16).ec == std::errc{} && !text.empty();
}

// "0100007F:1538" (IPv4) or 32 hex digits and a port (IPv6): each 32-bit word as the
// kernel holds it, printed in host order.
std::optional<TcpListener> tcp_address(std::string_view local) {
  const auto colon = local.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  TcpListener out;
  if (!parse_hex(local.substr(colon + 1), out.port)) return std::nullopt;
  const std::string_view hex = local.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return std::nullopt;
  unsigned char bytes[16];
  for (std::size_t word = 0; word * 8 < hex.size(); ++word) {
    std::uint32_t value = 0;
    if (!parse_hex(hex.substr(word * 8, 8), value)) return std::nullopt;
    std::memcpy(bytes + word * 4, &value, 4);
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (!::inet_ntop(hex.size() == 8 ? AF_INET : AF_INET6, bytes, text, sizeof text)) return std::nullopt;
  out.address = text;
  return out;
}

// The listening TCP sockets of one table, by inode.
void tcp_table(const char* table, std::map<unsigned long, TcpListener>& out) {
  std::istringstream in(read_proc_file(table).value_or(""));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retrans, uid, timeout;
    unsigned long inode = 0;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retrans >> uid >> timeout >> inode)) continue;
    if (state != "0A") continue;  // TCP_LISTEN
    if (auto address = tcp_address(local)) out.emplace(inode, std::move(*address));
  }
}

// The unix sockets that accept connections, by inode, with their paths (empty for an
// abstract or unnamed one; a path removed since is still listed).
void unix_table(std::map<unsigned long, std::string>& out) {
  std::istringstream in(read_proc_file("/proc/net/unix").value_or(""));
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state;
    unsigned long inode = 0;
    if (!(fields >> slot >> refs >> protocol >> flags >> type >> state >> inode)) continue;
    unsigned long bits = 0;
    if (!parse_hex(flags, bits) || (bits & kAcceptsConnections) == 0) continue;
    std::string path;
    fields >> path;
    out.emplace(inode, path.starts_with('/') ? path : std::string());
  }
}

struct SocketTables {
  std::map<unsigned long, TcpListener> tcp;
  std::map<unsigned long, std::string> unix_paths;
};

// The listening TCP sockets of one address family, asked of the kernel's socket
// diagnostics: it walks its listening sockets alone, where a read of /proc/net/tcp walks
// every connection slot (some 6 ms a table on a machine with much memory). False when the
// kernel does not answer, for the tables to be read instead.
bool diagnosed_listeners(int family, std::map<unsigned long, TcpListener>& out) {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!fd.valid()) return false;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.request.sdiag_family = static_cast<std::uint8_t>(family);
  ask.request.sdiag_protocol = IPPROTO_TCP;
  ask.request.idiag_states = 1u << kTcpListen;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd.get(), &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) return false;
  alignas(nlmsghdr) char buffer[32768];
  while (true) {
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    int left = static_cast<int>(got);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_type == NLMSG_DONE) return true;
      if (h->nlmsg_type == NLMSG_ERROR) return false;
      const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      char text[INET6_ADDRSTRLEN] = {};
      if (!::inet_ntop(family, m->id.idiag_src, text, sizeof text)) continue;
      out.emplace(m->idiag_inode, TcpListener{text, ntohs(m->id.idiag_sport)});
    }
  }
}

SocketTables socket_tables(bool with_unix) {
  SocketTables t;
  if (!diagnosed_listeners(AF_INET, t.tcp) || !diagnosed_listeners(AF_INET6, t.tcp)) {
    t.tcp.clear();
    tcp_table("/proc/net/tcp", t.tcp);
    tcp_table("/proc/net/tcp6", t.tcp);
  }
  if (with_unix) unix_table(t.unix_paths);
  return t;
}

// The socket inodes a process holds, from its fd folder.
std::vector<unsigned long> socket_inodes(pid_t pid) {
  std::vector<unsigned long> out;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  char target[64];
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string link = dir + "/" + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 8) continue;
    std::string_view t(target, static_cast<std::size_t>(n));
    if (!t.starts_with("socket:[") || t.back() != ']') continue;
    unsigned long inode = 0;
    const auto digits = t.substr(8, t.size() - 9);
    if (std::from_chars(digits.data(), digits.data() + digits.size(), inode).ec == std::errc{}) out.push_back(inode);
  }
  ::closedir(d);
  return out;
}

bool holds_any(pid_t pid, const std::set<unsigned long>& inodes) {
  for (unsigned long inode : socket_inodes(pid))
    if (inodes.count(inode)) return true;
  return false;
}

std::set<unsigned long> tcp_listeners_on(std::uint16_t port) {
  std::set<unsigned long> inodes;
  for (const auto& [inode, address] : socket_tables(false).tcp)
    if (address.port == port) inodes.insert(inode);
  return inodes;
}

}  // namespace

std::optional<pid_t> find_listener(std::uint16_t port) {
  const auto inodes = tcp_listeners_on(port);
  if (inodes.empty()) return std::nullopt;
  for (pid_t pid : own_processes())
    if (holds_any(pid, inodes)) return pid;
  return std::nullopt;
}

bool port_has_listener(std::uint16_t port) { return !tcp_listeners_on(port).empty(); }

bool listens_on(pid_t pid, std::uint16_t port) {
  const auto inodes = tcp_listeners_on(port);
  return !inodes.empty() && holds_any(pid, inodes);
}

std::vector<pid_t> listening_among(std::span<const pid_t> pids) {
  if (pids.empty()) return {};
  const SocketTables tables = socket_tables(true);
  std::vector<pid_t> out;
  for (pid_t pid : pids) {
    for (unsigned long inode : socket_inodes(pid)) {
      if (!tables.tcp.count(inode) && !tables.unix_paths.count(inode)) continue;
      out.push_back(pid);
      break;
    }
  }
  return out;
}

Listeners listeners_of(pid_t pid) {
  const SocketTables tables = socket_tables(true);
  Listeners out;
  for (unsigned long inode : socket_inodes(pid)) {
    if (auto tcp = tables.tcp.find(inode); tcp != tables.tcp.end()) out.tcp.push_back(tcp->second);
    if (auto path = tables.unix_paths.find(inode); path != tables.unix_paths.end() && !path->second.empty())
      out.unix_paths.push_back(path->second);
  }
  return out;
}

}  // namespace quoma::run_control
