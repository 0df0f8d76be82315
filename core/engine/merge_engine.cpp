/*
 * Merges fresh platform snapshots into the working library and returns the new library, its
 * changes, and any conflicts, notes and removal warning. A one-use worker copies the library into
 * ordered tables, then takes each platform in turn, the master first, matching its songs to
 * library songs or creating new ones. That pass records favorite flags and a map from native ids
 * to song ids, which the later favorite, removal and playlist steps read, so their order matters.
 * Where platforms disagree, the policy and the caller's earlier answers decide, or a conflict is
 * handed back under an id that a later run can look up.
 */
#include "core/engine/merge_engine.h"

#include <boost/unordered/unordered_flat_set.hpp>

#include <algorithm>
#include <utility>

#include "core/engine/diff_engine.h"
#include "core/model/count_text.h"
#include "core/model/sha256.h"
#include "core/model/text_hash.h"
#include "core/model/unicode_text.h"
#include "core/model/uuid.h"

namespace mervane {

namespace {

using IDSet = TextSet;
template <class V>
using IDMap = TextMap<V>;

// Entries keyed by id, walked in insertion order. The entries themselves live in a hash table that a
// caller may borrow (and give back) to work on them in place.
template <class T>
class OrderedTable {
 public:
  // Of several entries with one id, the first is kept.
  explicit OrderedTable(const std::vector<T>& items) {
    entries_.reserve(items.size());
    order_.reserve(items.size());
    for (const T& item : items) {
      // emplace refuses a repeated id, and order_ grows only when it succeeds, so a later
      // duplicate can neither overwrite the first entry nor be walked twice.
      if (entries_.emplace(item.id, item).second) order_.push_back(item.id);
    }
  }

  bool contains(const std::string& id) const { return entries_.contains(id); }
  std::size_t size() const { return entries_.size(); }
  T* find(const std::string& id) {
    const auto found = entries_.find(id);
    return found == entries_.end() ? nullptr : &found->second;
  }
  // Adds an entry under an id the table has never held.
  T& insert(T item) {
    // The id is recorded before item is moved from. An id that was erased earlier is still in
    // order_, so adding it again would make forEach visit the entry twice.
    order_.push_back(item.id);
    return entries_.emplace(item.id, std::move(item)).first->second;
  }
  // The id stays in order_, which keeps erasing cheap; forEach and values look each id up and pass
  // over those without an entry.
  void erase(const std::string& id) { entries_.erase(id); }
  template <class F>
  void forEach(F&& visit) {
    // The visitor may change entries but must not add any, because growing order_ would invalidate
    // this loop.
    for (const std::string& id : order_) {
      if (T* item = find(id)) visit(*item);
    }
  }
  // Faster where the order does not matter: memory order.
  template <class F>
  void forEachInAnyOrder(F&& visit) {
    for (auto& entry : entries_)
      visit(entry.second);
  }
  // Lends the entries out; the borrower adds new ones through noteInserted and gives them back.
  TextMap<T> lend() { return std::move(entries_); }
  // Only the order is updated here, since the entry itself went into the lent table. Without this
  // call the new entry would be missing from forEach and values, which both start from order_.
  void noteInserted(const std::string& id) { order_.push_back(id); }
  // Until this call the table holds no usable entries, so find, contains and forEach must not be
  // relied on between lend and giveBack.
  void giveBack(TextMap<T> entries) { entries_ = std::move(entries); }
  const std::vector<std::string>& order() const { return order_; }

  // Consumes the table: entries are moved out in insertion order, and the rvalue qualifier makes
  // callers write std::move to show that they are done with it.
  std::vector<T> values() && {
    std::vector<T> out;
    out.reserve(entries_.size());
    for (const std::string& id : order_) {
      if (const auto found = entries_.find(id); found != entries_.end())
        out.push_back(std::move(found->second));
    }
    return out;
  }

 private:
  TextMap<T> entries_;
  std::vector<std::string> order_;
};

// Per key, one value per platform in the order the platforms reported; a platform reporting again
// replaces its value.
template <class V>
using PlatformReports = std::vector<std::pair<MusicPlatform, V>>;

// A linear scan is enough, as there is at most one entry per platform. A replaced value keeps its
// first position, so when two songs of one platform match the same library song, the later song's
// flag counts.
template <class V>
void report(PlatformReports<V>& reports, MusicPlatform platform, V value) {
  for (auto& entry : reports) {
    if (entry.first == platform) {
      entry.second = std::move(value);
      return;
    }
  }
  reports.emplace_back(platform, std::move(value));
}

// Null means that the platform did not report at all, which callers treat differently from a
// reported false or an empty list. The pointer aims into reports and lasts only while that vector
// is unchanged.
template <class V>
const V* reported(const PlatformReports<V>& reports, MusicPlatform platform) {
  for (const auto& entry : reports) {
    if (entry.first == platform) return &entry.second;
  }
  return nullptr;
}

// Hashes the platform's raw value, "::" and the native id, and keeps the first 24 hex digits (96
// bits). The same platform item therefore gets the same id on every run. The prefix is added
// outside the hash, so it alone separates a song from a playlist with the same native id.
std::string deterministicID(std::string_view prefix, MusicPlatform platform, std::string_view nativeID) {
  std::string key(rawValue(platform));
  key += "::";
  key += nativeID;
  return std::string(prefix) + sha256Hex(key).substr(0, 24);
}

// The suffix is random, so an id that needed one is not reproducible from the native id, unlike
// the plain derived id.
std::string withCollisionSuffix(std::string id, bool taken) {
  if (taken) id += "-" + lowercased(randomUUID().substr(0, 6));
  return id;
}

std::string optionLabel(MusicPlatform platform, std::optional<MusicPlatform> master) {
  std::string label(displayName(platform));
  if (master == platform) label += " (Master)";
  return label;
}

std::string songTitle(const Track& song) {
  return song.displayArtist() + " - " + song.displayTitle();
}

// The option's id is what the caller passes back as the answer for the conflict: a platform's raw
// value, or "local" for the library's own state.
ConflictOption favoriteOption(std::string id, std::string label, std::optional<MusicPlatform> platform,
                              bool value) {
  return ConflictOption{.id = std::move(id),
                        .sourceLabel = std::move(label),
                        .platform = platform,
                        .summary = value ? "Favorited" : "Not favorited",
                        .favoriteValue = value};
}

ConflictOption playlistOption(std::string id, std::string label, std::optional<MusicPlatform> platform,
                              const std::vector<std::string>& trackIDs) {
  return ConflictOption{.id = std::move(id),
                        .sourceLabel = std::move(label),
                        .platform = platform,
                        .summary = countText(static_cast<std::int64_t>(trackIDs.size()), "track", "tracks"),
                        .playlistTrackIDs = trackIDs};
}

// Two names that differ only in case or in surrounding whitespace compare equal, so " Road Trip"
// and "road trip" link to each other.
std::string comparableName(std::string_view name) {
  return caseFolded(trimmingWhitespaceAndNewlines(name));
}

class Merge {
 public:
  // Most arguments are kept by reference, so they have to outlive run(). The library is copied
  // into the two tables, which leaves the caller's copy unchanged for the removal check and the
  // final diff.
  Merge(const TrackMatcher& matcher, const MusicLibrary& working,
        const PlatformMap<PlatformSnapshot>& snapshots,
        const PlatformMap<PlatformSnapshot>& previousSnapshots, std::optional<MusicPlatform> master,
        ConflictPolicy policy, const SyncScope& scope, const std::map<std::string, std::string>& resolutions)
      : matcher_(matcher),
        working_(working),
        snapshots_(snapshots),
        previous_(previousSnapshots),
        master_(master),
        policy_(policy),
        scope_(scope),
        resolutions_(resolutions),
        tracks_(working.tracks),
        playlists_(working.playlists) {
    // These pointers aim into the caller's vector, not into tracks_, so they still show each
    // song's platform refs as they were before this merge.
    inputTracks_.reserve(working.tracks.size());
    for (const Track& track : working.tracks)
      inputTracks_.emplace(track.id, &track);
  }

  // The order is part of the logic. Song merging fills the maps the later steps read, removals run
  // before playlists so that dropped songs are left out of the new track lists, and assemble moves
  // the tables out, so run can be called once per object.
  MergeOutcome run() {
    orderPlatforms();
    guardZeroSongPlatforms();
    for (const MusicPlatform platform : order_) {
      if (!skipped_.contains(platform)) mergeSongs(platform, snapshots_.at(platform));
    }
    // With favorites out of scope, existing songs keep their library flag, while songs created in
    // this run keep the flag they came with.
    if (scope_.favorites) settleFavorites();
    removeWhatTheMasterDropped();
    if (scope_.playlists) mergePlaylists();
    return assemble();
  }

 private:
  // Null means the question has not been answered. Conflict ids are built from a kind prefix
  // ("fav::", "del::" or "pl::") and the id of the song or playlist.
  const std::string* answer(const std::string& conflictID) const {
    const auto found = resolutions_.find(conflictID);
    return found == resolutions_.end() ? nullptr : &found->second;
  }

  // Treats a platform that had songs before and now reports none as a likely sign-in problem
  // rather than as a mass deletion. With 120 songs before and 0 now it is skipped: its refs and
  // playlists stay, and as master it removes nothing. A platform that was empty before too is
  // merged as usual.
  void guardZeroSongPlatforms() {
    for (const MusicPlatform platform : order_) {
      const auto before = previous_.find(platform);
      if (before == previous_.end() || before->second.tracks.empty() ||
          !snapshots_.at(platform).tracks.empty()) {
        continue;
      }
      notes_.push_back(std::string(displayName(platform)) + " previously held " +
                       countText(static_cast<std::int64_t>(before->second.tracks.size()), "track", "tracks") +
                       " and now reports 0. Check that you are signed in before applying removals.");
      skipped_.insert(platform);
    }
  }

  // Sorting by raw value makes the result independent of the map's iteration order. The order
  // decides which platform fills an empty field first and how conflict options are listed.
  void orderPlatforms() {
    for (const auto& entry : snapshots_)
      order_.push_back(entry.first);
    std::sort(order_.begin(), order_.end(),
              [](MusicPlatform a, MusicPlatform b) { return rawValue(a) < rawValue(b); });
    if (master_) {
      const auto found = std::find(order_.begin(), order_.end(), *master_);
      // Moves the master to the front and keeps the others in sorted order: a, b, c with master c
      // becomes c, a, b. A master without a snapshot leaves the order as it is.
      if (found != order_.end()) std::rotate(order_.begin(), found, found + 1);
    }
  }

  void mergeSongs(MusicPlatform platform, const PlatformSnapshot& snapshot) {
    // Refs to songs the platform no longer lists are dropped before matching. The library song
    // itself stays; only removeWhatTheMasterDropped can take it out.
    IDSet present;
    present.reserve(snapshot.tracks.size());
    for (const PlatformTrackSnapshot& song : snapshot.tracks)
      present.insert(song.nativeID);
    tracks_.forEachInAnyOrder([&](Track& track) {
      const auto ref = track.platformRefs.find(platform);
      if (ref != track.platformRefs.end() && !present.contains(ref->second.nativeID))
        track.platformRefs.erase(ref);
    });

    // The lookup table holds the merged songs themselves while this platform is merged, so matched songs
    // are changed in place instead of being copied back and forth. Matching a song of this platform reads
    // only this platform's native ids, so the other platforms' are not indexed (here and in reindex);
    // canonical keys are kept from one platform to the next while a song's title and artist stay the same.
    TrackMatcher::LookupTable lookup;
    lookup.tracksByID = tracks_.lend();
    // Leaves room for the case where every song in the snapshot is new, so the table need not grow
    // during the loop below.
    lookup.tracksByID.reserve(lookup.tracksByID.size() + snapshot.tracks.size());
    TrackMatcher::LookupTable::IDTable& nativeIDs = lookup.byNativeID[platform];
    nativeIDs.reserve(lookup.tracksByID.size());
    lookup.byCanonicalKey.reserve(lookup.tracksByID.size());
    // Walks the insertion order, not the hash table, so the id lists under each ISRC and canonical
    // key are filled in the same order on every run. When two songs carry the same native id, the
    // later one takes the entry.
    for (const std::string& id : tracks_.order()) {
      const auto found = lookup.tracksByID.find(id);
      if (found == lookup.tracksByID.end()) continue;
      const Track& track = found->second;
      if (const auto ref = track.platformRefs.find(platform);
          ref != track.platformRefs.end() && !ref->second.nativeID.empty()) {
        nativeIDs.insert_or_assign(ref->second.nativeID, id);
      }
      // ISRCs are uppercased here and in reindex, so codes that differ only in case share one
      // list.
      if (track.isrc && !track.isrc->empty()) lookup.byISRC[uppercased(*track.isrc)].push_back(id);
      lookup.byCanonicalKey[canonicalKeyOf(track)].add(id, track.durationMs);
    }

    IDMap<std::string>& nativeMap = nativeMaps_[platform];
    const bool isMaster = master_ == platform;
    // The lookup is updated after each song, so a later song in the same snapshot can match one
    // that was created or changed earlier in this loop.
    for (const PlatformTrackSnapshot& song : snapshot.tracks) {
      PlatformTrackRef ref = MergeEngine::exactReferenceTo(song, platform, snapshot.capturedAt);
      const std::optional<TrackIDMatch> match = matcher_.findMatchingTrackID(song, platform, lookup);
      // An id that the matcher returns but the table does not hold is treated as no match, and the
      // song is then added as new.
      const auto existing = match ? lookup.tracksByID.find(match->id) : lookup.tracksByID.end();
      std::string id;
      if (existing != lookup.tracksByID.end()) {
        Track& track = existing->second;
        // The ref was built with exact-id confidence; here it takes the confidence of the match
        // that was really made. A newly created song keeps the exact-id value.
        ref.confidence = match->confidence;
        track.platformRefs.insert_or_assign(platform, std::move(ref));
        applyFieldRules(track, song, isMaster);
        // Has to follow the field rules, which may have changed the ISRC, length, title or artist
        // that the lookup is keyed on.
        reindex(lookup, track, platform);
        id = track.id;
      } else {
        const std::string derived = MergeEngine::deterministicTrackID(platform, song.nativeID);
        // The derived id can already be in use, for instance by a song that was created from this
        // native id but has since lost its ref and no longer matches.
        id = withCollisionSuffix(derived, lookup.tracksByID.contains(derived));
        Track created = MergeEngine::libraryTrackFrom(song, id, platform, std::move(ref));
        const Track& stored = lookup.tracksByID.emplace(id, std::move(created)).first->second;
        tracks_.noteInserted(id);
        reindex(lookup, stored, platform);
      }
      // mergePlaylists uses this map to turn a playlist's native song ids into library ids, so
      // matched and newly created songs are both recorded.
      nativeMap.insert_or_assign(song.nativeID, id);
      report(favoriteStates_[id], platform, song.isFavorite);
      // Marks the song as still held by the master, even if it now has another native id there,
      // which protects it from removal later.
      if (isMaster) masterTouched_.insert(id);
    }
    // The entries must go back before the next platform or step runs, because all of them read
    // songs through tracks_.
    tracks_.giveBack(std::move(lookup.tracksByID));
  }

  // What LookupTable::reindex does, for the parts that matching songs of `platform` reads.
  void reindex(TrackMatcher::LookupTable& lookup, const Track& track, MusicPlatform platform) {
    if (const auto ref = track.platformRefs.find(platform);
        ref != track.platformRefs.end() && !ref->second.nativeID.empty()) {
      lookup.byNativeID[platform].insert_or_assign(ref->second.nativeID, track.id);
    }
    if (track.isrc && !track.isrc->empty()) {
      std::vector<std::string>& ids = lookup.byISRC[uppercased(*track.isrc)];
      // The check keeps a song from being listed twice under its ISRC when several songs of the
      // snapshot match it.
      if (std::find(ids.begin(), ids.end(), track.id) == ids.end()) ids.push_back(track.id);
    }
    // Records the song's length as it is now; an old key's entry keeps the length recorded there, which is
    // exact because a song's length only ever goes from unknown (visited by every lookup) to known here.
    lookup.byCanonicalKey[canonicalKeyOf(track)].add(track.id, track.durationMs);
  }

  // Recomputes the key only when the title or artist differs from the pair it was made for, which
  // for an existing song happens when the master renames it. The returned reference points into
  // canonicalKeys_, so use it before the next call.
  const std::string& canonicalKeyOf(const Track& track) {
    auto found = canonicalKeys_.find(track.id);
    if (found == canonicalKeys_.end() || found->second.title != track.title ||
        found->second.artist != track.artist) {
      found =
          canonicalKeys_
              .insert_or_assign(track.id, KeyedSong{track.title, track.artist,
                                                    TrackMatcher::canonicalKey(track.title, track.artist)})
              .first;
    }
    return found->second.key;
  }

  static void applyFieldRules(Track& track, const PlatformTrackSnapshot& song, bool isMaster) {
    // ISRC and length are only ever filled in, whichever platform reports them. A stored length of
    // 0 becomes 215000 when the platform says so, but a stored 214000 stays.
    if ((!track.isrc || track.isrc->empty()) && song.isrc && !song.isrc->empty()) track.isrc = song.isrc;
    if (track.durationMs == 0 && song.durationMs >= 1) track.durationMs = song.durationMs;
    if (!isMaster) {
      // A platform other than the master may fill an empty album but never replaces library text.
      if (track.album.empty() && !song.album.empty()) track.album = song.album;
      return;
    }
    if (!song.album.empty()) track.album = song.album;
    // Title and artist follow the master without a check for empty values, while the album, album
    // artist and genre are replaced only by non-empty text and the year only by a known one.
    track.title = song.title;
    track.artist = song.artist;
    if (!song.albumArtist.empty()) track.albumArtist = song.albumArtist;
    if (!song.genre.empty()) track.genre = song.genre;
    if (song.year) track.year = song.year;
    track.inLibrary = song.inLibrary;
  }

  // Settles each song that some merged platform reported in this run; other songs keep their flag.
  // Reports that agree are checked against what is known of a silent master, and reports that
  // differ go to the answer, the policy or a conflict.
  void settleFavorites() {
    tracks_.forEach([&](Track& song) {
      const auto states = favoriteStates_.find(song.id);
      if (states == favoriteStates_.end()) return;
      const PlatformReports<bool>& flags = states->second;
      const bool anyTrue = std::any_of(flags.begin(), flags.end(), [](const auto& f) { return f.second; });
      const bool anyFalse = std::any_of(flags.begin(), flags.end(), [](const auto& f) { return !f.second; });
      const bool masterReported = master_ && reported(flags, *master_) != nullptr;
      std::optional<bool> masterState;
      if (master_) {
        if (const bool* flag = reported(flags, *master_)) {
          masterState = *flag;
        } else if (const auto ref = song.platformRefs.find(*master_); ref != song.platformRefs.end()) {
          // A master that was skipped or sent no snapshot has no report, but its ref from an
          // earlier run is still on the song and holds the last known flag.
          masterState = ref->second.isFavorite;
        }
      }
      const std::string conflictID = "fav::" + song.id;
      // Turns an answer into the flag that platform reported. An answer that names no reporting
      // platform gives nothing, and the callers then leave the song's flag alone.
      auto flagOfAnswer = [&](const std::string& choice) -> std::optional<bool> {
        const auto platform = fromRawValue<MusicPlatform>(choice);
        if (!platform) return std::nullopt;
        if (const bool* flag = reported(flags, *platform)) return *flag;
        return std::nullopt;
      };

      if (!(anyTrue && anyFalse)) {
        // A states entry exists only once something was reported, so without any true flag all
        // reports are false.
        const bool agreed = anyTrue;
        // The agreed value is taken unless a silent master is known to hold the opposite. Example:
        // two platforms report true and the master's old ref says false, so the policy has to
        // decide; under preferLocal the song's flag then stays.
        if (!master_ || masterReported || !masterState || *masterState == agreed) {
          song.isFavorite = agreed;
          return;
        }
        if (policy_ == ConflictPolicy::preferMaster) {
          song.isFavorite = *masterState;
        } else if (policy_ == ConflictPolicy::ask) {
          if (const std::string* choice = answer(conflictID)) {
            // The master needs its own test because it did not report in this branch, so
            // flagOfAnswer would find nothing for it.
            if (*choice == rawValue(*master_)) {
              song.isFavorite = *masterState;
            } else if (const auto flag = flagOfAnswer(*choice)) {
              song.isFavorite = *flag;
            }
          } else {
            MergeConflict conflict{conflictID,
                                   song.id,
                                   std::nullopt,
                                   songTitle(song),
                                   "Differs from " + std::string(displayName(*master_)) + " favorite state",
                                   {}};
            conflict.options.push_back(favoriteOption(std::string(rawValue(*master_)),
                                                      std::string(displayName(*master_)) + " (Master)",
                                                      *master_, *masterState));
            // The master is not among the reporting platforms here, so this loop cannot list it a
            // second time.
            for (const MusicPlatform platform : order_) {
              if (const bool* flag = reported(flags, platform)) {
                conflict.options.push_back(favoriteOption(
                    std::string(rawValue(platform)), std::string(displayName(platform)), platform, *flag));
              }
            }
            conflicts_.push_back(std::move(conflict));
          }
        }
        return;
      }

      // When reports differ, an earlier answer comes before the policy. Choosing "local" matches
      // no reporting platform, so the library's flag is kept and the question is not raised again.
      if (const std::string* choice = answer(conflictID)) {
        if (const auto flag = flagOfAnswer(*choice)) song.isFavorite = *flag;
        return;
      }
      if (policy_ == ConflictPolicy::preferLocal) return;
      // If the master's state is unknown, preferMaster cannot decide, and the song falls through
      // to a conflict just as it does under ask.
      if (policy_ == ConflictPolicy::preferMaster && master_ && masterState) {
        song.isFavorite = *masterState;
        return;
      }
      MergeConflict conflict{
          conflictID, song.id, std::nullopt, songTitle(song), "Different favorite state across platforms",
          {}};
      conflict.options.push_back(favoriteOption("local", "Mervane Library", std::nullopt, song.isFavorite));
      for (const MusicPlatform platform : order_) {
        if (const bool* flag = reported(flags, platform)) {
          conflict.options.push_back(favoriteOption(std::string(rawValue(platform)),
                                                    optionLabel(platform, master_), platform, *flag));
        }
      }
      conflicts_.push_back(std::move(conflict));
    });
  }

  // Compares the master's previous and current snapshots to find native ids that went away.
  // Without a master, a current snapshot of it, or earlier songs to compare with, nothing counts
  // as removed.
  void removeWhatTheMasterDropped() {
    if (!master_ || skipped_.contains(*master_)) return;
    const auto current = snapshots_.find(*master_);
    const auto before = previous_.find(*master_);
    if (current == snapshots_.end() || before == previous_.end() || before->second.tracks.empty()) return;

    IDSet now;
    for (const PlatformTrackSnapshot& song : current->second.tracks)
      now.insert(song.nativeID);
    IDSet removedNativeIDs;
    for (const PlatformTrackSnapshot& song : before->second.tracks) {
      if (!now.contains(song.nativeID)) removedNativeIDs.insert(song.nativeID);
    }
    if (removedNativeIDs.empty()) return;

    const std::string masterRaw(rawValue(*master_));
    std::vector<std::string> toRemove;
    tracks_.forEach([&](const Track& song) {
      // A song the master still reports under another native id was matched again in mergeSongs,
      // so the vanished id does not count against it.
      if (masterTouched_.contains(song.id)) return;
      const auto input = inputTracks_.find(song.id);
      if (input == inputTracks_.end()) return;
      // The ref is read from the input library because mergeSongs has already erased it from the
      // copy in tracks_. Songs created in this run have no input entry and were passed over above.
      const auto ref = input->second->platformRefs.find(*master_);
      if (ref == input->second->platformRefs.end() || !removedNativeIDs.contains(ref->second.nativeID))
        return;
      // Under preferMaster the song goes without looking at answers. Under the other policies an
      // answer naming the master removes it and any other answer keeps it; without an answer, only
      // ask raises a conflict.
      if (policy_ == ConflictPolicy::preferMaster) {
        toRemove.push_back(song.id);
        return;
      }
      if (const std::string* choice = answer("del::" + song.id)) {
        if (*choice == masterRaw) toRemove.push_back(song.id);
        return;
      }
      if (policy_ != ConflictPolicy::ask) return;
      conflicts_.push_back(MergeConflict{
          "del::" + song.id,
          song.id,
          std::nullopt,
          songTitle(song),
          "Removed from " + std::string(displayName(*master_)),
          {ConflictOption{
               .id = "local", .sourceLabel = "Keep in Mervane", .summary = "Keep song in working library"},
           ConflictOption{.id = masterRaw,
                          .sourceLabel = std::string(displayName(*master_)),
                          .platform = *master_,
                          .summary = "Remove song",
                          .isDeletion = true}}});
    });
    // Songs are erased after the walk, so none is destroyed while the visitor still holds a
    // reference to it.
    for (const std::string& id : toRemove)
      tracks_.erase(id);
    // Counts only songs taken out in this run; removals that are still open as conflicts are not
    // included.
    removedCount_ = static_cast<std::int64_t>(toRemove.size());
  }

  // Links or creates a library playlist for each platform playlist and gathers the track lists as
  // candidates. An existing playlist's tracks are not touched until settlePlaylists, which needs
  // the lists of all platforms.
  void mergePlaylists() {
    for (const MusicPlatform platform : order_) {
      if (skipped_.contains(platform)) continue;
      const PlatformSnapshot& snapshot = snapshots_.at(platform);
      const IDMap<std::string>& nativeMap = nativeMaps_[platform];
      const bool isMaster = master_ == platform;

      IDSet present;
      for (const PlatformPlaylistSnapshot& list : snapshot.playlists)
        present.insert(list.nativeID);
      playlists_.forEach([&](Playlist& playlist) {
        const auto id = playlist.platformIDs.find(platform);
        // Dropping stale ids first also frees the playlist for a name match: if it was deleted and
        // recreated on the platform under a new id, find can link it again instead of adding a
        // second one.
        if (id != playlist.platformIDs.end() && !present.contains(id->second)) playlist.platformIDs.erase(id);
      });

      PlaylistLinks links(playlists_, platform);
      for (const PlatformPlaylistSnapshot& list : snapshot.playlists) {
        std::vector<std::string> songs;
        songs.reserve(list.trackNativeIDs.size());
        for (const std::string& nativeID : list.trackNativeIDs) {
          const auto id = nativeMap.find(nativeID);
          // Keeps the platform's order and repeats, and leaves out native ids that no merged song
          // had as well as songs the removal step erased.
          if (id != nativeMap.end() && tracks_.contains(id->second)) songs.push_back(id->second);
        }

        if (Playlist* linked = links.find(list)) {
          // Copied before the field rules run, because the master may overwrite the name and
          // linked needs the old one to find the playlist's former name list.
          const std::string oldName = linked->name;
          linked->platformIDs.insert_or_assign(platform, list.nativeID);
          applyPlaylistFieldRules(*linked, list, isMaster);
          links.linked(*linked, list.nativeID, oldName);
          report(candidateLists_[linked->id], platform, std::move(songs));
          continue;
        }
        const std::string derived = MergeEngine::deterministicPlaylistID(platform, list.nativeID);
        // A new playlist starts with this platform's tracks, so songs is copied here and moved
        // into the candidates afterwards. Another platform may still link to it by name later in
        // the run.
        Playlist created{
            .id = withCollisionSuffix(derived, playlists_.contains(derived)),
            .name = list.name,
            .summary = list.summary,
            .trackIDs = songs,
            .platformIDs = {{platform, list.nativeID}},
            .updatedAt = list.updatedAt ? list.updatedAt : std::optional<Date>(snapshot.capturedAt),
            .isPublic = list.isPublic,
            .isCollaborative = list.isCollaborative,
            .artworkURL = list.artworkURL};
        // Uses created.id, so it has to come before created is moved into the table.
        report(candidateLists_[created.id], platform, std::move(songs));
        links.created(playlists_.insert(std::move(created)), list.nativeID);
      }
    }
    settlePlaylists();
  }

  // Finds the playlist a service playlist links to, for one platform: the first playlist (in table
  // order) carrying its native id, else the first with the same trimmed, case-folded name that has no id
  // for the platform (or this one).
  class PlaylistLinks {
   public:
    PlaylistLinks(OrderedTable<Playlist>& table, MusicPlatform platform)
        : table_(table), platform_(platform) {
      table.forEach([&](Playlist& playlist) {
        // The size before insertion serves as the position, numbering the playlists 0, 1, 2 and so
        // on in table order.
        position_.emplace(playlist.id, position_.size());
        if (const auto id = playlist.platformIDs.find(platform); id != playlist.platformIDs.end()) {
          byNativeID_.emplace(id->second, playlist.id);
        }
        byName_[comparableName(playlist.name)].push_back(playlist.id);
      });
    }

    Playlist* find(const PlatformPlaylistSnapshot& list) {
      if (const auto found = byNativeID_.find(list.nativeID); found != byNativeID_.end()) {
        return table_.find(found->second);
      }
      const auto bucket = byName_.find(comparableName(list.name));
      if (bucket == byName_.end()) return nullptr;
      for (const std::string& id : bucket->second) {
        // Nothing erases playlists during the merge, so each id in a name list can be found in the
        // table.
        Playlist* playlist = table_.find(id);
        const auto own = playlist->platformIDs.find(platform_);
        // A playlist already tied to another id on this platform is passed over, so two platform
        // playlists with the same name do not collapse into one.
        if (own == playlist->platformIDs.end() || own->second == list.nativeID) return playlist;
      }
      return nullptr;
    }

    // Call after the field rules with the name from before them. It keeps both indexes in step, so
    // the platform's remaining playlists are matched against the new name.
    void linked(const Playlist& playlist, const std::string& nativeID, const std::string& oldName) {
      byNativeID_.emplace(nativeID, playlist.id);
      if (playlist.name == oldName) return;
      std::vector<std::string>& old = byName_[comparableName(oldName)];
      std::erase(old, playlist.id);
      std::vector<std::string>& now = byName_[comparableName(playlist.name)];
      const std::size_t at = position_.at(playlist.id);
      // Each name list is sorted by table position, which is what lets find return the first
      // playlist in table order. With positions 1 and 5 listed, a renamed playlist at position 3
      // goes between them.
      now.insert(std::upper_bound(
                     now.begin(), now.end(), at,
                     [&](std::size_t value, const std::string& id) { return value < position_.at(id); }),
                 playlist.id);
    }

    void created(const Playlist& playlist, const std::string& nativeID) {
      // The table adds new playlists at its end, so the next free position is the highest and
      // appending to the name list keeps it sorted.
      position_.emplace(playlist.id, position_.size());
      byNativeID_.emplace(nativeID, playlist.id);
      byName_[comparableName(playlist.name)].push_back(playlist.id);
    }

   private:
    OrderedTable<Playlist>& table_;
    MusicPlatform platform_;
    IDMap<std::size_t> position_;
    IDMap<std::string> byNativeID_;
    IDMap<std::vector<std::string>> byName_;
  };

  static void applyPlaylistFieldRules(Playlist& playlist, const PlatformPlaylistSnapshot& list,
                                      bool isMaster) {
    // Platforms other than the master only fill what the playlist lacks, and never change its
    // name.
    if (!isMaster) {
      if (playlist.summary.empty() && !list.summary.empty()) playlist.summary = list.summary;
      if (!playlist.isPublic && list.isPublic) playlist.isPublic = list.isPublic;
      if (!playlist.isCollaborative && list.isCollaborative) playlist.isCollaborative = list.isCollaborative;
      if (!playlist.artworkURL && list.artworkURL && !list.artworkURL->empty())
        playlist.artworkURL = list.artworkURL;
      return;
    }
    // The name is taken as it comes, while an empty summary or artwork URL from the master leaves
    // the library's value in place.
    playlist.name = list.name;
    if (!list.summary.empty()) playlist.summary = list.summary;
    if (list.isPublic) playlist.isPublic = list.isPublic;
    if (list.isCollaborative) playlist.isCollaborative = list.isCollaborative;
    if (list.artworkURL && !list.artworkURL->empty()) playlist.artworkURL = list.artworkURL;
  }

  // Decides the tracks of each playlist that a merged platform reported. A single distinct list is
  // normally taken over, whatever the policy; differing lists go first to an earlier answer, then
  // to the policy, then to a conflict.
  void settlePlaylists() {
    playlists_.forEach([&](Playlist& playlist) {
      const auto found = candidateLists_.find(playlist.id);
      if (found == candidateLists_.end()) return;
      const PlatformReports<std::vector<std::string>>& lists = found->second;
      std::vector<const std::vector<std::string>*> distinct;
      for (const auto& entry : lists) {
        // Lists are equal only with the same songs in the same order. Reports of [a, b], [a, b]
        // and [b, a] give two distinct lists, so the playlist is in conflict.
        if (std::none_of(distinct.begin(), distinct.end(),
                         [&](const auto* d) { return *d == entry.second; })) {
          distinct.push_back(&entry.second);
        }
      }
      const std::vector<std::string>* masterList = master_ ? reported(lists, *master_) : nullptr;

      if (distinct.size() == 1) {
        const std::vector<std::string>& only = *distinct.front();
        // Under preferMaster, a master that did not report but still has its id on the playlist
        // keeps the library's tracks from being replaced by another platform's list.
        if (master_ && masterList == nullptr && playlist.platformIDs.contains(*master_) &&
            playlist.trackIDs != only && policy_ == ConflictPolicy::preferMaster) {
          return;
        }
        playlist.trackIDs = only;
        return;
      }

      const std::string conflictID = "pl::" + playlist.id;
      if (const std::string* choice = answer(conflictID)) {
        if (const auto platform = fromRawValue<MusicPlatform>(*choice)) {
          // An answer such as "local", or one naming a platform without a list here, leaves the
          // library's tracks as they are.
          if (const auto* chosen = reported(lists, *platform)) playlist.trackIDs = *chosen;
        }
        return;
      }
      if (policy_ == ConflictPolicy::preferLocal) return;
      // When the master has no list for this playlist, preferMaster falls through to a conflict.
      if (policy_ == ConflictPolicy::preferMaster && master_ && masterList != nullptr) {
        playlist.trackIDs = *masterList;
        return;
      }
      MergeConflict conflict{conflictID,
                             std::nullopt,
                             playlist.id,
                             playlist.displayName(),
                             "Playlist tracks differ across platforms",
                             {}};
      conflict.options.push_back(playlistOption("local", "Mervane Library", std::nullopt, playlist.trackIDs));
      // Each reporting platform gets its own option, even when two of them hold the same list.
      for (const MusicPlatform platform : order_) {
        if (const auto* list = reported(lists, platform)) {
          conflict.options.push_back(playlistOption(std::string(rawValue(platform)),
                                                    optionLabel(platform, master_), platform, *list));
        }
      }
      conflicts_.push_back(std::move(conflict));
    });
  }

  // Moves the tables, conflicts and notes into the outcome, so it has to be the last step.
  MergeOutcome assemble() {
    MergeOutcome outcome;
    outcome.library.tracks = std::move(tracks_).values();
    IDSet remaining;
    remaining.reserve(outcome.library.tracks.size());
    for (const Track& track : outcome.library.tracks)
      remaining.insert(track.id);

    std::vector<Playlist> playlists = std::move(playlists_).values();
    for (Playlist& playlist : playlists) {
      // Playlists that kept their library tracks, or were out of scope, may still name removed
      // songs. This filter leaves only ids of songs in the new library.
      std::erase_if(playlist.trackIDs, [&](const std::string& id) { return !remaining.contains(id); });
    }
    // Each sort key is computed once and paired with its index, so sorting neither recomputes keys
    // nor moves whole playlists. Playlists with equal keys stay in table order.
    std::vector<std::pair<std::string, std::size_t>> keyed;
    keyed.reserve(playlists.size());
    for (std::size_t i = 0; i < playlists.size(); ++i)
      keyed.emplace_back(displaySortKey(playlists[i].displayName()), i);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    outcome.library.playlists.reserve(playlists.size());
    for (const auto& entry : keyed)
      outcome.library.playlists.push_back(std::move(playlists[entry.second]));

    const std::int64_t removed = removedCount_;
    const auto workingCount = static_cast<std::int64_t>(working_.tracks.size());
    // Warns above 24 removals whatever the library's size, or from 5 removals when they make up at
    // least a quarter of it. Removing 5 of 20 songs warns (4 * 5 >= 20), while 5 of 21 does not.
    if (removed > 24 || (removed >= 5 && workingCount != 0 && 4 * removed >= workingCount)) {
      outcome.removalWarning = "This import removes " + countText(removed, "song", "songs") +
                               " from your working library. Confirm only if you intentionally removed "
                               "them from " +
                               std::string(displayName(*master_)) + ".";
    }
    outcome.pendingRemovalCount = removed;
    outcome.changes = DiffEngine::diff(working_, outcome.library);
    // Conflicts with the same title stay in the order they were raised: favorites, then removals,
    // then playlists.
    std::stable_sort(conflicts_.begin(), conflicts_.end(),
                     [](const MergeConflict& a, const MergeConflict& b) { return a.title < b.title; });
    outcome.conflicts = std::move(conflicts_);
    outcome.notes = std::move(notes_);
    return outcome;
  }

  const TrackMatcher& matcher_;
  const MusicLibrary& working_;
  const PlatformMap<PlatformSnapshot>& snapshots_;
  const PlatformMap<PlatformSnapshot>& previous_;
  const std::optional<MusicPlatform> master_;
  const ConflictPolicy policy_;
  const SyncScope scope_;
  const std::map<std::string, std::string>& resolutions_;

  OrderedTable<Track> tracks_;
  OrderedTable<Playlist> playlists_;
  IDMap<const Track*> inputTracks_;  // the working library's songs, the first of each id
  std::vector<MusicPlatform> order_;
  // Platforms set aside by guardZeroSongPlatforms; song merging, master removals and playlist
  // merging all leave them out.
  boost::unordered_flat_set<MusicPlatform> skipped_;
  // Per platform, native song id to library song id, filled by mergeSongs and read by
  // mergePlaylists.
  PlatformMap<IDMap<std::string>> nativeMaps_;
  IDMap<PlatformReports<bool>> favoriteStates_;
  IDSet masterTouched_;
  // Per playlist id, the track list each platform reported. It stays unchanged while
  // settlePlaylists runs, which holds pointers into it.
  IDMap<PlatformReports<std::vector<std::string>>> candidateLists_;
  struct KeyedSong {
    std::string title;
    std::string artist;
    std::string key;
  };
  IDMap<KeyedSong> canonicalKeys_;  // per song id, the key of the title and artist it was computed for
  std::vector<std::string> notes_;
  std::vector<MergeConflict> conflicts_;
  std::int64_t removedCount_ = 0;
};

}  // namespace

std::string MergeEngine::deterministicTrackID(MusicPlatform platform, std::string_view nativeID) {
  return deterministicID("t-", platform, nativeID);
}

std::string MergeEngine::deterministicPlaylistID(MusicPlatform platform, std::string_view nativeID) {
  return deterministicID("pl-", platform, nativeID);
}

// Builds the ref as an exact match dated to the snapshot's capture time rather than the current
// time. A caller that matched the song some other way has to lower the confidence itself, as
// mergeSongs does.
PlatformTrackRef MergeEngine::exactReferenceTo(const PlatformTrackSnapshot& song, MusicPlatform platform,
                                               Date capturedAt) {
  return PlatformTrackRef::normalized({.platform = platform,
                                       .nativeID = song.nativeID,
                                       .uri = song.uri,
                                       .title = song.title,
                                       .artist = song.artist,
                                       .album = song.album,
                                       .durationMs = song.durationMs,
                                       .isrc = song.isrc,
                                       .inLibrary = song.inLibrary,
                                       .isFavorite = song.isFavorite,
                                       .confidence = MatchConfidence::exactID,
                                       .matchedAt = capturedAt});
}

// Copies the platform's values unfiltered, since there is no library value to protect, and the
// song starts with the given ref as its only one.
Track MergeEngine::libraryTrackFrom(const PlatformTrackSnapshot& song, std::string id, MusicPlatform platform,
                                    PlatformTrackRef ref) {
  return Track::normalized({.id = std::move(id),
                            .title = song.title,
                            .artist = song.artist,
                            .album = song.album,
                            .albumArtist = song.albumArtist,
                            .durationMs = song.durationMs,
                            .year = song.year,
                            .genre = song.genre,
                            .trackNumber = song.trackNumber,
                            .discNumber = song.discNumber,
                            .isrc = song.isrc,
                            .inLibrary = song.inLibrary,
                            .isFavorite = song.isFavorite,
                            .dateAdded = song.dateAdded,
                            .platformRefs = {{platform, std::move(ref)}}});
}

MergeOutcome MergeEngine::merge(const MusicLibrary& working, const PlatformMap<PlatformSnapshot>& snapshots,
                                const PlatformMap<PlatformSnapshot>& previousSnapshots,
                                std::optional<MusicPlatform> master, ConflictPolicy policy,
                                const SyncScope& scope,
                                const std::map<std::string, std::string>& resolutions) const {
  // All working state lives in this temporary object, so merge changes no member of the engine and
  // every call starts afresh from its arguments.
  return Merge(matcher, working, snapshots, previousSnapshots, master, policy, scope, resolutions).run();
}

}  // namespace mervane
