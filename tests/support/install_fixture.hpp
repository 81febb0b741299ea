#pragma once
// What the install tests share: services installed below a temporary folder of the
// test's own, a sources file named by QUOMA_SOURCES, and the install commands of one
// service. Header only: it needs gtest, which the benchmarks that reuse tests/support
// do not link.

#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "core/worker_pool.hpp"
#include "manager/services/service_neighbours.hpp"
#include "support/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace quoma::test {

// Writes {"services": {type: entry}} (beside the top-level keys of `top`) to `file` and
// names it in QUOMA_SOURCES.
inline void write_sources_file(const std::filesystem::path& file, const std::string& type, const Json& entry,
                               Json top = Json::object()) {
  top["services"] = {{type, entry}};
  std::ofstream(file) << top.dump();
  ::setenv("QUOMA_SOURCES", file.c_str(), 1);
}

// The install commands of one service type, for one version.
inline OrderedJson start_download(const std::string& type, const std::string& version) {
  return call_command("download_" + type, {{"version", version}}).json;
}
inline OrderedJson download_task(const std::string& type, const std::string& version) {
  return call_command("get_" + type + "_download_progress", {{"version", version}}).json["data"]["task"];
}
// The task once every install task has ended.
inline OrderedJson finished_task(const std::string& type, const std::string& version) {
  WorkerPool::global().wait_idle();
  return download_task(type, version);
}
inline bool reads_installed(const std::string& type, const std::string& version) {
  return call_command("check_" + type + "_installed", {{"version", version}}).json["data"]["installed"] == true;
}

// Each test installs below `home`; after it the install tasks have ended (none outlives
// its folder) and the neighbours and QUOMA_SOURCES are as they were.
class InstallFixture : public ::testing::Test {
 protected:
  TempDir home;
  ServiceNeighbours saved = service_neighbours();

  void use_services_folder(const std::filesystem::path& dir) {
    service_neighbours().services_folder = [dir]() -> Result<std::filesystem::path> { return dir; };
  }
  void TearDown() override {
    WorkerPool::global().wait_idle();
    service_neighbours() = saved;
    ::unsetenv("QUOMA_SOURCES");
  }
};

// The same for one service type; the helpers ask about `version`, which a test may change.
class ServiceInstallFixture : public InstallFixture {
 protected:
  ServiceInstallFixture(std::string type, std::string first_version)
      : version(std::move(first_version)), service_type_(std::move(type)) {}

  std::string version;

  OrderedJson download() const { return start_download(service_type_, version); }
  OrderedJson progress_task() const { return download_task(service_type_, version); }
  OrderedJson final_task() const { return finished_task(service_type_, version); }
  bool installed() const { return reads_installed(service_type_, version); }

 private:
  std::string service_type_;
};

}  // namespace quoma::test
