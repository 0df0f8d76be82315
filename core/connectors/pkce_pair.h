#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mervane {

// The base64url text of any bytes: standard base64 with "-" for "+", "_" for "/" and no "=" fill.
std::string base64URLEncodedString(std::string_view bytes);

// The code verifier and S256 code challenge of one OAuth authorization-code sign-in with PKCE. An
// immutable value; safe to read from any thread.
class PKCEPair {
 public:
  // Fills the buffer with secure random bytes; returns absent on success, otherwise why it could not (a
  // short text, shown to the user).
  using SecureRandomSource = std::function<std::optional<std::string>(std::span<std::uint8_t>)>;

  // Draws 48 bytes from OpenSSL's secure random generator. Throws MervaneError when it cannot.
  PKCEPair();
  // Draws the 48 bytes from `random` instead (a seam for tests). Throws MervaneError "Could not generate
  // secure random bytes for OAuth PKCE (<why>)." when it fails.
  explicit PKCEPair(const SecureRandomSource& random);

  // 64 base64url characters: the 48 random bytes.
  const std::string& verifier() const { return verifier_; }
  // 43 base64url characters: the SHA-256 digest of the verifier.
  const std::string& challenge() const { return challenge_; }

  // The S256 challenge of a verifier: base64url of the SHA-256 digest of its bytes.
  static std::string s256Challenge(std::string_view verifier);

 private:
  std::string verifier_;
  std::string challenge_;
};

}  // namespace mervane
