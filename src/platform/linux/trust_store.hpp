#pragma once
// The system trust bundle: the certificates the machine trusts, one PEM file
// (Debian: /etc/ssl/certs/ca-certificates.crt, rebuilt by update-ca-certificates).

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace quoma {

inline constexpr const char* kSystemTrustBundle = "/etc/ssl/certs/ca-certificates.crt";

// The SHA-1 fingerprint of every certificate in the bundle, as 40 upper-case hex digits,
// in file order. Blocks that are not certificates are skipped; a file that cannot be
// opened fails.
Result<std::vector<std::string>> trust_bundle_fingerprints(const std::filesystem::path& bundle);

}  // namespace quoma
