// Every offered version of every service installed through the commands with the
// built-in addresses and archive names, against a replica of the vendors' servers laid
// out as the facts file says they are (replica.hpp). Only digests are ever set by a test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/log.hpp"
#include "manager/services/mongodb/mongodb.hpp"
#include "replica.hpp"
#include "support/http_test_server.hpp"
#include "support/install_fixture.hpp"

namespace quoma {
namespace {

namespace fs = std::filesystem;
using test::DigestSource;
using test::Replica;
using ::testing::HasSubstr;

// The command families of the facts' services; MongoDB's shell tool comes with its server.
std::vector<std::string> offered_services() {
  std::vector<std::string> services;
  for (const auto& [service, versions] : test::vendor_facts()["services"].items())
    if (service != "mongosh") services.push_back(service);
  return services;
}

const Json& facts_of(const std::string& service, const std::string& version) {
  return test::vendor_facts()["services"][service][version];
}

std::string replica_digest(const std::string& service, const std::string& version) {
  return test::replica_digests()[service][version]["sha256"];
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

class VendorFixture : public test::InstallFixture {
 protected:
  Replica replica;
  // A short data root in /tmp: below the sandbox's temporary folder a new record's socket
  // would not fit MariaDB's and MySQL's 107 bytes, and their downloads are refused. No
  // blank in it: MariaDB refuses one up front (its install script cannot take it); Nginx's
  // build under a blank is shown by its own build test.
  test::TempDir root{"/tmp"};
  fs::path services = root.path() / "services";

  void SetUp() override { use_services_folder(services); }
  // What a user adds for an archive whose digest is not built in, or the replica's own
  // bytes in place of a pinned digest: {"services": {service: {"sha256": {archive: hex}}}}.
  void give_digests(const std::string& service, const std::vector<std::pair<std::string, std::string>>& versions) {
    Json digests = Json::object();
    for (const auto& [facts_service, version] : versions)
      digests[facts_of(facts_service, version)["archive"].get<std::string>()] = replica_digest(facts_service, version);
    test::write_sources_file(home.path() / "sources.json", service, {{"sha256", digests}});
  }
  OrderedJson install(const std::string& service, const std::string& version) {
    auto reply = test::start_download(service, version);
    EXPECT_EQ(reply["success"], true) << reply.dump();
    return test::finished_task(service, version);
  }
};

class VendorInstall : public VendorFixture, public ::testing::WithParamInterface<std::string> {
 protected:
  void install_offered_version(const std::string& service, const std::string& version);
};

// The digest check against the facts: a pinned version refuses the replica's bytes with
// the facts' value as the expected one, and reads no checksum list.
void expect_pinned_value_checked(const OrderedJson& task, const Json& facts, const Replica& replica) {
  EXPECT_EQ(task["status"], "failed") << task.dump();
  EXPECT_THAT(task["error_message"].get<std::string>(),
              HasSubstr(fmt::format("(期望 {}, 实际", facts["digest"]["value"].get<std::string>())));
  if (facts["digest"].contains("checksumUrl")) {
    EXPECT_FALSE(replica.requested(facts["digest"]["checksumUrl"])) << "a pinned digest is the first choice";
  }
}

void VendorInstall::install_offered_version(const std::string& service, const std::string& version) {
  const Json& facts = facts_of(service, version);
  const std::string archive = facts["archive"];
  const DigestSource source = test::digest_source(facts);
  replica.mark();
  ::unsetenv("QUOMA_SOURCES");

  if (source == DigestSource::None) {
    auto reply = test::start_download(service, version);
    EXPECT_EQ(reply["success"], false);
    const std::string message = reply["message"];
    EXPECT_THAT(message, HasSubstr(archive));
    EXPECT_THAT(message, HasSubstr(fmt::format("services.{}.sha256 的 \"{}\"", service, archive)));
    EXPECT_TRUE(replica.requests().empty()) << "refused before any request";
    EXPECT_TRUE(test::download_task(service, version).is_null());
    return;
  }
  if (source == DigestSource::Pinned) {
    expect_pinned_value_checked(install(service, version), facts, replica);
    give_digests(service, {{service, version}});
  }
  auto task = install(service, version);
  EXPECT_EQ(task["status"], "installed") << task.dump();
  EXPECT_TRUE(task["error_message"].is_null()) << task.dump();
  EXPECT_TRUE(test::reads_installed(service, version));
  // The first built-in address holds the archive, under the vendor's name for it.
  const std::string fetched = service == "mongodb" ? facts["addresses"][0].get<std::string>() : task["url"].get<std::string>();
  EXPECT_TRUE(contains(test::serving_addresses(facts), fetched)) << fetched;
  EXPECT_TRUE(replica.requested(fetched)) << fetched;
  EXPECT_TRUE(task["failed_urls"].empty()) << task.dump();
  if (service != "mongodb") {
    EXPECT_EQ(task["filename"], archive);
  }
  if (source == DigestSource::ChecksumList) {
    EXPECT_TRUE(replica.requested(facts["digest"]["checksumUrl"]));
  }
  if (service == "mongodb") {
    // The shell tool of this version, its digest read from the vendor's feed alone.
    const Json& shell = facts_of("mongosh", MongodbService::get_mongosh_version_for_mongodb(version));
    EXPECT_EQ(test::digest_source(shell), DigestSource::Feed);
    EXPECT_EQ(task["filename"], shell["archive"]);
    EXPECT_EQ(task["url"], shell["addresses"][0]);
    EXPECT_TRUE(replica.requested(shell["digest"]["vendorSource"]));
    EXPECT_FALSE(replica.requested(shell["digest"]["builtInChecksumUrl"]));
    EXPECT_TRUE(fs::exists(services / "mongodb" / version / "bin" / "mongosh"));
  }
}

// Each offered version: installed from the built-in addresses with its digest from the
// vendor's own kind of source, or refused before any request where none is to be had.
TEST_P(VendorInstall, EveryOfferedVersionFromTheBuiltInAddresses) {
  if (!test::inside_replica()) return;
  const std::string& service = GetParam();
  for (const auto& [version, facts] : test::vendor_facts()["services"][service].items()) {
    SCOPED_TRACE(service + " " + version);
    install_offered_version(service, version);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryService, VendorInstall, ::testing::ValuesIn(offered_services()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

class VendorScenario : public VendorFixture {};

TEST_F(VendorScenario, MysqlInstallsFromTheVendorsArchiveFoldersOnceItsDigestIsGiven) {
  if (!test::inside_replica()) return;
  give_digests("mysql", {{"mysql", "8.0.34"}, {"mysql", "5.7.44"}});
  auto task = install("mysql", "8.0.34");
  EXPECT_EQ(task["status"], "installed") << task.dump();
  EXPECT_EQ(task["url"], "https://cdn.mysql.com/archives/mysql-8.0/mysql-8.0.34-linux-glibc2.28-x86_64.tar.gz");
  // The series archive gone from the CDN: the vendor's 5.7 download folder still has it.
  const Json& facts = facts_of("mysql", "5.7.44");
  replica.fault(facts["addresses"][0], "404");
  task = install("mysql", "5.7.44");
  EXPECT_EQ(task["status"], "installed") << task.dump();
  EXPECT_EQ(task["failed_urls"], OrderedJson::array({facts["addresses"][0]}));
  EXPECT_EQ(task["url"], "https://dev.mysql.com/get/Downloads/MySQL-5.7/mysql-5.7.44-linux-glibc2.12-x86_64.tar.gz");
  EXPECT_TRUE(test::reads_installed("mysql", "5.7.44"));
}

TEST_F(VendorScenario, MariadbInstallsWhenOnlyTheArchiveHoldsIt) {
  if (!test::inside_replica()) return;
  const Json& facts = facts_of("mariadb", "10.11.6");
  auto task = install("mariadb", "10.11.6");
  EXPECT_EQ(task["status"], "installed") << task.dump();
  EXPECT_EQ(task["url"], facts["addresses"][0]);
  EXPECT_TRUE(replica.requested(facts["digest"]["checksumUrl"]));
  // Without the archive, the mirrors (which keep only the newest releases) have nothing.
  fs::remove_all(services / "mariadb");
  replica.fault(facts["addresses"][0], "404");
  auto reply = test::start_download("mariadb", "10.11.6");
  EXPECT_EQ(reply["success"], false);
  task = test::finished_task("mariadb", "10.11.6");
  EXPECT_EQ(task["status"], "failed");
  EXPECT_EQ(task["failed_urls"], task["urls"]);
  std::vector<std::string> holding;
  for (const auto& url : task["urls"])
    if (contains(test::serving_addresses(facts), url)) holding.push_back(url);
  EXPECT_EQ(holding, std::vector<std::string>{facts["addresses"][0]});
}

TEST_F(VendorScenario, MongodbInstallsWithAShellWhoseDigestIsOnlyInTheFeed) {
  if (!test::inside_replica()) return;
  const Json& shell = facts_of("mongosh", "2.5.8");
  auto task = install("mongodb", "8.0.4");
  EXPECT_EQ(task["status"], "installed") << task.dump();
  EXPECT_TRUE(task["error_message"].is_null()) << task.dump();
  EXPECT_EQ(test::read_file(services / "mongodb" / "8.0.4" / "bin" / "mongosh"),
            "#!/bin/sh\necho 'mongosh 2.5.8'\n");
  EXPECT_TRUE(replica.requested(shell["digest"]["vendorSource"]));
  // The feed's entry for that very address decides, not a look-alike's listed before it.
  fs::remove_all(services / "mongodb");
  replica.fault(shell["addresses"][0], "tamper");
  task = install("mongodb", "8.0.4");
  EXPECT_EQ(task["status"], "installed") << task.dump();
  EXPECT_THAT(task["error_message"].get<std::string>(),
              HasSubstr(fmt::format("MongoDB 已安装，但 mongosh 安装失败: 归档校验失败: {} 的 SHA-256 不匹配 (期望 {},",
                                    shell["archive"].get<std::string>(), replica_digest("mongosh", "2.5.8"))));
  EXPECT_FALSE(fs::exists(services / "mongodb" / "8.0.4" / "bin" / "mongosh"));
}

TEST_F(VendorScenario, AWebPageInsteadOfTheArchiveIsAFailedAddress) {
  if (!test::inside_replica()) return;
  const Json& facts = facts_of("nodejs", "v22.14.0");
  give_digests("nodejs", {{"nodejs", "v22.14.0"}});
  const std::string mirror = "https://mirrors.cloud.tencent.com/nodejs-release/v22.14.0/node-v22.14.0-linux-x64.tar.gz";
  replica.fault(mirror, "html");
  auto task = install("nodejs", "v22.14.0");
  EXPECT_EQ(task["status"], "installed") << task.dump();
  EXPECT_EQ(task["failed_urls"], OrderedJson::array({mirror}));
  EXPECT_EQ(task["url"], facts["addresses"][0]);
}

// A mirror that points the client at a plain-http service on the user's own machine:
// the hop is refused before that service sees any request, and the next address serves.
TEST_F(VendorScenario, AnHttpsAddressRedirectingToPlainHttpIsRefusedBeforeAnyRequest) {
  if (!test::inside_replica()) return;
  test::HttpTestServer local;
  const Json& facts = facts_of("nodejs", "v22.14.0");
  give_digests("nodejs", {{"nodejs", "v22.14.0"}});
  const std::string mirror = "https://mirrors.cloud.tencent.com/nodejs-release/v22.14.0/node-v22.14.0-linux-x64.tar.gz";
  const std::string target = local.url("/node-v22.14.0-linux-x64.tar.gz");
  replica.redirect(mirror, target);
  std::vector<std::string> warnings;
  std::mutex m;
  log::attach([&](const log::Record& r) {
    std::scoped_lock lock(m);
    if (r.level == log::Level::Warn) warnings.push_back(r.message);
  });
  auto task = install("nodejs", "v22.14.0");
  log::detach_all();
  EXPECT_EQ(task["status"], "installed") << task.dump();
  EXPECT_EQ(task["failed_urls"], OrderedJson::array({mirror}));
  EXPECT_EQ(task["url"], facts["addresses"][0]);
  EXPECT_TRUE(replica.requested(mirror));
  EXPECT_TRUE(local.requests().empty()) << "the loopback service was reached";
  EXPECT_THAT(warnings, ::testing::Contains(HasSubstr(
                            fmt::format("不允许的重定向 (https 不能转到 http): {} -> {}", mirror, target))));
}

}  // namespace
}  // namespace quoma
