// The initialisation's ledger: its lines, reading and writing it, and the steps that list
// what they make before they make it.
#include "manager/services/init_ledger.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/atomic_file.hpp"
#include "core/path_within.hpp"
#include "core/paths.hpp"
#include "core/read_file.hpp"
#include "manager/record_files.hpp"

namespace quoma::lifecycle {

namespace fs = std::filesystem;

namespace {

// Present from `begin_initialisation` to `end_initialisation`; its mere existence marks the folder
// as half-initialised. A kept list is this same file under the second name.
constexpr const char* kLedgerName = ".initialising";
constexpr const char* kKeptName = ".initialised";
constexpr const char* kLedgerDraft = ".initialising.new";
// Marks the format with identities; a text that does not start with this line is read as the older
// format.
constexpr std::string_view kHeader = "quoma-init-ledger 2";

struct KindWord {
  Listed kind;
  std::string_view word;
};
constexpr KindWord kKindWords[] = {{Listed::Made, "made"},       {Listed::Parent, "parent"},
                                   {Listed::Scratch, "scratch"}, {Listed::Filling, "filling"},
                                   {Listed::Placed, "placed"}};

std::string_view word_of(Listed kind) {
  for (const auto& k : kKindWords)
    if (k.kind == kind) return k.word;
  return "made";
}

std::optional<Listed> kind_of(std::string_view word) {
  for (const auto& k : kKindWords)
    if (k.word == word) return k.kind;
  return std::nullopt;
}

// A path with `\` and line feeds escaped, so that every entry stays one line.
std::string escaped_path(const fs::path& entry) {
  std::string out;
  for (char c : entry.string()) {
    // The backslash must be escaped too, or a name holding a real `\` followed by `n` would be
    // read back as a line feed. Blanks stay as they are, since the path is the last field of its
    // line.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

fs::path unescaped_path(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      // Pairs are consumed left to right: `\\n` gives a backslash and then a plain `n`, not a line
      // feed. A single backslash at the very end is kept by the other branch.
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An entry inside `folder` is written relative to it; one elsewhere stays absolute.
fs::path listed_form(const fs::path& folder, const fs::path& entry) {
  // Relative entries let a copied folder's ledger resolve to the copy's own paths, which
  // `carry_ledgers` relies on. The folder itself is written absolute.
  if (path_within(entry, folder) && cleaned_path(entry) != cleaned_path(folder))
    return cleaned_path(entry).lexically_relative(cleaned_path(folder));
  return cleaned_path(entry);
}

// A relative entry lies inside `folder`; one that climbs out of it ("..") is none.
std::optional<fs::path> resolved(const fs::path& folder, const fs::path& entry) {
  if (entry.empty()) return std::nullopt;
  // Not held to `folder`, because `listed_form` writes entries from elsewhere this way.
  if (entry.is_absolute()) return cleaned_path(entry);
  for (const auto& part : entry)
    if (part == "..") return std::nullopt;
  return cleaned_path(folder / entry);
}

// The dash stands for an entry with no known identity, as in a line written before the entry is
// made.
std::string identity_text(const std::optional<EntryIdentity>& id) {
  if (!id) return "-";
  return fmt::format("{}:{}:{}", id->device, id->inode, id->born);
}

// The whole text must be the number: "12x" and an empty field both fail.
template <class T>
bool number_of(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// "-" or "dev:ino:born"; false for anything else.
bool parse_identity(std::string_view text, std::optional<EntryIdentity>& out) {
  // Leaves `out` untouched, so the caller must pass an empty optional, as `read_lines` does.
  if (text == "-") return true;
  // For "2:5:7" this finds `a` = 1 and `b` = 3, so the middle field is one character from position
  // 2. A further colon ends up in the last field, which then fails as a number.
  const auto a = text.find(':'), b = text.find(':', a == std::string_view::npos ? a : a + 1);
  if (a == std::string_view::npos || b == std::string_view::npos) return false;
  EntryIdentity id;
  if (!number_of(text.substr(0, a), id.device) || !number_of(text.substr(a + 1, b - a - 1), id.inode) ||
      !number_of(text.substr(b + 1), id.born))
    return false;
  out = id;
  return true;
}

// For an entry `data` inside the folder, the line is "made - data" before it exists and "made
// device:inode:born data" afterwards, with the three numbers in decimal.
std::string ledger_line(const fs::path& folder, Listed kind, const std::optional<EntryIdentity>& id,
                        const fs::path& entry) {
  return fmt::format("{} {} {}\n", word_of(kind), identity_text(id), escaped_path(listed_form(folder, entry)));
}

// The same entry listed again (its identity once made) replaces the first listing.
void merge(Ledger& ledger, LedgerEntry entry) {
  for (auto& have : ledger.entries) {
    // Kind and path together are the key, so one path can be listed both as made and as filling.
    if (have.kind != entry.kind || have.path != entry.path) continue;
    // A line without an identity must not erase one that an earlier line supplied.
    if (entry.identity) have.identity = entry.identity;
    return;
  }
  ledger.entries.push_back(std::move(entry));
}

// The lines of an older release: "made <path>" and "filling <path>", no identities.
Status read_older(const fs::path& folder, const fs::path& file, std::string_view text, Ledger& ledger) {
  // Turns off the identity comparison in `lists_folder` and makes `carry_ledgers` leave the file
  // alone.
  ledger.older = true;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    // A last line without a line feed is still read here, unlike in `read_lines`.
    std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (line.empty()) continue;
    const auto blank = line.find(' ');
    const auto kind = blank == std::string_view::npos ? std::nullopt : kind_of(line.substr(0, blank));
    auto entry = kind ? resolved(folder, unescaped_path(line.substr(blank + 1))) : std::nullopt;
    // The other kinds are refused here, and so is an empty path, since `resolved` returns nothing
    // for it.
    if (!entry || (*kind != Listed::Made && *kind != Listed::Filling))
      return Error(fmt::format("初始化记录已损坏 {}: 第 {} 行无法识别", quoted_file(file), number));
    merge(ledger, {*kind, std::move(*entry), std::nullopt});
  }
  return {};
}

Status read_lines(const fs::path& folder, const fs::path& file, std::string_view text, Ledger& ledger) {
  std::size_t number = 1;
  // The caller has checked that the text starts with the header and its line feed, so this lands
  // on the first entry.
  for (std::size_t start = kHeader.size() + 1; start < text.size(); ++number) {
    const std::size_t end = text.find('\n', start);
    // A kill while a line was written leaves it torn: its act had not begun.
    if (end == std::string_view::npos) break;
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const auto first = line.find(' ');
    // Just the first two blanks separate fields. In "made - my data" they are at 4 and 6, so the
    // identity is "-" and the path "my data".
    const auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    std::optional<Listed> kind = first == std::string_view::npos ? std::nullopt : kind_of(line.substr(0, first));
    std::optional<EntryIdentity> id;
    std::optional<fs::path> entry;
    if (kind && second != std::string_view::npos && parse_identity(line.substr(first + 1, second - first - 1), id))
      entry = resolved(folder, unescaped_path(line.substr(second + 1)));
    if (!entry) return Error(fmt::format("初始化记录已损坏 {}: 第 {} 行无法识别", quoted_file(file), number + 1));
    merge(ledger, {*kind, std::move(*entry), id});
  }
  return {};
}

// `failure`: the refusal's text before the path.
Status write_whole(int fd, std::string_view text, std::string_view failure, const fs::path& path) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // Interrupted before anything was written, so the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 sets no errno, so it is reported as a full disk instead of looping
    // for ever.
    if (n <= 0) return system_error(std::string(failure) + quoted_file(path), n < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

Status ledger_write_all(int fd, std::string_view text, const fs::path& path) {
  return write_whole(fd, text, "写入文件失败 ", path);
}

Status append_line(const fs::path& folder, const std::string& line) {
  const fs::path file = folder / kLedgerName;
  // Without O_CREAT a missing ledger is an error: the noted steps then fail at their first line,
  // before they make anything. O_APPEND puts each line after the existing ones.
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return system_error("写入初始化记录失败 " + quoted_file(file), errno);
  return write_whole(fd.get(), line, "写入初始化记录失败 ", file);
}

// Reads the identity at this moment, so it belongs after the entry has been made; if it cannot be
// read, the line gets a dash.
Status note(const fs::path& folder, Listed kind, const fs::path& entry) {
  return append_line(folder, ledger_line(folder, kind, identity_of(entry), entry));
}

// Written before the act, so a kill in between leaves a listed path that may not exist, never an
// unlisted entry.
Status note_intent(const fs::path& folder, Listed kind, const fs::path& entry) {
  return append_line(folder, ledger_line(folder, kind, std::nullopt, entry));
}

// Writes the merged entries, so an intent line and its later identity become one line.
std::string ledger_text(const fs::path& folder, const Ledger& ledger) {
  std::string text = std::string(kHeader) + '\n';
  for (const auto& e : ledger.entries) text += ledger_line(folder, e.kind, e.identity, e.path);
  return text;
}

}  // namespace

std::optional<EntryIdentity> identity_of(const fs::path& path) {
  struct statx st {};
  // A symbolic link is identified itself, not its target. A missing path gives no identity.
  if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
  EntryIdentity id;
  // The major number fills the upper half: device 8:1 becomes 8 * 2^32 + 1 = 34359738369.
  id.device = (static_cast<std::uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  id.inode = st.stx_ino;
  // Not every file system records a birth time; without one `born` keeps its default.
  if (st.stx_mask & STATX_BTIME)
    id.born = static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 + st.stx_btime.tv_nsec;
  return id;
}

// An inode number can be given out again after a deletion, so the birth time tells a new entry
// from the noted one. A zero on either side means unknown, and then device and inode decide alone.
bool same_entry(const EntryIdentity& noted, const EntryIdentity& now) {
  return noted.device == now.device && noted.inode == now.inode &&
         (noted.born == 0 || now.born == 0 || noted.born == now.born);
}

// Stored paths were cleaned by `resolved`, so cleaning the argument makes a plain comparison
// enough. The pointer refers into `entries` and is lost when that changes.
const LedgerEntry* Ledger::find(const fs::path& path, std::span<const Listed> kinds) const {
  const fs::path clean = cleaned_path(path);
  for (const auto& e : entries)
    if (e.path == clean && std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end()) return &e;
  return nullptr;
}

bool Ledger::lists_folder(const fs::path& path) const {
  constexpr Listed kinds[] = {Listed::Made, Listed::Filling};
  const LedgerEntry* e = find(path, kinds);
  if (older) {
    // An older release listed a filled folder's entries in its place.
    if (e != nullptr) return true;
    return std::any_of(entries.begin(), entries.end(),
                       [&](const LedgerEntry& x) { return x.path.parent_path() == cleaned_path(path); });
  }
  const auto now = identity_of(path);
  // A listing alone is not enough: a folder replaced since it was noted, or one with just an
  // intent line, does not count.
  return e != nullptr && e->identity && now && same_entry(*e->identity, *now);
}

Result<Ledger> read_ledger(const fs::path& folder, const fs::path& file) {
  // Never blocking on whatever sits in the ledger's place.
  auto text = read_regular_file(file, kRecordFileLimit);
  if (!text) return Error(fmt::format("无法读取初始化记录 {}: {}", quoted_file(file), text.error().message()));
  Ledger ledger;
  const std::string header = std::string(kHeader) + '\n';
  Status read = text->starts_with(header) ? read_lines(folder, file, *text, ledger)
                                          : read_older(folder, file, *text, ledger);
  if (!read) return std::move(read).error();
  return ledger;
}

fs::path init_marker(const fs::path& folder) { return folder / kLedgerName; }

Status begin_initialisation(const fs::path& folder) {
  // The record's folder exists once the record is stored; an initialisation never makes it.
  if (!fs::is_directory(folder)) return Error("服务数据目录不存在: " + quoted_file(folder));
  // Written whole, then given its name in one step: a ledger is never found empty, and
  // one that is there already (a half-done folder not repaired) is never replaced.
  const fs::path file = init_marker(folder);
  const std::string header = std::string(kHeader) + '\n';
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644));
  if (fd.valid()) {
    if (auto st = ledger_write_all(fd.get(), header, file); !st) return st;
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    // The descriptor's entry in /proc is a link, so it has to be followed to reach the unnamed
    // file. `linkat` fails if the name exists, which protects a ledger already there.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, file.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return system_error("写入初始化记录失败 " + quoted_file(file), errno);
    return {};
  }
  // A file system without unnamed files: a draft beside it, renamed into place.
  const fs::path draft = folder / kLedgerDraft;
  // O_TRUNC empties a draft that an interrupted earlier attempt left behind.
  fd = UniqueFd(::open(draft.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return system_error("写入初始化记录失败 " + quoted_file(draft), errno);
  if (auto st = ledger_write_all(fd.get(), header, draft); !st) return st;
  if (::renameat2(AT_FDCWD, draft.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) != 0) {
    // Saved first, because `unlink` may overwrite errno.
    const int err = errno;
    ::unlink(draft.c_str());
    return system_error("写入初始化记录失败 " + quoted_file(file), err);
  }
  return {};
}

Status make_noted_folder(const fs::path& folder, const fs::path& path) {
  std::error_code ec;
  // A folder that already exists is not listed, since the initialisation did not make it.
  if (fs::is_directory(path, ec)) return {};
  // The missing folders, from the topmost down: all but the last are parents.
  std::vector<fs::path> missing;
  // Climbs to the nearest existing entry. If /a exists and /a/b/c is wanted, this collects /a/b/c
  // and /a/b; after the reversal /a/b is listed as a parent and /a/b/c as made.
  for (fs::path p = cleaned_path(path); !entry_exists(p); p = p.parent_path()) {
    missing.push_back(p);
    // The root is its own parent, so the climb has to end there.
    if (!p.has_relative_path()) break;
  }
  std::reverse(missing.begin(), missing.end());
  for (const auto& p : missing) {
    const Listed kind = p == missing.back() ? Listed::Made : Listed::Parent;
    if (auto st = note_intent(folder, kind, p); !st) return st;
    if (::mkdir(p.c_str(), 0755) != 0) return system_error("创建目录失败 " + quoted_file(p), errno);
    if (auto st = note(folder, kind, p); !st) return st;
  }
  return {};
}

Result<UniqueFd> open_noted_file(const fs::path& folder, const fs::path& path, mode_t mode) {
  if (auto st = note_intent(folder, Listed::Made, path); !st) return std::move(st).error();
  // O_EXCL refuses an existing file, so the identity noted next belongs to a file that this call
  // created.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return system_error("创建文件失败 " + quoted_file(path), errno);
  // Listed while still empty: a kill before this line leaves an empty file, which goes.
  if (auto st = note(folder, Listed::Made, path); !st) return std::move(st).error();
  return fd;
}

Status make_noted_file(const fs::path& folder, const fs::path& path, std::string_view content, mode_t mode) {
  auto fd = open_noted_file(folder, path, mode);
  if (!fd) return std::move(fd).error();
  if (auto st = ledger_write_all(fd->get(), content, path); !st) return st;
  // Closed by hand because a write error may surface only at close. `release` gives up the
  // descriptor first, so it is not closed twice.
  if (::close(fd->release()) != 0) return system_error("写入文件失败 " + quoted_file(path), errno);
  return {};
}

// Needs no intent line, but the target must exist already: its identity is read here, and
// `lists_folder` ignores an entry without one.
Status note_filling(const fs::path& folder, const fs::path& target) { return note(folder, Listed::Filling, target); }

Result<RunScratch> make_scratch(const fs::path& folder, const fs::path& path) {
  if (auto st = note_intent(folder, Listed::Scratch, path); !st) return std::move(st).error();
  // Open to its owner alone while in use. An existing path makes this fail, so old contents are
  // never taken over.
  if (::mkdir(path.c_str(), 0700) != 0) return system_error("创建目录失败 " + quoted_file(path), errno);
  RunScratch scratch(cleaned_path(path));
  if (auto st = note(folder, Listed::Scratch, path); !st) return std::move(st).error();
  return scratch;
}

Status place_scratch(const fs::path& folder, const RunScratch& scratch, const fs::path& target) {
  std::vector<fs::path> names;
  std::error_code ec;
  // All names are gathered before any move, since renaming entries out of a directory while
  // iterating over it can upset the iteration.
  for (fs::directory_iterator it(scratch.path(), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename());
  if (ec) return Error(fmt::format("读取目录失败 {}: {}", quoted_file(scratch.path()), ec.message()));
  for (const auto& name : names) {
    const fs::path from = scratch.path() / name, to = target / name;
    // A rename keeps the inode, so the identity read at the source also fits the entry at its
    // destination. One line before the move is therefore enough, where a newly made entry needs
    // two.
    if (auto st = append_line(folder, ledger_line(folder, Listed::Placed, identity_of(from), to)); !st) return st;
    // Never overwrites an entry in the target. A rename cannot cross file systems, so scratch and
    // target must share one.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
      return system_error("移入初始化生成的文件失败 " + quoted_file(to), errno);
  }
  struct stat st {};
  // The scratch folder's mode is copied last, because a mode without write permission could block
  // the moves above.
  if (::lstat(scratch.path().c_str(), &st) != 0 || ::chmod(target.c_str(), st.st_mode & 07777) != 0)
    return system_error("设置目录权限失败 " + quoted_file(target), errno);
  return {};
}

fs::path initialised_list(const fs::path& folder) { return folder / kKeptName; }

// Call it after the last noted step: it takes the marker away, and later lines would have no
// ledger to go to.
Status end_initialisation(const fs::path& folder, MadeList list) {
  const fs::path file = init_marker(folder);
  if (list == MadeList::Kept) {
    // One rename both clears the marker and stores the list, so no moment has neither. An earlier
    // kept list is replaced.
    if (::rename(file.c_str(), initialised_list(folder).c_str()) != 0)
      return system_error("保存初始化记录失败 " + quoted_file(initialised_list(folder)), errno);
    return {};
  }
  // A marker that is already gone counts as success here, whereas keeping the list fails without
  // one.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return system_error("删除初始化标记失败 " + quoted_file(file), errno);
  return {};
}

bool half_initialised(const fs::path& folder) { return entry_exists(init_marker(folder)); }

// Three outcomes: an empty optional if there is no list, an error if it cannot be read, otherwise
// the ledger.
Result<std::optional<Ledger>> initialised_ledger(const fs::path& folder) {
  if (!entry_exists(initialised_list(folder))) return std::optional<Ledger>();
  auto ledger = read_ledger(folder, initialised_list(folder));
  if (!ledger) return std::move(ledger).error();
  return std::optional(std::move(*ledger));
}

bool kept_initialisation_of(const fs::path& folder, const fs::path& path) {
  auto kept = initialised_ledger(folder);
  // A list that exists but cannot be read counts as kept, so damage to it does not make the folder
  // look uninitialised.
  if (!kept) return true;
  if (!*kept) return false;
  static constexpr Listed kFolders[] = {Listed::Made, Listed::Filling};
  // Goes by path and kind without comparing identities, so a folder that was replaced since still
  // counts.
  return (*kept)->find(cleaned_path(path), kFolders) != nullptr;
}

bool initialised(const fs::path& folder, const std::optional<fs::path>& data, const std::function<bool()>& older) {
  // The marker outranks everything else, including a kept list from an earlier run.
  if (half_initialised(folder)) return false;
  // With a data path the kept list must name it; without one the list's existence is enough.
  // `older` is asked only when this gives false.
  const bool kept = data ? kept_initialisation_of(folder, *data) : entry_exists(initialised_list(folder));
  return kept || (older && older());
}

// Copied entries have new inodes, so identities noted for the original would no longer match. This
// rewrites them in the copy's ledgers and never changes the original.
Status carry_ledgers(const fs::path& original, const fs::path& copy) {
  for (const char* name : {kLedgerName, kKeptName}) {
    if (!entry_exists(copy / name)) continue;
    auto ledger = read_ledger(copy, copy / name);
    // A ledger that does not read is carried as it is: its repair refuses, naming it.
    if (!ledger || ledger->older) continue;
    for (auto& e : ledger->entries) {
      // Entries without an identity have nothing to renew, and those outside the copy are still
      // the same entries as before.
      if (!e.identity || !path_within(e.path, copy)) continue;
      const fs::path inside = e.path.lexically_relative(cleaned_path(copy));
      const auto was = identity_of(original / inside), now = identity_of(e.path);
      // Renewed only if the original still holds the noted entry. If it had been replaced there,
      // the old identity stays, so the copy does not pass for the noted one either.
      if (was && now && same_entry(*e.identity, *was)) e.identity = now;
    }
    if (auto st = replace_own_file(copy / name, ledger_text(copy, *ledger)); !st) return st;
  }
  return {};
}

}  // namespace quoma::lifecycle
