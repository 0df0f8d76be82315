/*
 * Builds the song list of the library page in two stages. A non-empty query scans the whole sorted
 * index and ignores the route; otherwise the route chooses the songs. The platform filter then
 * thins the list, but only on All Songs and Favorites. The list holds pointers rather than copies,
 * so replacing the model's index makes an earlier result unusable.
 */
#include "app/navigation/window_state/visible_tracks.h"

#include <algorithm>

#include "core/engine/smart_playlist.h"
#include "core/model/text_hash.h"
#include "core/model/text_search.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// The slow path of the search: it compares the original fields under the current locale's rule, so
// it needs no prepared texts. A song without an ISRC can match only by its other fields.
bool matchesQuery(const Track& track, const std::string& query) {
  return localizedCaseInsensitiveContains(track.title, query) ||
         localizedCaseInsensitiveContains(track.artist, query) ||
         localizedCaseInsensitiveContains(track.album, query) ||
         (track.isrc && localizedCaseInsensitiveContains(*track.isrc, query));
}

std::vector<const Track*> routeTracks(const AppModel& model, const Navigator& ui) {
  const LibraryIndex& index = model.index();
  const Route& route = ui.route();
  switch (route.kind()) {
    case Route::Kind::playlist:
      return index.tracks(route.id());
    case Route::Kind::smartPlaylist: {
      const auto& smart = model.state().smartPlaylists;
      const auto found = std::find_if(smart.begin(), smart.end(), [&](const SmartPlaylist& candidate) {
        return candidate.id == route.id();
      });
      // An id that no smart playlist has, such as that of a deleted one still routed to, gives an
      // empty page.
      if (found == smart.end()) return {};
      return found->evaluate(index.libraryTracks(), model.unmatchedTrackIDSet());
    }
    case Route::Kind::allSongs:
      return index.libraryTracks();
    case Route::Kind::favorites:
      return index.favoriteTracks();
    // Flattens the groups in order. Ids that the index does not know are skipped, and nothing
    // removes repeats, so a song in two groups would be listed twice.
    case Route::Kind::duplicates: {
      std::vector<const Track*> tracks;
      for (const DuplicateGroup& group : model.filteredDuplicates(ui.duplicateFilter())) {
        for (const std::string& id : group.trackIDs) {
          if (const Track* track = index.track(id)) tracks.push_back(track);
        }
      }
      return tracks;
    }
    case Route::Kind::unmatched:
    case Route::Kind::connections:
    case Route::Kind::history:
    case Route::Kind::setup:
      return {};
  }
  return {};
}

// Gives the single platform a filter asks for, or nullopt for the two filters that name none; the
// caller has to tell those two apart itself.
std::optional<MusicPlatform> filterPlatform(PlatformFilter filter) {
  switch (filter) {
    case PlatformFilter::appleMusic:
      return MusicPlatform::appleMusic;
    case PlatformFilter::spotify:
      return MusicPlatform::spotify;
    case PlatformFilter::youtubeMusic:
      return MusicPlatform::youtubeMusic;
    case PlatformFilter::tidal:
      return MusicPlatform::tidal;
    case PlatformFilter::qobuz:
      return MusicPlatform::qobuz;
    case PlatformFilter::deezer:
      return MusicPlatform::deezer;
    case PlatformFilter::all:
    case PlatformFilter::missingOnTargets:
      return std::nullopt;
  }
  return std::nullopt;
}

// Filters `tracks` in place and keeps their order. A platform filter keeps the songs present
// there; what remains after that branch is `missingOnTargets`, which keeps songs absent from at
// least one target.
void applyPlatformFilter(const AppModel& model, PlatformFilter filter, std::vector<const Track*>& tracks) {
  if (filter == PlatformFilter::all) return;
  if (const std::optional<MusicPlatform> platform = filterPlatform(filter)) {
    std::erase_if(tracks, [&](const Track* track) { return !track->isPresent(*platform); });
    return;
  }
  std::vector<MusicPlatform> targets;
  const std::optional<MusicPlatform> master = model.state().masterPlatform;
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    // With no Master this comparison is false for each platform, so every connected one becomes a
    // target.
    if (platform == master) continue;
    const auto state = model.connectionStates().find(platform);
    if (state != model.connectionStates().end() && state->second.isConnected()) targets.push_back(platform);
  }
  // all_of is true for an empty range, so without this return the erase below would drop every
  // song when there is no target.
  if (targets.empty()) return;
  // A song goes only when it is on all targets: with Spotify and Tidal as targets, one that is on
  // Spotify alone stays.
  std::erase_if(tracks, [&](const Track* track) {
    return std::all_of(targets.begin(), targets.end(),
                       [&](MusicPlatform platform) { return track->isPresent(platform); });
  });
}

}  // namespace

std::vector<const Track*> visibleTracks(const AppModel& model, const Navigator& ui) {
  const Route& route = ui.route();
  std::vector<const Track*> tracks;
  if (!ui.query().empty()) {
    const LibraryIndex& index = model.index();
    const std::vector<const Track*>& sorted = index.sortedTracks();
    // The folded texts are usable only while the current locale folds the dotted and dotless i as
    // it did when the index was built; otherwise query and texts would be folded by different
    // rules.
    if (index.searchTextsTurkic() == turkicCaseFolding()) {
      // The index keeps every song's texts folded, so a keystroke folds only the query.
      const TextSearcher query(searchFolded(ui.query()));
      const std::vector<LibraryIndex::SearchTexts>& texts = index.searchTexts();
      const auto contains = [&query](const std::string& text) { return query.foundIn(text); };
      for (std::size_t i = 0; i < sorted.size(); ++i) {
        // `texts` runs parallel to `sorted`: entry i holds the folded fields of song i, so both
        // must keep the same order and length.
        const LibraryIndex::SearchTexts& song = texts[i];
        if (contains(song.title) || contains(song.artist) || contains(song.album) ||
            (song.isrc && contains(*song.isrc)))
          tracks.push_back(sorted[i]);
      }
    } else {
      for (const Track* track : sorted) {
        if (matchesQuery(*track, ui.query())) tracks.push_back(track);
      }
    }
  } else {
    tracks = routeTracks(model, ui);
  }
  if (route.kind() == Route::Kind::allSongs || route.kind() == Route::Kind::favorites)
    applyPlatformFilter(model, ui.platformFilter(), tracks);
  return tracks;
}

}  // namespace mervane
