#pragma once
// Records of the local certificate authority and the certificates it issues.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/serde.hpp"

namespace quoma {

// Parameters of an authority's creation. The organizational unit is carried but enters
// neither the certificate nor the reply.
struct CAConfig {
  std::string common_name;
  std::string organization;
  std::optional<std::string> organizational_unit;
  std::string country;
  std::string state;
  std::string locality;
  std::int32_t validity_days = 0;
};

// What `openssl x509` prints about a certificate; each field empty when not printed.
struct CertInfo {
  std::string subject;
  std::string issuer;
  std::string valid_from;
  std::string valid_to;
  std::string serial_number;
};

// Full paths of a certificate's files by format; null where no such file is offered.
struct CertificateFormats {
  std::optional<std::string> pem;
  std::optional<std::string> crt;
  std::optional<std::string> key;
  std::optional<std::string> pfx;
  std::optional<std::string> jks;

  OrderedJson to_json() const;
};

// One issued certificate as the page sees it. Every key is written, absent values null.
struct Certificate {
  std::string id;
  std::string domain;
  std::string common_name;
  std::optional<std::vector<std::string>> subject_alt_names;
  std::string issuer;
  std::string valid_from;
  std::string valid_to;
  std::string serial_number;
  std::string created_at;
  std::string cert_path;
  std::string key_path;
  CertificateFormats formats;

  // Declared order; placed into a reply's data it comes out sorted.
  OrderedJson to_json() const;
};

// What an operation hands to its command: the reply's message and data, and whether the
// reply counts as a success (a few outcomes are refusals, not errors).
struct SslOutcome {
  bool success = true;
  std::string message;
  Json data = nullptr;
};

}  // namespace quoma
