/*
 * Points the certificate service at folders under a temporary directory, with helpers to run a
 * tool, read permission bits and create the authority. The folders reach the service through
 * callbacks in settings built while the fixture is constructed. Tests call init_ca first when they
 * need a CA.
 */
#pragma once
// A certificate service over a temporary data root, with the real openssl.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "manager/services/ssl/ssl.hpp"
#include "support/temp_dir.hpp"

namespace quoma::test {

inline ProcessOutput run_tool(std::vector<std::string> argv) {
  ProcessOptions o;
  o.argv = std::move(argv);
  auto r = run_process(o);
  if (!r) ADD_FAILURE() << r.error().message();
  return r ? *r : ProcessOutput{};
}

inline unsigned file_mode(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  // The mask drops the file type, so 0100600 becomes 0600. A failed stat gives 0, the same as mode
  // 0000.
  return st.st_mode & 07777;
}

inline CAConfig sample_ca_config() {
  return {"Quoma Development CA", "Quoma", std::nullopt, "CN", "Shanghai", "Shanghai", 3650};
}

class SslServiceTest : public ::testing::Test {
 protected:
  SslServiceTest() : service_(settings()) {}

  SslSettings settings() const {
    SslSettings s;
    auto services = (tmp_ / "data" / "services").string();
    auto envs = (tmp_ / "data" / "envs").string();
    s.services_folder = [services]() -> Result<std::string> { return services; };
    s.envs_folder = [envs]() -> Result<std::string> { return envs; };
    s.trust_bundle = tmp_ / "bundle.crt";
    s.ca_key_bits = 2048;  // 4096 takes seconds; one test checks the default
    return s;
  }

  std::filesystem::path ca_dir() const { return tmp_ / "data/services/ssl/v1.0.0/ca"; }
  std::filesystem::path certs_dir(const std::string& env) const {
    return tmp_ / "data/envs" / env / "ssl/v1.0.0/certs";
  }

  void init_ca() {
    auto r = service_.initialize_ca("env-1", sample_ca_config());
    // A fatal assertion leaves only this helper; the calling test goes on unless it checks
    // HasFatalFailure.
    ASSERT_TRUE(r) << r.error().message();
  }

  // Must stay above service_: members are built in declaration order, and settings() reads tmp_ to
  // construct service_.
  TempDir tmp_;
  SslService service_;
};

}  // namespace quoma::test
