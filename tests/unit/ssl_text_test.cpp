/*
 * Pins down the text exchanged with a certificate tool: the CA configuration, the subject string,
 * the extension file, and the parsing of certificate details and fingerprints. Expected texts are
 * compared exactly, since spacing, numbering and escaping are part of the result. Host names have
 * a check of their own, separate from the function that writes them into the extension file.
 */
#include "manager/services/ssl/ssl_text.hpp"

#include <gtest/gtest.h>

namespace quoma {
namespace {

using namespace ssl_text;

TEST(SslText, CaConfigIsTheFixed682ByteText) {
  const std::string_view text = ca_config_text();
  EXPECT_EQ(text.size(), 682u);
  EXPECT_EQ(text.front(), '\n');
  EXPECT_TRUE(text.ends_with("\n\n[ req_attributes ]\n"));
  // The equals signs stand in fixed columns per section (1-based): 20, 33 and 24.
  std::vector<std::string_view> lines;
  // The text ends in a line feed, so the last step puts start at text.size() and the loop stops
  // without adding an empty line.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(text.find('\r'), std::string_view::npos);
  // n counts lines from 1 and find counts columns from 0, so column 20 is expected as 19.
  for (int n : {3, 4, 5}) EXPECT_EQ(lines[n - 1].find('='), 19u) << lines[n - 1];
  for (int n = 8; n <= 13; ++n) EXPECT_EQ(lines[n - 1].find('='), 32u) << lines[n - 1];
  for (int n = 16; n <= 19; ++n) EXPECT_EQ(lines[n - 1].find('='), 23u) << lines[n - 1];
  EXPECT_EQ(lines[17], "basicConstraints       = critical, CA:true");
}

TEST(SslText, CaSubjectEscapesFieldBreakers) {
  // The values are given as common name, organization, unit, country, state, locality and days,
  // while the subject runs from country to common name. A slash separates fields there, so A/CN=B
  // left unescaped would start a second CN field.
  CAConfig c{"Quoma CA", "A/CN=B", "Dev/Ops", "CN", "Shang+hai", "Back\\slash", 3650};
  EXPECT_EQ(ca_subject(c), "/C=CN/ST=Shang\\+hai/L=Back\\\\slash/O=A\\/CN=B/OU=Dev\\/Ops/CN=Quoma CA");
  // No unit given, or an empty one: no OU field.
  for (auto unit : {std::optional<std::string>(), std::optional<std::string>("")}) {
    c.organizational_unit = unit;
    EXPECT_EQ(ca_subject(c), "/C=CN/ST=Shang\\+hai/L=Back\\\\slash/O=A\\/CN=B/CN=Quoma CA");
  }
}

TEST(SslText, HostNameCheck) {
  struct Case {
    std::string name;
    bool ok;
  };
  // A wildcard passes as the whole first label, or alone, but not further in or doubled. Line
  // feeds must fail because the extension file is read by lines: the DNS.9 row would add an entry
  // of its own.
  const Case cases[] = {
      {"app.test", true},       {"*.app.test", true},    {"localhost", true},
      {"127.0.0.1", true},      {"a-b.c1.test", true},   {"*", true},
      {"", false},              {".", false},            {"..", false},
      {"app..test", false},     {"app.test.", false},    {".app.test", false},
      {"a.*.test", false},      {"**.test", false},      {"app test", false},
      {"app/test", false},      {"app:test", false},     {"a=b", false},
      {"a,b", false},           {"app.test\n", false},   {"app.test\nDNS.9 = evil", false},
      {"日本.test", false},     {"a_b.test", false},     {"DNS:app.test", false},
  };
  for (const auto& c : cases) {
    auto st = check_host_name(c.name, "域名");
    EXPECT_EQ(static_cast<bool>(st), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_TRUE(st.error().message().starts_with("无效的域名: ")) << c.name;
    }
  }
}

TEST(SslText, ExtensionFileNumbersEveryNameAndMarksAddresses) {
  struct Case {
    std::string domain;
    std::vector<std::string> alt;
    std::string names;
  };
  const Case cases[] = {
      {"app.test", {}, "DNS.1 = app.test\n"},
      {"app.test", {"DNS:a.test", "b.test"}, "DNS.1 = app.test\nDNS.2 = a.test\nDNS.3 = b.test\n"},
      {"app.test", {"DNS:DNS:a.test"}, "DNS.1 = app.test\nDNS.2 = a.test\n"},
      {"app.test", {"app.test", "app.test"},
       "DNS.1 = app.test\nDNS.2 = app.test\nDNS.3 = app.test\n"},
      {"app.test", {"*.app.test", "127.0.0.1"},
       "DNS.1 = app.test\nDNS.2 = *.app.test\nIP.3 = 127.0.0.1\n"},
      {"10.0.0.7", {"1.2.3", "01.2.3.4"}, "IP.1 = 10.0.0.7\nDNS.2 = 1.2.3\nDNS.3 = 01.2.3.4\n"},
  };
  const std::string head =
      "\nauthorityKeyIdentifier=keyid,issuer\nbasicConstraints=CA:FALSE\n"
      "keyUsage = digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment\n"
      "subjectAltName = @alt_names\n\n[alt_names]\n";
  for (const auto& c : cases) EXPECT_EQ(cert_ext_text(c.domain, c.alt), head + c.names) << c.names;
}

TEST(SslText, ParseCertInfo) {
  // The sample mixes a CRLF ending, a doubled issuer= prefix, trailing blanks, an unknown line and
  // two serials.
  const std::string out =
      "subject=C = CN, CN = Quoma CA\r\n"
      "issuer=issuer=CN = Quoma CA  \n"
      "notBefore=Dec 17 04:10:52 2026 GMT\n"
      "notAfter=Jan 16 04:10:52 2027 GMT\n"
      "noise line\n"
      "serial=1000\n"
      "serial= 2CE5 \n";
  CertInfo info = parse_cert_info(out);
  EXPECT_EQ(info.subject, "C = CN, CN = Quoma CA");
  EXPECT_EQ(info.issuer, "CN = Quoma CA");
  EXPECT_EQ(info.valid_from, "Dec 17 04:10:52 2026 GMT");
  EXPECT_EQ(info.valid_to, "Jan 16 04:10:52 2027 GMT");
  // The later serial line wins, and the blanks around its value are trimmed.
  EXPECT_EQ(info.serial_number, "2CE5");
  EXPECT_EQ(parse_cert_info("").subject, "");
}

TEST(SslText, NormalizeFingerprint) {
  EXPECT_EQ(normalize_fingerprint("sha1 Fingerprint=51:EE:4A:02\n"), "51EE4A02");
  // The value is what stands between the first and second equals signs, without colons or blanks.
  EXPECT_EQ(normalize_fingerprint("SHA1 Fingerprint= AB:CD =tail"), "ABCD");
  EXPECT_EQ(normalize_fingerprint("no equals sign"), "");
}

}  // namespace
}  // namespace quoma
