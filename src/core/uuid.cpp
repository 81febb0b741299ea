#include "core/uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace quoma {
namespace {

// The kernel's generator rather than OpenSSL's: the command-line launcher makes ids
// (`env create`) and would otherwise load libcrypto for nothing else.
bool fill_random(unsigned char* out, std::size_t size) {
  while (size > 0) {
    ssize_t got = ::getrandom(out, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::string new_uuid() {
  unsigned char b[16];
  if (!fill_random(b, sizeof b)) {
    // The generator only fails when it cannot be seeded; ids need not be secret.
    for (auto& c : b) c = static_cast<unsigned char>(std::rand());
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0xF];
  }
  return out;
}

}  // namespace quoma
