// Latency of get_nodejs_download_progress through the dispatcher while four downloads
// transfer and two installs unpack, all against a loopback server in this process.
// Prints one summary line (p50/p99 in ms; target p99 < 20 ms).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "core/worker_pool.hpp"
#include "support/archives.hpp"
#include "support/dispatch.hpp"
#include "support/http_test_server.hpp"

namespace {

using namespace quoma;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sends the same command that the benchmark times and reduces the reply to one word. A version
// without a task gives "none", so callers can compare strings without testing for null.
std::string status_of(const std::string& version) {
  auto r = test::call_command("get_nodejs_download_progress", {{"version", version}});
  const auto& task = r.json["data"]["task"];
  return task.is_null() ? "none" : task["status"].get<std::string>();
}

// Adds 20000 tiny files to the basic tree, so unpacking is dominated by creating files rather than
// by inflating data and an install lasts long enough to overlap many polls.
std::vector<test::ArchiveEntry> heavy_tree(const std::string& version) {
  auto entries = test::node_like_entries("top", version);
  for (int i = 0; i < 20000; ++i) entries.push_back({"top/lib/m" + std::to_string(i) + ".js", "module\n"});
  return entries;
}

}  // namespace

int main() {
  test::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  test::HttpTestServer server;
  Json digests = Json::object();
  const std::string body(40 << 20, 'b');
  // 40 MiB in 64 KiB chunks is 640 chunks, and 640 pauses of 16 ms take about 10.2 s. That
  // outlasts the 4 s of polling, so d1 should still be transferring at the last sample.
  for (int i = 1; i <= 4; ++i)  // ~10 s each at 4 MB/s
    server.route("/d/d" + std::to_string(i), {.body = body, .chunk = 64 * 1024, .pause = 16ms});
  // Two install pipelines: each installs one version after the other, so two installs
  // run for the whole measurement.
  auto archive = home.path() / "tree.tar.gz";
  test::write_archive(archive, test::ArchiveFormat::TarGz, heavy_tree("v"));
  // All 400 versions serve this one archive, so a single digest is valid for each of them.
  const std::string digest = test::sha256_hex_of_file(archive);
  constexpr int kRounds = 200;
  for (int p = 0; p < 2; ++p) {
    for (int k = 0; k < kRounds; ++k) {
      const std::string v = "i" + std::to_string(p) + "_" + std::to_string(k);
      server.route("/d/" + v, {.file = archive.string()});
      // The key has to equal the "archive" pattern below with the version filled in, for example
      // node-i0_3.tar.gz.
      digests["node-" + v + ".tar.gz"] = digest;
    }
  }
  Json doc = {{"services", {{"nodejs", {{"urls", {server.url("/d/{version}")}}, {"archive", "node-{version}.tar.gz"},
                                        {"sha256", digests}}}}}};
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // command can read it.
  std::ofstream(home.path() / "sources.json") << doc.dump();
  ::setenv("QUOMA_SOURCES", (home.path() / "sources.json").c_str(), 1);

  std::vector<std::future<test::CallResult>> downloads;
  // The futures are kept because the destructor of a discarded std::async future waits for its
  // task, which would run the downloads one after the other.
  for (const char* v : {"d1", "d2", "d3", "d4"})
    downloads.push_back(std::async(std::launch::async, [v] { return test::call_command("download_nodejs", {{"version", v}}); }));
  std::atomic<bool> stop{false};
  std::atomic<int> installing{0}, installed{0};
  std::vector<std::thread> pipelines;
  for (int p = 0; p < 2; ++p) {
    // p is captured by value since the loop goes on changing it. The rest is shared by reference,
    // so the threads must be joined before main returns.
    pipelines.emplace_back([&, p] {
      // stop is read only between versions: an install under way is waited for, not abandoned.
      for (int k = 0; k < kRounds && !stop; ++k) {
        const std::string v = "i" + std::to_string(p) + "_" + std::to_string(k);
        test::call_command("download_nodejs", {{"version", v}});
        ++installing;
        std::string s;
        while ((s = status_of(v)) == "downloaded" || s == "installing") std::this_thread::sleep_for(1ms);
        --installing;
        if (s == "installed") ++installed;
      }
    });
  }

  std::vector<double> samples;
  const auto end = Clock::now() + 4s;
  while (Clock::now() < end) {
    const auto t0 = Clock::now();
    std::string s = status_of("d1");
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(s);
    // Polls that find d1 in another state, such as "none" before its task exists, are left out of
    // the figures.
    if (s == "downloading") samples.push_back(ms);
    std::this_thread::sleep_for(1ms);
  }
  // The order matters: the pipelines end first, then the slow downloads are cancelled so that
  // get() need not sit out their transfer, and the pool drains before the server and the temporary
  // home are destroyed.
  stop = true;
  for (auto& t : pipelines) t.join();
  for (const char* v : {"d1", "d2", "d3", "d4"}) test::call_command("cancel_download_nodejs", {{"version", v}});
  for (auto& d : downloads) d.get();
  WorkerPool::global().wait_idle();

  auto pct = [](std::vector<double> v, double p) {
    // With 1000 samples, p = 0.99 picks index 990 of the sorted copy; the min keeps p = 1 inside
    // the vector.
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
  };
  std::printf("progress_poll: %zu polls over 4 s with 4 downloads and 2 install pipelines (%d installs done), "
              "p50 %.3f ms, p99 %.3f ms (target < 20 ms)\n",
              samples.size(), installed.load(), pct(samples, 0.5), pct(samples, 0.99));
  return samples.empty() ? 1 : 0;
}
