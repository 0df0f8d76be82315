/*
 * Makes the verifier and challenge for one PKCE sign-in: random bytes become base64url text, and
 * the SHA-256 digest of that text becomes the challenge. The default constructor delegates to the
 * one that takes a random source, so both share one failure path. The hash covers the verifier's
 * characters, not the raw bytes, because those characters are what the server receives and hashes
 * for its comparison.
 */
#include "core/connectors/pkce_pair.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <optional>
#include <string>

#include "core/model/mervane_error.h"
#include "core/model/sha256.h"

namespace mervane {

namespace {

// A multiple of three, so the verifier is 48 / 3 * 4 = 64 characters with no partial group, within
// the 43 to 128 that PKCE allows.
constexpr std::size_t kVerifierByteCount = 48;

std::optional<std::string> openSSLRandomBytes(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return std::nullopt;
  // The library's first queued error says why; a failure that left none still must not read as success.
  const unsigned long code = ERR_get_error();
  // Empties this thread's error queue, so that a later OpenSSL call does not report a leftover of
  // this failure.
  ERR_clear_error();
  if (code == 0) return "the random generator gave no reason";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return std::string(text.data());
}

}  // namespace

std::string base64URLEncodedString(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Rounds up to the exact length: 48 bytes give 194 / 3 = 64, 32 bytes give 130 / 3 = 43.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The cast to an unsigned byte comes first because char may be signed, and a sign-extended
    // byte would overwrite the neighbouring bits. The group then stays within 24 bits, so the top
    // six need no mask.
    const std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16 |
                                static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8 |
                                static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3f];
    out += kAlphabet[(group >> 6) & 0x3f];
    out += kAlphabet[group & 0x3f];
  }
  // One byte left gives two characters and two give three, with zero bits filling up the last: "f"
  // is 0x66, so the indexes are 25 and 32, "Zg".
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i])) << 16;
    if (rest == 2) group |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[i + 1])) << 8;
    out += kAlphabet[group >> 18];
    out += kAlphabet[(group >> 12) & 0x3f];
    if (rest == 2) out += kAlphabet[(group >> 6) & 0x3f];
  }
  return out;
}

PKCEPair::PKCEPair() : PKCEPair(SecureRandomSource(openSSLRandomBytes)) {}

PKCEPair::PKCEPair(const SecureRandomSource& random) {
  std::array<std::uint8_t, kVerifierByteCount> bytes{};
  const std::optional<std::string> failure = random(bytes);
  if (failure) {
    // A source may have written some bytes before it failed.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    throw MervaneError("Could not generate secure random bytes for OAuth PKCE (" + *failure + ").");
  }
  verifier_ =
      base64URLEncodedString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The raw bytes are equivalent to the verifier, so the stack copy is wiped once encoded; the
  // compiler may not drop this call as it could a plain memset.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  challenge_ = s256Challenge(verifier_);
}

std::string PKCEPair::s256Challenge(std::string_view verifier) {
  Sha256 sha;
  sha.update(verifier);
  const auto digest = sha.digest();
  return base64URLEncodedString(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace mervane
