/*
 * Turns per-platform counts into totals, a drift verdict and one line of text, and maps a schedule
 * to its interval. Drift is decided per delta from its clamped total, and both the report's
 * hasDrift() and summary() build on that, so they agree on which platforms drift. Nothing here
 * changes a report.
 */
#include "core/engine/drift_report.h"

#include <algorithm>

#include "core/model/count_text.h"
#include "core/model/saturating.h"

namespace mervane {

std::optional<std::chrono::seconds> interval(SyncDriftSchedule schedule) {
  switch (schedule) {
    case SyncDriftSchedule::off:
      return std::nullopt;
    case SyncDriftSchedule::every6Hours:
      return std::chrono::seconds{21600};
    case SyncDriftSchedule::daily:
      return std::chrono::seconds{86400};
    case SyncDriftSchedule::weekly:
      return std::chrono::seconds{604800};
  }
  // Reached only by a value outside the four enumerators, which then counts as off.
  return std::nullopt;
}

std::int64_t PlatformDriftDelta::totalChanges() const {
  return saturatingSum({tracksToAdd, favoritesToUpdate, playlistsToUpdate});
}

std::int64_t DriftCheckReport::totalPendingActions() const {
  SaturatingSum total;
  for (const PlatformDriftDelta& delta : deltas)
    total += delta.totalChanges();
  return total.value();
}

bool DriftCheckReport::hasDrift() const {
  // Asks the deltas one by one, because totals of 5 and -5 sum to 0 although one platform drifts.
  return std::any_of(deltas.begin(), deltas.end(), [](const PlatformDriftDelta& d) { return d.hasDrift(); });
}

std::string DriftCheckReport::summary() const {
  std::string entries;
  for (const PlatformDriftDelta& delta : deltas) {
    if (!delta.hasDrift()) continue;
    std::vector<std::string> parts;
    // Only positive counts are named, so -1 songs and 3 favourites give "3 favs". A positive total
    // guarantees at least one part.
    if (delta.tracksToAdd >= 1) parts.push_back("+" + countText(delta.tracksToAdd, "song", "songs"));
    if (delta.favoritesToUpdate >= 1) parts.push_back(countText(delta.favoritesToUpdate, "fav", "favs"));
    if (delta.playlistsToUpdate >= 1)
      parts.push_back(countText(delta.playlistsToUpdate, "playlist", "playlists"));
    std::string entry = std::string(displayName(delta.platform)) + " (";
    for (std::size_t i = 0; i < parts.size(); ++i)
      entry += (i > 0 ? ", " : "") + parts[i];
    entry += ")";
    entries += (entries.empty() ? "" : " \u00B7 ") + entry;
  }
  if (!entries.empty()) return "Sync drift detected: " + entries;
  // Reached only without drift, so failures are not mentioned beside drifting platforms.
  const auto warnings = std::count_if(deltas.begin(), deltas.end(),
                                      [](const PlatformDriftDelta& d) { return d.errorMessage.has_value(); });
  if (warnings == 0) return "All connected platforms are in sync with your library.";
  return "Drift check completed with " + std::to_string(warnings) + " warning(s).";
}

}  // namespace mervane
