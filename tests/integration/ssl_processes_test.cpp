// The certificate authority shared by separate processes of the application (the window,
// the command line, the harness) over one data root: real parallel processes, the real
// openssl, some of them killed in the middle of their work.

#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "core/read_file.hpp"
#include "support/temp_dir.hpp"
#include "types/serde.hpp"

namespace quoma {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const Json kSslProcessRecord = {{"id", "ssl-1"},      {"name", "SSL"},      {"type", "ssl"},
                           {"version", "1.0.0"}, {"status", "active"}, {"createdAt", "t"},
                           {"updatedAt", "t"}};

class SslProcesses : public ::testing::Test {
 protected:
  ProcessOutput invoke(const std::string& command, Json args, std::chrono::milliseconds timeout = 180s,
                       const std::string& path = std::getenv("PATH")) {
    args["serviceData"] = kSslProcessRecord;
    ProcessOptions o;
    o.argv = {std::string(QUOMA_BINARY_DIR) + "/quoma-invoke", command, args.dump()};
    o.env_set = {{"HOME", home.path().string()}, {"PATH", path}};
    o.timeout = timeout;
    auto r = run_process(o);
    EXPECT_TRUE(r.ok());
    return r.ok() ? *r : ProcessOutput{};
  }
  static Json ca_args(const std::string& name) {
    return {{"environmentId", "env-a"}, {"commonName", name}, {"organization", "Quoma"}, {"country", "CN"},
            {"state", "S"},             {"locality", "L"},   {"validityDays", 3650}};
  }
  // Runs `count` invocations at once, each on a thread of its own.
  template <class F>
  std::vector<ProcessOutput> in_parallel(int count, F make) {
    std::vector<ProcessOutput> out(static_cast<std::size_t>(count));
    std::vector<std::jthread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back([&, i] { out[static_cast<std::size_t>(i)] = make(i); });
    threads.clear();
    return out;
  }
  std::string tool(std::vector<std::string> argv) {
    ProcessOptions o;
    o.argv = std::move(argv);
    auto r = run_process(o);
    return r.ok() && r->success() ? r->out : "failed: " + (r.ok() ? r->err : r.error().message());
  }
  // Processes left running by a killed harness (its openssl children live in groups of
  // their own) are found by the data root in their command line; waits until none is left.
  void wait_for_orphans() {
    const std::string marker = home.path().string();
    for (int round = 0; round < 600; ++round) {
      bool found = false;
      for (const auto& entry : fs::directory_iterator("/proc")) {
        // A process may end while it is read: it then has no command line.
        auto cmdline = read_proc_file((entry.path() / "cmdline").string());
        if (cmdline && cmdline->find(marker) != std::string::npos) found = true;
      }
      if (!found) return;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "children of killed processes still run after 60 s";
  }
  std::vector<std::string> temporaries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(ca_dir())) {
      const std::string name = e.path().filename().string();
      if (name.find(".tmp-") != std::string::npos) out.push_back(name);
    }
    return out;
  }
  fs::path ca_dir() const { return home / ".quoma/services/ssl/v1.0.0/ca"; }
  // The authority's key and certificate belong together (or neither is there).
  void expect_one_authority() {
    const bool key = fs::exists(ca_dir() / "ca.key"), crt = fs::exists(ca_dir() / "ca.crt");
    if (!key || !crt) return;
    EXPECT_EQ(tool({"openssl", "x509", "-in", (ca_dir() / "ca.crt").string(), "-noout", "-pubkey"}),
              tool({"openssl", "pkey", "-in", (ca_dir() / "ca.key").string(), "-pubout"}))
        << "ca.key and ca.crt of different authorities";
  }

  test::TempDir home;
};

TEST_F(SslProcesses, ConcurrentInitializationsLeaveOneWholeAuthority) {
  constexpr int kProcesses = 24;
  // A few are killed at some moment of their work: key generation, certificate, install.
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> kill_after(50, 2500);
  std::vector<std::optional<std::chrono::milliseconds>> kills(kProcesses);
  for (int i = 0; i < kProcesses; i += 3) kills[static_cast<std::size_t>(i)] = std::chrono::milliseconds(kill_after(random));

  auto results = in_parallel(kProcesses, [&](int i) {
    const auto& k = kills[static_cast<std::size_t>(i)];
    return invoke("initialize_ca", ca_args("CA " + std::to_string(i)), k ? *k : 180s);
  });
  int succeeded = 0;
  for (int i = 0; i < kProcesses; ++i) {
    const auto& r = results[static_cast<std::size_t>(i)];
    if (r.timed_out) continue;
    ASSERT_EQ(r.exit_code, 0) << i << ": " << r.err;
    EXPECT_EQ(Json::parse(r.out)["success"], true) << i << ": " << r.out;
    ++succeeded;
  }
  EXPECT_GE(succeeded, kProcesses * 2 / 3);
  wait_for_orphans();
  expect_one_authority();
  EXPECT_EQ(test::read_file(ca_dir() / "serial"), "1000");

  // The next initialisation clears what killed processes left behind.
  auto again = invoke("initialize_ca", ca_args("CA again"));
  ASSERT_EQ(again.exit_code, 0) << again.err;
  expect_one_authority();
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_NE(tool({"openssl", "x509", "-in", (ca_dir() / "ca.crt").string(), "-noout", "-subject"}).find("CA again"),
            std::string::npos);
}

// Every signing of every process rewrites the authority's one serial file.
TEST_F(SslProcesses, ConcurrentSigningsInSeparateProcessesGetDistinctSerials) {
  auto ca = invoke("initialize_ca", ca_args("CA"));
  ASSERT_EQ(ca.exit_code, 0) << ca.err;
  // Ready-made keys, so that the signings of all processes coincide.
  const fs::path bin = home / "bin", key = home / "ready.key";
  fs::create_directories(bin);
  ASSERT_EQ(tool({"openssl", "genrsa", "-out", key.string(), "2048"}).rfind("failed", 0), std::string::npos);
  const char* real = std::getenv("PATH");
  test::write_file(bin / "openssl", "#!/bin/sh\n[ \"$1\" = genrsa ] && exec cp " + key.string() +
                                        " \"$3\"\nPATH=" + std::string(real) + " exec openssl \"$@\"\n");
  fs::permissions(bin / "openssl", fs::perms::owner_all);

  constexpr int kProcesses = 20;
  auto results = in_parallel(kProcesses, [&](int i) {
    return invoke("issue_certificate",
                  {{"environmentId", "env-" + std::to_string(i)}, {"domain", "app.test"}, {"validityDays", 30}}, 180s,
                  bin.string() + ":" + real);
  });
  std::set<std::string> serials;
  for (int i = 0; i < kProcesses; ++i) {
    const auto& r = results[static_cast<std::size_t>(i)];
    ASSERT_EQ(r.exit_code, 0) << i << ": " << r.err;
    const Json reply = Json::parse(r.out);
    ASSERT_EQ(reply["success"], true) << i << ": " << r.out;
    serials.insert(reply["data"]["certificate"]["serialNumber"].get<std::string>());
  }
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(kProcesses));
}

}  // namespace
}  // namespace quoma
