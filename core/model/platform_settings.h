#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/platform_sync_mode.h"
#include "core/model/raw_value_enum.h"

namespace mervane {

// The two ways of reaching YouTube Music.
enum class YouTubeAuthMode { oauth, webSession };

inline constexpr std::array<YouTubeAuthMode, 2> kAllYouTubeAuthModes = {YouTubeAuthMode::oauth,
                                                                        YouTubeAuthMode::webSession};

template <>
struct RawValues<YouTubeAuthMode> {
  static constexpr std::string_view kTypeName = "YouTubeAuthMode";
  static constexpr std::array<std::pair<YouTubeAuthMode, std::string_view>, 2> kTable{{
      {YouTubeAuthMode::oauth, "oauth"},
      {YouTubeAuthMode::webSession, "webSession"},
  }};
};

constexpr std::string_view displayName(YouTubeAuthMode mode) {
  return mode == YouTubeAuthMode::oauth ? "Google OAuth (YouTube API)" : "YouTube Music Browser Session";
}

// One service's settings. Secrets never live here, except a Google client secret read from a state file
// of an older version (`legacyYouTubeClientSecret`), which is read but never written.
struct PlatformSettings {
  bool enabled = true;
  PlatformSyncMode syncMode = PlatformSyncMode::merge;
  std::optional<std::string> accountID{};
  std::optional<std::string> accountName{};
  std::optional<Date> lastSyncedAt{};
  std::optional<Date> lastReadAt{};
  std::string spotifyClientID{};
  std::string youtubeClientID{};
  std::optional<std::string> legacyYouTubeClientSecret{};
  YouTubeAuthMode youtubeAuthMode = YouTubeAuthMode::webSession;
  bool appleMusicUseWebAPI = false;
  std::string appleMusicStorefront = "us";
  std::string tidalClientID{};
  std::string qobuzAppID{};
  std::string deezerAppID{};

  friend bool operator==(const PlatformSettings&, const PlatformSettings&) = default;
};

// JSON: every key is optional and falls back to the default record's value; the legacy secret is read
// from "youtubeClientSecret" (an empty one reads as absent) and never written. While a StoredTextBound
// lives, the account name is cut to the bound.
MERVANE_JSON_CODEC(PlatformSettings);

}  // namespace mervane
