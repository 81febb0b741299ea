// PostgreSQL's initialisation: initdb on a data folder that has never been initialised,
// all or nothing under the record's initialisation ledger, and the paths the record's
// servers need checked before anything is made for it.
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/log_modules.hpp"
#include "core/paths.hpp"
#include "core/process.hpp"
#include "manager/services/folder_rules.hpp"
#include "manager/services/init_ledger.hpp"
#include "manager/services/postgresql/postgresql.hpp"
#include "manager/services/root_needs.hpp"
#include "manager/services/run_control.hpp"

namespace quoma {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kInitdbLimit = 300s;

ServiceDataResult init_refused(const Error& e) { return {false, "初始化数据库失败: " + e.message(), nullptr}; }

// What an interrupted initdb made goes (the ledger in the record folder lists it), so
// initdb starts again on the folder as it was; anything else in the data folder refuses.
Status clear_half_done(const PostgresqlPlaces& p) {
  if (!lifecycle::half_initialised(p.record)) return {};
  log::warn(log_module::kPostgresql, "上次的数据目录初始化没有完成，清理后重新初始化: {}", quoted_path(p.data.string()));
  // An older release's ledger lists nothing: the record's own data/ is all it can stand for.
  std::vector<fs::path> layout;
  if (p.data == p.record / "data") layout.push_back(p.data);
  return lifecycle::clear_half_done(p.record, p.server, layout);
}

bool holds_cluster(const fs::path& folder) {
  std::error_code ec;
  return fs::is_regular_file(folder / "PG_VERSION", ec);
}

// A record an older release initialised kept no list: its cluster's PG_VERSION says so,
// or, with the data folder on a disk not mounted now, the server log its starts wrote in
// the record's folder (a server ran, so its cluster had been made).
bool older_cluster(const fs::path& record, const fs::path& data) {
  if (holds_cluster(data)) return true;
  if (entry_exists(lifecycle::initialised_list(record))) return false;
  std::error_code ec;
  const fs::path log = record / "postgresql.log";
  return fs::is_regular_file(fs::symlink_status(log, ec)) && fs::file_size(log, ec) > 0 && !ec;
}

Status adopt_older_cluster(const fs::path& record, const fs::path& data) {
  if (lifecycle::half_initialised(record) || entry_exists(lifecycle::initialised_list(record)) || !holds_cluster(data))
    return {};
  // The list an initialisation keeps, naming the cluster's folder as filled: from now on
  // the record is initialised by its own fact, whatever disk its folder is on.
  if (auto st = lifecycle::begin_initialisation(record); !st) return st;
  if (auto st = lifecycle::note_filling(record, data); !st) return st;
  return lifecycle::end_initialisation(record, lifecycle::MadeList::Kept);
}

}  // namespace

// initdb for a data folder that has never been initialised (no PG_VERSION, or a run that
// never finished) of a record not initialised, and only for a missing or empty one. A failure of initdb is answered
// with its standard error; the ledger stays, listing what the run made, so the next start
// removes that and begins again.
Result<std::optional<ServiceDataResult>> PostgresqlService::initialise_if_new(const PostgresqlPlaces& p) const {
  std::error_code ec;
  const fs::path initdb = p.install / "bin" / "initdb";
  if (auto st = clear_half_done(p); !st) return std::optional(init_refused(st.error()));
  if (fs::exists(p.data / "PG_VERSION", ec)) {
    if (auto st = adopt_older_cluster(p.record, p.data); !st) return std::move(st).error();
    return std::optional<ServiceDataResult>();
  }
  if (!fs::exists(initdb, ec)) return std::optional<ServiceDataResult>();
  // An initialised record's cluster is never made again here (its disk may be away).
  if (auto st = refused_data(p); !st) return std::optional(init_refused(st.error()));
  // A folder of the user's files is never initialised (initdb would refuse it, and what a
  // failed run leaves must be told from what was there).
  if (auto st = lifecycle::check_folder_choice("数据目录", p.data, p.record, false); !st)
    return std::optional(init_refused(st.error()));
  const bool existed = lifecycle::folder_state(p.data) == lifecycle::FolderState::Empty;
  log::info(log_module::kPostgresql, "初始化 PostgreSQL 数据目录: {}", quoted_path(p.data.string()));
  if (auto st = lifecycle::begin_initialisation(p.record); !st) return std::move(st).error();
  if (auto st = existed ? lifecycle::note_filling(p.record, p.data) : lifecycle::make_noted_folder(p.record, p.data); !st)
    return std::move(st).error();
  // initdb fills a folder of the run's own inside the data folder, moved into place once it
  // has finished: whatever else the data folder holds after a kill is not the run's.
  auto scratch = lifecycle::make_scratch(p.record, p.data / lifecycle::kFillScratch);
  if (!scratch) return std::move(scratch).error();
  ProcessOptions o;
  o.argv = {initdb.string(), "-D", scratch->path().string()};
  run_control::die_with_starter(o.argv);
  o.timeout = kInitdbLimit;
  auto out = run_process(o);
  if (!out) return std::move(out).error();
  if (out->success()) {
    if (auto st = lifecycle::place_scratch(p.record, *scratch, p.data); !st) return std::move(st).error();
    // Kept: that the record's data folder was initialised is its own fact from now on.
    if (auto st = lifecycle::end_initialisation(p.record, lifecycle::MadeList::Kept); !st) return std::move(st).error();
    return std::optional<ServiceDataResult>();
  }
  std::string reason = out->timed_out ? fmt::format("initdb 在 {} 秒内没有结束", kInitdbLimit.count()) : out->err;
  log::error(log_module::kPostgresql, "PostgreSQL 数据目录初始化失败: {}", reason);
  return std::optional<ServiceDataResult>(ServiceDataResult{false, "初始化数据库失败: " + reason, nullptr});
}

lifecycle::InitialisedData postgresql_data_state(const fs::path& record, const fs::path& data) {
  const bool kept = lifecycle::initialised(record, data, [&] { return older_cluster(record, data); });
  return lifecycle::initialised_data(kept, data, holds_cluster);
}


Status PostgresqlService::refused_data(const PostgresqlPlaces& p) const {
  return lifecycle::refuse_unready(postgresql_data_state(p.record, p.data), "数据目录", p.data);
}

// What the record's servers need of its paths (root_limits), before anything is made for
// it: all that initdb needs while its cluster is not made yet, whose refusal answers like
// initdb's own failure; a start's needs otherwise, whose refusal is the start's error.
Result<std::optional<ServiceDataResult>> PostgresqlService::refused_paths(const PostgresqlPlaces& p) const {
  std::error_code ec;
  const bool fresh = lifecycle::half_initialised(p.record) || !fs::exists(p.data / "PG_VERSION", ec);
  auto paths = root_needs::server_paths(ServiceType::Postgresql, root_needs::current_root(), p.install, p.record);
  paths.data = p.data;
  const auto use = fresh ? root_limits::Use::Initialise : root_limits::Use::Run;
  if (auto st = root_limits::check(ServiceType::Postgresql, paths, use); !st) {
    if (!fresh) return std::move(st).error();
    return std::optional<ServiceDataResult>(ServiceDataResult{false, "初始化数据库失败: " + st.error().message(), nullptr});
  }
  return std::optional<ServiceDataResult>();
}

}  // namespace quoma
