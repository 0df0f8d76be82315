/*
 * Computes 128-bit XXH3 digests, either in one call or piece by piece through a hasher that owns
 * the library's state. Both ways use the same variant with default settings, so equal bytes give
 * equal digests however they were split.
 */
#include "core/model/content_digest.h"

#include <xxhash.h>

#include <new>

namespace mervane {

struct ContentHasher::State {
  XXH3_state_t* xxh = nullptr;

  State() : xxh(XXH3_createState()) {
    if (xxh == nullptr || XXH3_128bits_reset(xxh) != XXH_OK) {
      // The destructor doesn't run when a constructor throws, so the state is freed here by hand.
      XXH3_freeState(xxh);
      throw std::bad_alloc();
    }
  }
  ~State() { XXH3_freeState(xxh); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {}
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
ContentHasher::~ContentHasher() = default;
ContentHasher::ContentHasher(ContentHasher&&) noexcept = default;
ContentHasher& ContentHasher::operator=(ContentHasher&&) noexcept = default;

void ContentHasher::update(std::string_view bytes) {
  XXH3_128bits_update(state_->xxh, bytes.data(), bytes.size());
}

ContentDigest ContentHasher::digest() const {
  const XXH128_hash_t hash = XXH3_128bits_digest(state_->xxh);
  return ContentDigest{.low = hash.low64, .high = hash.high64};
}

ContentDigest contentDigestOf(std::string_view bytes) {
  const XXH128_hash_t hash = XXH3_128bits(bytes.data(), bytes.size());
  return ContentDigest{.low = hash.low64, .high = hash.high64};
}

}  // namespace mervane
