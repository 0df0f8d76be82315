/*
 * Computes SHA-256 through OpenSSL and spells bytes as hexadecimal. The constructor readies the
 * context, update feeds it and digest finishes it; hexDigest calls digest, so an object gives its
 * result through one of the two, once.
 */
#include "core/model/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace mervane {

struct Sha256::Context {
  EVP_MD_CTX* ctx = nullptr;
  // Also runs when the constructor below throws, since context_ is already built by then; OpenSSL
  // accepts null here.
  ~Context() { EVP_MD_CTX_free(ctx); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->ctx = EVP_MD_CTX_new();
  if (context_->ctx == nullptr || EVP_DigestInit_ex(context_->ctx, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

// Defined where Context is complete, as unique_ptr needs that to delete it.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(context_->ctx, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 32> Sha256::digest() {
  std::array<std::uint8_t, 32> out{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->ctx, out.data(), &length);
  return out;
}

std::string Sha256::hexDigest() {
  const auto bytes = digest();
  return lowerHex(bytes.data(), bytes.size());
}

std::string lowerHex(const std::uint8_t* bytes, std::size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(count * 2, '0');
  for (std::size_t i = 0; i < count; ++i) {
    // High four bits first: 0xA7 becomes "a7".
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}

std::string sha256Hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.hexDigest();
}

}  // namespace mervane
