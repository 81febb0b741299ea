// Certificates issued by the local authority, with the real openssl.

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "ssl_fixture.hpp"

namespace quoma::test {
namespace {

namespace fs = std::filesystem;
using Names = std::optional<std::vector<std::string>>;

// Issues, lists and deletes certificates through SslService and lets openssl and curl judge the
// results. SetUp creates the authority for each test, issue() is the path for issuances that
// should succeed, and verify() checks a certificate file against the authority. Tests of refusals
// and failures call the service directly, since issue() reports a failed issuance as a test
// failure. Much of the checking is about what stays on disk: a refused request creates no folder,
// and a failed one leaves an existing certificate as it was.
class SslCertificatesTest : public SslServiceTest {
 protected:
  void SetUp() override { init_ca(); }

  // Returns the certificate object inside the reply. Google Test's ASSERT macros need a void
  // function, so a failure is recorded with EXPECT and a null Json is returned instead. An absent
  // alt means that no list was given, which the service tells apart from an empty list.
  Json issue(const std::string& env, const std::string& domain, Names alt = std::nullopt,
             std::int32_t days = 825) {
    auto r = service_.issue_certificate(env, domain, alt, days);
    EXPECT_TRUE(r) << r.error().message();
    if (!r) return nullptr;
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->message, "证书签发成功: " + domain);
    return r->data["certificate"];
  }

  // Checks the signature chain and one name in a single run. The option is -verify_hostname or
  // -verify_ip, and callers read the verdict from the exit status.
  ProcessOutput verify(const fs::path& crt, const std::string& option, const std::string& name) {
    return run_tool({"openssl", "verify", "-CAfile", (ca_dir() / "ca.crt").string(), option, name,
                     crt.string()});
  }
};

TEST_F(SslCertificatesTest, IssuedCertificateVerifiesForEveryNameAndAddress) {
  // The domain itself is not in the list of alternative names; it must get into the certificate
  // all the same.
  Json cert = issue("env-1", "app.test", Names{{"*.app.test", "127.0.0.1"}});
  const fs::path d = certs_dir("env-1") / "app.test";
  const fs::path crt = d / "certificate.crt";

  struct Check {
    std::string option, name;
    bool ok;
  };
  const Check checks[] = {
      {"-verify_hostname", "app.test", true},      {"-verify_hostname", "www.app.test", true},
      {"-verify_ip", "127.0.0.1", true},           {"-verify_hostname", "other.test", false},
      {"-verify_hostname", "a.b.app.test", false}, {"-verify_ip", "127.0.0.2", false},
  };
  for (const auto& c : checks) {
    auto out = verify(crt, c.option, c.name);
    EXPECT_EQ(out.success(), c.ok) << c.option << " " << c.name << ": " << out.out << out.err;
  }

  // One counter runs through both kinds of entry, with the domain first. The address is therefore
  // IP.3, the third entry, and not IP.1.
  EXPECT_EQ(read_file(d / "cert.ext"),
            "\nauthorityKeyIdentifier=keyid,issuer\nbasicConstraints=CA:FALSE\n"
            "keyUsage = digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment\n"
            "subjectAltName = @alt_names\n\n[alt_names]\n"
            "DNS.1 = app.test\nDNS.2 = *.app.test\nIP.3 = 127.0.0.1\n");
  // Here the file is the certificate, an extra line end and the private key. Because it holds the
  // key, it needs the same 0600 mode as private.key.
  EXPECT_EQ(read_file(d / "fullchain.pem"), read_file(crt) + "\n" + read_file(d / "private.key"));
  EXPECT_EQ(file_mode(d / "private.key"), 0600u);
  EXPECT_EQ(file_mode(d / "fullchain.pem"), 0600u);
  EXPECT_EQ(file_mode(d / "certificate.pfx"), 0600u);
  // Walks up from the domain's folder and stops before the environment's own folder, whose mode is
  // not checked. The loop ends only because the certificate folder lies below that path.
  for (fs::path p = d; p != tmp_ / "data/envs/env-1"; p = p.parent_path()) {
    EXPECT_EQ(file_mode(p), 0700u) << p;
  }
  auto subject = run_tool({"openssl", "x509", "-in", crt.string(), "-noout", "-subject"});
  EXPECT_EQ(subject.out, "subject=CN = app.test\n");
  auto key = run_tool({"openssl", "pkey", "-in", (d / "private.key").string(), "-noout", "-text"});
  EXPECT_NE(key.out.find("Private-Key: (2048 bit"), std::string::npos);
  // The bundle has an empty password, given to openssl as "pass:" with nothing after it.
  auto p12 = run_tool({"openssl", "pkcs12", "-in", (d / "certificate.pfx").string(), "-passin",
                       "pass:", "-nokeys", "-info"});
  EXPECT_TRUE(p12.success()) << p12.err;

  ASSERT_TRUE(cert.is_object());
  // The names are in alphabetical order, the order in which the loop below is expected to yield
  // them. Comparing whole lists also catches an added key, not just a missing one.
  const std::vector<std::string> keys = {"certPath", "commonName", "createdAt", "domain",
                                         "formats",  "id",         "issuer",    "keyPath",
                                         "serialNumber", "subjectAltNames", "validFrom",
                                         "validTo"};
  std::vector<std::string> got;
  for (const auto& [k, v] : cert.items()) got.push_back(k);
  EXPECT_EQ(got, keys);
  EXPECT_EQ(cert["domain"], "app.test");
  EXPECT_EQ(cert["commonName"], "app.test");
  // The reply repeats the request, so the domain that was added as DNS.1 does not show up here.
  EXPECT_EQ(cert["subjectAltNames"], (Json{"*.app.test", "127.0.0.1"}));
  EXPECT_EQ(cert["issuer"],
            "C = CN, ST = Shanghai, L = Shanghai, O = Quoma, CN = Quoma Development CA");
  // The pattern of a random (version 4) UUID in lower case: the third group starts with 4 and the
  // fourth with 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(cert["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(cert["createdAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d.*Z)")));
  EXPECT_EQ(cert["certPath"], crt.string());
  EXPECT_EQ(cert["keyPath"], (d / "private.key").string());
  EXPECT_EQ(cert["formats"], (Json{{"crt", crt.string()},
                                   {"jks", nullptr},
                                   {"key", (d / "private.key").string()},
                                   {"pem", (d / "fullchain.pem").string()},
                                   {"pfx", (d / "certificate.pfx").string()}}));
}

// fullchain.pem serves as certificate and key file at once; curl trusts the server by
// the authority alone, by name and by address.
TEST_F(SslCertificatesTest, CurlReachesATlsServerUsingTheIssuedCertificate) {
  if (!program_exists("curl")) GTEST_SKIP() << "curl is not installed";
  issue("env-1", "app.test", Names{{"127.0.0.1"}});
  const fs::path pem = certs_dir("env-1") / "app.test/fullchain.pem";
  // Port 0 lets the system pick a free port, which the script then reads from the server's ACCEPT
  // line, trying 100 times with 0.1 s between tries. The trap stops the server however the script
  // ends. --resolve points the names at the loopback address without DNS. Each get prints one
  // status code, and curl prints 000 when it got no HTTP response, as in the third request, whose
  // error text is dropped.
  const std::string script = R"SH(
set -u
openssl s_server -accept 0 -cert "$PEM" -key "$PEM" -www > "$WORK/server.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^ACCEPT .*:\([0-9][0-9]*\)$/\1/p' "$WORK/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "server did not start" >&2; exit 1; }
get() { curl -sS -o /dev/null -w '%{http_code}' --max-time 20 --cacert "$CA" "$@"; echo; }
get --resolve "app.test:$port:127.0.0.1" "https://app.test:$port/"
get "https://127.0.0.1:$port/"
get --resolve "other.test:$port:127.0.0.1" "https://other.test:$port/" 2>/dev/null
)SH";
  ProcessOptions o;
  o.argv = {"sh", "-c", script};
  // Paths reach the script as environment variables, so they need no quoting inside its text.
  o.env_set = {{"PEM", pem.string()},
               {"WORK", tmp_.path().string()},
               {"CA", (ca_dir() / "ca.crt").string()}};
  o.timeout = std::chrono::seconds(60);
  auto out = run_process(o);
  ASSERT_TRUE(out) << out.error().message();
  // The third request names a host the certificate does not hold: curl refuses it.
  EXPECT_EQ(out->out, "200\n200\n000\n") << out->err;
}

TEST_F(SslCertificatesTest, AlternativeNamesAreEchoedAsGiven) {
  struct Case {
    Names alt;
    Json echoed;
    std::string lines;
  };
  // No list is echoed as null and an empty list as [], though both give the same cert.ext. A
  // "DNS:" prefix is dropped in the file but kept in the echo. A repeated name is not removed:
  // app.test appears as DNS.1 and again as DNS.2.
  const Case cases[] = {
      {std::nullopt, nullptr, "DNS.1 = app.test\n"},
      {Names{std::vector<std::string>{}}, Json::array(), "DNS.1 = app.test\n"},
      {Names{{"DNS:a.test", "b.test"}}, Json{"DNS:a.test", "b.test"},
       "DNS.1 = app.test\nDNS.2 = a.test\nDNS.3 = b.test\n"},
      {Names{{"app.test"}}, Json{"app.test"}, "DNS.1 = app.test\nDNS.2 = app.test\n"},
  };
  for (const auto& c : cases) {
    Json cert = issue("env-1", "app.test", c.alt);
    EXPECT_EQ(cert["subjectAltNames"], c.echoed);
    std::string ext = read_file(certs_dir("env-1") / "app.test/cert.ext");
    // Matching the end of the file proves that no further entry follows the expected ones.
    EXPECT_TRUE(ext.ends_with("[alt_names]\n" + c.lines)) << ext;
  }
  // A wildcard domain names the folder and the subject.
  issue("env-1", "*.wild.test");
  auto subject = run_tool({"openssl", "x509", "-in",
                           (certs_dir("env-1") / "*.wild.test/certificate.crt").string(), "-noout",
                           "-subject"});
  EXPECT_EQ(subject.out, "subject=CN = *.wild.test\n");
}

TEST_F(SslCertificatesTest, RefusedNamesCreateNothing) {
  struct Case {
    std::string env, domain;
    Names alt;
    std::string error;
  };
  // The authority exists in this test, so each refusal is due to the name alone. One bad
  // alternative name refuses the whole request, even after a good one such as ok.test. The name
  // with a line break would otherwise add a "DNS.9" line of its own to cert.ext; the message shows
  // the break as \x0A. "DNS:" is refused because nothing is left after the prefix.
  const Case cases[] = {
      {"..", "app.test", std::nullopt, "无效的环境 ID: \"..\""},
      {"a/b", "app.test", std::nullopt, "无效的环境 ID: \"a/b\""},
      {"", "app.test", std::nullopt, "无效的环境 ID: \"\""},
      {"env-1", "", std::nullopt, "无效的域名: \"\""},
      {"env-1", "..", std::nullopt, "无效的域名: \"..\""},
      {"env-1", "../../escape", std::nullopt, "无效的域名: \"../../escape\""},
      {"env-1", "app test", std::nullopt, "无效的域名: \"app test\""},
      {"env-1", "app.test", Names{{"ok.test", "x\nDNS.9 = evil"}},
       "无效的备用名称: \"x\\x0ADNS.9 = evil\""},
      {"env-1", "app.test", Names{{"a..b"}}, "无效的备用名称: \"a..b\""},
      {"env-1", "app.test", Names{{"DNS:"}}, "无效的备用名称: \"DNS:\""},
  };
  for (const auto& c : cases) {
    auto r = service_.issue_certificate(c.env, c.domain, c.alt, 30);
    ASSERT_FALSE(r) << c.domain;
    EXPECT_EQ(r.error().message(), c.error);
  }
  // Not even the parent of the environment folders exists, so the names are checked before any
  // folder is made.
  EXPECT_FALSE(fs::exists(tmp_ / "data/envs"));
  EXPECT_FALSE(fs::exists(tmp_ / "escape"));
}

TEST_F(SslCertificatesTest, IssuingWithoutAuthorityCreatesNothing) {
  // The certificate stays, but without its key the authority cannot sign and counts as not
  // initialised.
  fs::remove(ca_dir() / "ca.key");
  auto r = service_.issue_certificate("env-1", "app.test", std::nullopt, 30);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "CA 未初始化，请先初始化 CA");
  EXPECT_FALSE(fs::exists(tmp_ / "data/envs"));
}

TEST_F(SslCertificatesTest, ListSkipsStrayEntriesAndDeleteRemovesOne) {
  auto empty = service_.list_certificates("env-1");
  ASSERT_TRUE(empty);
  // This is the reply for an environment that has no certificate folder yet.
  EXPECT_EQ(empty->message, "证书列表为空");
  EXPECT_EQ(empty->data, (Json{{"certificates", Json::array()}}));

  issue("env-1", "app.test", Names{{"*.app.test"}});
  issue("env-1", "api.test");
  issue("env-2", "other.test");
  write_file(certs_dir("env-1") / "stray.txt", "x");
  // A folder with a key but no certificate must not be listed, just as the loose file above must
  // not. Taking the .pfx away from api.test, on the other hand, only changes its formats.
  fs::create_directories(certs_dir("env-1") / "half.test");
  write_file(certs_dir("env-1") / "half.test/private.key", "x");
  fs::remove(certs_dir("env-1") / "api.test/certificate.pfx");

  auto first = service_.list_certificates("env-1");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->message, "找到 2 个证书");
  // Folder entries come in no fixed order, so the results are looked up by domain and not by
  // position.
  std::map<std::string, Json> by_domain;
  for (const auto& c : first->data["certificates"]) by_domain[c["domain"]] = c;
  ASSERT_EQ(by_domain.size(), 2u);
  const Json& app = by_domain["app.test"];
  EXPECT_EQ(app["commonName"], "app.test");
  // A listing is rebuilt from the files, not from the reply given at issue time. The alternative
  // names are therefore null although one was requested, and the creation time is empty.
  EXPECT_EQ(app["subjectAltNames"], nullptr);
  EXPECT_EQ(app["createdAt"], "");
  EXPECT_FALSE(app["serialNumber"].get<std::string>().empty());
  const fs::path api = certs_dir("env-1") / "api.test";
  EXPECT_EQ(by_domain["api.test"]["formats"], (Json{{"crt", (api / "certificate.crt").string()},
                                                    {"jks", nullptr},
                                                    {"key", (api / "private.key").string()},
                                                    {"pem", (api / "fullchain.pem").string()},
                                                    {"pfx", nullptr}}));
  auto second = service_.list_certificates("env-1");
  ASSERT_TRUE(second);
  std::set<std::string> ids;
  for (const auto* list : {&first->data, &second->data}) {
    for (const auto& c : (*list)["certificates"]) ids.insert(c["id"].get<std::string>());
  }
  // Two listings of two certificates give four different ids, so an id from one listing cannot be
  // used to find the certificate in the next.
  EXPECT_EQ(ids.size(), 4u) << "every listing makes new ids";

  // Delete: a missing domain, a refused one, then a real one.
  auto missing = service_.delete_certificate("env-1", "nope.test");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "证书不存在: nope.test");
  // The last name would lead to the existing api.test folder if it were used as a path. The checks
  // after the loop confirm that this certificate and the one in env-2 are still there.
  for (const char* bad : {"..", ".", "", "app.test/../api.test"}) {
    EXPECT_FALSE(service_.delete_certificate("env-1", bad)) << bad;
  }
  EXPECT_FALSE(service_.delete_certificate("..", "env-1"));
  EXPECT_TRUE(fs::exists(certs_dir("env-1") / "api.test/certificate.crt"));
  EXPECT_TRUE(fs::exists(certs_dir("env-2") / "other.test/certificate.crt"));
  auto deleted = service_.delete_certificate("env-1", "app.test");
  ASSERT_TRUE(deleted);
  EXPECT_EQ(deleted->message, "证书已删除: app.test");
  EXPECT_EQ(deleted->data, nullptr);
  EXPECT_FALSE(fs::exists(certs_dir("env-1") / "app.test"));
  EXPECT_EQ(service_.list_certificates("env-1")->message, "找到 1 个证书");

  // A certificate the tool cannot read is skipped; the others are still listed.
  issue("env-1", "ok.test");
  // Once with text that is no certificate and once with an empty file. Either way api.test drops
  // out of the listing and ok.test remains.
  for (const char* bad : {"garbage", ""}) {
    write_file(api / "certificate.crt", bad);
    auto partial = service_.list_certificates("env-1");
    ASSERT_TRUE(partial) << partial.error().message();
    EXPECT_EQ(partial->message, "找到 1 个证书");
    EXPECT_EQ(partial->data["certificates"][0]["domain"], "ok.test");
  }
  fs::remove_all(api);
  fs::remove_all(certs_dir("env-1") / "half.test");
  fs::remove(certs_dir("env-1") / "stray.txt");
  // The count is the same as before the damaged and stray entries were removed, so they had no
  // influence on it.
  EXPECT_EQ(service_.list_certificates("env-1")->message, "找到 1 个证书");
}

// A failed issuance leaves the certificate folder as it was: no folder for a new domain,
// the previous certificate and key for an existing one, and a listing that still works.
TEST_F(SslCertificatesTest, FailedIssuanceLeavesTheFolderAsItWas) {
  issue("env-1", "kept.test");
  const fs::path kept = certs_dir("env-1") / "kept.test";
  const std::string key = read_file(kept / "private.key"), crt = read_file(kept / "certificate.crt");
  // openssl cannot read the authority's key: the signing step fails after it has opened
  // (and emptied) its output file.
  write_file(ca_dir() / "ca.key", "not a key");
  // Covers both starting points: new.test has no folder yet, kept.test has a complete one. The key
  // file still exists, so the request gets past the check for an authority and fails only when
  // signing.
  for (const std::string domain : {"new.test", "kept.test"}) {
    auto r = service_.issue_certificate("env-1", domain, std::nullopt, 30);
    ASSERT_FALSE(r) << domain;
    EXPECT_TRUE(r.error().message().starts_with("签发证书失败: ")) << r.error().message();
  }
  EXPECT_FALSE(fs::exists(certs_dir("env-1") / "new.test"));
  EXPECT_EQ(read_file(kept / "private.key"), key);
  EXPECT_EQ(read_file(kept / "certificate.crt"), crt);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(kept)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  // The complete list of names, sorted because folder order is not fixed. A leftover working file
  // from the failed attempt would show up as an extra name.
  EXPECT_EQ(left, (std::vector<std::string>{"cert.ext", "certificate.crt", "certificate.pfx", "fullchain.pem",
                                            "private.key", "request.csr"}));
  auto listed = service_.list_certificates("env-1");
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->message, "找到 1 个证书");
}

// 1 to 36500 days; anything else is refused before a folder is made (openssl itself
// accepts 0 and leaves an empty certificate behind for 2147483647).
TEST_F(SslCertificatesTest, ValidityDaysOutsideOneToAHundredYearsAreRefused) {
  // Both sides of the range and the limits of the 32-bit type. The smallest value is written as a
  // subtraction because 2147483648 does not fit in an int.
  for (std::int32_t days : {0, -1, 36501, 2147483647, -2147483647 - 1}) {
    auto r = service_.issue_certificate("env-1", "app.test", std::nullopt, days);
    ASSERT_FALSE(r) << days;
    EXPECT_EQ(r.error().message(), "无效的有效期: " + std::to_string(days) + " 天（应为 1 到 36500 天）");
    CAConfig config = sample_ca_config();
    config.validity_days = days;
    auto ca = service_.initialize_ca("env-1", config);
    ASSERT_FALSE(ca) << days;
    // The authority's own validity follows the same range with the same message.
    EXPECT_EQ(ca.error().message(), r.error().message());
  }
  EXPECT_FALSE(fs::exists(tmp_ / "data/envs"));
  EXPECT_TRUE(service_.list_certificates("env-1"));
  // Both ends of the range are allowed: 1 and 36500, which is 100 * 365. That these succeed also
  // shows that the refused initialisations left the existing authority usable.
  for (std::int32_t days : {1, 36500}) issue("env-1", "d" + std::to_string(days) + ".test", std::nullopt, days);
  EXPECT_EQ(service_.list_certificates("env-1")->message, "找到 2 个证书");
}

// Issuing again for a domain makes a new key, not just a new certificate for the old one. The
// domain names the folder, so the listing still counts one.
TEST_F(SslCertificatesTest, ReissueReplacesKeyAndCertificate) {
  issue("env-1", "app.test");
  const fs::path d = certs_dir("env-1") / "app.test";
  const std::string key = read_file(d / "private.key"), crt = read_file(d / "certificate.crt");
  issue("env-1", "app.test");
  EXPECT_NE(read_file(d / "private.key"), key);
  EXPECT_NE(read_file(d / "certificate.crt"), crt);
  EXPECT_TRUE(verify(d / "certificate.crt", "-verify_hostname", "app.test").success());
  EXPECT_EQ(service_.list_certificates("env-1")->message, "找到 1 个证书");
}

TEST_F(SslCertificatesTest, FailedExportLeavesPfxNullAndKeepsTheEarlierBundle) {
  issue("env-1", "app.test");
  const fs::path pfx = certs_dir("env-1") / "app.test/certificate.pfx";
  const std::string earlier = read_file(pfx);

  // openssl itself, except that its PKCS#12 export fails.
  const fs::path wrapper = tmp_ / "openssl-no-pkcs12";
  // The wrapper refuses when its first argument is pkcs12 and otherwise replaces itself with the
  // real openssl, passing the arguments on unchanged. Only the export step can fail this way.
  write_file(wrapper,
             "#!/bin/sh\n[ \"$1\" = pkcs12 ] && { echo refused >&2; exit 1; }\nexec openssl \"$@\"\n");
  // The script is run as a program, so it needs the execute bit.
  fs::permissions(wrapper, fs::perms::owner_all);
  SslSettings s = settings();
  s.openssl = wrapper.string();
  auto r = SslService(s).issue_certificate("env-1", "app.test", std::nullopt, 30);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->success);
  // A failed export does not fail the issuance. The reply gives null because this run made no
  // bundle, while the listing at the end names the path because the earlier file is still on disk.
  EXPECT_EQ(r->data["certificate"]["formats"]["pfx"], nullptr);
  EXPECT_EQ(read_file(pfx), earlier);
  auto listed = service_.list_certificates("env-1");
  EXPECT_EQ(listed->data["certificates"][0]["formats"]["pfx"], pfx.string());
}

// Every environment signs with the one authority and its one serial file, which openssl
// rewrites without locking. Keys come ready-made here, so that the signings coincide.
TEST_F(SslCertificatesTest, ParallelSigningInManyEnvironmentsSucceeds) {
  const fs::path key = tmp_ / "ready.key";
  ASSERT_TRUE(run_tool({"openssl", "genrsa", "-out", key.string(), "2048"}).success());
  const fs::path wrapper = tmp_ / "openssl-ready-keys";
  write_file(wrapper, "#!/bin/sh\n[ \"$1\" = genrsa ] && exec cp " + key.string() +
                          " \"$3\"\nexec openssl \"$@\"\n");
  fs::permissions(wrapper, fs::perms::owner_all);
  SslSettings s = settings();
  s.openssl = wrapper.string();
  const SslService service(s);

  constexpr int kCount = 16;
  // Sized before the threads start, so the vector never moves while they run, and each thread
  // writes only its own slot, which needs no lock. The placeholder error makes a slot that was
  // never filled fail the check below.
  std::vector<Result<SslOutcome>> results(kCount, Error("not run"));
  {
    // The inner block matters: the jthreads join when it ends, so the results are read only after
    // the last signing has finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kCount; ++i) {
      // The index is captured by value, since the loop goes on changing i while the thread runs.
      threads.emplace_back([&, i] {
        results[i] = service.issue_certificate("env-" + std::to_string(i), "app.test",
                                               std::nullopt, 30);
      });
    }
  }
  std::set<std::string> serials;
  for (int i = 0; i < kCount; ++i) {
    ASSERT_TRUE(results[i]) << i << ": " << results[i].error().message();
    serials.insert(results[i]->data["certificate"]["serialNumber"].get<std::string>());
  }
  // Sixteen signings must give sixteen serial numbers. Two signings that read the shared serial
  // file at the same moment would leave a repeated number and a smaller set.
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(kCount));
  EXPECT_TRUE(verify(certs_dir("env-3") / "app.test/certificate.crt", "-verify_hostname",
                     "app.test")
                  .success());
}

}  // namespace
}  // namespace quoma::test
