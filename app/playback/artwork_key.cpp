#include "app/playback/artwork_key.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "core/model/sha256.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

std::string trimmed(std::string_view text) {
  return std::string(trimmingWhitespaceAndNewlines(text));
}

}  // namespace

std::string artworkCacheKey(const Track& track) {
  std::string artist = trimmed(track.artist);
  if (artist.empty()) artist = "Unknown Artist";
  artist = trimmed(lowercased(artist));

  const std::string album = trimmed(lowercased(track.album));
  std::string text;
  if (!album.empty()) {
    text = "a::" + artist + "::" + album;
  } else {
    std::string title = trimmed(track.title);
    if (title.empty()) title = "Untitled Track";
    text = "t::" + artist + "::" + lowercased(title);
  }

  Sha256 hash;
  hash.update(text);
  const std::array<std::uint8_t, 32> digest = hash.digest();
  return lowerHex(digest.data(), 16);
}

}  // namespace mervane
