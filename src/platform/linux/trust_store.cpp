/*
 * Reads a PEM bundle into memory, cuts it at the certificate markers and lists the SHA-1 digest of
 * each block that decodes. Text between blocks is ignored, and the order of the file is kept.
 */
#include "platform/linux/trust_store.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>

#include "core/paths.hpp"

namespace quoma {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};

// Writes the high half of each byte first, so 0xAF becomes "AF" and a 20-byte SHA-1 digest becomes
// 40 digits.
std::string hex_upper(const unsigned char* bytes, unsigned int n) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(n * 2);
  for (unsigned int i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

// The fingerprint of one PEM certificate block, or empty when it does not decode.
std::string block_fingerprint(std::string_view pem) {
  // The BIO reads the caller's memory without copying it, so pem must stay alive until the
  // certificate is parsed.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return {};
  std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return {};
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert.get(), EVP_sha1(), md, &len) != 1) return {};
  return hex_upper(md, len);
}

}  // namespace

Result<std::vector<std::string>> trust_bundle_fingerprints(const std::filesystem::path& bundle) {
  std::ifstream in(bundle, std::ios::binary);
  // A stream need not set errno when opening fails, hence the substitute code.
  if (!in) return system_error(quoted_path(bundle.string()), errno != 0 ? errno : ENOENT);
  std::ostringstream buf;
  buf << in.rdbuf();
  const std::string text = buf.str();

  // Each block is decoded on its own, so one damaged entry hides none of the others.
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  std::vector<std::string> out;
  for (std::size_t pos = text.find(begin); pos != std::string::npos;) {
    std::size_t stop = text.find(end, pos);
    // A block without an end marker finishes the scan; fingerprints found so far are still
    // returned.
    if (stop == std::string::npos) break;
    stop += end.size();
    std::string fp = block_fingerprint(std::string_view(text).substr(pos, stop - pos));
    if (!fp.empty()) out.push_back(std::move(fp));
    pos = text.find(begin, stop);
  }
  // Failed decodes leave entries in OpenSSL's per-thread error queue, where later, unrelated calls
  // could mistake them for their own.
  ERR_clear_error();
  return out;
}

}  // namespace quoma
