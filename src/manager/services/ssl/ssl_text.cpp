/*
 * Builds the text that openssl is given and parses the text it prints, without running anything or
 * touching files. Host names are checked first and only then written into an extension file, which
 * relies on that check because it copies them unescaped. Subject values are free text and are
 * escaped instead. In the other direction, labelled output lines become a CertInfo and a
 * fingerprint line becomes bare digits.
 */
#include "manager/services/ssl/ssl_text.hpp"

#include <arpa/inet.h>

#include <algorithm>

#include "core/paths.hpp"

namespace quoma::ssl_text {
namespace {

constexpr std::string_view kCaConfig =
    "\n"
    "[ req ]\n"
    "default_bits       = 4096\n"
    "distinguished_name = req_distinguished_name\n"
    "x509_extensions    = v3_ca\n"
    "\n"
    "[ req_distinguished_name ]\n"
    "countryName                     = Country Name (2 letter code)\n"
    "stateOrProvinceName             = State or Province Name\n"
    "localityName                    = Locality Name\n"
    "organizationName                = Organization Name\n"
    "organizationalUnitName          = Organizational Unit Name\n"
    "commonName                      = Common Name\n"
    "\n"
    "[ v3_ca ]\n"
    "subjectKeyIdentifier   = hash\n"
    "authorityKeyIdentifier = keyid:always,issuer\n"
    "basicConstraints       = critical, CA:true\n"
    "keyUsage               = critical, digitalSignature, cRLSign, keyCertSign\n"
    "\n"
    "[ req_attributes ]\n";

// The open [alt_names] section has to stay last, because cert_ext_text appends its numbered
// entries directly to this text.
constexpr std::string_view kExtHead =
    "\n"
    "authorityKeyIdentifier=keyid,issuer\n"
    "basicConstraints=CA:FALSE\n"
    "keyUsage = digitalSignature, nonRepudiation, keyEncipherment, dataEncipherment\n"
    "subjectAltName = @alt_names\n"
    "\n"
    "[alt_names]\n";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool valid_label(std::string_view label, bool first) {
  if (label.empty()) return false;
  if (first && label == "*") return true;
  return std::all_of(label.begin(), label.end(), is_label_char);
}

}  // namespace

std::string_view ca_config_text() { return kCaConfig; }

// In a -subj string "/" starts the next field, "+" joins two values and a backslash escapes.
// "A/B+C" therefore becomes "A\/B\+C" and stays one value.
std::string escape_subject_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\' || c == '/' || c == '+') out += '\\';
    out += c;
  }
  return out;
}

std::string ca_subject(const CAConfig& c) {
  // The organisational unit given at initialisation belongs in the authority's name.
  std::string unit;
  if (c.organizational_unit && !c.organizational_unit->empty())
    unit = "/OU=" + escape_subject_value(*c.organizational_unit);
  return "/C=" + escape_subject_value(c.country) + "/ST=" + escape_subject_value(c.state) +
         "/L=" + escape_subject_value(c.locality) + "/O=" + escape_subject_value(c.organization) +
         unit + "/CN=" + escape_subject_value(c.common_name);
}

Status check_host_name(std::string_view name, std::string_view what) {
  bool ok = !name.empty();
  std::size_t start = 0;
  for (bool first = true; ok; first = false) {
    std::size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    ok = valid_label(label, first);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (ok) return {};
  return Error("无效的" + std::string(what) + ": " + quoted_path(name));
}

Status check_validity_days(std::int32_t days) {
  if (days >= 1 && days <= kMaxValidityDays) return {};
  return Error("无效的有效期: " + std::to_string(days) + " 天（应为 1 到 " + std::to_string(kMaxValidityDays) +
               " 天）");
}

// Removes repeated prefixes too, so "DNS:DNS:a.com" gives "a.com". The result is a view into the
// caller's string and must not outlive it.
std::string_view strip_dns_prefix(std::string_view name) {
  constexpr std::string_view prefix = "DNS:";
  while (name.substr(0, prefix.size()) == prefix) name.remove_prefix(prefix.size());
  return name;
}

// inet_pton wants a terminated string, which a string_view does not promise, hence the copy.
bool is_ipv4_literal(std::string_view name) {
  in_addr addr{};
  return ::inet_pton(AF_INET, std::string(name).c_str(), &addr) == 1;
}

std::string cert_ext_text(std::string_view domain, const std::vector<std::string>& alt_names) {
  std::vector<std::string_view> names{strip_dns_prefix(domain)};
  for (const auto& n : alt_names) names.push_back(strip_dns_prefix(n));
  std::string out(kExtHead);
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += is_ipv4_literal(names[i]) ? "IP." : "DNS.";
    out += std::to_string(i + 1) + " = ";
    out += names[i];
    out += '\n';
  }
  return out;
}

// Lines may come in any order and unknown ones are skipped. A field whose line is missing stays an
// empty string, which is not reported as an error.
CertInfo parse_cert_info(std::string_view output) {
  CertInfo info;
  struct Field {
    std::string_view prefix;
    std::string CertInfo::*target;
  };
  static constexpr Field fields[] = {
      {"subject=", &CertInfo::subject},     {"issuer=", &CertInfo::issuer},
      {"notBefore=", &CertInfo::valid_from}, {"notAfter=", &CertInfo::valid_to},
      {"serial=", &CertInfo::serial_number},
  };
  std::size_t start = 0;
  // `start` may equal the size after a final line break; substr then yields an empty line that
  // matches no prefix, and the loop ends.
  while (start <= output.size()) {
    std::size_t nl = output.find('\n', start);
    std::string_view line = output.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (const auto& f : fields) {
      if (line.substr(0, f.prefix.size()) != f.prefix) continue;
      while (line.substr(0, f.prefix.size()) == f.prefix) line.remove_prefix(f.prefix.size());
      info.*f.target = std::string(trim(line));
      break;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return info;
}

// Takes what follows the first "=", up to a second one if there is any, and drops the colons:
// "sha1 Fingerprint=AB:CD\n" gives "ABCD". Without "=" the result is empty, which
// check_ca_installed treats as no match.
std::string normalize_fingerprint(std::string_view output) {
  std::size_t eq = output.find('=');
  if (eq == std::string_view::npos) return {};
  std::string_view rest = output.substr(eq + 1);
  rest = trim(rest.substr(0, rest.find('=')));
  std::string out;
  for (char c : rest) {
    if (c != ':') out += c;
  }
  return out;
}

}  // namespace quoma::ssl_text
