#include "core/connectors/demo/demo_platform_connector.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/connectors/cancellation_error.h"
#include "core/model/json.h"
#include "core/model/library_index.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

std::string platformCode(MusicPlatform platform) {
  return lowercased(shortCode(platform));
}

std::string digestPrefix(std::string_view text, std::size_t length) {
  return JSON::hash(text).substr(0, length);
}

void throwIfStopped(const std::stop_token& stop) {
  if (stop.stop_requested())
    throw CancellationError();
}

// The account's songs keyed by native id, in the order the ids first appeared. The first song of an id
// wins when the table is filled; later puts replace the song in its place.
class SongTable {
 public:
  explicit SongTable(std::vector<PlatformTrackSnapshot> songs) {
    for (PlatformTrackSnapshot& song : songs) {
      if (positions_.contains(song.nativeID))
        continue;
      positions_.emplace(song.nativeID, songs_.size());
      songs_.push_back(std::move(song));
    }
  }

  PlatformTrackSnapshot* find(const std::string& nativeID) {
    const auto found = positions_.find(nativeID);
    return found == positions_.end() ? nullptr : &songs_[found->second];
  }

  void put(PlatformTrackSnapshot song) {
    if (PlatformTrackSnapshot* existing = find(song.nativeID)) {
      *existing = std::move(song);
      return;
    }
    positions_.emplace(song.nativeID, songs_.size());
    songs_.push_back(std::move(song));
  }

  std::vector<PlatformTrackSnapshot> take() && { return std::move(songs_); }

 private:
  std::vector<PlatformTrackSnapshot> songs_;
  std::unordered_map<std::string, std::size_t> positions_;
};

const PlatformTrackRef* refOn(const Track& track, MusicPlatform platform) {
  const auto found = track.platformRefs.find(platform);
  return found == track.platformRefs.end() ? nullptr : &found->second;
}

}  // namespace

DemoPlatformConnector::DemoPlatformConnector(MusicPlatform platform, std::shared_ptr<DemoPlatformStore> store,
                                             Clock clock)
    : platform_(platform), store_(std::move(store)), clock_(std::move(clock)) {}

PlatformConnectionState DemoPlatformConnector::connectionState(const PlatformSettings& /*settings*/,
                                                               std::stop_token /*stop*/) const {
  return PlatformConnectionState::connected("Demo " + std::string(displayName(platform_)));
}

PlatformSnapshot DemoPlatformConnector::fetchSnapshot(const PlatformSettings& /*settings*/,
                                                      std::stop_token /*stop*/) const {
  return store_->snapshot(platform_);
}

std::optional<PlatformTrackRef> DemoPlatformConnector::searchTrack(const Track& track,
                                                                   const PlatformSettings& /*settings*/,
                                                                   const TrackMatcher& /*matcher*/,
                                                                   std::stop_token /*stop*/) const {
  return madeUpMatch(track);
}

PlatformTrackRef DemoPlatformConnector::madeUpMatch(const Track& track) const {
  std::string nativeID = platformCode(platform_) + "-" + digestPrefix(track.id, 12);
  std::optional<std::string> uri = demoURI(platform_, nativeID);
  return PlatformTrackRef::normalized({platform_, std::move(nativeID), std::move(uri), track.title, track.artist,
                          track.album, track.durationMs, track.isrc, track.inLibrary, track.isFavorite,
                          track.isrc ? MatchConfidence::isrc : MatchConfidence::high, clock_()});
}

std::vector<PlatformTrackSnapshot> DemoPlatformConnector::searchCandidates(
    const std::string& query, std::int64_t limit, const PlatformSettings& /*settings*/,
    std::stop_token /*stop*/) const {
  const std::string trimmed(trimmingWhitespaceAndNewlines(query));
  if (trimmed.empty())
    return {};

  std::vector<PlatformTrackSnapshot> results;
  for (PlatformTrackSnapshot& song : store_->snapshot(platform_).tracks) {
    if (localizedCaseInsensitiveContains(song.title, trimmed) ||
        localizedCaseInsensitiveContains(song.artist, trimmed) ||
        localizedCaseInsensitiveContains(song.album, trimmed)) {
      results.push_back(std::move(song));
    }
  }

  std::vector<std::string> words;
  for (std::size_t start = 0; start <= trimmed.size();) {
    const std::size_t space = std::min(trimmed.find(' ', start), trimmed.size());
    if (space > start)
      words.push_back(trimmed.substr(start, space - start));
    start = space + 1;
  }
  std::string artistGuess = "Demo Artist";
  std::string titleGuess = trimmed;
  if (words.size() >= 2) {
    artistGuess = words.front();
    titleGuess = words[1];
    for (std::size_t i = 2; i < words.size(); ++i)
      titleGuess += " " + words[i];
  }

  const std::string key = std::string(rawValue(platform_)) + "::" + lowercased(trimmed);
  const std::string stem = platformCode(platform_) + "-" + digestPrefix(key, 10);
  const struct {
    const char* suffix;
    std::string title;
    const char* album;
    std::int64_t durationMs;
    std::int64_t year;
  } madeUp[] = {
      {"-1", titleGuess, "Studio Master", 242000, 2022},
      {"-2", titleGuess + " (Remastered)", "Deluxe Edition", 246000, 2024},
  };
  for (const auto& candidate : madeUp) {
    const std::string nativeID = stem + candidate.suffix;
    const bool listed = std::any_of(results.begin(), results.end(), [&](const PlatformTrackSnapshot& song) {
      return song.nativeID == nativeID;
    });
    if (listed)
      continue;
    results.emplace_back(nativeID, demoURI(platform_, nativeID), candidate.title, artistGuess,
                         candidate.album, "", candidate.durationMs, candidate.year, "", std::nullopt,
                         std::nullopt, std::nullopt, false, false, std::nullopt);
  }

  const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
  if (results.size() > kept)
    results.resize(kept);
  return results;
}

PlatformApplyOutcome DemoPlatformConnector::apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                                                  const PlatformSettings& /*settings*/,
                                                  const TrackMatcher& matcher, MatchCache matchCache,
                                                  const SyncProgressHandler& onProgress,
                                                  std::stop_token stop) const {
  PlatformSyncExecutionResult result(platform_);
  MatchCache cache = std::move(matchCache);
  PlatformSnapshot snapshot = store_->snapshot(platform_);
  const std::int64_t total = std::max<std::int64_t>(plan.totalOperations(), 1);
  std::int64_t completed = 0;
  const auto report = [&](std::string phase, std::string detail) {
    if (onProgress)
      onProgress(SyncProgressUpdate(platform_, std::move(phase), std::move(detail), completed, total));
  };

  if (plan.mode == PlatformSyncMode::overwrite) {
    if (plan.wipeTracks) {
      std::set<std::string> ids(plan.wipeTrackNativeIDs.begin(), plan.wipeTrackNativeIDs.end());
      if (plan.wipeTrackNativeIDs.empty()) {
        for (const PlatformTrackSnapshot& song : snapshot.tracks)
          ids.insert(song.nativeID);
      }
      result.wipedTracks = static_cast<std::int64_t>(std::erase_if(
          snapshot.tracks, [&](const PlatformTrackSnapshot& song) { return ids.contains(song.nativeID); }));
      result.removedNativeTrackIDs.insert(ids.begin(), ids.end());
      completed += result.wipedTracks;
    }
    if (plan.wipePlaylists) {
      std::set<std::string> ids(plan.wipePlaylistNativeIDs.begin(), plan.wipePlaylistNativeIDs.end());
      if (plan.wipePlaylistNativeIDs.empty()) {
        for (const PlatformPlaylistSnapshot& playlist : snapshot.playlists) {
          if (playlist.isOwned)
            ids.insert(playlist.nativeID);
        }
      }
      result.wipedPlaylists = static_cast<std::int64_t>(std::erase_if(
          snapshot.playlists,
          [&](const PlatformPlaylistSnapshot& playlist) { return ids.contains(playlist.nativeID); }));
      completed += result.wipedPlaylists;
    }
  }

  if (!plan.tracksToRemoveFromLibrary.empty() && !plan.wipeTracks) {
    std::set<std::string> ids;
    for (const PlatformTrackSnapshot& song : plan.tracksToRemoveFromLibrary)
      ids.insert(song.nativeID);
    std::erase_if(snapshot.tracks,
                  [&](const PlatformTrackSnapshot& song) { return ids.contains(song.nativeID); });
    result.removedFromLibrary = static_cast<std::int64_t>(ids.size());
    result.removedNativeTrackIDs.insert(ids.begin(), ids.end());
    completed += result.removedFromLibrary;
  }

  SongTable songs(std::move(snapshot.tracks));

  for (const Track& track : plan.tracksToAddToLibrary) {
    throwIfStopped(stop);
    std::optional<PlatformTrackRef> ref;
    if (const PlatformTrackRef* own = refOn(track, platform_); own != nullptr && !own->nativeID.empty()) {
      ref = *own;
    } else {
      ref = cache.lookup(track, platform_, matcher);
    }
    if (!ref) {
      ref = madeUpMatch(track);
      cache.store(*ref, track);
    }
    result.matchedTracks += 1;
    result.updatedRefs.insert_or_assign(track.id, *ref);

    const PlatformTrackSnapshot* before = songs.find(ref->nativeID);
    const bool wasFavorite = before != nullptr && before->isFavorite;
    songs.put(PlatformTrackSnapshot::normalized({ref->nativeID, ref->uri, track.title, track.artist, track.album,
                                    track.albumArtist, track.durationMs, track.year, track.genre,
                                    track.trackNumber, track.discNumber, track.isrc, true, wasFavorite,
                                    clock_()}));
    result.addedToLibrary += 1;
    completed += 1;
    report("Syncing library", track.displayArtist() + " - " + track.displayTitle());
  }

  for (const Track& track : plan.tracksToFavorite) {
    std::optional<PlatformTrackRef> ref;
    if (const auto updated = result.updatedRefs.find(track.id); updated != result.updatedRefs.end()) {
      ref = updated->second;
    } else if (const PlatformTrackRef* own = refOn(track, platform_)) {
      ref = *own;
    }
    if (PlatformTrackSnapshot* held = ref ? songs.find(ref->nativeID) : nullptr) {
      held->isFavorite = true;
    } else {
      PlatformTrackRef found = madeUpMatch(track);
      songs.put(PlatformTrackSnapshot::normalized({found.nativeID, found.uri, track.title, track.artist, track.album,
                                      "", track.durationMs, std::nullopt, "", std::nullopt, std::nullopt,
                                      track.isrc, true, true, std::nullopt}));
      result.updatedRefs.insert_or_assign(track.id, std::move(found));
    }
    result.favorited += 1;
  }
  completed += static_cast<std::int64_t>(plan.tracksToFavorite.size());

  for (const PlatformTrackSnapshot& song : plan.tracksToUnfavorite) {
    if (PlatformTrackSnapshot* held = songs.find(song.nativeID)) {
      held->isFavorite = false;
      result.unfavorited += 1;
    }
  }
  completed += static_cast<std::int64_t>(plan.tracksToUnfavorite.size());

  snapshot.tracks = std::move(songs).take();

  const LibraryIndex index = LibraryIndex::borrowing(library);
  for (const PlaylistSyncOp& op : plan.playlistOps) {
    throwIfStopped(stop);
    if (op.action == PlaylistSyncOp::Action::remove) {
      if (!plan.wipePlaylists && op.existingNativeID) {
        std::erase_if(snapshot.playlists, [&](const PlatformPlaylistSnapshot& playlist) {
          return playlist.nativeID == *op.existingNativeID;
        });
        result.playlistsDeleted += 1;
      }
    } else {
      std::vector<std::string> trackNativeIDs;
      for (const std::string& id : op.trackIDs) {
        if (const auto updated = result.updatedRefs.find(id); updated != result.updatedRefs.end()) {
          trackNativeIDs.push_back(updated->second.nativeID);
        } else if (const Track* track = index.track(id)) {
          if (const PlatformTrackRef* own = refOn(*track, platform_)) {
            trackNativeIDs.push_back(own->nativeID);
          } else {
            PlatformTrackRef found = madeUpMatch(*track);
            trackNativeIDs.push_back(found.nativeID);
            result.updatedRefs.insert_or_assign(id, std::move(found));
          }
        }
      }

      std::string nativeID =
          op.existingNativeID.value_or(platformCode(platform_) + "-pl-" + digestPrefix(op.playlistID, 12));
      result.updatedPlaylistIDs.insert_or_assign(op.playlistID, nativeID);
      std::string summary = op.summary;
      if (summary.empty()) {
        if (const Playlist* own = index.playlist(op.playlistID))
          summary = own->summary;
      }

      PlatformPlaylistSnapshot written;
      written.nativeID = std::move(nativeID);
      written.name = op.name;
      written.summary = std::move(summary);
      written.trackNativeIDs = std::move(trackNativeIDs);
      written.isOwned = true;
      written.updatedAt = clock_();
      written.isPublic = op.isPublic;
      written.isCollaborative = op.isCollaborative;
      written.artworkURL = op.artworkURL;

      const auto existing = std::find_if(
          snapshot.playlists.begin(), snapshot.playlists.end(),
          [&](const PlatformPlaylistSnapshot& playlist) { return playlist.nativeID == written.nativeID; });
      if (existing != snapshot.playlists.end()) {
        *existing = std::move(written);
        result.playlistsUpdated += 1;
      } else {
        snapshot.playlists.push_back(std::move(written));
        result.playlistsCreated += 1;
      }
    }
    completed += 1;
    report("Syncing playlists", op.name);
  }

  snapshot.capturedAt = clock_();
  store_->setSnapshot(snapshot, platform_);

  result.refreshedSnapshot = std::move(snapshot);
  completed = total;
  report("Completed", "Synced " + std::string(displayName(platform_)));
  return {std::move(result), std::move(cache)};
}

}  // namespace mervane
