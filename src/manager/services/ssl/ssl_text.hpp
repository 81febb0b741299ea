#pragma once
// The texts the certificate authority writes for openssl and reads back from it.
// Pure functions: no files, no processes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "manager/services/ssl/ssl_types.hpp"

namespace quoma::ssl_text {

// The authority's fixed `ca.cnf`.
std::string_view ca_config_text();

// "/C=…/ST=…/L=…/O=…/CN=…"; backslash, slash and plus sign in a value are escaped so a
// value can neither end its own field nor start another one.
std::string ca_subject(const CAConfig& config);
std::string escape_subject_value(std::string_view value);

// A host name: labels of ASCII letters, digits and hyphens joined by single dots, the
// first label alternatively a lone "*". Refusals name the value.
Status check_host_name(std::string_view name, std::string_view what);

// A validity of 1 to 36500 days (a hundred years). Outside that range openssl refuses the
// value or makes a certificate no client accepts.
inline constexpr std::int32_t kMaxValidityDays = 36500;
Status check_validity_days(std::int32_t days);

// The name with every leading "DNS:" removed.
std::string_view strip_dns_prefix(std::string_view name);

// A literal dotted-quad IPv4 address.
bool is_ipv4_literal(std::string_view name);

// The signing step's extension file: the domain first, then each alternative name (its
// "DNS:" prefixes removed), numbered from 1, nothing deduplicated. Literal IP addresses
// become IP entries, since a DNS entry never matches an address.
std::string cert_ext_text(std::string_view domain, const std::vector<std::string>& alt_names);

// Reads `openssl x509 -subject -issuer -startdate -enddate -serial` output.
CertInfo parse_cert_info(std::string_view output);

// "sha1 Fingerprint=AB:CD:…" -> "ABCD…"; empty when there is no equals sign.
std::string normalize_fingerprint(std::string_view output);

}  // namespace quoma::ssl_text
