#pragma once

#include <array>
#include <string_view>

#include <boost/container/flat_map.hpp>

#include "core/model/raw_value_enum.h"

namespace mervane {

// The supported music services. The order of kAllMusicPlatforms is binding wherever platforms are walked
// (default settings, backup files, the library fingerprint, the index's tables).
enum class MusicPlatform { appleMusic, spotify, youtubeMusic, tidal, qobuz, deezer };

inline constexpr std::array<MusicPlatform, 6> kAllMusicPlatforms = {
    MusicPlatform::appleMusic, MusicPlatform::spotify, MusicPlatform::youtubeMusic,
    MusicPlatform::tidal,      MusicPlatform::qobuz,   MusicPlatform::deezer};

template <>
struct RawValues<MusicPlatform> {
  static constexpr std::string_view kTypeName = "MusicPlatform";
  static constexpr std::array<std::pair<MusicPlatform, std::string_view>, 6> kTable{{
      {MusicPlatform::appleMusic, "appleMusic"},
      {MusicPlatform::spotify, "spotify"},
      {MusicPlatform::youtubeMusic, "youtubeMusic"},
      {MusicPlatform::tidal, "tidal"},
      {MusicPlatform::qobuz, "qobuz"},
      {MusicPlatform::deezer, "deezer"},
  }};
};

// A dictionary keyed by platform, stored as one sorted array (a song carries at most six references, so
// this keeps them together in memory). Like a vector, adding an entry invalidates references to the others.
// Iteration follows kAllMusicPlatforms. In JSON it is a flat array of alternating raw values and values.
template <class T>
using PlatformMap = boost::container::flat_map<MusicPlatform, T>;

constexpr std::string_view displayName(MusicPlatform platform) {
  switch (platform) {
    case MusicPlatform::appleMusic:
      return "Apple Music";
    case MusicPlatform::spotify:
      return "Spotify";
    case MusicPlatform::youtubeMusic:
      return "YouTube Music";
    case MusicPlatform::tidal:
      return "Tidal";
    case MusicPlatform::qobuz:
      return "Qobuz";
    case MusicPlatform::deezer:
      return "Deezer";
  }
  return {};
}

// The two-letter badge text.
constexpr std::string_view shortCode(MusicPlatform platform) {
  switch (platform) {
    case MusicPlatform::appleMusic:
      return "AM";
    case MusicPlatform::spotify:
      return "SP";
    case MusicPlatform::youtubeMusic:
      return "YT";
    case MusicPlatform::tidal:
      return "TD";
    case MusicPlatform::qobuz:
      return "QB";
    case MusicPlatform::deezer:
      return "DZ";
  }
  return {};
}

// The name of the symbol image drawn for the service.
constexpr std::string_view symbolName(MusicPlatform platform) {
  switch (platform) {
    case MusicPlatform::appleMusic:
      return "music.note";
    case MusicPlatform::spotify:
      return "dot.radiowaves.left.and.right";
    case MusicPlatform::youtubeMusic:
      return "play.circle";
    case MusicPlatform::tidal:
      return "waveform.circle";
    case MusicPlatform::qobuz:
      return "hifispeaker";
    case MusicPlatform::deezer:
      return "equalizer";
  }
  return {};
}

}  // namespace mervane
