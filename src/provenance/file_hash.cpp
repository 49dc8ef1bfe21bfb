// SHA-256 with the system's crypto library.
#include "provenance/file_hash.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

namespace {

// Wraps one SHA-256 context: add may be called any number of times, then hex once, since hex
// finalises the context.
class Hasher {
 public:
  Hasher() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void add(const void* data, std::size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &size);
    static const char* digits = "0123456789abcdef";
    std::string out;
    // Each digest byte becomes two lower-case hex digits, high nibble first, so byte 0xa7 gives
    // "a7" and the 32-byte SHA-256 digest gives 64 characters.
    for (unsigned int i = 0; i < size; ++i) {
      out += digits[digest[i] >> 4];
      out += digits[digest[i] & 15];
    }
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

}  // namespace

FileDigest file_digest(const std::string& path) {
  FileDigest d;
  std::ifstream in(path, std::ios::binary);
  if (!in) return d;
  Hasher h;
  // Reads in 1 MiB blocks; the last read usually returns fewer bytes, so gcount, not the block
  // size, is what gets hashed and counted.
  std::vector<char> block(1 << 20);
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const std::streamsize n = in.gcount();
    if (n <= 0) break;
    h.add(block.data(), static_cast<std::size_t>(n));
    d.bytes += static_cast<std::uint64_t>(n);
  }
  // A read error drops the partial count and hash, so callers see the same empty sha256 as for a
  // file that cannot be opened.
  if (in.bad()) return FileDigest{};
  d.sha256 = h.hex();
  return d;
}

std::string sha256_hex(const std::string& bytes) {
  Hasher h;
  h.add(bytes.data(), bytes.size());
  return h.hex();
}
