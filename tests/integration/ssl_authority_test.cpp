// The local certificate authority with the real openssl.

#include <gtest/gtest.h>

#include "ssl_fixture.hpp"

namespace quoma::test {
namespace {

namespace fs = std::filesystem;

// Drives the authority side of SslService with real openssl runs and checks the replies, the files
// on disk and what openssl reads back from them. The tests go from a full initialisation, through
// a refused one that must leave the old key and certificate in place, to the trust bundle lookup
// and to failures of the folder lookup and of the tool itself. Two kinds of failure are kept
// apart: a Result holding an error, and a Result holding an outcome whose success is false. This
// text is compared byte for byte with ca.cnf, including the blank first line that the raw string
// opens with.
const std::string kExpectedCaCnf = R"(
[ req ]
default_bits       = 4096
distinguished_name = req_distinguished_name
x509_extensions    = v3_ca

[ req_distinguished_name ]
countryName                     = Country Name (2 letter code)
stateOrProvinceName             = State or Province Name
localityName                    = Locality Name
organizationName                = Organization Name
organizationalUnitName          = Organizational Unit Name
commonName                      = Common Name

[ v3_ca ]
subjectKeyIdentifier   = hash
authorityKeyIdentifier = keyid:always,issuer
basicConstraints       = critical, CA:true
keyUsage               = critical, digitalSignature, cRLSign, keyCertSign

[ req_attributes ]
)";

TEST_F(SslServiceTest, InitializeWritesTheAuthorityFiles) {
  SslSettings s = settings();
  s.ca_key_bits = 4096;  // the real default, checked once
  SslService service(s);
  CAConfig config = sample_ca_config();
  // The unit is optional: set here, it appears as OU in the subject below, while the tests that
  // leave the sample as it is expect a subject without an OU field.
  config.organizational_unit = "Development Team";
  auto r = service.initialize_ca("env-1", config);
  ASSERT_TRUE(r) << r.error().message();

  const fs::path a = ca_dir();
  EXPECT_TRUE(r->success);
  EXPECT_EQ(r->message, "CA 初始化成功");
  EXPECT_EQ(r->data, (Json{{"caCertPath", (a / "ca.crt").string()},
                           {"caKeyPath", (a / "ca.key").string()},
                           {"commonName", "Quoma Development CA"},
                           {"organization", "Quoma"},
                           {"validityDays", 3650}}));
  EXPECT_EQ(read_file(a / "ca.cnf"), kExpectedCaCnf);
  // The serial file holds exactly these four characters, with no line end.
  EXPECT_EQ(read_file(a / "serial"), "1000");
  EXPECT_EQ(read_file(a / "index.txt"), "");
  EXPECT_EQ(file_mode(a / "ca.key"), 0600u);
  // Three levels are checked: the ca folder, the version folder above it and the ssl folder above
  // that. A private key file alone is not enough here, the folders leading to it must be closed to
  // others too.
  for (const fs::path& d : {a, a.parent_path(), a.parent_path().parent_path()}) {
    EXPECT_EQ(file_mode(d), 0700u) << d;
  }
  // The .new names are where a key and certificate wait until both are complete. After a success
  // neither may remain.
  EXPECT_FALSE(fs::exists(a / "ca.key.new"));
  EXPECT_FALSE(fs::exists(a / "ca.crt.new"));

  auto key = run_tool({"openssl", "pkey", "-in", (a / "ca.key").string(), "-noout", "-text"});
  // The match stops after "bit", so further detail that openssl prints inside the parentheses does
  // not matter.
  EXPECT_NE(key.out.find("Private-Key: (4096 bit"), std::string::npos);
  auto text = run_tool({"openssl", "x509", "-in", (a / "ca.crt").string(), "-noout", "-text"});
  EXPECT_NE(text.out.find("CA:TRUE"), std::string::npos);
  EXPECT_NE(text.out.find("Certificate Sign, CRL Sign"), std::string::npos);
  auto subject = run_tool({"openssl", "x509", "-in", (a / "ca.crt").string(), "-noout", "-subject"});
  EXPECT_EQ(subject.out,
            "subject=C = CN, ST = Shanghai, L = Shanghai, O = Quoma, OU = Development Team, CN = Quoma Development CA\n");
  // The validity reaches the tool as given.
  auto end = run_tool({"openssl", "x509", "-in", (a / "ca.crt").string(), "-noout", "-checkend",
                       std::to_string(3649LL * 86400)});
  // With -checkend, openssl exits with 0 only if the certificate is still valid after that many
  // seconds: 3649 * 86400 = 315273600. One day less than the 3650 requested leaves room for the
  // time that passes between signing and this check.
  EXPECT_TRUE(end.success()) << "valid for less than 3649 days";
}

// Subject values are data, even when they hold characters that openssl's -subj syntax uses itself:
// "/" starts a new field, "=" ends a field name and "+" joins two values in one field.
TEST_F(SslServiceTest, SubjectValuesStayWhole) {
  CAConfig config = sample_ca_config();
  config.organization = "本地开发 A/CN=B+x";
  ASSERT_TRUE(service_.initialize_ca("env-1", config));
  // Giving -nameopt replaces the default output style, which escapes non-ASCII bytes. With utf8
  // the Chinese text can be compared directly, and the two other options keep the "C = CN, ST =
  // ..." layout.
  auto subject = run_tool({"openssl", "x509", "-in", (ca_dir() / "ca.crt").string(), "-noout",
                           "-subject", "-nameopt", "utf8,sep_comma_plus_space,space_eq"});
  // UTF-8 written once (not re-encoded as Latin-1), and no second CN field.
  EXPECT_EQ(subject.out,
            "subject=C = CN, ST = Shanghai, L = Shanghai, O = 本地开发 A/CN=B+x, "
            "CN = Quoma Development CA\n");
}

// Initialising again must replace the key and certificate together or not at all. Certificates
// already issued depend on the old pair, so a failed attempt may not touch it.
TEST_F(SslServiceTest, FailedReinitializationKeepsThePreviousAuthority) {
  init_ca();
  const std::string key = read_file(ca_dir() / "ca.key"), crt = read_file(ca_dir() / "ca.crt");
  // A value that differs from the starting one, so that the successful run below can be seen to
  // set the file back from 1234 to 1000.
  write_file(ca_dir() / "serial", "1234");

  CAConfig bad = sample_ca_config();
  bad.country = "CHINA";  // countryName must be two letters: the tool refuses it
  auto r = service_.initialize_ca("env-1", bad);
  ASSERT_FALSE(r);
  // The prefix shows that the certificate step failed, not an earlier check of the configuration.
  EXPECT_TRUE(r.error().message().starts_with("生成 CA 证书失败: ")) << r.error().message();
  EXPECT_EQ(read_file(ca_dir() / "ca.key"), key);
  EXPECT_EQ(read_file(ca_dir() / "ca.crt"), crt);
  EXPECT_FALSE(fs::exists(ca_dir() / "ca.key.new"));
  EXPECT_FALSE(fs::exists(ca_dir() / "ca.crt.new"));

  init_ca();
  EXPECT_NE(read_file(ca_dir() / "ca.key"), key);
  EXPECT_NE(read_file(ca_dir() / "ca.crt"), crt);
  EXPECT_EQ(read_file(ca_dir() / "serial"), "1000");
  // The new pair belongs together.
  auto check = run_tool({"openssl", "x509", "-in", (ca_dir() / "ca.crt").string(), "-noout",
                         "-pubkey"});
  // The first command prints the public key held in the certificate, this one derives it from the
  // private key. Both use the same PEM form, so equal text proves a matching pair; an old key
  // beside a new certificate would differ.
  auto pub = run_tool({"openssl", "pkey", "-in", (ca_dir() / "ca.key").string(), "-pubout"});
  EXPECT_EQ(check.out, pub.out);
}

// Before initialisation the operations answer in different ways: get_ca_info and
// check_ca_installed return an outcome with success false and a reason, while
// export_ca_certificate returns an error because it has no path to give.
TEST_F(SslServiceTest, StatesBeforeAndAfterInitialization) {
  auto info = service_.get_ca_info("env-1");
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->success);
  EXPECT_EQ(info->message, "CA 未初始化");
  EXPECT_EQ(info->data, (Json{{"initialized", false}}));
  auto exported = service_.export_ca_certificate("env-1");
  ASSERT_FALSE(exported);
  EXPECT_EQ(exported.error().message(), "CA 未初始化");
  auto installed = service_.check_ca_installed("env-1");
  ASSERT_TRUE(installed);
  EXPECT_FALSE(installed->success);
  EXPECT_EQ(installed->message, "CA 证书不存在");
  EXPECT_EQ(installed->data, (Json{{"installed", false}, {"reason", "ca_not_initialized"}}));

  init_ca();
  // One authority for every environment.
  for (const char* env : {"env-1", "another", "../whatever"}) {
    // The id plays no part in finding the authority, so even "../whatever" gets an answer here.
    // Issuing, which builds a folder from the id, refuses such names.
    EXPECT_TRUE(*service_.is_ca_initialized(env)) << env;
  }
  info = service_.get_ca_info("env-2");
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->success);
  EXPECT_EQ(info->message, "获取 CA 信息成功");
  EXPECT_EQ(info->data["subject"],
            "C = CN, ST = Shanghai, L = Shanghai, O = Quoma, CN = Quoma Development CA");
  // The authority signs itself, so issuer and subject are the same.
  EXPECT_EQ(info->data["issuer"], info->data["subject"]);
  EXPECT_TRUE(info->data["validTo"].get<std::string>().ends_with(" GMT"));
  EXPECT_FALSE(info->data["serialNumber"].get<std::string>().empty());
  EXPECT_EQ(info->data["initialized"], true);
  exported = service_.export_ca_certificate("env-2");
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->message, "CA 证书路径");
  EXPECT_TRUE(exported->data["caCertPath"].get<std::string>().ends_with(
      "/data/services/ssl/v1.0.0/ca/ca.crt"));

  // With the key gone the authority is not initialised, yet the certificate still reads.
  fs::remove(ca_dir() / "ca.key");
  EXPECT_FALSE(*service_.is_ca_initialized("env-1"));
  installed = service_.check_ca_installed("env-1");
  ASSERT_TRUE(installed);
  // Only the certificate matters for this question, so the missing key does not bring back the "CA
  // 证书不存在" reply from above. The answer is "not installed", and that is still a success.
  EXPECT_TRUE(installed->success);
  EXPECT_EQ(installed->message, "CA 未安装到系统");

  write_file(ca_dir() / "ca.key", "x");
  // Both files exist again but hold no usable content. This has to be an error, not the "CA 未初始化"
  // outcome that missing files lead to.
  write_file(ca_dir() / "ca.crt", "not a certificate");
  info = service_.get_ca_info("env-1");
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "获取证书信息失败");
}

// The bundle as update-ca-certificates writes it: PEM blocks one after another.
TEST_F(SslServiceTest, InstalledWhenTheBundleHoldsTheCertificate) {
  init_ca();
  const std::string ca = read_file(ca_dir() / "ca.crt");
  // The second certificate is made in a folder of its own, away from the files of the service
  // under test.
  TempDir other;
  ASSERT_TRUE(run_tool({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                        (other / "k").string(), "-out", (other / "c").string(), "-subj",
                        "/CN=Other", "-days", "1"})
                  .success());
  const std::string unrelated = read_file(other / "c");
  // The PEM markers are right but the body is not a certificate. Placed before the real one, it
  // shows that a bad block is passed over and does not end the search.
  const std::string damaged =
      "-----BEGIN CERTIFICATE-----\nMIIBroken\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string label;
    std::optional<std::string> bundle;  // none: no bundle file at all
    bool installed;
  };
  const Case cases[] = {
      {"no bundle", std::nullopt, false},
      {"empty bundle", "", false},
      {"other certificates only", unrelated, false},
      {"among others", unrelated + ca + unrelated, true},
      {"after a damaged entry", damaged + "# comment\n" + ca, true},
  };
  for (const auto& c : cases) {
    // Each case starts without a bundle, so "no bundle" and "empty bundle" stay different cases.
    // Removing a file that does not exist is no error for fs::remove.
    fs::remove(tmp_ / "bundle.crt");
    if (c.bundle) write_file(tmp_ / "bundle.crt", *c.bundle);
    auto r = service_.check_ca_installed("env-1");
    ASSERT_TRUE(r) << c.label;
    // success says that the question could be answered; whether the certificate is in the bundle
    // is told by the message and by data.
    EXPECT_TRUE(r->success) << c.label;
    EXPECT_EQ(r->message, c.installed ? "CA 已安装到系统" : "CA 未安装到系统") << c.label;
    EXPECT_EQ(r->data, (Json{{"certPath", (ca_dir() / "ca.crt").string()},
                             {"installed", c.installed}}))
        << c.label;
  }
}

// The folders come from callbacks that can fail. Each operation tried here must pass that error on
// with its text unchanged, without a prefix of its own.
TEST_F(SslServiceTest, FolderLookupFailureFailsEveryOperation) {
  SslSettings s = settings();
  s.services_folder = []() -> Result<std::string> { return Error("poisoned lock"); };
  s.envs_folder = s.services_folder;
  SslService broken(s);
  // error() is read without testing the result first, so these lines count on the operation having
  // failed.
  EXPECT_EQ(broken.is_ca_initialized("e").error().message(), "poisoned lock");
  EXPECT_EQ(broken.initialize_ca("e", sample_ca_config()).error().message(), "poisoned lock");
  EXPECT_EQ(broken.get_ca_info("e").error().message(), "poisoned lock");
  EXPECT_EQ(broken.check_ca_installed("e").error().message(), "poisoned lock");
  EXPECT_EQ(broken.list_certificates("e").error().message(), "poisoned lock");
}

TEST_F(SslServiceTest, MissingToolIsReportedWithTheSystemText) {
  SslSettings s = settings();
  // A path inside the test's own temporary folder, so it cannot exist on any machine.
  s.openssl = (tmp_ / "no-such-openssl").string();
  SslService service(s);
  auto r = service.initialize_ca("e", sample_ca_config());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("No such file or directory"), std::string::npos)
      << r.error().message();
  // The failed start of the tool must not leave files that would count as an authority.
  EXPECT_FALSE(*service.is_ca_initialized("e"));
}

}  // namespace
}  // namespace quoma::test
