/*
 * Runs a vendor download test against the replica and lets the test watch and steer it.
 * inside_replica() comes first and decides whether the test body runs here or in a child process.
 * After that a Replica object talks to the server through files in one state folder: it reads
 * requests.log and writes faults.json. The remaining functions read the two JSON files of facts
 * and digests and work out what a test should expect from them.
 */
#include "replica.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "support/temp_dir.hpp"

namespace quoma::test {

namespace fs = std::filesystem;

namespace {

fs::path source_dir() {
  if (const char* dir = std::getenv("QUOMA_SOURCE_DIR"); dir && *dir) return dir;
  return QUOMA_SOURCE_DIR;
}

fs::path rig_dir() {
  if (const char* rig = std::getenv("QUOMA_RIG_DIR"); rig && *rig) return rig;
  return fs::path(QUOMA_BINARY_DIR) / "rig";
}

Json read_json(const fs::path& path) {
  std::ifstream in(path);
  // Checked before parsing, so that a missing file is reported by its path and not as a JSON
  // syntax error.
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return Json::parse(in);
}

}  // namespace

bool inside_replica() {
  if (std::getenv("QUOMA_IN_SANDBOX")) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // For a parameterised test both names carry the instance, as in
  // "EveryService/VendorInstall.EveryOfferedVersionFromTheBuiltInAddresses/nodejs", so the inner
  // run repeats that one parameter only.
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  const fs::path binary_dir = QUOMA_BINARY_DIR;
  const fs::path self = fs::read_symlink("/proc/self/exe").lexically_relative(binary_dir);
  const std::string rig = std::string(QUOMA_SOURCE_DIR) + "/tests/rig/";
  ProcessOptions o;
  // The build folder is re-exposed inside at $QUOMA_BINARY_DIR.
  o.argv = {"bash", rig + "sandbox.sh", "--setup", rig + "vendors/replica_setup.sh", "--", "sh", "-c",
            "exec \"$QUOMA_BINARY_DIR/$0\" \"$@\"", self.string(), "--gtest_filter=" + filter};
  o.env_set = {{"QUOMA_BINARY_DIR", binary_dir.string()},
               {"QUOMA_SOURCE_DIR", QUOMA_SOURCE_DIR},
               {"QUOMA_RIG_DIR", rig_dir().string()}};
  o.timeout = std::chrono::seconds(300);
  auto run = run_process(o);
  if (!run) {
    ADD_FAILURE() << "the sandbox did not start: " << run.error().full();
    return false;
  }
  // The "1 test." line guards against a run that exits with 0 without having passed the test, such
  // as a skipped one.
  const bool passed = run->success() && run->out.find("[  PASSED  ] 1 test.") != std::string::npos;
  EXPECT_TRUE(passed) << "inside the replica (exit " << run->exit_code << "):\n" << run->out << run->err;
  return false;
}

const Json& vendor_facts() {
  // Read on the first call and kept until the program ends, so callers may hold references into
  // it. The list of parameterised tests is built from it too, so the file is needed outside the
  // sandbox as well.
  static const Json facts = read_json(source_dir() / "tests" / "fixtures" / "vendor-downloads.json");
  return facts;
}

const Json& replica_digests() {
  static const Json digests = read_json(rig_dir() / "vendors" / "digests.json");
  return digests;
}

std::vector<std::string> serving_addresses(const Json& facts) {
  std::vector<std::string> urls = facts.value("addresses", std::vector<std::string>{});
  for (const Json& verdict : facts.value("builtInAddressVerdicts", Json::array())) {
    const std::string url = verdict["url"];
    // Listed addresses keep their order and come first. With addresses A and B, and verdicts
    // "serves" for A and C but not for D, the result is A, B, C.
    if (verdict["verdict"] == "serves" && std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(url);
  }
  return urls;
}

DigestSource digest_source(const Json& facts) {
  const Json& digest = facts["digest"];
  const Json value = digest.value("value", Json());
  // A value that is not confirmed falls through to the checks below. An absent or null field fails
  // is_string(), so both count as not given.
  if (value.is_string() && digest.value("status", "").starts_with("confirmed")) return DigestSource::Pinned;
  if (digest.value("checksumUrl", Json()).is_string()) return DigestSource::ChecksumList;
  if (digest.value("vendorSource", Json()).is_string()) return DigestSource::Feed;
  return DigestSource::None;
}

fs::path Replica::state() const {
  const char* work = std::getenv("QUOMA_SANDBOX_WORK");
  return fs::path(work ? work : "/nonexistent") / "replica";
}

std::vector<std::string> Replica::all_requests() const {
  std::istringstream in(read_file(state() / "requests.log"));
  std::vector<std::string> addresses;
  for (std::string line; std::getline(in, line);) addresses.push_back(line.substr(0, line.rfind(' ')));
  return addresses;
}

std::vector<std::string> Replica::requests() const {
  auto all = all_requests();
  // marked_ is a count of log lines: with 5 lines and a mark at 3, the last 2 remain. The min
  // keeps the erase in range should the log be shorter than the mark.
  all.erase(all.begin(), all.begin() + static_cast<long>(std::min(marked_, all.size())));
  return all;
}

void Replica::mark() { marked_ = all_requests().size(); }

bool Replica::requested(const std::string& address) const {
  const auto all = requests();
  return std::find(all.begin(), all.end(), address) != all.end();
}

void Replica::fault(const std::string& address, const std::string& kind) {
  // Faults add up, because the whole map is written out each time. An address has one slot, shared
  // with redirect(), so the latest call for it wins.
  faults_[address] = kind;
  write_file(state() / "faults.json", faults_.dump());
}

void Replica::redirect(const std::string& address, const std::string& location) {
  // A redirect is stored as an object and a fault as a plain string, which keeps the two apart in
  // the file.
  faults_[address] = Json{{"redirect", location}};
  write_file(state() / "faults.json", faults_.dump());
}

}  // namespace quoma::test
