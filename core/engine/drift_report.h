#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model/date.h"
#include "core/model/music_platform.h"
#include "core/model/raw_value_enum.h"

namespace mervane {

// How often the drift monitor checks; the raw value is also the text shown.
enum class SyncDriftSchedule { off, every6Hours, daily, weekly };

inline constexpr std::array<SyncDriftSchedule, 4> kAllSyncDriftSchedules = {
    SyncDriftSchedule::off, SyncDriftSchedule::every6Hours, SyncDriftSchedule::daily,
    SyncDriftSchedule::weekly};

template <>
struct RawValues<SyncDriftSchedule> {
  static constexpr std::string_view kTypeName = "SyncDriftSchedule";
  static constexpr std::array<std::pair<SyncDriftSchedule, std::string_view>, 4> kTable{{
      {SyncDriftSchedule::off, "Off"},
      {SyncDriftSchedule::every6Hours, "Every 6 Hours"},
      {SyncDriftSchedule::daily, "Daily"},
      {SyncDriftSchedule::weekly, "Weekly"},
  }};
};

// The time between scheduled checks; none for off.
std::optional<std::chrono::seconds> interval(SyncDriftSchedule schedule);

// What a sync would change on one platform, or why reading it failed. Its identity is the platform.
struct PlatformDriftDelta {
  MusicPlatform platform = MusicPlatform::appleMusic;
  std::int64_t tracksToAdd = 0;
  std::int64_t favoritesToUpdate = 0;
  std::int64_t playlistsToUpdate = 0;
  std::optional<std::string> errorMessage;

  std::string_view id() const { return rawValue(platform); }
  // The exact sum of the three counts clamped to the int64 range, so that huge counts never wrap.
  std::int64_t totalChanges() const;
  // An error message alone is no drift.
  bool hasDrift() const { return totalChanges() > 0; }

  friend bool operator==(const PlatformDriftDelta&, const PlatformDriftDelta&) = default;
};

// One drift check: when it finished and one delta per platform that took part.
struct DriftCheckReport {
  Date checkedAt{};
  std::vector<PlatformDriftDelta> deltas;

  // The sum of every delta's total changes, clamped to the int64 range.
  std::int64_t totalPendingActions() const;
  bool hasDrift() const;
  // "Sync drift detected: Spotify (+3 songs, 2 favs) · Tidal (1 playlist)", or the all-in-sync or warning
  // count line when nothing drifts.
  std::string summary() const;

  friend bool operator==(const DriftCheckReport&, const DriftCheckReport&) = default;
};

}  // namespace mervane
