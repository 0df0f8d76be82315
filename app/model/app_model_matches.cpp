#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/connectors/search_query.h"
#include "core/model/text_bounds.h"
#include "core/model/unicode_text.h"

namespace mervane {

QCoro::Task<std::vector<PlatformTrackSnapshot>> AppModel::searchMatchCandidates(std::string query,
                                                                                MusicPlatform platform) {
  const InFlight running(*this);
  // The picker starts from the song's artist and title, which may be far longer than any search takes.
  auto pending = runner_.onIO(
      [searched = connector(platform), settings = state_.settings(platform),
       query = boundedSearchQuery(query)](std::stop_token stop) {
        std::vector<PlatformTrackSnapshot> found =
            searched->searchCandidates(query, kMatchCandidateLimit, settings, stop);
        // A connector that passes on more than it was asked for must not swamp the picker.
        if (found.size() > static_cast<std::size_t>(kMatchCandidateLimit))
          found.resize(static_cast<std::size_t>(kMatchCandidateLimit));
        return found;
      },
      lifetime_.get_token());
  WorkOutcome<std::vector<PlatformTrackSnapshot>> outcome = co_await pending;
  co_return std::move(outcome.value());
}

void AppModel::pinManualMatch(const PlatformTrackSnapshot& candidate, const Track& track,
                              MusicPlatform platform) {
  const PlatformTrackRef ref{.platform = platform,
                             .nativeID = candidate.nativeID,
                             .uri = candidate.uri,
                             .title = candidate.title,
                             .artist = candidate.artist,
                             .album = candidate.album,
                             .durationMs = candidate.durationMs,
                             .isrc = candidate.isrc,
                             .inLibrary = true,
                             .isFavorite = track.isFavorite,
                             .confidence = MatchConfidence::exactID,
                             .matchedAt = clock_()};
  // The pin is kept before the edit and stays when the edit fails, so later syncs use the pick either way.
  matchCache_.pin(ref, track);
  Q_EMIT matchCacheChanged();
  if (vault_) {
    try {
      vault_->saveMatchCache(matchCache_);
    } catch (...) {
      // The pin is written with the next save of the cache.
    }
  }

  const std::string_view trimmed = trimmingWhitespaceAndNewlines(track.title);
  const std::string title = trimmed.empty() ? std::string("Untitled Track") : std::string(trimmed);
  const std::string actionName =
      "Pin " + std::string(displayName(platform)) + " match for " + quotedName(title);
  // A copy: the song passed in may live in the library that the edit replaces.
  const std::string trackID = track.id;
  const auto forgotten = [trackID, platform](const UnmatchedTrackReport& report) {
    return report.trackID == trackID && report.platform == platform;
  };
  // The reports go at once, with the edit; a failed write brings them back with the song's reference.
  TakenBack takenBack;
  if (std::any_of(unmatchedReports_.begin(), unmatchedReports_.end(), forgotten)) {
    std::optional<PlatformTrackRef> earlierRef;
    if (const Track* song = index_.track(trackID))
      if (const auto found = song->platformRefs.find(platform); found != song->platformRefs.end())
        earlierRef = found->second;
    takenBack = [this, trackID, platform, forgotten, earlierRef = std::move(earlierRef),
                 given = givenUnmatchedReports_] {
      // Nothing comes back where a sync's report has replaced the list since, or where the song holds a
      // reference a later change gave it (a later pick stands).
      if (givenUnmatchedReports_ != given) return;
      if (const Track* song = index_.track(trackID)) {
        const auto found = song->platformRefs.find(platform);
        const std::optional<PlatformTrackRef> now =
            found == song->platformRefs.end() ? std::nullopt : std::optional(found->second);
        if (now != earlierRef) return;
      }
      // Other picks remove every report of their song on their platform: the list shown is the given one
      // without those, and the reports come back in their places in it.
      std::unordered_set<std::string> shown;
      for (const UnmatchedTrackReport& report : unmatchedReports_)
        shown.insert(report.id());
      std::vector<UnmatchedTrackReport> restored;
      for (const UnmatchedTrackReport& report : *given)
        if (forgotten(report) || shown.contains(report.id())) restored.push_back(report);
      assign(unmatchedReports_, std::move(restored), &AppModel::unmatchedReportsChanged);
    };
  }
  const auto pin = [&](MusicLibrary& library) {
    const auto found = std::find_if(library.tracks.begin(), library.tracks.end(),
                                    [&](const Track& each) { return each.id == trackID; });
    if (found == library.tracks.end()) return;
    found->platformRefs.insert_or_assign(platform, ref);
    const bool hasISRC = found->isrc && !found->isrc->empty();
    if (!hasISRC && candidate.isrc && !candidate.isrc->empty()) found->isrc = candidate.isrc;
  };
  const bool committed = applyLocalEdit(actionName, true, pin, std::move(takenBack));
  if (!committed) return;

  // Not through setUnmatchedReports(): the list given stays, for a failed write to bring them back.
  std::vector<UnmatchedTrackReport> reports = unmatchedReports_;
  std::erase_if(reports, forgotten);
  assign(unmatchedReports_, std::move(reports), &AppModel::unmatchedReportsChanged);
}

}  // namespace mervane
