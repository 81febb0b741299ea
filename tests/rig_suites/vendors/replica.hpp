#pragma once
// The vendors' download servers replicated for a test (tests/rig/build_vendors.sh and
// tests/rig/vendors/): inside the sandbox every vendor host name leads to the replica's
// HTTPS server on 127.0.0.1:443, whose test authority is the only one trusted there. The
// program is tested with its built-in addresses; a test may only pin digests (the replica
// cannot serve the vendors' bytes).

#include <filesystem>
#include <string>
#include <vector>

#include "types/serde.hpp"

namespace quoma::test {

// True inside the replica's sandbox (the test user, a private network and mount
// namespace): the caller goes on with its body. Outside, the current test runs again
// inside it, its outcome becomes this test's outcome, and the caller returns.
bool inside_replica();

// The facts about the vendors' servers (tests/fixtures/vendor-downloads.json): "services"
// -> service -> version -> {archive, addresses, builtInAddressVerdicts, digest}.
const Json& vendor_facts();

// The replica's archives: service -> version -> {"archive", "sha256"}.
const Json& replica_digests();

// The addresses the facts say hold a version's archive.
std::vector<std::string> serving_addresses(const Json& facts);

// Where a version's expected digest comes from, by the facts: a confirmed value is built
// in, else the vendor's checksum list or its feed; else there is none to be had.
enum class DigestSource { Pinned, ChecksumList, Feed, None };
DigestSource digest_source(const Json& facts);

class Replica {
 public:
  // Every address requested since the last mark (or the start), in order, as the client
  // asked for it.
  std::vector<std::string> requests() const;
  void mark();
  bool requested(const std::string& address) const;
  // The replica answers `address` otherwise from now on: "html" (200, a web page), "404",
  // "tamper" (its file with one byte more).
  void fault(const std::string& address, const std::string& kind);
  // The replica answers `address` with a redirect (302) to `location` from now on.
  void redirect(const std::string& address, const std::string& location);

 private:
  std::filesystem::path state() const;
  std::vector<std::string> all_requests() const;
  Json faults_ = Json::object();
  std::size_t marked_ = 0;
};

}  // namespace quoma::test
