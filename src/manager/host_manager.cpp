/*
 * Lists and changes the entries of the managed block, each change being one read-modify-write
 * under a lock shared between processes. Text comes in through read_hosts_file, which refuses a
 * malformed block; the hosts_text functions cut the block's body out and put the edited one back;
 * the writer then gets the whole file. Update, delete and toggle share edit_matching and differ
 * only in what they append for a matching line. Every early error return comes before the writer
 * is called, so it leaves the file as it was.
 */
#include "manager/host_manager.hpp"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/private_files.hpp"
#include "core/read_file.hpp"
#include "core/unicode.hpp"
#include "manager/hosts_text.hpp"

namespace quoma {

namespace {

// Far above any hosts file, blocking lists included; bounds what a file in its place makes us read.
constexpr std::size_t kHostsFileLimit = 64u << 20;

// A whole operation waits for the others' sudo (a wrong password alone takes seconds).
constexpr std::chrono::minutes kHostsLockWait{2};

// Compares the strings exactly: the comment, the enabled flag and `id` play no part, and "::1" and
// "0:0:0:0:0:0:0:1" are two different addresses here.
bool same_target(const HostEntry& e, const std::string& ip, const std::string& hostname) {
  return e.ip == ip && e.hostname == hostname;
}

// FNV-1a: the same name for the same path in every process and build.
std::string hosts_path_digest(std::string_view path) {
  std::uint64_t hash = 14695981039346656037ull;
  // The bytes must be unsigned: a sign-extended byte above 0x7f would also flip the upper bits of
  // the hash, and the digest would then depend on the platform's char.
  for (unsigned char c : path) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return fmt::format("{:016x}", hash);
}

}  // namespace

HostManager::HostManager(std::string hosts_path, std::shared_ptr<HostsFileWriter> writer)
    : hosts_path_(std::move(hosts_path)), writer_(std::move(writer)) {}

// "hosts-<digest>" in the private runtime folder.
Result<std::filesystem::path> HostManager::lock_base() const {
  auto folder = private_runtime_folder();
  if (!folder) return std::move(folder).error();
  return *folder / ("hosts-" + hosts_path_digest(hosts_path_));
}

Result<std::filesystem::path> HostManager::lock_path() const {
  auto base = lock_base();
  if (!base) return std::move(base).error();
  return FileLock::lock_path_for(*base);
}

Result<FileLock> HostManager::lock_across_processes() const {
  auto base = lock_base();
  // A failed lock_base becomes a failed lock, so both failures get the same message below.
  auto lock = base ? FileLock::acquire(*base, kHostsLockWait) : Result<FileLock>(std::move(base).error());
  if (!lock) return std::move(lock).error().context_with_cause("获取 hosts 文件锁失败");
  return lock;
}

Result<std::string> HostManager::read_hosts_file() const {
  // Never blocks on a FIFO or a device in the file's place.
  auto raw = read_regular_file_if_present(hosts_path_, kHostsFileLimit);
  if (!raw) return std::move(raw).error().context_with_cause("读取 hosts 文件失败");
  if (!*raw) return std::string();  // a missing file reads as empty text
  // Bytes, not text: the lines outside the block are the system's and the user's, in
  // whatever encoding they were written; they go back unchanged.
  std::string text = std::move(**raw);
  // A file without a block passes, since add_host can append one. The check comes before any edit
  // because replace_quoma_block drops the lines from BEGIN until it meets an END.
  if (hosts_text::has_block(text)) {
    if (auto layout = hosts_text::check_block_layout(text); !layout)
      return std::move(layout).error();
  }
  return text;
}

Status HostManager::write_hosts_file(const std::string& content, const std::string& password) {
  return writer_->write(hosts_path_, content, password);
}

Result<std::vector<HostEntry>> HostManager::get_hosts() const {
  // Reading takes the lock too: the writer may copy over the file in place, and a read in the
  // middle of that could see half a file.
  auto held = lock_across_processes();
  if (!held) return std::move(held).error();
  auto text = read_hosts_file();
  if (!text) return std::move(text).error();
  std::vector<HostEntry> entries;
  if (!hosts_text::has_block(*text)) return entries;
  // Kept in a named variable because split_lines returns views into it, which the loop below still
  // uses.
  std::string body = hosts_text::extract_quoma_block(*text);
  // A hand-written byte that is not UTF-8 inside the block is shown replaced.
  for (auto line : hosts_text::split_lines(body)) {
    if (auto entry = parse_host_entry(unicode::to_utf8_lossy(line))) entries.push_back(std::move(*entry));
  }
  return entries;
}

Status HostManager::add_host(const HostEntry& entry, const std::string& password) {
  if (auto valid = validate_host_entry(entry); !valid) return valid;
  auto held = lock_across_processes();
  if (!held) return std::move(held).error();
  auto text = read_hosts_file();
  if (!text) return std::move(text).error();
  std::string working = std::move(*text);
  // The new block exists only in `working` until the final write, so a failure before that leaves
  // the file without one.
  if (!hosts_text::has_block(working)) working = hosts_text::append_empty_block(working);

  std::string body = hosts_text::extract_quoma_block(working);
  for (auto line : hosts_text::split_lines(body)) {
    auto existing = parse_host_entry(line);
    if (existing && same_target(*existing, entry.ip, entry.hostname)) {
      return Error("该 host 条目已存在");
    }
  }
  // Each extracted line ends with "\n", so the entry starts on a line of its own. In a freshly
  // appended block the body is "\n" and becomes "\n<entry>\n"; that blank line stays until
  // edit_matching next rewrites the block.
  body += format_host_entry(entry);
  body += '\n';
  auto replaced = hosts_text::replace_quoma_block(working, body);
  if (!replaced) return std::move(replaced).error();
  return write_hosts_file(*replaced, password);
}

// Rebuilds the body line by line and applies the edit to every matching line, not just the first:
// with two equal entries, Delete removes both and Toggle flips each from its own state.
// `replacement` is read for Update only and must not be null there.
Status HostManager::edit_matching(Edit edit, const std::string& ip, const std::string& hostname,
                                  const HostEntry* replacement, const std::string& password) {
  if (auto st = refuse_control_characters(ip, hostname); !st) return st;
  auto held = lock_across_processes();
  if (!held) return std::move(held).error();
  auto text = read_hosts_file();
  if (!text) return std::move(text).error();
  if (!hosts_text::has_block(*text)) return Error("找不到 Quoma 管理的 hosts 块");

  std::string body;
  bool matched = false;
  const std::string old_body = hosts_text::extract_quoma_block(*text);
  for (auto line : hosts_text::split_lines(old_body)) {
    auto entry = parse_host_entry(line);
    if (!entry) {
      // Lines that are no entry, such as a hand-written remark, are kept; blank ones are dropped.
      if (!unicode::trim(line).empty()) body.append(line).append("\n");
      continue;
    }
    if (!same_target(*entry, ip, hostname)) {
      // The line as read, not a reformatted one, so the spacing of entries that are not being
      // edited survives.
      body.append(line).append("\n");
      continue;
    }
    matched = true;
    if (edit == Edit::Update) body.append(format_host_entry(*replacement)).append("\n");
    // The parsed entry is written back with its own comment and only the flag changed. Delete
    // appends nothing, which is what removes the line.
    if (edit == Edit::Toggle) {
      entry->enabled = !entry->enabled;
      body.append(format_host_entry(*entry)).append("\n");
    }
  }
  // Returns before the writer is reached, so a missing entry never starts a write.
  if (!matched) {
    switch (edit) {
      case Edit::Update:
        return Error("找不到要更新的 host 条目");
      case Edit::Delete:
        return Error("找不到要删除的 host 条目");
      case Edit::Toggle:
        return Error("找不到要切换的 host 条目");
    }
  }
  auto replaced = hosts_text::replace_quoma_block(*text, body);
  if (!replaced) return std::move(replaced).error();
  return write_hosts_file(*replaced, password);
}

Status HostManager::update_host(const HostEntry& old_entry, const HostEntry& new_entry,
                                const std::string& password) {
  // Only the new entry is validated in full; the old one merely selects lines, and edit_matching
  // checks its address and name for control characters.
  if (auto valid = validate_host_entry(new_entry); !valid) return valid;
  return edit_matching(Edit::Update, old_entry.ip, old_entry.hostname, &new_entry, password);
}

Status HostManager::delete_host(const std::string& ip, const std::string& hostname,
                                const std::string& password) {
  return edit_matching(Edit::Delete, ip, hostname, nullptr, password);
}

Status HostManager::toggle_host(const std::string& ip, const std::string& hostname,
                                const std::string& password) {
  return edit_matching(Edit::Toggle, ip, hostname, nullptr, password);
}

Status HostManager::clear_hosts(const std::string& password) {
  auto held = lock_across_processes();
  if (!held) return std::move(held).error();
  auto text = read_hosts_file();
  if (!text) return std::move(text).error();
  // Nothing to clear counts as success, without a write. Otherwise the empty body leaves the
  // BEGIN, WARNING and END lines in place for later additions.
  if (!hosts_text::has_block(*text)) return {};
  auto replaced = hosts_text::replace_quoma_block(*text, "");
  if (!replaced) return std::move(replaced).error();
  return write_hosts_file(*replaced, password);
}

// The count is compared again in the destructor, so a guard made while another exception is
// already unwinding (1 at entry, 1 at exit) does not poison, while 0 at entry and 1 at exit does.
SharedHostManager::Guard::Guard(SharedHostManager& owner)
    : owner_(owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

// The body runs before lock_ is destroyed, so poisoned_ is still written under the mutex. A
// returned error does not poison; only an exception leaving the scope does.
SharedHostManager::Guard::~Guard() {
  if (std::uncaught_exceptions() > exceptions_at_entry_) owner_.poisoned_ = true;
}

std::string default_hosts_path() {
  const char* over = std::getenv("QUOMA_HOSTS_FILE");
  // A variable set to the empty string counts as unset.
  return over != nullptr && *over != '\0' ? over : "/etc/hosts";
}

// The path is read from the environment at the first call only; changing the variable later has no
// effect.
SharedHostManager& HOST_MANAGER() {
  // Leaked on purpose: no destructor may race a worker at exit.
  static auto* instance = new SharedHostManager(
      HostManager(default_hosts_path(), std::make_shared<SudoHostsFileWriter>()));
  return *instance;
}

}  // namespace quoma
