#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"

namespace mervane {

struct TrackMatcher;

// One service's songs, indexed for matching library songs against them: by native id (the first song
// with an id wins), by upper-cased ISRC, by canonical key and by normalised artist (input order inside
// every bucket). Each song's normalised texts are computed once, when the index is built. Copies share
// the same immutable tables.
class CandidateIndex {
 public:
  CandidateIndex(std::vector<PlatformTrackSnapshot> candidates, MusicPlatform platform);

  MusicPlatform platform() const;
  const std::vector<PlatformTrackSnapshot>& candidates() const;

  // The first song with the native id, or nullptr.
  const PlatformTrackSnapshot* byNativeID(std::string_view nativeID) const;
  // The songs of each bucket, in input order (empty when there is none).
  std::vector<const PlatformTrackSnapshot*> byISRC(std::string_view isrc) const;
  std::vector<const PlatformTrackSnapshot*> byCanonicalKey(std::string_view key) const;
  std::vector<const PlatformTrackSnapshot*> byArtist(std::string_view normalizedArtist) const;

 private:
  friend struct TrackMatcher;
  struct Data;
  std::shared_ptr<const Data> data_;
};

}  // namespace mervane
