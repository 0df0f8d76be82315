#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace mervane {

// A 128-bit digest of bytes, for telling whether bytes read back from a file are the ones that were
// written there: fast enough to check every byte a save copies, but no defence against a forger.
struct ContentDigest {
  std::uint64_t low = 0;
  std::uint64_t high = 0;

  friend bool operator==(const ContentDigest&, const ContentDigest&) = default;
};

// The digest of bytes that come in pieces: the same as contentDigestOf() of all of them at once.
class ContentHasher {
 public:
  ContentHasher();
  ~ContentHasher();
  ContentHasher(ContentHasher&&) noexcept;
  ContentHasher& operator=(ContentHasher&&) noexcept;
  ContentHasher(const ContentHasher&) = delete;
  ContentHasher& operator=(const ContentHasher&) = delete;

  void update(std::string_view bytes);
  // The digest of the bytes so far; more may follow.
  ContentDigest digest() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

ContentDigest contentDigestOf(std::string_view bytes);

}  // namespace mervane
