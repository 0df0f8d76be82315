/*
 * Builds the two sides of a merge, runs it and reads the outcome back in forms a test can compare.
 * Service songs and playlists go into one snapshot per platform, while library songs carry
 * references that name a service's song by platform and native id. Import holds both sides with
 * the other arguments, and run() passes them to the engine. The remaining helpers take the outcome
 * to look records up by id or list ids in order, or build the options a test expects. The using
 * directive stands at file scope, so a file that includes this one gets the mervane names
 * unqualified.
 */
#pragma once

// Songs, service reads and one merge call with neutral arguments, for the merge tests.
#include "core/engine/merge_engine.h"
#include "tests/support/sample_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/printers.h"

using namespace mervane;

namespace merge_fixtures {

using Kind = Change::Kind;
using Snapshots = PlatformMap<PlatformSnapshot>;
using Answers = std::map<std::string, std::string>;

constexpr MusicPlatform kApple = MusicPlatform::appleMusic;
constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kYouTube = MusicPlatform::youtubeMusic;
constexpr MusicPlatform kTidal = MusicPlatform::tidal;
constexpr MusicPlatform kQobuz = MusicPlatform::qobuz;
constexpr MusicPlatform kDeezer = MusicPlatform::deezer;

constexpr ConflictPolicy kPreferMaster = ConflictPolicy::preferMaster;
constexpr ConflictPolicy kAsk = ConflictPolicy::ask;
constexpr ConflictPolicy kPreferLocal = ConflictPolicy::preferLocal;

constexpr SyncScope kEverything{.libraryTracks = true, .playlists = true, .favorites = true};

// 10,000,000 seconds (about 115 days) before kNow, so a reference from ref() was matched well
// before a snapshot with the default capture time was taken.
const Date kEarlier{std::chrono::seconds{1'700'000'000}};
const Date kNow{std::chrono::seconds{1'710'000'000}};

// Not normalised, so an ISRC keeps the blanks and letter case given here.
inline PlatformTrackSnapshot serviceSong(std::string nativeID, std::string title, std::string artist,
                                         bool favorite = false,
                                         std::optional<std::string> isrc = std::nullopt) {
  // The duration is the same 200000 ms that ref() and librarySong() use, so fixture songs differ
  // by ids and texts, never by length.
  return PlatformTrackSnapshot{.nativeID = std::move(nativeID),
                               .title = std::move(title),
                               .artist = std::move(artist),
                               .durationMs = 200000,
                               .isrc = std::move(isrc),
                               .inLibrary = true,
                               .isFavorite = favorite};
}

// The songs are native ids of the same service, in playlist order, unlike libraryPlaylist(), which
// takes library ids. Nothing here checks that the snapshot has a song for each id.
inline PlatformPlaylistSnapshot servicePlaylist(std::string nativeID, std::string name,
                                                std::vector<std::string> songs) {
  return PlatformPlaylistSnapshot{
      .nativeID = std::move(nativeID), .name = std::move(name), .trackNativeIDs = std::move(songs)};
}

// Every snapshot has the same account id, so an earlier and a later read of one platform count as
// the same account. Pass capturedAt to set their times apart.
inline PlatformSnapshot snapshot(MusicPlatform platform, std::vector<PlatformTrackSnapshot> tracks,
                                 std::vector<PlatformPlaylistSnapshot> playlists = {},
                                 Date capturedAt = kNow) {
  return PlatformSnapshot{.platform = platform,
                          .accountID = "account",
                          .capturedAt = capturedAt,
                          .tracks = std::move(tracks),
                          .playlists = std::move(playlists)};
}

using test::snapshotsOf;

inline PlatformTrackRef ref(MusicPlatform platform, std::string nativeID, bool favorite = false) {
  return PlatformTrackRef{.platform = platform,
                          .nativeID = std::move(nativeID),
                          .durationMs = 200000,
                          .inLibrary = true,
                          .isFavorite = favorite,
                          .confidence = MatchConfidence::exactID,
                          .matchedAt = kEarlier};
}

inline Track librarySong(std::string id, std::string title, std::string artist,
                         std::vector<PlatformTrackRef> refs = {}, bool favorite = false) {
  Track song{.id = std::move(id),
             .title = std::move(title),
             .artist = std::move(artist),
             .durationMs = 200000,
             .inLibrary = true,
             .isFavorite = favorite};
  // Keyed by the reference's own platform: when two references name the same platform, the later
  // one replaces the earlier.
  for (PlatformTrackRef& each : refs)
    song.platformRefs.insert_or_assign(each.platform, std::move(each));
  return song;
}

inline Playlist libraryPlaylist(std::string id, std::string name, std::vector<std::string> trackIDs,
                                PlatformMap<std::string> platformIDs = {}) {
  return Playlist{.id = std::move(id),
                  .name = std::move(name),
                  .trackIDs = std::move(trackIDs),
                  .platformIDs = std::move(platformIDs)};
}

// One call of the merge, with the arguments a test does not care about at neutral values.
struct Import {
  MusicLibrary working{};
  Snapshots snapshots{};
  Snapshots previous{};
  std::optional<MusicPlatform> master{};
  ConflictPolicy policy = kAsk;
  SyncScope scope = kEverything;
  Answers resolutions{};

  // Being const, it leaves the inputs as the test set them, and it makes a new engine and matcher
  // each time, so a test can change one field and run again.
  MergeOutcome run() const {
    return MergeEngine(TrackMatcher(2000))
        .merge(working, snapshots, previous, master, policy, scope, resolutions);
  }
};

// The pointer leads into the outcome's own track list, so keep the outcome in a variable that
// outlives it; with a temporary from run() it would dangle after the statement. Where two songs
// share an id, the first is returned.
inline const Track* findSong(const MergeOutcome& outcome, std::string_view id) {
  for (const Track& song : outcome.library.tracks) {
    if (song.id == id) return &song;
  }
  return nullptr;
}

// Throws for an absent song, so the test fails with the id in the message instead of dereferencing
// null. The reference lives as long as the outcome, as with findSong().
inline const Track& songIn(const MergeOutcome& outcome, std::string_view id) {
  if (const Track* song = findSong(outcome, id)) return *song;
  throw std::out_of_range("no song " + std::string(id) + " in the merged library");
}

inline const Playlist& playlistIn(const MergeOutcome& outcome, std::string_view id) {
  for (const Playlist& list : outcome.library.playlists) {
    if (list.id == id) return list;
  }
  throw std::out_of_range("no playlist " + std::string(id) + " in the merged library");
}

// Keeps the library's order and any duplicates, so comparing the whole list also checks order and
// catches a song that was added twice.
inline std::vector<std::string> songIDs(const MergeOutcome& outcome) {
  std::vector<std::string> ids;
  for (const Track& song : outcome.library.tracks)
    ids.push_back(song.id);
  return ids;
}

inline std::vector<std::string> playlistIDs(const MergeOutcome& outcome) {
  std::vector<std::string> ids;
  for (const Playlist& list : outcome.library.playlists)
    ids.push_back(list.id);
  return ids;
}

inline std::vector<std::string> conflictIDs(const MergeOutcome& outcome) {
  std::vector<std::string> ids;
  for (const MergeConflict& conflict : outcome.conflicts)
    ids.push_back(conflict.id);
  return ids;
}

inline std::vector<std::string> optionIDs(const MergeConflict& conflict) {
  std::vector<std::string> ids;
  for (const ConflictOption& option : conflict.options)
    ids.push_back(option.id);
  return ids;
}

// Labels stand in the same order as the ids from optionIDs(), so equal positions describe the same
// option.
inline std::vector<std::string> optionLabels(const MergeConflict& conflict) {
  std::vector<std::string> labels;
  for (const ConflictOption& option : conflict.options)
    labels.push_back(option.sourceLabel);
  return labels;
}

// The platforms and native ids of a song's references, with the confidence of each.
inline std::map<MusicPlatform, std::pair<std::string, MatchConfidence>> refsOf(const Track& song) {
  // An ordered map, so an equality check covers the full set of platforms and a surplus reference
  // fails it too. Favourite flags and match times are left out.
  std::map<MusicPlatform, std::pair<std::string, MatchConfidence>> refs;
  for (const auto& [platform, each] : song.platformRefs)
    refs[platform] = {each.nativeID, each.confidence};
  return refs;
}

// Compares the id alone; the change's kind needs a check of its own.
inline bool hasChange(const MergeOutcome& outcome, std::string_view id) {
  return std::any_of(outcome.changes.begin(), outcome.changes.end(),
                     [&](const Change& change) { return change.id == id; });
}

// True when `id` is `derived`, "-" and six lower-case hexadecimal digits.
inline bool isSuffixedCopy(const std::string& id, const std::string& derived) {
  // The 7 is the dash plus six digits: for derived "mix", "mix-0a1b2c" has 3 + 7 = 10 characters,
  // its dash at index 3 and its digits from index 4. Checking the size first keeps the index below
  // in range. "mix-0A1B2C" fails on its capitals.
  if (id.size() != derived.size() + 7 || id.compare(0, derived.size(), derived) != 0) return false;
  if (id[derived.size()] != '-') return false;
  return id.find_first_not_of("0123456789abcdef", derived.size() + 1) == std::string::npos;
}

// Summary and value come from the one flag, so they cannot disagree.
inline ConflictOption favouriteOption(std::string id, std::string label,
                                      std::optional<MusicPlatform> platform, bool favourite) {
  return ConflictOption{.id = std::move(id),
                        .sourceLabel = std::move(label),
                        .platform = platform,
                        .summary = favourite ? "Favorited" : "Not favorited",
                        .favoriteValue = favourite};
}

inline ConflictOption playlistOption(std::string id, std::string label, std::optional<MusicPlatform> platform,
                                     std::vector<std::string> songs) {
  // Counted before the songs are moved into the option. One song gives "1 track"; none gives "0
  // tracks".
  const std::string summary = std::to_string(songs.size()) + (songs.size() == 1 ? " track" : " tracks");
  return ConflictOption{.id = std::move(id),
                        .sourceLabel = std::move(label),
                        .platform = platform,
                        .summary = summary,
                        .playlistTrackIDs = std::move(songs)};
}

}  // namespace merge_fixtures
