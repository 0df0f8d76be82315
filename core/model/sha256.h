#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mervane {

// Incremental SHA-256. Feed bytes with update(), then take the digest once with hexDigest().
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  std::array<std::uint8_t, 32> digest();
  // The digest as 64 lower-case hexadecimal characters.
  std::string hexDigest();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Each byte, first to last, as two lower-case hexadecimal digits.
std::string lowerHex(const std::uint8_t* bytes, std::size_t count);

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256Hex(std::string_view bytes);

}  // namespace mervane
