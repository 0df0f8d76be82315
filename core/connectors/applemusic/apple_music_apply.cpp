/*
 * Carries out a reviewed sync plan against the Music app and, when complete credentials are stored
 * and switched on, Apple's web API. One library read comes first and feeds the account check, the
 * local matching, the wipe and the playlist step. The order then is: wipe, match and add songs,
 * set and clear favorites, sync playlists, read again. The favorite and playlist steps look first
 * at the references gathered in the result, so they have to follow the matching. Counts, warnings
 * and unmatched songs collect in one ApplyContext, which is handed over at the end.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/connectors/apply_steps.h"
#include "core/connectors/keychain_accounts.h"
#include "core/engine/candidate_index.h"
#include "core/model/mervane_error.h"

namespace mervane {

namespace {

// Upper bound on the ids in one add request; they travel in the address, so a batch also bounds
// its length.
constexpr std::size_t kAddBatchSize = 25;
// The account id a library read gives when the library's own id cannot be read.
constexpr std::string_view kUnreadableAccountID = "local-music-local";
constexpr std::string_view kNotInLocalLibrary =
    "Not in local Music.app library (configure Apple Music Cloud API in Connections to add cloud catalog "
    "tracks)";
constexpr std::string_view kNoCatalogMatch = "No Apple Music catalog match found";
constexpr std::string_view kUnresolvedFavorite = "Could not resolve track in Apple Music to mark as Favorite";
constexpr std::string_view kWipeWarning =
    "Apple Music local audio files are preserved on disk; only approved playlists and favorite marks were "
    "cleared.";

std::string leftOutWarning(const std::string& name, std::size_t count) {
  return "Replaced “" + name + "” on Apple Music without " + std::to_string(count) +
         " of its tracks because they are not in the Music.app library.";
}

std::string reservedNameWarning(const std::string& name) {
  return "Apple Music reserves the name “" + name + "”; rename the playlist to sync it.";
}

// An empty or placeholder id doesn't tell which library it came from, so the account check passes
// over it rather than refusing the plan.
bool isKnownAccount(std::string_view id) {
  return !id.empty() && id != kUnreadableAccountID;
}

void recordFound(ApplyContext& context, const Track& track, const PlatformTrackRef& ref) {
  recordMatch(context, track, ref);
  context.cache.store(ref, track);
}

}  // namespace

PlatformApplyOutcome AppleMusicConnector::apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                                                const PlatformSettings& settings, const TrackMatcher& matcher,
                                                MatchCache matchCache, const SyncProgressHandler& onProgress,
                                                std::stop_token stop) const {
  ApplyContext context =
      startApply(MusicPlatform::appleMusic, plan, library, matcher, std::move(matchCache), onProgress, stop);
  PlatformSyncExecutionResult& result = context.result;
  // The keychain is read only when the setting is on. Dereferencing `credentials` further down is
  // valid only behind `webAPI`.
  std::optional<AppleMusicAPICredentials> credentials;
  if (settings.appleMusicUseWebAPI)
    credentials = keychain_.getCodable<AppleMusicAPICredentials>(kAppleMusicAPIKeychainAccount);
  const bool webAPI = credentials && credentials->isComplete();

  // Read before the first write, so a plan for another account is refused while nothing has
  // changed yet.
  const PlatformSnapshot live = fetchSnapshot(settings, stop);
  // A plan reviewed on another library must not write into this one.
  if (isKnownAccount(plan.expectedAccountID) && isKnownAccount(live.accountID) &&
      plan.expectedAccountID != live.accountID) {
    throw MervaneError(
        "Connected Apple Music account (Music.app on this computer) does not match the reviewed plan/backup "
        "account. Re-review the plan first.");
  }
  const CandidateIndex candidates(live.tracks, MusicPlatform::appleMusic);
  const auto localMatch = [&](const Track& track) { return matcher.bestMatch(track, candidates); };

  if (plan.mode == PlatformSyncMode::overwrite) {
    if (plan.wipePlaylists) {
      // Only the playlists the reviewed plan lists: one made since the review stays.
      const std::vector<std::string>& wipeIDs = plan.wipePlaylistNativeIDs;
      reportProgress(context, "Clearing playlists",
                     "Removing " + std::to_string(wipeIDs.size()) + " regular user playlist(s) in Music.app");
      for (const std::string& id : wipeIDs) {
        // deleteMusicAppPlaylist throws on a malformed id, which would end the whole run; such an
        // id is skipped and not counted.
        if (!isValidApplePersistentID(id)) continue;
        throwIfStopped(context);
        deleteMusicAppPlaylist(id, stop);
        ++result.wipedPlaylists;
        ++context.step;
      }
    }
    if (plan.wipeTracks) {
      // Marks of songs the reviewed plan lists; a mark set since the review stays.
      const std::unordered_set<std::string> listed(plan.wipeTrackNativeIDs.begin(),
                                                   plan.wipeTrackNativeIDs.end());
      // Songs the plan also marks as favorites keep their mark. With A and B listed, B kept, and
      // A, B and C marked in the library, only A is cleared: B is kept and C isn't listed.
      std::unordered_set<std::string> kept;
      for (const Track& track : plan.tracksToFavorite) {
        if (const PlatformTrackRef* ref = platformRef(track, MusicPlatform::appleMusic))
          kept.insert(ref->nativeID);
      }
      std::vector<std::string> clear;
      for (const PlatformTrackSnapshot& song : live.tracks) {
        if (song.isFavorite && isValidApplePersistentID(song.nativeID) && listed.contains(song.nativeID) &&
            !kept.contains(song.nativeID))
          clear.push_back(song.nativeID);
      }
      if (!clear.empty()) result.unfavorited += batchSetMusicAppFavorites(clear, false, stop);
      result.warnings.emplace_back(kWipeWarning);
    }
  }

  // Catalogue ids wait here until the matching loop is done, so that they go out in batches
  // instead of one request per song.
  std::vector<std::string> catalogQueue;
  for (const Track& track : plan.tracksToAddToLibrary) {
    throwIfStopped(context);
    // The local library comes first: a song found there needs neither a catalogue search nor an
    // add request.
    if (const std::optional<CandidateMatch> match = localMatch(track)) {
      recordFound(context, track, localMatchReference(*match, clock_()));
    } else if (webAPI) {
      if (const std::optional<PlatformTrackRef> ref =
              searchAppleMusicCatalog(track, *credentials, settings.appleMusicStorefront, matcher, stop)) {
        catalogQueue.push_back(ref->nativeID);
        recordFound(context, track, *ref);
      } else {
        result.unmatched.push_back(
            unmatchedReport(MusicPlatform::appleMusic, track, std::string(kNoCatalogMatch)));
      }
    } else {
      result.unmatched.push_back(
          unmatchedReport(MusicPlatform::appleMusic, track, std::string(kNotInLocalLibrary)));
    }
    advanceProgress(context, "Matching Apple Music tracks", trackDetail(track));
  }

  if (webAPI) {
    // Sixty queued ids go out as 25, 25 and 10: the last batch starts at 50, and min(25, 60 - 50)
    // keeps it from running past the end.
    for (std::size_t start = 0; start < catalogQueue.size(); start += kAddBatchSize) {
      throwIfStopped(context);
      const auto first = catalogQueue.begin() + static_cast<std::ptrdiff_t>(start);
      const std::vector<std::string> batch(
          first, first + static_cast<std::ptrdiff_t>(std::min(kAddBatchSize, catalogQueue.size() - start)));
      addCatalogSongsToAppleMusicLibrary(batch, *credentials, stop);
      // Counted after the call, which throws when the request is rejected, so a refused batch is
      // not added to the total.
      result.addedToLibrary += static_cast<std::int64_t>(batch.size());
    }
  }

  // Two lists for two routes: persistent ids go to the Music app in one script, catalogue ids to
  // the web API one request at a time.
  std::vector<std::string> localFavorites;
  std::vector<std::string> catalogFavorites;
  for (const Track& track : plan.tracksToFavorite) {
    // The first source that has an id decides, even when that id turns out unusable.
    std::optional<std::string> id;
    // A reference made in this run outranks the one stored on the track, and a fresh local match
    // is tried only when neither exists.
    if (const auto made = result.updatedRefs.find(track.id); made != result.updatedRefs.end()) {
      id = made->second.nativeID;
    } else if (const PlatformTrackRef* ref = platformRef(track, MusicPlatform::appleMusic)) {
      id = ref->nativeID;
    } else if (const std::optional<CandidateMatch> match = localMatch(track)) {
      id = match->track.nativeID;
    }
    // The form of the id picks the route. A non-empty id that is not a persistent id counts as a
    // catalogue id and needs the web API; without it, or without an id, the song is reported as
    // unmatched.
    if (id && isValidApplePersistentID(*id)) {
      localFavorites.push_back(*id);
    } else if (id && !id->empty() && webAPI) {
      catalogFavorites.push_back(*id);
    } else {
      result.unmatched.push_back(
          unmatchedReport(MusicPlatform::appleMusic, track, std::string(kUnresolvedFavorite)));
    }
  }
  if (!localFavorites.empty()) {
    // The total takes the number the script reports, while progress moves by the number asked for,
    // so the bar advances even if fewer marks changed.
    result.favorited += batchSetMusicAppFavorites(localFavorites, true, stop);
    context.step += static_cast<std::int64_t>(localFavorites.size());
  }
  if (webAPI) {
    for (const std::string& id : catalogFavorites) {
      throwIfStopped(context);
      setAppleMusicWebRating(id, true, *credentials, stop);
      ++result.favorited;
      ++context.step;
    }
  }

  // Catalogue ids cannot be cleared in the Music app and their ratings stay.
  std::vector<std::string> unfavorites;
  for (const PlatformTrackSnapshot& song : plan.tracksToUnfavorite) {
    if (isValidApplePersistentID(song.nativeID)) unfavorites.push_back(song.nativeID);
  }
  if (!unfavorites.empty()) {
    result.unfavorited += batchSetMusicAppFavorites(unfavorites, false, stop);
    context.step += static_cast<std::int64_t>(unfavorites.size());
  }

  // Unlike the favorites step, an unusable id here does not end the search: a catalogue id from
  // this run falls through to the stored reference and then to a local match, since a Music app
  // playlist takes persistent ids only. A track id the library does not know gives nothing.
  const auto persistentIDOf = [&](const std::string& trackID) -> std::optional<std::string> {
    if (const auto made = result.updatedRefs.find(trackID);
        made != result.updatedRefs.end() && isValidApplePersistentID(made->second.nativeID))
      return made->second.nativeID;
    const auto known = context.index.tracksByID().find(trackID);
    if (known == context.index.tracksByID().end()) return std::nullopt;
    const Track& track = *known->second;
    if (const PlatformTrackRef* ref = platformRef(track, MusicPlatform::appleMusic);
        ref != nullptr && isValidApplePersistentID(ref->nativeID))
      return ref->nativeID;
    if (const std::optional<CandidateMatch> match = localMatch(track);
        match && isValidApplePersistentID(match->track.nativeID))
      return match->track.nativeID;
    return std::nullopt;
  };
  // The songs a new playlist can hold: the Music app leaves out an id it does not know.
  std::unordered_set<std::string_view> librarySongs;
  // The views point into `live.tracks`, which must stay unchanged for as long as the set is used.
  for (const PlatformTrackSnapshot& song : live.tracks)
    librarySongs.insert(song.nativeID);
  for (const PlaylistSyncOp& op : plan.playlistOps) {
    throwIfStopped(context);
    if (op.action == PlaylistSyncOp::Action::remove) {
      // The playlist wipe has removed it already.
      if (plan.wipePlaylists) continue;
      if (op.existingNativeID && isValidApplePersistentID(*op.existingNativeID)) {
        deleteMusicAppPlaylist(*op.existingNativeID, stop);
        ++result.playlistsDeleted;
      }
    } else if (isReservedPlaylistName(op.name)) {
      // The read would never see it, so every sync would make another copy; the old playlist of a
      // replacement stays as it is.
      std::string warning = reservedNameWarning(op.name);
      // Several playlists may carry the same reserved name; the warning is given once for each
      // text.
      if (std::find(result.warnings.begin(), result.warnings.end(), warning) == result.warnings.end())
        result.warnings.push_back(std::move(warning));
    } else {
      // Members keep the plan's order and repeats; tracks without a persistent id drop out and are
      // counted below for a replacement.
      std::vector<std::string> members;
      for (const std::string& trackID : op.trackIDs) {
        if (std::optional<std::string> id = persistentIDOf(trackID)) members.push_back(std::move(*id));
      }
      // The new playlist is made before the old one is deleted: if this call throws, the old one
      // is still there.
      const std::string created = createMusicAppPlaylist(op.name, members, stop);
      if (!created.empty()) result.updatedPlaylistIDs[op.playlistID] = created;
      if (op.action == PlaylistSyncOp::Action::create) {
        ++result.playlistsCreated;
      } else {
        // The old playlist goes, and with it the only place that listed the members the new one lacks.
        const auto held = static_cast<std::size_t>(
            std::count_if(members.begin(), members.end(),
                          [&](const std::string& id) { return librarySongs.contains(id); }));
        // With 10 planned tracks, 8 resolved ids and 7 of those in the library as read at the
        // start, the warning speaks of 3 missing tracks.
        if (held < op.trackIDs.size())
          result.warnings.push_back(leftOutWarning(op.name, op.trackIDs.size() - held));
        if (op.existingNativeID && isValidApplePersistentID(*op.existingNativeID)) {
          // The new playlist is in place; an old one that stays behind is only clutter.
          try {
            deleteMusicAppPlaylist(*op.existingNativeID, stop);
          } catch (...) {
          }
        }
        ++result.playlistsUpdated;
      }
    }
    advanceProgress(context, "Syncing Apple Music playlists", op.name);
  }

  // `live` dates from before the writes, so the closing read takes a new snapshot.
  closingRead(context, [&] { return fetchSnapshot(settings, stop); });
  // `result` refers into `context`, so it must not be used once the context has been moved.
  return completeApply(std::move(context), "Apple Music sync complete");
}

}  // namespace mervane
