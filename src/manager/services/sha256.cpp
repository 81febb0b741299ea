/*
 * Computes SHA-256 digests as hex text, with the file variant feeding the class block by block so
 * that memory use doesn't grow with the file.
 */
#include "manager/services/sha256.hpp"

#include <openssl/evp.h>

#include <cerrno>
#include <fstream>
#include <vector>

#include "core/paths.hpp"

namespace quoma {

struct Sha256::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr); }
// Defined here because unique_ptr needs the complete Impl to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view data) { EVP_DigestUpdate(impl_->ctx, data.data(), data.size()); }

std::string Sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(impl_->ctx, md, &len);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, so byte 0x0a becomes "0a" and each byte gives two digits.
    out += kDigits[md[i] >> 4];
    out += kDigits[md[i] & 0xf];
  }
  return out;
}

Result<std::string> sha256_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return system_error("无法读取文件 " + quoted_path(path.string()), errno);
  Sha256 digest;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and ends the loop, yet its bytes count: gcount() says
    // how many are valid. An empty file adds zero bytes.
    digest.update(std::string_view(buf.data(), static_cast<size_t>(in.gcount())));
  }
  // Reaching the end sets eof and fail but not bad, so only a real read error is refused here.
  if (in.bad()) return Error("读取文件失败 " + quoted_path(path.string()));
  return digest.hex();
}

}  // namespace quoma
