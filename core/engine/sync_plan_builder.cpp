/*
 * Turns a music library and snapshots of the destinations into a SyncPlan; it only describes the
 * work and carries none of it out. A sync first picks the desired songs and playlists, from the
 * whole library or from the master's part of it, then builds one plan per target by overwriting or
 * merging. A rollback rebuilds a library from a backup snapshot and takes the same overwrite path,
 * while a wipe-only plan is filled in directly. Desired songs travel as pointers into a library
 * held by a shared pointer, so they must be elements of that same library.
 */
#include <boost/unordered/unordered_flat_set.hpp>

#include <memory>

#include "core/engine/candidate_index.h"
#include "core/engine/merge_engine.h"
#include "core/model/count_text.h"
#include "core/model/text_hash.h"
#include "core/model/unicode_text.h"
#include "core/model/uuid.h"

namespace mervane {

namespace {

std::string platformName(MusicPlatform platform) {
  return std::string(displayName(platform));
}

// Two changes with the same text still get different ids, so a song that is both added and
// favorited yields two separate entries.
Change line(Change::Kind kind, std::string title, std::string detail) {
  return Change{randomUUID(), kind, std::move(title), std::move(detail)};
}

std::string tracksText(std::size_t count) {
  return countText(static_cast<std::int64_t>(count), "track", "tracks");
}

// The track ids copied here are library ids, not the destination's native ones, so the operation
// can only be resolved together with the library the plan was built from.
PlaylistSyncOp createOrReplace(const Playlist& playlist, PlaylistSyncOp::Action action,
                               std::optional<std::string> existingNativeID) {
  return PlaylistSyncOp{.id = randomUUID(),
                        .playlistID = playlist.id,
                        .name = playlist.displayName(),
                        .summary = playlist.summary,
                        .isPublic = playlist.isPublic,
                        .isCollaborative = playlist.isCollaborative,
                        .artworkURL = playlist.artworkURL,
                        .existingNativeID = std::move(existingNativeID),
                        .action = action,
                        .trackIDs = playlist.trackIDs};
}

// A deletion has no library playlist behind it, so both id fields carry the destination's native
// id, and the summary, flags and track list keep their empty defaults.
PlaylistSyncOp deletion(const PlatformPlaylistSnapshot& own) {
  return PlaylistSyncOp{.id = randomUUID(),
                        .playlistID = own.nativeID,
                        .name = own.name,
                        .existingNativeID = own.nativeID,
                        .action = PlaylistSyncOp::Action::remove};
}

// Playlists the account doesn't own are left out, which keeps them from being deleted, replaced or
// paired. The pointers refer into `snapshot`, which must outlive them, and a position in this list
// is the index that counterparts() returns.
std::vector<const PlatformPlaylistSnapshot*> ownPlaylists(const PlatformSnapshot& snapshot) {
  std::vector<const PlatformPlaylistSnapshot*> own;
  for (const PlatformPlaylistSnapshot& list : snapshot.playlists) {
    if (list.isOwned) own.push_back(&list);
  }
  return own;
}

// Either flag is enough, and a song with both is listed once. A song with neither flag is not
// something to wipe. The pointers refer into `snapshot`.
std::vector<const PlatformTrackSnapshot*> wipedSongs(const PlatformSnapshot& snapshot) {
  std::vector<const PlatformTrackSnapshot*> wiped;
  for (const PlatformTrackSnapshot& song : snapshot.tracks) {
    if (song.inLibrary || song.isFavorite) wiped.push_back(&song);
  }
  return wiped;
}

// The own playlist each desired playlist is compared with, if any; no own playlist serves two desired
// ones. Links by native id are settled first, for all desired playlists in order, so a linked own
// playlist is never handed to another playlist by name, and of several playlists linked to the same own
// playlist the first keeps it. The others look for the first free own playlist whose name equals their
// display name ignoring letter case; a playlist left without one is created.
std::vector<std::optional<std::size_t>> counterparts(
    MusicPlatform platform, const std::vector<Playlist>& desiredPlaylists,
    const std::vector<const PlatformPlaylistSnapshot*>& own) {
  // Own playlists by native id and by folded name, each list in snapshot order; `next` skips the ones
  // already taken, so every list is walked once in all.
  struct Candidates {
    std::vector<std::size_t> indices;
    std::size_t next = 0;
  };
  // Shared by both maps below, because each own playlist appears once in `byID` and once in
  // `byName`; taking it through one must block it in the other.
  std::vector<bool> taken(own.size(), false);
  const auto takeFirstFree = [&taken](Candidates& candidates) -> std::optional<std::size_t> {
    while (candidates.next < candidates.indices.size()) {
      // The position moves on even when the entry turns out to be taken. Nothing is ever released
      // again, so a skipped entry never needs a second look.
      const std::size_t i = candidates.indices[candidates.next++];
      if (!taken[i]) {
        taken[i] = true;
        return i;
      }
    }
    return std::nullopt;
  };
  TextMap<Candidates> byID;
  TextMap<Candidates> byName;
  // Own playlists named "Mix" and "MIX" share one folded key, and their list keeps both, so two
  // desired playlists of that name can each get one.
  for (std::size_t i = 0; i < own.size(); ++i) {
    byID[own[i]->nativeID].indices.push_back(i);
    byName[caseFolded(own[i]->name)].indices.push_back(i);
  }

  std::vector<std::optional<std::size_t>> paired(desiredPlaylists.size());
  // Take own playlists 0 and 1, both named "Mix", a first desired playlist "mix" without a link
  // and a second one linked to 0. This pass gives 0 to the second; the name pass then finds 0
  // taken and gives 1 to the first. In a single pass the first would have claimed 0 and broken the
  // link.
  for (std::size_t d = 0; d < desiredPlaylists.size(); ++d) {
    const auto link = desiredPlaylists[d].platformIDs.find(platform);
    if (link == desiredPlaylists[d].platformIDs.end()) continue;
    const auto found = byID.find(link->second);
    // A link to a playlist that is not among the own ones, or is already taken, leaves the entry
    // empty, so the name pass below still tries it.
    if (found != byID.end()) paired[d] = takeFirstFree(found->second);
  }
  for (std::size_t d = 0; d < desiredPlaylists.size(); ++d) {
    if (paired[d]) continue;
    const auto found = byName.find(caseFolded(desiredPlaylists[d].displayName()));
    if (found != byName.end()) paired[d] = takeFirstFree(found->second);
  }
  return paired;
}

// Plans a clean slate: what the snapshot holds in the selected categories is listed for wiping,
// then every desired item is listed as new. Nothing is matched against the snapshot, since what is
// already there is due to be wiped. Each category in `scope` is handled on its own.
void planOverwrite(PlatformSyncPlan& plan, const std::shared_ptr<const MusicLibrary>& library,
                   const std::vector<const Track*>& desiredTracks,
                   const std::vector<Playlist>& desiredPlaylists, const PlatformSnapshot& snapshot,
                   const SyncScope& scope) {
  const MusicPlatform platform = plan.platform;
  plan.wipeTracks = scope.libraryTracks || scope.favorites;
  if (plan.wipeTracks) {
    const auto wiped = wipedSongs(snapshot);
    for (const PlatformTrackSnapshot* song : wiped)
      plan.wipeTrackNativeIDs.push_back(song->nativeID);
    plan.wipeExistingTracksCount = static_cast<std::int64_t>(wiped.size());
    if (!wiped.empty()) {
      // On Apple Music the title takes its number from the snapshot's favorite count, not from the
      // number of wiped songs, so it can differ from `wipeExistingTracksCount`.
      const std::string title =
          platform == MusicPlatform::appleMusic
              ? "Clear " + countText(snapshot.favoriteCount(), "favorite mark", "favorite marks") +
                    " (local audio files are kept on disk)"
              : "Wipe " +
                    countText(static_cast<std::int64_t>(wiped.size()), "existing song", "existing songs") +
                    " & likes";
      plan.changes.push_back(line(Change::Kind::wiped, title, "Clean slate on " + platformName(platform)));
    }
  }
  plan.wipePlaylists = scope.playlists;
  if (plan.wipePlaylists) {
    const auto own = ownPlaylists(snapshot);
    plan.wipeExistingPlaylistsCount = static_cast<std::int64_t>(own.size());
    // Operations run in list order, so these deletions must be queued before the creations further
    // down. Each playlist is recorded in three places: the native ids, the operations and the
    // visible changes.
    for (const PlatformPlaylistSnapshot* list : own) {
      plan.wipePlaylistNativeIDs.push_back(list->nativeID);
      plan.playlistOps.push_back(deletion(*list));
      plan.changes.push_back(
          line(Change::Kind::playlistDeleted, list->name,
               "Wipe existing playlist (" + tracksText(list->trackNativeIDs.size()) + ")"));
    }
  }
  if (scope.libraryTracks) {
    for (const Track* desired : desiredTracks) {
      const Track& song = *desired;
      // Desired songs can be favorites only; those are skipped here and picked up by the favorites
      // loop. A song with both flags lands in both lists and counts as two operations.
      if (!song.inLibrary) continue;
      plan.tracksToAddToLibrary.pushShared(library, song);
      plan.changes.push_back(line(Change::Kind::added, song.displayTitle(), song.displayArtist()));
    }
  }
  if (scope.favorites) {
    for (const Track* desired : desiredTracks) {
      const Track& song = *desired;
      if (!song.isFavorite) continue;
      plan.tracksToFavorite.pushShared(library, song);
      plan.changes.push_back(line(Change::Kind::favorited, song.displayTitle(), song.displayArtist()));
    }
  }
  if (scope.playlists) {
    for (const Playlist& playlist : desiredPlaylists) {
      // Always a creation, even if an own playlist has the same name, because that one has a
      // deletion queued above.
      plan.playlistOps.push_back(createOrReplace(playlist, PlaylistSyncOp::Action::create, std::nullopt));
      plan.changes.push_back(
          line(Change::Kind::playlistCreated, playlist.displayName(), tracksText(playlist.trackIDs.size())));
    }
  }
  plan.notes.push_back(
      "Clean slate mode: Mervane creates a verified fresh backup of " + platformName(platform) +
      " first, matches songs before wiping, then applies only the selected sync categories.");
}

// Plans only what the destination lacks. It never fills the removal or unfavorite lists and never
// queues a playlist deletion, so deletionCount() is 0 for its plans. A paired playlist that
// differs does get its track list replaced.
void planMerge(const TrackMatcher& matcher, PlatformSyncPlan& plan,
               const std::shared_ptr<const MusicLibrary>& library,
               const std::vector<const Track*>& desiredTracks, const std::vector<Playlist>& desiredPlaylists,
               const LibraryIndex& libraryIndex, const PlatformSnapshot& snapshot, const SyncScope& scope) {
  const MusicPlatform platform = plan.platform;
  if (scope.libraryTracks || scope.favorites) {
    // Built once for all desired songs, and not at all when only playlists are selected.
    const CandidateIndex index(snapshot.tracks, platform);
    for (const Track* desired : desiredTracks) {
      const Track& song = *desired;
      const bool wantsLibrary = scope.libraryTracks && song.inLibrary;
      const bool wantsFavorite = scope.favorites && song.isFavorite;
      // Leaves before the matcher runs, since a match for a song that no selected category wants
      // would go unused.
      if (!wantsLibrary && !wantsFavorite) continue;
      const std::optional<CandidateMatch> counterpart = matcher.bestMatch(song, index);
      // Finding a counterpart is not enough; it must also carry the wanted flag. A desired song
      // with both flags whose counterpart is in the library but not a favorite is only favorited,
      // while one without a counterpart gets both operations.
      if (wantsLibrary && (!counterpart || !counterpart->track.inLibrary)) {
        plan.tracksToAddToLibrary.pushShared(library, song);
        plan.changes.push_back(line(Change::Kind::added, song.displayTitle(), song.displayArtist()));
      }
      if (wantsFavorite && (!counterpart || !counterpart->track.isFavorite)) {
        plan.tracksToFavorite.pushShared(library, song);
        plan.changes.push_back(line(Change::Kind::favorited, song.displayTitle(), song.displayArtist()));
      }
    }
  }

  if (scope.playlists) {
    const auto own = ownPlaylists(snapshot);
    // `paired` runs parallel to `desiredPlaylists`, and its values are positions in `own`, so
    // neither list may be reordered or filtered between here and the loop.
    const auto paired = counterparts(platform, desiredPlaylists, own);
    for (std::size_t d = 0; d < desiredPlaylists.size(); ++d) {
      const Playlist& playlist = desiredPlaylists[d];
      const std::string name = playlist.displayName();
      const std::optional<std::size_t> counterpart = paired[d];
      if (!counterpart) {
        plan.playlistOps.push_back(createOrReplace(playlist, PlaylistSyncOp::Action::create, std::nullopt));
        plan.changes.push_back(
            line(Change::Kind::playlistCreated, name, tracksText(playlist.trackIDs.size())));
        continue;
      }
      const PlatformPlaylistSnapshot& existing = *own[*counterpart];

      // Songs differ when one has no reference here or the native ids differ in length, order or text.
      bool songsDiffer = playlist.trackIDs.size() != existing.trackNativeIDs.size();
      // The length check above also guards the indexing: with unequal lengths `songsDiffer` is
      // already true and the loop never starts, so `i` stays within both lists. Native ids a, b, c
      // against a, c, b stop at `i` = 1.
      for (std::size_t i = 0; i < playlist.trackIDs.size() && !songsDiffer; ++i) {
        const Track* song = libraryIndex.track(playlist.trackIDs[i]);
        // A track id the library doesn't know can't be compared, so it counts as a difference. The
        // `continue` ends the loop, because its condition tests `songsDiffer`.
        if (song == nullptr) {
          songsDiffer = true;
          continue;
        }
        const auto ref = song->platformRefs.find(platform);
        songsDiffer = ref == song->platformRefs.end() || ref->second.nativeID != existing.trackNativeIDs[i];
      }
      // An empty summary means there is nothing to impose, and a flag counts only when both sides
      // know it: public here against unset there is no difference. The name test is exact, so a
      // playlist paired by name ignoring case, "mix" with "Mix", is still updated.
      const bool detailsDiffer =
          name != existing.name || (!playlist.summary.empty() && playlist.summary != existing.summary) ||
          (playlist.isPublic && existing.isPublic && *playlist.isPublic != *existing.isPublic) ||
          (playlist.isCollaborative && existing.isCollaborative &&
           *playlist.isCollaborative != *existing.isCollaborative);
      if (!songsDiffer && !detailsDiffer) continue;
      // There is no action for details alone, so a changed name or summary also queues
      // `replaceTracks` with the full track list. Only the change text below tells the two cases
      // apart.
      plan.playlistOps.push_back(
          createOrReplace(playlist, PlaylistSyncOp::Action::replaceTracks, existing.nativeID));
      const std::string count = tracksText(playlist.trackIDs.size());
      plan.changes.push_back(line(Change::Kind::playlistUpdated, name,
                                  songsDiffer ? count : "Metadata updated (" + count + ")"));
    }
  }
  plan.notes.push_back(
      "Merge mode: adds missing songs, playlists, and favorites while leaving unrelated items on " +
      platformName(platform) + " untouched.");
}

}  // namespace

// Builds the plan of one destination for both syncs and rollbacks. The account is taken from the
// snapshot compared against, so a caller that expects another account must set it afterwards.
// `isMaster` adds a flag and a warning but doesn't alter the operations.
PlatformSyncPlan MergeEngine::buildPlatformPlan(MusicPlatform platform, PlatformSyncMode mode, bool isMaster,
                                                const std::shared_ptr<const MusicLibrary>& library,
                                                const std::vector<const Track*>& desiredTracks,
                                                const std::vector<Playlist>& desiredPlaylists,
                                                const LibraryIndex& libraryIndex,
                                                const PlatformSnapshot& currentSnapshot,
                                                const SyncScope& scope) const {
  PlatformSyncPlan plan;
  plan.platform = platform;
  plan.mode = mode;
  plan.isMaster = isMaster;
  plan.expectedAccountID = currentSnapshot.accountID;
  plan.expectedAccountName = currentSnapshot.accountName;
  if (mode == PlatformSyncMode::overwrite) {
    planOverwrite(plan, library, desiredTracks, desiredPlaylists, currentSnapshot, scope);
  } else {
    planMerge(matcher, plan, library, desiredTracks, desiredPlaylists, libraryIndex, currentSnapshot, scope);
  }
  if (isMaster)
    plan.notes.push_back("Warning: " + platformName(platform) +
                         " is currently marked as your Master library.");
  return plan;
}

// Copies the library once into shared ownership, so the plan doesn't depend on the lifetime of the
// caller's object, then hands over to the overload below.
SyncPlan MergeEngine::buildSyncPlan(const MusicLibrary& library,
                                    const PlatformMap<PlatformSnapshot>& snapshots,
                                    std::optional<MusicPlatform> master,
                                    const std::vector<MusicPlatform>& targetPlatforms,
                                    const PlatformMap<PlatformSyncMode>& modes,
                                    const SyncScope& scope) const {
  return buildSyncPlan(std::make_shared<const MusicLibrary>(library), sharedSnapshots(snapshots), master,
                       targetPlatforms, modes, scope);
}

// `shared` must not be null, as it is dereferenced at once. It is also passed on to each target's
// plan, whose song lists refer to it.
SyncPlan MergeEngine::buildSyncPlan(std::shared_ptr<const MusicLibrary> shared,
                                    const PlatformMap<SharedSnapshot>& snapshots,
                                    std::optional<MusicPlatform> master,
                                    const std::vector<MusicPlatform>& targetPlatforms,
                                    const PlatformMap<PlatformSyncMode>& modes,
                                    const SyncScope& scope) const {
  const MusicLibrary& library = *shared;
  // The desired songs are the library's own, pointed to rather than copied: a library can hold a hundred
  // thousand songs.
  std::vector<const Track*> desiredTracks;
  std::vector<Playlist> masterPlaylists;
  // Points at the library's own playlists unless a master is set, which avoids copying them.
  // `masterPlaylists` is declared out here because this pointer may refer to it until the last
  // target is planned.
  const std::vector<Playlist>* desiredPlaylists = &library.playlists;
  std::string note;
  if (!master) {
    note = "No Master library is set. The combined Mervane working library will sync to selected targets.";
    desiredTracks.reserve(library.tracks.size());
    for (const Track& song : library.tracks)
      desiredTracks.push_back(&song);
  } else {
    TextSet masterIDs;
    for (const Track& song : library.tracks) {
      const auto ref = song.platformRefs.find(*master);
      // A reference with an empty native id is treated as if the song were not on the master.
      if (ref != song.platformRefs.end() && !ref->second.nativeID.empty()) {
        desiredTracks.push_back(&song);
        masterIDs.insert(song.id);
      }
    }
    if (!desiredTracks.empty()) {
      for (const Playlist& playlist : library.playlists) {
        // Only playlists linked to the master are wanted; one that exists solely on other
        // platforms is left out.
        if (!playlist.platformIDs.contains(*master)) continue;
        Playlist reduced = playlist;
        // Works on the copy, so the library keeps its full playlist. With tracks a, b, c and b not
        // on the master, a, c remain in order. A playlist that loses all its tracks is still kept.
        std::erase_if(reduced.trackIDs, [&](const std::string& id) { return !masterIDs.contains(id); });
        masterPlaylists.push_back(std::move(reduced));
      }
      note = platformName(*master) + " is the Master library. Destinations will sync to match it.";
    } else {
      note = platformName(*master) + " is set as Master but has 0 imported songs. Import " +
             platformName(*master) + " first before syncing.";
    }
    desiredPlaylists = &masterPlaylists;
  }

  // One index serves all targets. `shared` keeps the library alive until this function returns.
  const LibraryIndex index = LibraryIndex::borrowing(library);
  SyncPlan plan;
  plan.id = randomUUID();
  plan.createdAt = now();
  plan.masterPlatform = master;
  plan.scope = scope;
  // Taken over the whole library, even when a master narrows the desired songs to a part of it.
  plan.libraryFingerprint = library.fingerprint();
  plan.notes.push_back(std::move(note));
  for (const MusicPlatform platform : targetPlatforms) {
    const auto mode = modes.find(platform);
    const auto snapshot = snapshots.find(platform);
    // Stands in for a target without a snapshot. It lists no songs or playlists, so a merge treats
    // all that is wanted as missing.
    const PlatformSnapshot empty{.platform = platform, .capturedAt = now()};
    // One plan per entry, in the order given. A target with no mode falls back to merge, the mode
    // that plans no deletions. Without a master, `master == platform` compares an empty optional
    // and is false for every target.
    plan.targetPlans.push_back(
        buildPlatformPlan(platform, mode == modes.end() ? PlatformSyncMode::merge : mode->second,
                          master == platform, shared, desiredTracks, *desiredPlaylists, index,
                          snapshot == snapshots.end() ? empty : *snapshot->second, scope));
  }
  return plan;
}

// Needs no library: there is nothing to add, so the add and favorite lists and the library
// fingerprint stay empty. It doesn't go through planOverwrite.
SyncPlan MergeEngine::buildWipeOnlyPlan(MusicPlatform platform, const PlatformSnapshot& currentSnapshot,
                                        bool isMaster) const {
  PlatformSyncPlan target;
  target.platform = platform;
  target.mode = PlatformSyncMode::overwrite;
  target.isMaster = isMaster;
  target.expectedAccountID = currentSnapshot.accountID;
  target.expectedAccountName = currentSnapshot.accountName;
  const auto wiped = wipedSongs(currentSnapshot);
  const auto own = ownPlaylists(currentSnapshot);
  if (!wiped.empty()) {
    target.changes.push_back(
        platform == MusicPlatform::appleMusic
            ? line(Change::Kind::wiped,
                   "Clear " + countText(currentSnapshot.favoriteCount(), "favorite", "favorites") +
                       " (local audio files are kept)",
                   "Apple Music")
            : line(Change::Kind::wiped,
                   "Remove all " + countText(static_cast<std::int64_t>(wiped.size()), "song", "songs") +
                       " & favorites",
                   platformName(platform)));
  }
  for (const PlatformPlaylistSnapshot* list : own) {
    target.playlistOps.push_back(deletion(*list));
    target.changes.push_back(
        line(Change::Kind::playlistDeleted, list->name, tracksText(list->trackNativeIDs.size())));
  }
  // Unlike in planOverwrite, the flags follow what was found rather than a scope. For an empty
  // destination both stay false and the plan has no operations.
  target.wipeTracks = !wiped.empty();
  target.wipePlaylists = !own.empty();
  for (const PlatformTrackSnapshot* song : wiped)
    target.wipeTrackNativeIDs.push_back(song->nativeID);
  for (const PlatformPlaylistSnapshot* list : own)
    target.wipePlaylistNativeIDs.push_back(list->nativeID);
  target.wipeExistingTracksCount = static_cast<std::int64_t>(wiped.size());
  target.wipeExistingPlaylistsCount = static_cast<std::int64_t>(own.size());
  target.notes = {
      "Mervane will create a fresh verified backup of " + platformName(platform) + " before wiping anything.",
      "You can roll back to this backup at any time from Backups & History."};

  // `masterPlatform` stays unset here; whether the destination is the master is recorded only on
  // the target.
  SyncPlan plan;
  plan.id = randomUUID();
  plan.createdAt = now();
  plan.scope = SyncScope{.libraryTracks = true, .playlists = true, .favorites = true};
  plan.targetPlans.push_back(std::move(target));
  plan.notes.push_back("Clean-slate wipe of " + platformName(platform) + ".");
  return plan;
}

// Restores a backup by expressing it as a library and planning an overwrite of the current state
// with it. The backup snapshot supplies what is wanted, and the current snapshot supplies what is
// to be wiped.
SyncPlan MergeEngine::buildRollbackPlan(MusicPlatform platform, const std::string& backupID,
                                        const PlatformSnapshot& backupSnapshot,
                                        const PlatformSnapshot& currentSnapshot, bool isMaster) const {
  MusicLibrary built;
  // Maps the backup's native song ids to the ids made up for the rebuilt library, so that
  // playlists can be rewritten in terms of the latter.
  TextMap<std::string> idOfNative;
  built.tracks.reserve(backupSnapshot.tracks.size());
  for (const PlatformTrackSnapshot& song : backupSnapshot.tracks) {
    // Native id "42" becomes "rb-42". The id depends on nothing else, so a repeated native id maps
    // to the same text again.
    const std::string id = "rb-" + song.nativeID;
    idOfNative.insert_or_assign(song.nativeID, id);
    built.tracks.push_back(
        libraryTrackFrom(song, id, platform, exactReferenceTo(song, platform, backupSnapshot.capturedAt)));
  }
  for (const PlatformPlaylistSnapshot& list : backupSnapshot.playlists) {
    // The wipe leaves playlists that aren't owned alone, so they need no restoring either.
    if (!list.isOwned) continue;
    Playlist playlist{.id = "rb-pl-" + list.nativeID,
                      .name = list.name,
                      .summary = list.summary,
                      .updatedAt = list.updatedAt};
    for (const std::string& nativeID : list.trackNativeIDs) {
      // Tracks the backup names in a playlist but doesn't hold as songs are dropped and the rest
      // keep their order: 1, 9, 2 without a song 9 gives "rb-1", "rb-2".
      if (const auto id = idOfNative.find(nativeID); id != idOfNative.end())
        playlist.trackIDs.push_back(id->second);
    }
    built.playlists.push_back(std::move(playlist));
  }

  // The plan's song lists refer to this shared copy; the plan carries the library on by value.
  const auto shared = std::make_shared<const MusicLibrary>(std::move(built));
  // `built` has been moved from, so everything below reads the shared copy. The index and the song
  // pointers must be made from it, not earlier.
  const MusicLibrary& library = *shared;
  const LibraryIndex index = LibraryIndex::borrowing(library);
  std::vector<const Track*> desiredTracks;
  desiredTracks.reserve(library.tracks.size());
  for (const Track& song : library.tracks)
    desiredTracks.push_back(&song);
  PlatformSyncPlan target = buildPlatformPlan(
      platform, PlatformSyncMode::overwrite, isMaster, shared, desiredTracks, library.playlists, index,
      currentSnapshot, SyncScope{.libraryTracks = true, .playlists = true, .favorites = true});
  target.isRollback = true;
  // Replaces the current account set by buildPlatformPlan: a rollback is meant for the account the
  // backup came from.
  target.expectedAccountID = backupSnapshot.accountID;
  target.expectedAccountName = backupSnapshot.accountName;
  // An assignment, not an append: it discards the notes buildPlatformPlan wrote. The account
  // warning must therefore be added after it.
  target.notes = {"Restoring " + platformName(platform) + " to verified backup " + backupID + ".",
                  "Saved tracks use their original " + platformName(platform) +
                      " identifiers so no re-matching is needed."};
  // An empty id means the account is unknown, so no mismatch is claimed. A real mismatch only adds
  // a note; the plan is built all the same.
  if (!backupSnapshot.accountID.empty() && !currentSnapshot.accountID.empty() &&
      backupSnapshot.accountID != currentSnapshot.accountID) {
    target.notes.push_back("Warning: Backup account (" + backupSnapshot.accountName +
                           ") differs from currently connected account (" + currentSnapshot.accountName +
                           ").");
  }

  SyncPlan plan;
  plan.id = randomUUID();
  plan.createdAt = now();
  plan.scope = SyncScope{.libraryTracks = true, .playlists = true, .favorites = true};
  // This is the fingerprint of the library rebuilt from the backup, not of the user's working
  // library.
  plan.libraryFingerprint = library.fingerprint();
  plan.targetPlans.push_back(std::move(target));
  plan.notes.push_back("Rollback plan from verified backup " + backupID +
                       ". Mervane will also save a fresh safety backup before rolling back.");
  plan.isRollback = true;
  plan.rollbackBackupID = backupID;
  // The "rb-" ids in the operations exist only in the rebuilt library, so the plan has to bring it
  // along for them to be resolved.
  plan.rollbackSourceLibrary = library;
  return plan;
}

}  // namespace mervane
