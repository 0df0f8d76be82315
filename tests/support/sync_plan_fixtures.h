/*
 * Builds the two sides a sync plan compares, a library and what a destination holds, and reduces
 * the plan that comes back to values a test can compare. Library songs and destination songs meet
 * through native ids, or through the title, artist and duration that both builders fill in alike.
 * A plan carries ids of its own making, so the helpers either blank them before a comparison or
 * check their form and uniqueness. That check has to run on a plan whose ids are still in place,
 * since a blanked id fails it. The functions share no mutable state.
 */
#pragma once

// Libraries, destinations and expected operations for the plan builder tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/merge_engine.h"
#include "core/model/date.h"
#include "tests/support/sample_records.h"

#include "tests/support/printers.h"

using namespace mervane;
using testing::ElementsAre;
using testing::IsEmpty;

namespace sync_plan_fixtures {

using Action = PlaylistSyncOp::Action;
using Snapshots = PlatformMap<PlatformSnapshot>;
using Modes = PlatformMap<PlatformSyncMode>;

constexpr MusicPlatform kApple = MusicPlatform::appleMusic;
constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kTidal = MusicPlatform::tidal;
constexpr MusicPlatform kQobuz = MusicPlatform::qobuz;
constexpr MusicPlatform kDeezer = MusicPlatform::deezer;
constexpr PlatformSyncMode kMerge = PlatformSyncMode::merge;
constexpr PlatformSyncMode kOverwrite = PlatformSyncMode::overwrite;

// Each scope names just the categories it switches on; a category left out keeps the default that
// SyncScope gives it.
constexpr SyncScope kEverything{.libraryTracks = true, .playlists = true, .favorites = true};
constexpr SyncScope kSongsAndFavourites{.libraryTracks = true, .favorites = true};
constexpr SyncScope kSongsOnly{.libraryTracks = true};
constexpr SyncScope kFavouritesOnly{.favorites = true};
constexpr SyncScope kPlaylistsOnly{.playlists = true};

// Both times are fixed, so records built in separate calls carry equal dates. The match lies
// 50,000,000 seconds before the capture.
const Date kMatchedAt{std::chrono::seconds{1'650'000'000}};
const Date kCaptured{std::chrono::seconds{1'700'000'000}};

const std::string kNoMasterNote =
    "No Master library is set. The combined Mervane working library will sync to selected targets.";

// The platform goes into the text exactly as given, so it must be the display name. It is turned
// into a std::string first because a string_view cannot be joined to a string with +.
inline std::string mergeNote(std::string_view platform) {
  return "Merge mode: adds missing songs, playlists, and favorites while leaving unrelated items on " +
         std::string(platform) + " untouched.";
}

inline std::string overwriteNote(std::string_view platform) {
  return "Clean slate mode: Mervane creates a verified fresh backup of " + std::string(platform) +
         " first, matches songs before wiping, then applies only the selected sync categories.";
}

inline std::string masterWarning(std::string_view platform) {
  return "Warning: " + std::string(platform) + " is currently marked as your Master library.";
}

using test::SongFlags;

// The duration is the same 200000 ms that serviceSong uses, and the artist defaults to the same
// "Band", so a library song and a destination song given the same title also agree in artist and
// length.
inline Track song(std::string id, std::string title, SongFlags flags,
                  std::vector<std::pair<MusicPlatform, std::string>> nativeIDs = {},
                  std::string artist = "Band") {
  Track made{.id = std::move(id),
             .title = std::move(title),
             .artist = std::move(artist),
             .durationMs = 200000,
             .inLibrary = flags.inLibrary,
             .isFavorite = flags.isFavorite};
  // Each pair becomes a reference filed under its own platform, so the map key and the platform
  // field agree. When a platform is listed twice, the later native id replaces the earlier one.
  for (auto& [platform, nativeID] : nativeIDs) {
    made.platformRefs.insert_or_assign(platform, PlatformTrackRef{.platform = platform,
                                                                  .nativeID = nativeID,
                                                                  .durationMs = 200000,
                                                                  .confidence = MatchConfidence::exactID,
                                                                  .matchedAt = kMatchedAt});
  }
  return made;
}

inline PlatformTrackSnapshot serviceSong(std::string nativeID, std::string title, SongFlags flags,
                                         std::string artist = "Band") {
  return PlatformTrackSnapshot{.nativeID = std::move(nativeID),
                               .title = std::move(title),
                               .artist = std::move(artist),
                               .durationMs = 200000,
                               .inLibrary = flags.inLibrary,
                               .isFavorite = flags.isFavorite};
}

// The songs are the destination's native ids, as given to serviceSong, and not library track ids.
// Nothing checks that they occur among the snapshot's tracks.
inline PlatformPlaylistSnapshot servicePlaylist(std::string nativeID, std::string name,
                                                std::vector<std::string> songs, bool owned = true) {
  return PlatformPlaylistSnapshot{.nativeID = std::move(nativeID),
                                  .name = std::move(name),
                                  .trackNativeIDs = std::move(songs),
                                  .isOwned = owned};
}

// Here the songs are library track ids, while platformIDs holds, per platform, the id this
// playlist has there. Left empty, the playlist is tied to no destination playlist by id.
inline Playlist playlist(std::string id, std::string name, std::vector<std::string> trackIDs,
                         PlatformMap<std::string> platformIDs = {}) {
  return Playlist{.id = std::move(id),
                  .name = std::move(name),
                  .trackIDs = std::move(trackIDs),
                  .platformIDs = std::move(platformIDs)};
}

inline PlatformSnapshot snapshot(MusicPlatform platform, std::string accountID,
                                 std::vector<PlatformTrackSnapshot> tracks,
                                 std::vector<PlatformPlaylistSnapshot> playlists = {}) {
  return PlatformSnapshot{.platform = platform,
                          .accountID = std::move(accountID),
                          .accountName = "Listener",
                          .capturedAt = kCaptured,
                          .tracks = std::move(tracks),
                          .playlists = std::move(playlists)};
}

using test::snapshotsOf;

inline MergeEngine engine() {
  return MergeEngine(TrackMatcher(2000));
}

// One destination planned through buildSyncPlan without a Master.
inline PlatformSyncPlan planFor(const MusicLibrary& library, const PlatformSnapshot& destination,
                                PlatformSyncMode mode, SyncScope scope = kEverything) {
  const SyncPlan plan =
      engine().buildSyncPlan(library, snapshotsOf({destination}), std::nullopt, {destination.platform},
                             Modes{{destination.platform, mode}}, scope);
  // A failed expectation does not stop the function, so at() guards the next line: with no target
  // plan it throws std::out_of_range instead of reading past the end.
  EXPECT_EQ(plan.targetPlans.size(), 1u);
  return plan.targetPlans.at(0);
}

// "<kind>: <title> / <detail>" per change line, ids left out.
inline std::vector<std::string> lines(const PlatformSyncPlan& plan) {
  std::vector<std::string> out;
  for (const Change& change : plan.changes) {
    out.push_back(std::string(rawValue(change.kind)) + ": " + change.title + " / " + change.detail);
  }
  return out;
}

inline std::vector<std::string> ids(const PlanTrackList& tracks) {
  std::vector<std::string> out;
  for (const Track& track : tracks)
    out.push_back(track.id);
  return out;
}

// Works on a copy, so the plan keeps its ids. The result can be compared with operations from
// creation, replacement and deletion, which set no id.
inline std::vector<PlaylistSyncOp> opsWithoutIDs(const PlatformSyncPlan& plan) {
  std::vector<PlaylistSyncOp> out = plan.playlistOps;
  for (PlaylistSyncOp& op : out)
    op.id.clear();
  return out;
}

// Names no existing native id, since the playlist is yet to be made at the destination.
inline PlaylistSyncOp creation(std::string playlistID, std::string name, std::vector<std::string> trackIDs) {
  return PlaylistSyncOp{.playlistID = std::move(playlistID),
                        .name = std::move(name),
                        .action = Action::create,
                        .trackIDs = std::move(trackIDs)};
}

// Carries two ids: playlistID is the library's, existing is that of the destination playlist whose
// songs are replaced. The track list is the whole new content, not a difference.
inline PlaylistSyncOp replacement(std::string playlistID, std::string name, std::string existing,
                                  std::vector<std::string> trackIDs) {
  return PlaylistSyncOp{.playlistID = std::move(playlistID),
                        .name = std::move(name),
                        .existingNativeID = std::move(existing),
                        .action = Action::replaceTracks,
                        .trackIDs = std::move(trackIDs)};
}

// The native id fills both id fields: deletion("n1", "Old") expects "n1" as playlistID and as
// existingNativeID, with no tracks. It is taken by reference because it is copied twice.
inline PlaylistSyncOp deletion(const std::string& nativeID, std::string name) {
  return PlaylistSyncOp{.playlistID = nativeID,
                        .name = std::move(name),
                        .existingNativeID = nativeID,
                        .action = Action::remove};
}

// Checks the form only: 32 digits in groups of 8-4-4-4-12 with four dashes make 36 characters.
// Version and variant digits are not looked at.
inline bool isUpperCaseUUID(const std::string& text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // At a dash position only '-' passes; elsewhere only 0-9 and A-F do. So 'a' at index 0 fails,
    // and so does a dash at index 9.
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The plan's id and the ids of every operation and change line, in plan order.
inline std::vector<std::string> madeIDs(const SyncPlan& plan) {
  // The plan's own id comes first, then for each target its operations before its changes. One
  // target with two operations and three changes gives six ids.
  std::vector<std::string> out{plan.id};
  for (const PlatformSyncPlan& target : plan.targetPlans) {
    for (const PlaylistSyncOp& op : target.playlistOps)
      out.push_back(op.id);
    for (const Change& change : target.changes)
      out.push_back(change.id);
  }
  return out;
}

inline PlatformSyncPlan withoutMadeIDs(PlatformSyncPlan plan) {
  for (PlaylistSyncOp& op : plan.playlistOps)
    op.id.clear();
  for (Change& change : plan.changes)
    change.id.clear();
  return plan;
}

// Also resets the creation time, so that plans built at different moments from the same input can
// compare equal.
inline SyncPlan withoutMadeIDs(SyncPlan plan) {
  plan.id.clear();
  plan.createdAt = Date{};
  // The argument's type selects the overload for a single target, which therefore has to be
  // declared above this one. Each target is moved out and its stripped version assigned back in
  // place.
  for (PlatformSyncPlan& target : plan.targetPlans)
    target = withoutMadeIDs(std::move(target));
  return plan;
}

// Every made id is an upper-case UUID text and none repeats, within the plans and across them.
inline void expectFreshIDs(const std::vector<SyncPlan>& plans) {
  // The set drops repeats while count does not, so the two differ as soon as an id occurs twice.
  // Two plans of three ids each that share one give 5 against 6. With no plans both are 0 and the
  // check passes.
  std::set<std::string> seen;
  std::size_t count = 0;
  for (const SyncPlan& plan : plans) {
    for (const std::string& id : madeIDs(plan)) {
      EXPECT_TRUE(isUpperCaseUUID(id)) << id;
      seen.insert(id);
      ++count;
    }
  }
  EXPECT_EQ(seen.size(), count);
}

}  // namespace sync_plan_fixtures
