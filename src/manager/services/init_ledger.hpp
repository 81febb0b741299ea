#pragma once
// The ledger of an initialisation: `folder`/.initialising (the record's folder), the list of
// what the run made, written before each thing is made, and its repair.
//
// - Each entry is listed with the identity it had when the run made it (device, inode,
//   birth time): a leaf folder or file the run made, a parent folder it had to create
//   above a chosen folder, a scratch folder of the run's own, an existing empty folder it
//   fills, and each entry moved from a scratch folder into the folder it fills.
// - Programs (initdb, mysql_install_db, the temporary servers) fill only scratch folders
//   of the run; what they made is moved into place entry by entry, each listed before it
//   moves. So whatever a folder holds after a kill is either listed or not the run's.
// - A line is appended before its act (an identity line right after it): a kill leaves at
//   most a torn last line, which is passed over. Any other line that does not read is a
//   damaged ledger, and every step that reads it fails naming the file.
// - The repair removes a listed entry only while it is still that entry and holds nothing
//   the run did not list; a parent only once it is empty. Otherwise it refuses, naming
//   each folder and what it found there, and removes nothing.
// - Entries inside `folder` are listed relative to it, so a ledger copied with its folder
//   (a data-root move, which carries the copies' identities over) names the copy.
//
// Called with the record's lock held; nothing here locks.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/private_files.hpp"
#include "core/unique_fd.hpp"
#include "manager/services/server_identity.hpp"

namespace quoma::lifecycle {

// What tells a file system entry from another made later at the same path.
struct EntryIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t born = 0;  // birth time in ns; 0 where the file system keeps none
};
// The entry at `path` itself (a link is not followed); none when nothing is there.
std::optional<EntryIdentity> identity_of(const std::filesystem::path& path);
// Device and inode equal, and the birth times where both are known.
bool same_entry(const EntryIdentity& noted, const EntryIdentity& now);

enum class Listed {
  Made,     // a leaf folder or file the run made: its content must be listed too
  Parent,   // a folder made above a chosen one: removed only when empty
  Scratch,  // a folder of the run's own: what it holds is the run's
  Filling,  // an existing empty folder the run fills: never removed
  Placed,   // moved from a scratch folder into place: the run's with all it holds
};

struct LedgerEntry {
  Listed kind = Listed::Made;
  std::filesystem::path path;  // absolute
  std::optional<EntryIdentity> identity;
};

struct Ledger {
  // Written by an older release: paths without identities.
  bool older = false;
  std::vector<LedgerEntry> entries;
  // The entry listed at `path` as one of `kinds`.
  const LedgerEntry* find(const std::filesystem::path& path, std::span<const Listed> kinds) const;
  // Whether the run made or filled the folder `path`, and it is still that folder.
  bool lists_folder(const std::filesystem::path& path) const;
};

// The ledger file of `folder` read: fails when it cannot be read or a line is damaged.
Result<Ledger> read_ledger(const std::filesystem::path& folder, const std::filesystem::path& file);

std::filesystem::path init_marker(const std::filesystem::path& folder);
// Writes a new ledger; fails when one is there already (a half-done folder not repaired).
Status begin_initialisation(const std::filesystem::path& folder);
// Creates the folder `path`: its missing parents, then itself, each listed (the parents as
// such). An existing folder is left as it is and not listed.
Status make_noted_folder(const std::filesystem::path& folder, const std::filesystem::path& path);
// Creates the file `path` (none may be there) with `content` and `mode`, listed.
Status make_noted_file(const std::filesystem::path& folder, const std::filesystem::path& path,
                       std::string_view content, mode_t mode);
// The same, the content left to the caller: the open file (write only, close-on-exec).
Result<UniqueFd> open_noted_file(const std::filesystem::path& folder, const std::filesystem::path& path, mode_t mode);
// `target`, an existing empty folder, is to be filled (from a scratch folder).
Status note_filling(const std::filesystem::path& folder, const std::filesystem::path& target);

// A folder of the run's own (0700; none may be at `path`), listed before it is made.
// Removed with what it holds when the object goes.
class RunScratch : public OwnedPath {
 private:
  friend Result<RunScratch> make_scratch(const std::filesystem::path&, const std::filesystem::path&);
  explicit RunScratch(std::filesystem::path path) : OwnedPath(std::move(path), Kind::Folder) {}
};
Result<RunScratch> make_scratch(const std::filesystem::path& folder, const std::filesystem::path& path);
// The name of the scratch folder a program fills inside the folder it is for.
inline constexpr const char* kFillScratch = ".quoma-init";

// Moves what a program made in `scratch` into `target` (the folder it is for, made or
// being filled by the run), each entry listed first; `target` takes the scratch folder's
// permission bits (initdb's 0700, say). An entry of the same name in `target` fails it.
Status place_scratch(const std::filesystem::path& folder, const RunScratch& scratch,
                     const std::filesystem::path& target);

// Removes the ledger; `Kept` keeps it as `folder`/.initialised instead, so that a later
// reset can tell a folder the record's initialisation made or filled from others.
enum class MadeList { Dropped, Kept };
Status end_initialisation(const std::filesystem::path& folder, MadeList list = MadeList::Dropped);
bool half_initialised(const std::filesystem::path& folder);
std::filesystem::path initialised_list(const std::filesystem::path& folder);
// The ledger a finished initialisation kept; none when it kept none (an older release's).
Result<std::optional<Ledger>> initialised_ledger(const std::filesystem::path& folder);
// Whether the initialisation `folder` kept made or filled the folder at `path`, whatever
// stands there now; a kept ledger that does not read counts (nothing says it did not).
bool kept_initialisation_of(const std::filesystem::path& folder, const std::filesystem::path& path);

// The one rule of whether a record's server data was initialised, for every engine: no
// initialisation is half-done, and a finished one kept its list (with `data`: one that
// made or filled the folder at that path), or `older` holds: what an older release, which
// kept no list, left of a finished one (the engine's my.cnf, mongod.conf, PG_VERSION).
// Never whether the data folder holds a database now: a disk not mounted leaves it empty.
bool initialised(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& data,
                 const std::function<bool()>& older);

// A data-root move: the ledgers of `copy` (a copied record folder) get the identities of
// the copies of the entries inside it that are still, in `original`, what they listed.
Status carry_ledgers(const std::filesystem::path& original, const std::filesystem::path& copy);

// The repair of a half-done folder. First the strays of a killed run end: the engine's own
// program of `place` (never another program of an install) working in `folder` or below
// a folder the ledger lists. Then, when everything listed is still the run's, it goes (a
// link itself, never what it points to; never an entry holding the record's folder or the
// home folder), empty parents after it, and the ledger last. An older release's ledger
// lists nothing: `own_layout` (entries inside `folder` that only the run makes) stands
// for it. Fails, removing nothing, naming what is not the run's; fails on a ledger it
// cannot read and on an entry it cannot remove.
Status clear_half_done(const std::filesystem::path& folder, const ServerPlace& place,
                       std::span<const std::filesystem::path> own_layout = {});

// Ends this user's processes of the engine's own program (the identity table's, for
// `place`) working in or below one of `folders`: what a killed initialisation left.
void end_strays(const ServerPlace& place, std::span<const std::filesystem::path> folders);

// Ends the strays in `folder`, then removes everything in it but service.json and the
// record's locks (a link itself, never what it points to), the ledger last. Fails when the
// folder cannot be listed or an entry stays. Only for a folder that is the record's own
// and holds its database (a reset).
Status empty_but_record(const std::filesystem::path& folder, const ServerPlace& place);

}  // namespace quoma::lifecycle
