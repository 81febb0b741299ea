// MongoDB initialisation and status against the stand-in server with the real mongosh,
// in process through the dispatcher. Run it through bench/mongodb_run.sh: it needs the
// server sandbox (27017 and 27018 on a private loopback) and the MongoDB rig.
// Prints one summary line per figure:
// - a plain initialisation (median of 3), beside a bare mongosh run of the same kind: the
//   time left besides the shell tool is what replaced the 5 s of fixed pauses (target:
//   under half of them);
// - 100 status calls of a running server: p50/p99 (target p99 < 20 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "manager/services/archive_extract.hpp"
#include "manager/services/mongodb/mongosh.hpp"
#include "platform/secret_store.hpp"
#include "support/dispatch.hpp"
#include "support/session_keyring.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quoma;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void unpack(const fs::path& archive, const fs::path& into) {
  fs::create_directories(into);
  ExtractOptions options;
  options.strip_components = 1;
  auto st = extract_archive(archive, into, options);
  if (!st) throw std::runtime_error(st.error().full());
}

// The call's arguments, with the record stored as passed: the commands work on the
// record as stored.
Json record_args(const Json& metadata) {
  Json record = {{"id", "bench"},          {"name", "MongoDB"},       {"type", "mongodb"},
                 {"version", "8.2.1"},     {"status", "active"},      {"createdAt", "2026-01-01T00:00:00Z"},
                 {"updatedAt", "2026-01-01T00:00:00Z"}};
  if (!metadata.is_null()) record["metadata"] = metadata;
  const Json args = {{"environmentId", "env"}, {"serviceData", record}};
  if (auto saved = test::call_command("save_service_data", args); saved.json["success"] != true)
    std::fprintf(stderr, "storing the record failed: %s\n", saved.text.c_str());
  return args;
}

}  // namespace

int main() {
  if (!std::getenv("QUOMA_IN_SANDBOX")) {
    std::fprintf(stderr, "run bench/mongodb_run.sh: this needs the server sandbox\n");
    return 2;
  }
  test::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  const fs::path rig = fs::path(std::getenv("QUOMA_RIG_DIR")) / "mongodb" / "www";
  const fs::path install = home.path() / ".quoma" / "services" / "mongodb" / "8.2.1";
  unpack(rig / "linux" / "mongodb-linux-x86_64-debian12-8.2.1.tgz", install);
  unpack(rig / "compass" / "mongosh-2.5.8-linux-x64.tgz", home.path() / "shell");
  fs::copy_file(home.path() / "shell" / "bin" / "mongosh", install / "bin" / "mongosh");
  test::SessionKeyring keyring;
  if (keyring.address().empty()) {
    std::fprintf(stderr, "no keyring: %s\n", keyring.error().c_str());
    return 1;
  }
  set_secret_store(make_libsecret_store());

  std::vector<double> inits;
  Json metadata;
  for (int i = 0; i < 3; ++i) {
    Json args = record_args(nullptr);
    args.update({{"adminUsername", "admin"}, {"adminPassword", "bench pw"}, {"reset", true}});
    const auto t0 = Clock::now();
    auto reply = test::call_command("initialize_mongodb", args);
    inits.push_back(ms_since(t0));
    if (reply.rejected || reply.json["success"] != true) {
      std::fprintf(stderr, "initialisation failed: %s\n", reply.text.c_str());
      return 1;
    }
    metadata = {{"MONGODB_CONFIG", reply.json["data"]["configPath"]}, {"MONGODB_ADMIN_USERNAME", "admin"}};
  }
  if (auto started = test::call_command("start_mongodb_service", record_args(metadata)); started.json["success"] != true) {
    std::fprintf(stderr, "start failed: %s\n", started.text.c_str());
    return 1;
  }
  // The shell tool alone, as the administrator step runs it.
  std::vector<double> shells;
  for (int i = 0; i < 3; ++i) {
    MongoshRun run;
    run.args = {"--host", "127.0.0.1", "--port", "27017", "--quiet"};
    run.script = "db = db.getSiblingDB('admin');\ndb.adminCommand({ ping: 1 });\n";
    const auto t0 = Clock::now();
    auto out = run_mongosh(install / "bin" / "mongosh", run);
    shells.push_back(ms_since(t0));
    benchmark::DoNotOptimize(out);
  }
  std::vector<double> polls;
  const Json poll = record_args(metadata);
  for (int i = 0; i < 100; ++i) {
    const auto t0 = Clock::now();
    auto status = test::call_command("get_mongodb_service_status", poll);
    polls.push_back(ms_since(t0));
    if (status.json["data"]["status"] != "running") {
      std::fprintf(stderr, "status: %s\n", status.text.c_str());
      return 1;
    }
  }
  test::call_command("stop_mongodb_service", record_args(metadata));

  const double init = percentile(inits, 0.5), shell = percentile(shells, 0.5);
  std::printf("mongodb initialisation (plain, stand-in server): median %.0f ms; a bare mongosh run %.0f ms; "
              "the rest %.0f ms against 5000 ms of fixed pauses (target < 2500 ms)\n",
              init, shell, init - shell);
  std::printf("mongodb status of a running server: 100 calls, p50 %.3f ms, p99 %.3f ms (target < 20 ms)\n",
              percentile(polls, 0.5), percentile(polls, 0.99));
  return 0;
}
