/*
 * Plays a music service in memory, answering searches with made-up songs and running sync plans
 * against a copy of the stored account. In apply the phases run in a fixed order: wipes, library
 * removals, adds, favourites, unfavourites, then playlists, after which the copy is stored. They
 * share that account and one ApplyContext, whose updatedRefs carry the references settled by
 * earlier phases to later ones. SongTable owns the songs from the adds to the unfavourites, while
 * the other phases work on the account directly. Made-up ids come from digests, so repeating a
 * sync meets the same songs and playlists again.
 */
#include "core/connectors/demo/demo_platform_connector.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <boost/unordered/unordered_flat_map.hpp>

#include "core/connectors/apply_steps.h"
#include "core/model/json.h"
#include "core/model/library_index.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

std::string platformCode(MusicPlatform platform) {
  return lowercased(shortCode(platform));
}

// Equal text gives an equal prefix, which is what keeps made-up ids stable between runs. A hash
// shorter than `length` comes back whole.
std::string digestPrefix(std::string_view text, std::size_t length) {
  return JSON::hash(text).substr(0, length);
}

// The account's songs keyed by native id, in the order the ids first appeared. The first song of an id
// wins when the table is filled; later puts replace the song in its place.
class SongTable {
 public:
  // Closes the gaps in place: for the ids a, b, a, c the second a is skipped, c moves from index 3
  // to index 2, and the last slot is erased. The positions recorded are those after the move.
  explicit SongTable(std::vector<PlatformTrackSnapshot> songs) : songs_(std::move(songs)) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < songs_.size(); ++i) {
      // emplace copies the id into the map, so the key stays intact when the song itself is moved
      // below. For a known id it changes nothing, and the first position stands.
      if (!positions_.emplace(songs_[i].nativeID, kept).second) continue;
      // Until the first duplicate both indexes are equal; the test avoids moving a song onto
      // itself, which could lose its contents.
      if (kept != i) songs_[kept] = std::move(songs_[i]);
      ++kept;
    }
    songs_.erase(songs_.begin() + static_cast<std::ptrdiff_t>(kept), songs_.end());
  }

  bool contains(const std::string& nativeID) const { return positions_.contains(nativeID); }

  // Makes room for exactly `count` more songs, so that the vector neither grows by doubling nor ends with
  // room to spare when that many puts add a song.
  void makeRoom(std::size_t count) {
    const std::size_t wanted = songs_.size() + count;
    positions_.reserve(wanted);
    if (songs_.capacity() == wanted) return;
    // A fresh vector is needed because reserve can only raise a capacity, not lower it. The order
    // stays the same, so the indexes in positions_ remain right, but pointers obtained from find
    // before this no longer hold.
    std::vector<PlatformTrackSnapshot> sized;
    sized.reserve(wanted);
    std::move(songs_.begin(), songs_.end(), std::back_inserter(sized));
    songs_ = std::move(sized);
  }

  // Null for an unknown id. The pointer leads into the vector, so it holds only until a put adds a
  // song or makeRoom reallocates. Callers may change the song through it but must leave nativeID
  // alone, as the map is keyed by it.
  PlatformTrackSnapshot* find(const std::string& nativeID) {
    const auto found = positions_.find(nativeID);
    return found == positions_.end() ? nullptr : &songs_[found->second];
  }

  void put(PlatformTrackSnapshot song) {
    if (PlatformTrackSnapshot* existing = find(song.nativeID)) {
      *existing = std::move(song);
      return;
    }
    // The index is recorded before the push, while size() still equals the slot the song will
    // take, and before the move, which may empty nativeID.
    positions_.emplace(song.nativeID, songs_.size());
    songs_.push_back(std::move(song));
  }

  // Callable only on an expiring table, because positions_ still points at songs that have been
  // handed away.
  std::vector<PlatformTrackSnapshot> take() && { return std::move(songs_); }

 private:
  std::vector<PlatformTrackSnapshot> songs_;
  // Open addressing: a lookup reads one slot array instead of chasing a node per song.
  boost::unordered_flat_map<std::string, std::size_t> positions_;
};

// The native id depends on the platform and track.id alone, so a later change of title or artist
// still leads to the same simulated song. The other details are copied from the track.
PlatformTrackRef madeUpMatch(MusicPlatform platform, const Track& track, Date matchedAt) {
  std::string nativeID = platformCode(platform) + "-" + digestPrefix(track.id, 12);
  // Built before the initializer below moves nativeID away.
  std::optional<std::string> uri = demoURI(platform, nativeID);
  return PlatformTrackRef::normalized(
      {.platform = platform,
       .nativeID = std::move(nativeID),
       .uri = std::move(uri),
       .title = track.title,
       .artist = track.artist,
       .album = track.album,
       .durationMs = track.durationMs,
       .isrc = track.isrc,
       .inLibrary = track.inLibrary,
       .isFavorite = track.isFavorite,
       .confidence = track.isrc ? MatchConfidence::isrc : MatchConfidence::high,
       .matchedAt = matchedAt});
}

// The simulated service behind one apply: its search always finds a made-up copy, and its clock stamps
// what it writes.
struct SimulatedService {
  MusicPlatform platform;
  // Held by reference, so the clock must outlive the service; apply passes its own member and
  // keeps the service local.
  const DemoPlatformConnector::Clock& clock;

  PlatformTrackRef search(const Track& track) const { return madeUpMatch(platform, track, clock()); }
};

void wipe(const PlatformSyncPlan& plan, PlatformSnapshot& account, ApplyContext& context) {
  if (plan.mode != PlatformSyncMode::overwrite) return;
  PlatformSyncExecutionResult& result = context.result;
  // Only what the reviewed plan lists goes; songs and playlists made since the review stay.
  if (plan.wipeTracks) {
    // The set drops repeated ids and keeps the lookup for each account song short.
    const std::set<std::string> ids(plan.wipeTrackNativeIDs.begin(), plan.wipeTrackNativeIDs.end());
    // Counts the songs really erased, whereas the ids recorded next are all those listed. With
    // five ids listed and one song already gone, wipedTracks and the step grow by 4, but five ids
    // are recorded as removed.
    result.wipedTracks = static_cast<std::int64_t>(std::erase_if(
        account.tracks, [&](const PlatformTrackSnapshot& song) { return ids.contains(song.nativeID); }));
    result.removedNativeTrackIDs.insert(ids.begin(), ids.end());
    context.step += result.wipedTracks;
  }
  if (plan.wipePlaylists) {
    const std::set<std::string> ids(plan.wipePlaylistNativeIDs.begin(), plan.wipePlaylistNativeIDs.end());
    result.wipedPlaylists = static_cast<std::int64_t>(std::erase_if(
        account.playlists,
        [&](const PlatformPlaylistSnapshot& playlist) { return ids.contains(playlist.nativeID); }));
    context.step += result.wipedPlaylists;
  }
}

void removeFromLibrary(const PlatformSyncPlan& plan, PlatformSnapshot& account, ApplyContext& context) {
  // Skipped when the plan wipes songs, so the removal list is not counted on top of the wipe.
  if (plan.tracksToRemoveFromLibrary.empty() || plan.wipeTracks) return;
  std::set<std::string> ids;
  for (const PlatformTrackSnapshot& song : plan.tracksToRemoveFromLibrary)
    ids.insert(song.nativeID);
  std::erase_if(account.tracks,
                [&](const PlatformTrackSnapshot& song) { return ids.contains(song.nativeID); });
  // Counts the distinct ids asked for, not the songs erased: three entries of which two share an
  // id give 2, even if the account no longer holds them.
  context.result.removedFromLibrary = static_cast<std::int64_t>(ids.size());
  context.result.removedNativeTrackIDs.insert(ids.begin(), ids.end());
  context.step += context.result.removedFromLibrary;
}

void addToLibrary(const PlatformSyncPlan& plan, SongTable& songs, const SimulatedService& service,
                  ApplyContext& context) {
  const TrackSearch search = [&](const Track& track) { return std::optional(service.search(track)); };
  for (const Track& track : plan.tracksToAddToLibrary) {
    // Stopping leaves by exception. Songs put so far exist only in the run's copy of the account,
    // so nothing has to be undone.
    throwIfStopped(context);
    // The made-up search always finds a copy, so every song to add is matched.
    const PlatformTrackRef ref = *findMatch(context, track, search);
    recordMatch(context, track, ref);

    // Read before the put below, which overwrites the very slot this pointer leads to.
    const PlatformTrackSnapshot* before = songs.find(ref.nativeID);
    // The put replaces the whole record, so an existing favourite mark has to be carried over by
    // hand. A song new to the account starts unmarked.
    const bool wasFavorite = before != nullptr && before->isFavorite;
    songs.put(PlatformTrackSnapshot::normalized({.nativeID = ref.nativeID,
                                                 .uri = ref.uri,
                                                 .title = track.title,
                                                 .artist = track.artist,
                                                 .album = track.album,
                                                 .albumArtist = track.albumArtist,
                                                 .durationMs = track.durationMs,
                                                 .year = track.year,
                                                 .genre = track.genre,
                                                 .trackNumber = track.trackNumber,
                                                 .discNumber = track.discNumber,
                                                 .isrc = track.isrc,
                                                 .inLibrary = true,
                                                 .isFavorite = wasFavorite,
                                                 .dateAdded = service.clock()}));
    context.result.addedToLibrary += 1;
    advanceProgress(context, "Syncing library", trackDetail(track));
  }
}

void favorite(const PlatformSyncPlan& plan, SongTable& songs, const SimulatedService& service,
              ApplyContext& context) {
  PlatformSyncExecutionResult& result = context.result;
  for (const Track& track : plan.tracksToFavorite) {
    std::optional<PlatformTrackRef> ref;
    // The run's own reference comes first, since it names the copy this run settled on; the
    // reference stored in the track may be older.
    if (const auto updated = result.updatedRefs.find(track.id); updated != result.updatedRefs.end()) {
      ref = updated->second;
    } else if (const PlatformTrackRef* own = platformRef(track, service.platform)) {
      ref = *own;
    }
    // A reference alone is not enough: if the account does not hold the song it names, for
    // instance after a wipe, the made-up copy is added instead.
    if (PlatformTrackSnapshot* held = ref ? songs.find(ref->nativeID) : nullptr) {
      held->isFavorite = true;
    } else {
      PlatformTrackRef found = service.search(track);
      songs.put(PlatformTrackSnapshot::normalized({.nativeID = found.nativeID,
                                                   .uri = found.uri,
                                                   .title = track.title,
                                                   .artist = track.artist,
                                                   .album = track.album,
                                                   .durationMs = track.durationMs,
                                                   .isrc = track.isrc,
                                                   .inLibrary = true,
                                                   .isFavorite = true}));
      // Replaces a reference that led nowhere, so playlists written later list the song just added
      // and not the missing one.
      result.updatedRefs.insert_or_assign(track.id, std::move(found));
    }
    // Counts each listed song, including one that was a favourite already.
    result.favorited += 1;
  }
  // Progress moves by the whole list at once; this phase neither checks for a stop nor reports
  // single songs.
  context.step += static_cast<std::int64_t>(plan.tracksToFavorite.size());
}

void unfavorite(const PlatformSyncPlan& plan, SongTable& songs, ApplyContext& context) {
  for (const PlatformTrackSnapshot& song : plan.tracksToUnfavorite) {
    if (PlatformTrackSnapshot* held = songs.find(song.nativeID)) {
      held->isFavorite = false;
      // Only songs the account holds are counted, while the step below covers the whole list:
      // three listed and two held give 2 unfavourited and 3 steps.
      context.result.unfavorited += 1;
    }
  }
  context.step += static_cast<std::int64_t>(plan.tracksToUnfavorite.size());
}

// How many songs the library phases will add to the account at most: a song to add or to favourite adds
// none when it is known to be held already (its own reference names a held song, or, for a favourite, it is
// one of the songs to add), else one.
std::size_t songsToAdd(const PlatformSyncPlan& plan, const SongTable& songs, MusicPlatform platform) {
  // An empty native id counts as not held, so that such a reference errs towards reserving room.
  const auto held = [&](const Track& track) {
    const PlatformTrackRef* own = platformRef(track, platform);
    return own != nullptr && !own->nativeID.empty() && songs.contains(own->nativeID);
  };
  // The views point into the plan's track ids, which outlive this set.
  std::unordered_set<std::string_view> adding;
  std::size_t count = 0;
  for (const Track& track : plan.tracksToAddToLibrary) {
    adding.insert(track.id);
    if (!held(track)) ++count;
  }
  for (const Track& track : plan.tracksToFavorite) {
    // A song in both lists is counted once at most. With A held and B new to add, and B and C new
    // to favourite, B counts in the first loop and C here, giving 2.
    if (!adding.contains(track.id) && !held(track)) ++count;
  }
  return count;
}

// The account's songs after the library phases: adds, favourites, unfavourites. The lookup table ends here,
// before the account is written.
std::vector<PlatformTrackSnapshot> updateSongs(const PlatformSyncPlan& plan,
                                               std::vector<PlatformTrackSnapshot> accountSongs,
                                               const SimulatedService& service, ApplyContext& context) {
  SongTable songs(std::move(accountSongs));
  // Has to follow the table's construction, since the estimate looks up held songs, and precede
  // the phases, since it may move the songs to new storage.
  songs.makeRoom(songsToAdd(plan, songs, service.platform));
  // Adds run before favourites so that a song in both lists is found and marked. Unfavourites run
  // last, so they prevail for a native id that both lists touch.
  addToLibrary(plan, songs, service, context);
  favorite(plan, songs, service, context);
  unfavorite(plan, songs, context);
  return std::move(songs).take();
}

// The native ids of a playlist's songs: the run's reference of each, else the song's own, else a searched
// one that the run then keeps; ids that neither the run nor the library knows are left out.
std::vector<std::string> playlistSongIDs(const PlaylistSyncOp& op, const SimulatedService& service,
                                         ApplyContext& context) {
  // Keeps the order of op.trackIDs and its repeats: a song listed twice yields its native id
  // twice.
  std::vector<std::string> nativeIDs;
  for (const std::string& id : op.trackIDs) {
    if (const auto updated = context.result.updatedRefs.find(id);
        updated != context.result.updatedRefs.end()) {
      nativeIDs.push_back(updated->second.nativeID);
    } else if (const Track* track = context.index.track(id)) {
      // The song's own reference is taken as it stands, without checking that the account holds
      // it.
      if (const PlatformTrackRef* own = platformRef(*track, service.platform)) {
        nativeIDs.push_back(own->nativeID);
      } else {
        PlatformTrackRef found = service.search(*track);
        nativeIDs.push_back(found.nativeID);
        // Keeping the match lets a later playlist with the same song take the first branch. The
        // song is not added to the account's tracks.
        context.result.updatedRefs.insert_or_assign(id, std::move(found));
      }
    }
  }
  return nativeIDs;
}

void writePlaylist(const PlaylistSyncOp& op, PlatformSnapshot& account, const SimulatedService& service,
                   ApplyContext& context) {
  std::vector<std::string> trackNativeIDs = playlistSongIDs(op, service, context);
  // A playlist without a native id gets one derived from its own id, so writing it again finds and
  // updates the same simulated playlist instead of adding another.
  std::string nativeID =
      op.existingNativeID.value_or(platformCode(service.platform) + "-pl-" + digestPrefix(op.playlistID, 12));
  // Stored as a copy here, before nativeID is moved into the written playlist.
  context.result.updatedPlaylistIDs.insert_or_assign(op.playlistID, nativeID);
  std::string summary = op.summary;
  // An empty summary in the operation falls back to the library's; it stays empty if the library
  // does not know the playlist.
  if (summary.empty()) {
    if (const Playlist* own = context.index.playlist(op.playlistID)) summary = own->summary;
  }

  // Built from scratch, so nothing of an existing playlist is merged in: its songs and details are
  // replaced as a whole.
  PlatformPlaylistSnapshot written;
  written.nativeID = std::move(nativeID);
  written.name = op.name;
  written.summary = std::move(summary);
  written.trackNativeIDs = std::move(trackNativeIDs);
  written.isOwned = true;
  written.updatedAt = service.clock();
  written.isPublic = op.isPublic;
  written.isCollaborative = op.isCollaborative;
  written.artworkURL = op.artworkURL;

  // What the account holds decides between update and creation, not the operation. If
  // existingNativeID names a playlist that is gone, it is appended under that id and counted as
  // created.
  const auto existing = std::find_if(
      account.playlists.begin(), account.playlists.end(),
      [&](const PlatformPlaylistSnapshot& playlist) { return playlist.nativeID == written.nativeID; });
  if (existing != account.playlists.end()) {
    *existing = std::move(written);
    context.result.playlistsUpdated += 1;
  } else {
    account.playlists.push_back(std::move(written));
    context.result.playlistsCreated += 1;
  }
}

void syncPlaylists(const PlatformSyncPlan& plan, PlatformSnapshot& account, const SimulatedService& service,
                   ApplyContext& context) {
  for (const PlaylistSyncOp& op : plan.playlistOps) {
    throwIfStopped(context);
    // Every action but remove writes the playlist. A removal is passed over when the plan wipes
    // playlists or no native id is known, yet it still advances the progress below.
    if (op.action != PlaylistSyncOp::Action::remove) {
      writePlaylist(op, account, service, context);
    } else if (!plan.wipePlaylists && op.existingNativeID) {
      std::erase_if(account.playlists, [&](const PlatformPlaylistSnapshot& playlist) {
        return playlist.nativeID == *op.existingNativeID;
      });
      // Counts the operation, even if no playlist had that id any more.
      context.result.playlistsDeleted += 1;
    }
    advanceProgress(context, "Syncing playlists", op.name);
  }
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
  // Uses the same function as the search inside apply, so both give a song the same native id;
  // only the time stamp differs.
  return madeUpMatch(platform_, track, clock_());
}

std::vector<PlatformTrackSnapshot> DemoPlatformConnector::searchCandidates(
    const std::string& query, std::int64_t limit, const PlatformSettings& /*settings*/,
    std::stop_token /*stop*/) const {
  const std::string trimmed(trimmingWhitespaceAndNewlines(query));
  if (trimmed.empty()) return {};

  std::vector<PlatformTrackSnapshot> results;
  for (PlatformTrackSnapshot& song : store_->snapshot(platform_).tracks) {
    // One matching field is enough. Matches keep the store's order, with no ranking.
    if (localizedCaseInsensitiveContains(song.title, trimmed) ||
        localizedCaseInsensitiveContains(song.artist, trimmed) ||
        localizedCaseInsensitiveContains(song.album, trimmed)) {
      results.push_back(std::move(song));
    }
  }

  std::vector<std::string> words;
  for (std::size_t start = 0; start <= trimmed.size();) {
    // min turns "not found" into the end of the text, so the last word needs no special case. For
    // "ab  cd" the pieces are "ab", an empty one that is dropped, and "cd"; start then becomes 7,
    // past the size of 6, and the loop ends.
    const std::size_t space = std::min(trimmed.find(' ', start), trimmed.size());
    if (space > start) words.push_back(trimmed.substr(start, space - start));
    start = space + 1;
  }
  std::string artistGuess = "Demo Artist";
  std::string titleGuess = trimmed;
  // The first word is taken as the artist and the rest as the title: "blue river song" gives
  // "blue" and "river song". A single word becomes the title, by "Demo Artist".
  if (words.size() >= 2) {
    artistGuess = words.front();
    titleGuess = words[1];
    for (std::size_t i = 2; i < words.size(); ++i)
      titleGuess += " " + words[i];
  }

  // Lowercasing the trimmed query makes "Blue" and " blue" share their ids, and the platform's
  // value in the key keeps platforms apart. The titles shown keep the case as typed.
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
    // A made-up song may have been stored earlier under this id and already be among the matches;
    // listing it again would repeat the id.
    const bool listed = std::any_of(results.begin(), results.end(), [&](const PlatformTrackSnapshot& song) {
      return song.nativeID == nativeID;
    });
    if (listed) continue;
    results.push_back({.nativeID = nativeID,
                       .uri = demoURI(platform_, nativeID),
                       .title = candidate.title,
                       .artist = artistGuess,
                       .album = candidate.album,
                       .durationMs = candidate.durationMs,
                       .year = candidate.year});
  }

  // The limit is raised to 1 while still signed; a negative value converted first would become a
  // huge size and cut nothing.
  const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
  // Stored matches stand first, so the guesses are cut before them: four matches, two guesses and
  // a limit of 5 leave the four and one guess.
  if (results.size() > kept) results.resize(kept);
  return results;
}

PlatformApplyOutcome DemoPlatformConnector::apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                                                  const PlatformSettings& /*settings*/,
                                                  const TrackMatcher& matcher, MatchCache matchCache,
                                                  const SyncProgressHandler& onProgress,
                                                  std::stop_token stop) const {
  ApplyContext context =
      startApply(platform_, plan, library, matcher, std::move(matchCache), onProgress, std::move(stop));
  const SimulatedService service{.platform = platform_, .clock = clock_};
  PlatformSnapshot account = store_->snapshot(platform_);

  // Both removals edit account.tracks directly, so they must finish before updateSongs takes the
  // vector over.
  wipe(plan, account, context);
  removeFromLibrary(plan, account, context);
  // The songs are moved out and handed back, so account.tracks must not be read in between; the
  // library phases see only the table.
  account.tracks = updateSongs(plan, std::move(account.tracks), service, context);
  // Comes after the library phases so that playlists use the references those phases settled.
  syncPlaylists(plan, account, service, context);

  // Stamped after the last change and before storing, so the stored snapshot and the returned one
  // carry the same time.
  account.capturedAt = clock_();
  // The store takes a copy once its old entry has gone; the run's account is the refreshed snapshot, as
  // reading the store again could pick up another writer's change made meanwhile.
  store_->setSnapshot(account, platform_);
  // The callback gives the account away, so it can deliver it only once and must come after the
  // store has been written.
  closingRead(context, [&] { return std::move(account); });
  return completeApply(std::move(context), "Synced " + std::string(displayName(platform_)));
}

}  // namespace mervane
