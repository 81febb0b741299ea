#pragma once
// The local certificate authority and the certificates it issues, through the system
// `openssl` tool.
//
// There is one authority per data root, in services/ssl/v1.0.0/ca; each environment's
// certificates live in envs/{environment id}/ssl/v1.0.0/certs/{domain}. The service
// keeps no state: folders are looked up afresh at every call, so a change of the data
// root is followed at the next one. Operations are safe to call from any thread and from
// several processes at once: the authority's key and certificate are made under names of
// their own and put in place, like every signing, under the authority's lock, because they
// share the authority's files (the serial file most of all). A failed issuance leaves the
// certificate folder as it was.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/process.hpp"
#include "manager/services/ssl/ssl_files.hpp"
#include "manager/services/ssl/ssl_types.hpp"

namespace quoma {

using FolderLookup = std::function<Result<std::string>()>;

struct SslSettings {
  FolderLookup services_folder;  // the data root's services folder
  FolderLookup envs_folder;      // the data root's envs folder
  std::string openssl = "openssl";
  // The trust bundle whose certificates count as installed.
  std::filesystem::path trust_bundle;
  // Bits of the authority's key; tests lower it, a 4096-bit key takes seconds.
  int ca_key_bits = 4096;
};

class SslService {
 public:
  explicit SslService(SslSettings settings) : s_(std::move(settings)) {}

  // --- The authority ---
  Result<std::filesystem::path> get_ca_folder() const;
  // Both ca.crt and ca.key exist. The environment id selects nothing.
  Result<bool> is_ca_initialized(std::string_view environment_id) const;
  Result<CertInfo> get_certificate_info(const std::filesystem::path& cert) const;
  // Makes a new key and certificate; a failed attempt keeps the previous authority.
  Result<SslOutcome> initialize_ca(std::string_view environment_id, const CAConfig& config) const;
  Result<SslOutcome> get_ca_info(std::string_view environment_id) const;
  Result<SslOutcome> export_ca_certificate(std::string_view environment_id) const;
  // Whether ca.crt's SHA-1 fingerprint is among the trust bundle's certificates.
  Result<SslOutcome> check_ca_installed(std::string_view environment_id) const;

  // --- Certificates of an environment ---
  Result<std::filesystem::path> get_certs_folder(std::string_view environment_id) const;
  Result<SslOutcome> issue_certificate(std::string_view environment_id, std::string_view domain,
                                       const std::optional<std::vector<std::string>>& alt_names,
                                       std::int32_t validity_days) const;
  Result<SslOutcome> list_certificates(std::string_view environment_id) const;
  Result<SslOutcome> delete_certificate(std::string_view environment_id,
                                        std::string_view domain) const;

  const SslSettings& settings() const { return s_; }

 private:
  Result<ProcessOutput> run_openssl(std::vector<std::string> args) const;
  Status create_ca_files(const std::filesystem::path& folder, const CAConfig& config) const;
  Status install_ca_files(const std::filesystem::path& folder, const std::filesystem::path& key,
                          const std::filesystem::path& crt, const std::filesystem::path& cnf) const;
  Status make_key_and_request(const std::filesystem::path& dir, std::string_view domain) const;
  Status sign_certificate(const std::filesystem::path& dir, std::int32_t validity_days) const;
  Result<CertificateFormats> write_bundles(const std::filesystem::path& dir,
                                           const std::filesystem::path& ca_crt) const;
  // Every step of an issuance inside the scratch folder `work`, then the files move into
  // the certificate folder `dir`.
  Result<Certificate> issue_into(const std::filesystem::path& work, const std::filesystem::path& dir,
                                 std::string_view domain,
                                 const std::optional<std::vector<std::string>>& alt_names,
                                 std::int32_t validity_days) const;
  Result<Certificate> read_listed_certificate(const std::filesystem::path& dir) const;
  // Held over an authority's installation and over every signing, by the threads of this
  // process and by other processes that use the same data root.
  static Result<ssl_files::AuthorityLock> lock_authority(const std::filesystem::path& ca_folder);

  SslSettings s_;
};

// The process-wide service: folders from the configuration manager, the system trust
// bundle (or the file that QUOMA_TRUST_BUNDLE names).
SslService& GLOBAL_SSL_SERVICE();

}  // namespace quoma
