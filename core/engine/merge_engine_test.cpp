#include "core/engine/merge_engine.h"
#include "tests/fakes/sample_records.h"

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

namespace mervane {

// Readable failure output; internal linkage keeps these out of other test files.
static void PrintTo(const Change& change, std::ostream* out) {
  *out << "{" << change.id << ", " << rawValue(change.kind) << ", \"" << change.title << "\", \""
       << change.detail << "\"}";
}

static void PrintTo(const ConflictOption& option, std::ostream* out) {
  *out << "{" << option.id << ", \"" << option.sourceLabel << "\", "
       << (option.platform ? rawValue(*option.platform) : std::string_view("-")) << ", \"" << option.summary
       << "\", deletion " << option.isDeletion << ", favourite "
       << (option.favoriteValue ? (*option.favoriteValue ? "true" : "false") : "-") << ", tracks ";
  if (option.playlistTrackIDs) {
    *out << "[";
    for (const std::string& id : *option.playlistTrackIDs)
      *out << id << " ";
    *out << "]";
  } else {
    *out << "-";
  }
  *out << "}";
}

static void PrintTo(const MergeConflict& conflict, std::ostream* out) {
  *out << "{" << conflict.id << ", track " << conflict.trackID.value_or("-") << ", playlist "
       << conflict.playlistID.value_or("-") << ", \"" << conflict.title << "\", \"" << conflict.reason
       << "\", [";
  for (const ConflictOption& option : conflict.options) {
    PrintTo(option, out);
    *out << " ";
  }
  *out << "]}";
}

}  // namespace mervane

using namespace mervane;

namespace {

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

constexpr SyncScope kEverything{true, true, true};

const Date kEarlier{std::chrono::seconds{1'700'000'000}};
const Date kNow{std::chrono::seconds{1'710'000'000}};

// Fields are set directly, so an ISRC keeps the blanks and letter case given here.
PlatformTrackSnapshot serviceSong(std::string nativeID, std::string title, std::string artist,
                                  bool favorite = false, std::optional<std::string> isrc = std::nullopt) {
  PlatformTrackSnapshot song;
  song.nativeID = std::move(nativeID);
  song.title = std::move(title);
  song.artist = std::move(artist);
  song.durationMs = 200000;
  song.isrc = std::move(isrc);
  song.inLibrary = true;
  song.isFavorite = favorite;
  return song;
}

PlatformPlaylistSnapshot servicePlaylist(std::string nativeID, std::string name,
                                         std::vector<std::string> songs) {
  PlatformPlaylistSnapshot list;
  list.nativeID = std::move(nativeID);
  list.name = std::move(name);
  list.trackNativeIDs = std::move(songs);
  return list;
}

PlatformSnapshot snapshot(MusicPlatform platform, std::vector<PlatformTrackSnapshot> tracks,
                          std::vector<PlatformPlaylistSnapshot> playlists = {}, Date capturedAt = kNow) {
  PlatformSnapshot read;
  read.platform = platform;
  read.accountID = "account";
  read.capturedAt = capturedAt;
  read.tracks = std::move(tracks);
  read.playlists = std::move(playlists);
  return read;
}

using samples::snapshotsOf;

PlatformTrackRef ref(MusicPlatform platform, std::string nativeID, bool favorite = false) {
  PlatformTrackRef made;
  made.platform = platform;
  made.nativeID = std::move(nativeID);
  made.durationMs = 200000;
  made.inLibrary = true;
  made.isFavorite = favorite;
  made.confidence = MatchConfidence::exactID;
  made.matchedAt = kEarlier;
  return made;
}

Track librarySong(std::string id, std::string title, std::string artist,
                  std::vector<PlatformTrackRef> refs = {}, bool favorite = false) {
  Track song;
  song.id = std::move(id);
  song.title = std::move(title);
  song.artist = std::move(artist);
  song.durationMs = 200000;
  song.inLibrary = true;
  song.isFavorite = favorite;
  for (PlatformTrackRef& each : refs)
    song.platformRefs.insert_or_assign(each.platform, std::move(each));
  return song;
}

Playlist libraryPlaylist(std::string id, std::string name, std::vector<std::string> trackIDs,
                         PlatformMap<std::string> platformIDs = {}) {
  Playlist list;
  list.id = std::move(id);
  list.name = std::move(name);
  list.trackIDs = std::move(trackIDs);
  list.platformIDs = std::move(platformIDs);
  return list;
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

  MergeOutcome run() const {
    return MergeEngine(TrackMatcher(2000))
        .merge(working, snapshots, previous, master, policy, scope, resolutions);
  }
};

const Track* findSong(const MergeOutcome& outcome, std::string_view id) {
  for (const Track& song : outcome.library.tracks) {
    if (song.id == id)
      return &song;
  }
  return nullptr;
}

const Track& songIn(const MergeOutcome& outcome, std::string_view id) {
  if (const Track* song = findSong(outcome, id))
    return *song;
  throw std::out_of_range("no song " + std::string(id) + " in the merged library");
}

const Playlist& playlistIn(const MergeOutcome& outcome, std::string_view id) {
  for (const Playlist& list : outcome.library.playlists) {
    if (list.id == id)
      return list;
  }
  throw std::out_of_range("no playlist " + std::string(id) + " in the merged library");
}

std::vector<std::string> songIDs(const MergeOutcome& outcome) {
  std::vector<std::string> ids;
  for (const Track& song : outcome.library.tracks)
    ids.push_back(song.id);
  return ids;
}

std::vector<std::string> playlistIDs(const MergeOutcome& outcome) {
  std::vector<std::string> ids;
  for (const Playlist& list : outcome.library.playlists)
    ids.push_back(list.id);
  return ids;
}

std::vector<std::string> conflictIDs(const MergeOutcome& outcome) {
  std::vector<std::string> ids;
  for (const MergeConflict& conflict : outcome.conflicts)
    ids.push_back(conflict.id);
  return ids;
}

std::vector<std::string> optionIDs(const MergeConflict& conflict) {
  std::vector<std::string> ids;
  for (const ConflictOption& option : conflict.options)
    ids.push_back(option.id);
  return ids;
}

std::vector<std::string> optionLabels(const MergeConflict& conflict) {
  std::vector<std::string> labels;
  for (const ConflictOption& option : conflict.options)
    labels.push_back(option.sourceLabel);
  return labels;
}

// The platforms and native ids of a song's references, with the confidence of each.
std::map<MusicPlatform, std::pair<std::string, MatchConfidence>> refsOf(const Track& song) {
  std::map<MusicPlatform, std::pair<std::string, MatchConfidence>> refs;
  for (const auto& [platform, each] : song.platformRefs)
    refs[platform] = {each.nativeID, each.confidence};
  return refs;
}

bool hasChange(const MergeOutcome& outcome, std::string_view id) {
  return std::any_of(outcome.changes.begin(), outcome.changes.end(),
                     [&](const Change& change) { return change.id == id; });
}

// True when `id` is `derived`, "-" and six lower-case hexadecimal digits.
bool isSuffixedCopy(const std::string& id, const std::string& derived) {
  if (id.size() != derived.size() + 7 || id.compare(0, derived.size(), derived) != 0)
    return false;
  if (id[derived.size()] != '-')
    return false;
  return id.find_first_not_of("0123456789abcdef", derived.size() + 1) == std::string::npos;
}

ConflictOption favouriteOption(std::string id, std::string label, std::optional<MusicPlatform> platform,
                               bool favourite) {
  ConflictOption option;
  option.id = std::move(id);
  option.sourceLabel = std::move(label);
  option.platform = platform;
  option.summary = favourite ? "Favorited" : "Not favorited";
  option.favoriteValue = favourite;
  return option;
}

ConflictOption playlistOption(std::string id, std::string label, std::optional<MusicPlatform> platform,
                              std::vector<std::string> songs) {
  ConflictOption option;
  option.id = std::move(id);
  option.sourceLabel = std::move(label);
  option.platform = platform;
  option.summary = std::to_string(songs.size()) + " tracks";
  option.playlistTrackIDs = std::move(songs);
  return option;
}

}  // namespace

TEST(MergeEngineIDs, DeriveFromThePlatformRawValueAndTheNativeID) {
  EXPECT_EQ(MergeEngine::deterministicTrackID(kSpotify, "abc"), "t-0fd10b64f6fcfb7a0f018907");
  EXPECT_EQ(MergeEngine::deterministicTrackID(kDeezer, "abc"), "t-f2bffd21e2334efaa7b6df8a");
  EXPECT_EQ(MergeEngine::deterministicTrackID(kApple, "1440833"), "t-b6805052fcc6cda03709f618");
  // A playlist with the same native id differs only in its prefix.
  EXPECT_EQ(MergeEngine::deterministicPlaylistID(kSpotify, "abc"), "pl-0fd10b64f6fcfb7a0f018907");
}

TEST(MergeEngineIDs, SameServiceItemGetsTheSameIDOnEveryImport) {
  const Import setup{
      .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("abc", "Harbour Lights", "Mara Quill")},
                                         {servicePlaylist("abc", "Evening", {"abc"})})}),
  };
  for (int run = 0; run < 2; ++run) {
    const MergeOutcome outcome = setup.run();
    EXPECT_EQ(songIDs(outcome), std::vector<std::string>{"t-0fd10b64f6fcfb7a0f018907"});
    EXPECT_EQ(playlistIDs(outcome), std::vector<std::string>{"pl-0fd10b64f6fcfb7a0f018907"});
    EXPECT_EQ(outcome.library.playlists[0].trackIDs, std::vector<std::string>{"t-0fd10b64f6fcfb7a0f018907"});
  }
}

TEST(MergeEngineIDs, TakenIDGetsARandomSuffixOfSixHexDigits) {
  const std::string songID = MergeEngine::deterministicTrackID(kSpotify, "abc");
  const std::string listID = MergeEngine::deterministicPlaylistID(kSpotify, "abc");
  // The library already uses both derived ids for unrelated entries that nothing links to.
  const Import setup{
      .working = {{librarySong(songID, "Unrelated", "Nobody")}, {libraryPlaylist(listID, "Other", {songID})}},
      .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("abc", "Harbour Lights", "Mara Quill")},
                                         {servicePlaylist("abc", "Evening", {"abc"})})}),
  };
  std::set<std::string> suffixedSongs;
  for (int run = 0; run < 3; ++run) {
    const MergeOutcome outcome = setup.run();
    ASSERT_EQ(outcome.library.tracks.size(), 2u);
    EXPECT_EQ(outcome.library.tracks[0].title, "Unrelated");
    const Track& created = outcome.library.tracks[1];
    EXPECT_EQ(created.title, "Harbour Lights");
    EXPECT_TRUE(isSuffixedCopy(created.id, songID)) << created.id;
    suffixedSongs.insert(created.id);

    // Sorted by name: "Evening" before "Other".
    ASSERT_EQ(outcome.library.playlists.size(), 2u);
    const Playlist& list = outcome.library.playlists[0];
    EXPECT_TRUE(isSuffixedCopy(list.id, listID)) << list.id;
    EXPECT_EQ(list.trackIDs, std::vector<std::string>{created.id});
    EXPECT_EQ(outcome.library.playlists[1].id, listID);
  }
  EXPECT_GT(suffixedSongs.size(), 1u) << "the suffix is expected to change between runs";
}

TEST(MergeEngineSongs, PlatformThatSuddenlyReportsNoSongsIsSkipped) {
  std::vector<PlatformTrackSnapshot> held;
  for (int i = 0; i < 300; ++i)
    held.push_back(serviceSong("n" + std::to_string(i), "Song", "Band"));
  const Import setup{
      .working = {{librarySong("a", "Harbour Lights", "Mara Quill",
                               {ref(kSpotify, "n0"), ref(kDeezer, "dz-a")})},
                  {libraryPlaylist("p", "Evening", {"a"}, {{kSpotify, "sp-p"}})}},
      // Spotify lists a playlist but no songs: nothing of it is read. Deezer held nothing before either,
      // so it is read as usual and drops its reference.
      .snapshots = snapshotsOf(
          {snapshot(kSpotify, {}, {servicePlaylist("sp-new", "New", {})}), snapshot(kDeezer, {})}),
      .previous = snapshotsOf({snapshot(kSpotify, held, {}, kEarlier), snapshot(kDeezer, {}, {}, kEarlier)}),
      .master = kSpotify,
      .policy = kPreferMaster,
  };
  const MergeOutcome outcome = setup.run();

  EXPECT_EQ(outcome.notes,
            std::vector<std::string>{"Spotify previously held 300 tracks and now reports 0. "
                                     "Check that you are signed in before applying removals."});
  EXPECT_EQ(songIDs(outcome), std::vector<std::string>{"a"});
  EXPECT_EQ(refsOf(songIn(outcome, "a")), (std::map<MusicPlatform, std::pair<std::string, MatchConfidence>>{
                                              {kSpotify, {"n0", MatchConfidence::exactID}}}));
  EXPECT_EQ(outcome.pendingRemovalCount, 0);
  EXPECT_FALSE(outcome.removalWarning);
  ASSERT_EQ(outcome.library.playlists.size(), 1u);
  EXPECT_EQ(outcome.library.playlists[0].platformIDs, (PlatformMap<std::string>{{kSpotify, "sp-p"}}));
  EXPECT_TRUE(outcome.changes.empty());
}

TEST(MergeEngineSongs, NotesOfSkippedPlatformsFollowTheMergeOrder) {
  const Import setup{
      .snapshots = snapshotsOf({snapshot(kApple, {}), snapshot(kTidal, {}), snapshot(kDeezer, {})}),
      .previous = snapshotsOf({snapshot(kApple, {serviceSong("a1", "A", "B"), serviceSong("a2", "C", "D")}),
                               snapshot(kTidal, {serviceSong("t1", "A", "B")})}),
      .master = kTidal,
  };
  EXPECT_EQ(
      setup.run().notes,
      (std::vector<std::string>{
          "Tidal previously held 1 tracks and now reports 0. Check that you are signed in before applying "
          "removals.",
          "Apple Music previously held 2 tracks and now reports 0. Check that you are signed in before "
          "applying removals."}));
}

// One song reported by several services with one differing favourite mark: the conflict's platform
// options and the platform that created the song show the order in which platforms were walked.
TEST(MergeEngineSongs, WalksTheMasterFirstThenTheOthersByRawValue) {
  struct Case {
    std::vector<MusicPlatform> read;
    std::optional<MusicPlatform> master;
    std::vector<std::string> expectedOrder;
  };
  const std::vector<Case> cases{
      {{kDeezer, kSpotify, kApple}, kSpotify, {"spotify", "appleMusic", "deezer"}},
      {{kDeezer, kSpotify, kApple}, std::nullopt, {"appleMusic", "deezer", "spotify"}},
      {{kYouTube, kTidal, kQobuz, kDeezer, kSpotify, kApple},
       std::nullopt,
       {"appleMusic", "deezer", "qobuz", "spotify", "tidal", "youtubeMusic"}},
      {{kYouTube, kTidal, kQobuz, kDeezer, kSpotify, kApple},
       kYouTube,
       {"youtubeMusic", "appleMusic", "deezer", "qobuz", "spotify", "tidal"}},
      // A Master that was not read leaves the raw-value order alone.
      {{kTidal, kSpotify}, kDeezer, {"spotify", "tidal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.expectedOrder));
    std::vector<PlatformSnapshot> reads;
    for (const MusicPlatform platform : c.read) {
      const bool favourite = platform == c.read.front();
      reads.push_back(
          snapshot(platform, {serviceSong("song-on-" + std::string(rawValue(platform)), "Harbour Lights",
                                          "Mara Quill", favourite, "GBAAA2400001")}));
    }
    const MergeOutcome outcome = Import{.snapshots = snapshotsOf(reads), .master = c.master}.run();

    const MusicPlatform first = *fromRawValue<MusicPlatform>(c.expectedOrder.front());
    const std::string createdID =
        MergeEngine::deterministicTrackID(first, "song-on-" + c.expectedOrder.front());
    EXPECT_EQ(songIDs(outcome), std::vector<std::string>{createdID});
    ASSERT_EQ(outcome.conflicts.size(), 1u);
    std::vector<std::string> expectedOptions{"local"};
    expectedOptions.insert(expectedOptions.end(), c.expectedOrder.begin(), c.expectedOrder.end());
    EXPECT_EQ(optionIDs(outcome.conflicts[0]), expectedOptions);
  }
}

TEST(MergeEngineSongs, NewServiceSongsBecomeLibrarySongsWithExactReferences) {
  PlatformTrackSnapshot full = serviceSong("sp1", "Harbour Lights", "Mara Quill", true, " gbaaa2400001\n");
  full.uri = "spotify:track:sp1";
  full.album = "Tide Charts";
  full.albumArtist = "Mara Quill & Friends";
  full.durationMs = 201500;
  full.year = 2021;
  full.genre = "Folk";
  full.trackNumber = 3;
  full.discNumber = 1;
  full.inLibrary = false;
  full.dateAdded = kEarlier;
  PlatformTrackSnapshot blankISRC = serviceSong("sp2", "  ", "", false, "  ");

  const MergeOutcome outcome =
      Import{.snapshots = snapshotsOf({snapshot(kSpotify, {full, blankISRC})})}.run();

  const std::string firstID = MergeEngine::deterministicTrackID(kSpotify, "sp1");
  const std::string secondID = MergeEngine::deterministicTrackID(kSpotify, "sp2");
  ASSERT_EQ(songIDs(outcome), (std::vector<std::string>{firstID, secondID}));

  Track expected;
  expected.id = firstID;
  expected.title = "Harbour Lights";
  expected.artist = "Mara Quill";
  expected.album = "Tide Charts";
  expected.albumArtist = "Mara Quill & Friends";
  expected.durationMs = 201500;
  expected.year = 2021;
  expected.genre = "Folk";
  expected.trackNumber = 3;
  expected.discNumber = 1;
  expected.isrc = "GBAAA2400001";
  expected.inLibrary = false;
  expected.isFavorite = true;
  expected.dateAdded = kEarlier;
  PlatformTrackRef expectedRef;
  expectedRef.platform = kSpotify;
  expectedRef.nativeID = "sp1";
  expectedRef.uri = "spotify:track:sp1";
  expectedRef.title = "Harbour Lights";
  expectedRef.artist = "Mara Quill";
  expectedRef.album = "Tide Charts";
  expectedRef.durationMs = 201500;
  expectedRef.isrc = "GBAAA2400001";
  expectedRef.inLibrary = false;
  expectedRef.isFavorite = true;
  expectedRef.confidence = MatchConfidence::exactID;
  expectedRef.matchedAt = kNow;
  expected.platformRefs = {{kSpotify, expectedRef}};
  EXPECT_EQ(outcome.library.tracks[0], expected);

  // An ISRC of blanks becomes empty text, on the song and on its reference.
  EXPECT_EQ(outcome.library.tracks[1].isrc, std::optional<std::string>(""));
  EXPECT_EQ(outcome.library.tracks[1].platformRefs.at(kSpotify).isrc, std::optional<std::string>(""));

  EXPECT_EQ(outcome.changes,
            (std::vector<Change>{{"add-" + firstID, Kind::added, "Harbour Lights", "Mara Quill"},
                                 {"add-" + secondID, Kind::added, "Untitled Track", "Unknown Artist"}}));
  EXPECT_TRUE(outcome.conflicts.empty());
  EXPECT_TRUE(outcome.notes.empty());
  EXPECT_EQ(outcome.pendingRemovalCount, 0);
  EXPECT_FALSE(outcome.removalWarning);
}

TEST(MergeEngineSongs, RepeatedNativeIDInOneSnapshotMakesOneSong) {
  const MergeOutcome outcome =
      Import{.snapshots =
                 snapshotsOf({snapshot(kDeezer, {serviceSong("d1", "Harbour Lights", "Mara Quill", false),
                                                 serviceSong("d1", "Harbour Lights", "Mara Quill", true)})})}
          .run();
  ASSERT_EQ(songIDs(outcome), std::vector<std::string>{MergeEngine::deterministicTrackID(kDeezer, "d1")});
  // The later report of the same platform is the one that counts.
  EXPECT_TRUE(outcome.library.tracks[0].isFavorite);
}

TEST(MergeEngineSongs, OfTwoLibraryEntriesWithOneIDOnlyTheFirstTakesPart) {
  const MergeOutcome outcome =
      Import{.working = {{librarySong("x", "First", "A"), librarySong("x", "Second", "B")},
                         {libraryPlaylist("p", "Zeta", {"x"}), libraryPlaylist("p", "Alpha", {})}}}
          .run();
  ASSERT_EQ(outcome.library.tracks.size(), 1u);
  EXPECT_EQ(outcome.library.tracks[0].title, "First");
  ASSERT_EQ(outcome.library.playlists.size(), 1u);
  EXPECT_EQ(outcome.library.playlists[0].name, "Zeta");
  EXPECT_TRUE(outcome.changes.empty());
}

TEST(MergeEngineSongs, LaterPlatformsMatchTheTitleTheMasterGave) {
  const MergeOutcome outcome =
      Import{
          .working = {{librarySong("lib", "Old Name", "Old Artist", {ref(kSpotify, "sp1")})}, {}},
          .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("sp1", "Paper Moons", "The Lanterns")}),
                                    snapshot(kDeezer, {serviceSong("dz-old", "Old Name", "Old Artist"),
                                                       serviceSong("dz-new", "paper moons", "Lanterns")})}),
          .master = kSpotify,
      }
          .run();
  const std::string oldNameSong = MergeEngine::deterministicTrackID(kDeezer, "dz-old");
  EXPECT_EQ(songIDs(outcome), (std::vector<std::string>{"lib", oldNameSong}));
  EXPECT_EQ(refsOf(songIn(outcome, "lib")), (std::map<MusicPlatform, std::pair<std::string, MatchConfidence>>{
                                                {kSpotify, {"sp1", MatchConfidence::exactID}},
                                                {kDeezer, {"dz-new", MatchConfidence::high}}}));
}

namespace {

// The library song the services match: every field set, no ISRC, duration missing, no album.
Track songToUpdate(std::vector<PlatformTrackRef> refs) {
  Track song = librarySong("lib", "Old Title", "Old Artist", std::move(refs));
  song.albumArtist = "Old Album Artist";
  song.durationMs = 0;
  song.year = 1999;
  song.genre = "Rock";
  song.trackNumber = 1;
  song.discNumber = 1;
  song.inLibrary = false;
  song.dateAdded = kEarlier;
  return song;
}

PlatformTrackSnapshot updatingSong(std::string nativeID) {
  PlatformTrackSnapshot song =
      serviceSong(std::move(nativeID), "New Title", "New Artist", false, " gbaaa2400001 ");
  song.album = "New Album";
  song.albumArtist = "New Album Artist";
  song.durationMs = 210000;
  song.year = 2020;
  song.genre = "Pop";
  song.trackNumber = 5;
  song.discNumber = 2;
  song.inLibrary = true;
  song.dateAdded = kNow;
  return song;
}

}  // namespace

TEST(MergeEngineSongs, OtherPlatformsOnlyFillGaps) {
  for (const std::optional<MusicPlatform> master :
       {std::optional<MusicPlatform>(), std::optional(kSpotify)}) {
    SCOPED_TRACE(master ? "Master not read" : "no Master");
    const MergeOutcome outcome = Import{.working = {{songToUpdate({ref(kDeezer, "dz1")})}, {}},
                                        .snapshots = snapshotsOf({snapshot(kDeezer, {updatingSong("dz1")})}),
                                        .master = master}
                                     .run();
    Track expected = songToUpdate({});
    expected.album = "New Album";
    expected.durationMs = 210000;
    expected.isrc = " gbaaa2400001 ";  // taken as the service reports it
    const Track& merged = songIn(outcome, "lib");
    const PlatformTrackRef& newRef = merged.platformRefs.at(kDeezer);
    EXPECT_EQ(newRef.title, "New Title");
    EXPECT_EQ(newRef.isrc, std::optional<std::string>("GBAAA2400001"));
    EXPECT_EQ(newRef.confidence, MatchConfidence::exactID);
    EXPECT_EQ(newRef.matchedAt, kNow);
    expected.platformRefs = {{kDeezer, newRef}};
    EXPECT_EQ(merged, expected);
  }

  // Nothing is filled where the library song already has a value.
  Track complete = songToUpdate({ref(kDeezer, "dz1")});
  complete.album = "Kept Album";
  complete.durationMs = 180000;
  complete.isrc = "USXYZ9900001";
  const MergeOutcome outcome = Import{.working = {{complete}, {}},
                                      .snapshots = snapshotsOf({snapshot(kDeezer, {updatingSong("dz1")})})}
                                   .run();
  const Track& merged = songIn(outcome, "lib");
  EXPECT_EQ(merged.album, "Kept Album");
  EXPECT_EQ(merged.durationMs, 180000);
  EXPECT_EQ(merged.isrc, std::optional<std::string>("USXYZ9900001"));
}

TEST(MergeEngineSongs, MasterMetadataOverwritesTheLibrarySong) {
  Track before = songToUpdate({ref(kSpotify, "sp1")});
  before.durationMs = 180000;
  before.isrc = "USXYZ9900001";
  const MergeOutcome outcome = Import{.working = {{before}, {}},
                                      .snapshots = snapshotsOf({snapshot(kSpotify, {updatingSong("sp1")})}),
                                      .master = kSpotify}
                                   .run();
  const Track& merged = songIn(outcome, "lib");
  EXPECT_EQ(merged.title, "New Title");
  EXPECT_EQ(merged.artist, "New Artist");
  EXPECT_EQ(merged.album, "New Album");
  EXPECT_EQ(merged.albumArtist, "New Album Artist");
  EXPECT_EQ(merged.genre, "Pop");
  EXPECT_EQ(merged.year, std::optional<std::int64_t>(2020));
  EXPECT_TRUE(merged.inLibrary);
  // Only gaps of these are filled, also by the Master.
  EXPECT_EQ(merged.durationMs, 180000);
  EXPECT_EQ(merged.isrc, std::optional<std::string>("USXYZ9900001"));
  // Never taken from a service once the song exists.
  EXPECT_EQ(merged.trackNumber, std::optional<std::int64_t>(1));
  EXPECT_EQ(merged.discNumber, std::optional<std::int64_t>(1));
  EXPECT_EQ(merged.dateAdded, std::optional<Date>(kEarlier));
  EXPECT_EQ(merged.id, "lib");
}

TEST(MergeEngineSongs, EmptyMasterFieldsOverwriteOnlyTitleAndArtist) {
  Track before = songToUpdate({ref(kSpotify, "sp1")});
  before.album = "Old Album";
  before.inLibrary = true;
  PlatformTrackSnapshot sparse = serviceSong("sp1", "", "", false);
  sparse.inLibrary = false;
  const MergeOutcome outcome = Import{.working = {{before}, {}},
                                      .snapshots = snapshotsOf({snapshot(kSpotify, {sparse})}),
                                      .master = kSpotify}
                                   .run();
  const Track& merged = songIn(outcome, "lib");
  EXPECT_EQ(merged.title, "");
  EXPECT_EQ(merged.artist, "");
  EXPECT_EQ(merged.album, "Old Album");
  EXPECT_EQ(merged.albumArtist, "Old Album Artist");
  EXPECT_EQ(merged.genre, "Rock");
  EXPECT_EQ(merged.year, std::optional<std::int64_t>(1999));
  EXPECT_FALSE(merged.inLibrary);
}

TEST(MergeEngineSongs, ISRCOfAMatchedSongIsTakenRawButNewSongsAndReferencesNormaliseIt) {
  const PlatformTrackSnapshot service =
      serviceSong("dz1", "Harbour Lights", "Mara Quill", false, " gbaaa2400001\t");
  // Matched by title and artist: the library song has no ISRC and no Deezer reference.
  const MergeOutcome matched = Import{.working = {{librarySong("lib", "Harbour Lights", "Mara Quill")}, {}},
                                      .snapshots = snapshotsOf({snapshot(kDeezer, {service})})}
                                   .run();
  ASSERT_EQ(songIDs(matched), std::vector<std::string>{"lib"});
  EXPECT_EQ(songIn(matched, "lib").isrc, std::optional<std::string>(" gbaaa2400001\t"));
  EXPECT_EQ(songIn(matched, "lib").platformRefs.at(kDeezer).isrc, std::optional<std::string>("GBAAA2400001"));
  EXPECT_EQ(songIn(matched, "lib").platformRefs.at(kDeezer).confidence, MatchConfidence::high);

  const MergeOutcome created = Import{.snapshots = snapshotsOf({snapshot(kDeezer, {service})})}.run();
  ASSERT_EQ(created.library.tracks.size(), 1u);
  EXPECT_EQ(created.library.tracks[0].isrc, std::optional<std::string>("GBAAA2400001"));
  EXPECT_EQ(created.library.tracks[0].platformRefs.at(kDeezer).isrc,
            std::optional<std::string>("GBAAA2400001"));
}

TEST(MergeEngineSongs, VanishedReferenceIsDroppedUnderEveryPolicy) {
  for (const ConflictPolicy policy : kAllConflictPolicies) {
    SCOPED_TRACE(rawValue(policy));
    const Import setup{
        .working = {{librarySong("lib", "Harbour Lights", "Mara Quill",
                                 {ref(kSpotify, "sp-old"), ref(kDeezer, "dz")})},
                    {}},
        .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("sp-other", "Northbound", "Kite Year")})}),
        .master = kSpotify,
        .policy = policy,
    };
    const MergeOutcome outcome = setup.run();
    EXPECT_EQ(refsOf(songIn(outcome, "lib")),
              (std::map<MusicPlatform, std::pair<std::string, MatchConfidence>>{
                  {kDeezer, {"dz", MatchConfidence::exactID}}}));
    EXPECT_EQ(songIn(outcome, "lib").title, "Harbour Lights");
  }
}

TEST(MergeEngineSongs, WithoutATrustedMasterNothingButGapsChangeAndNothingIsRemoved) {
  const Track kept =
      librarySong("kept", "Old Title", "Old Artist", {ref(kSpotify, "sp1"), ref(kApple, "am1")});
  const Track dropped =
      librarySong("dropped", "Old Flame", "Mara Quill", {ref(kSpotify, "sp2"), ref(kApple, "am2")});
  const Snapshots previous = snapshotsOf({snapshot(kSpotify,
                                                   {serviceSong("sp1", "Old Title", "Old Artist"),
                                                    serviceSong("sp2", "Old Flame", "Mara Quill")},
                                                   {}, kEarlier),
                                          snapshot(kApple,
                                                   {serviceSong("am1", "Old Title", "Old Artist"),
                                                    serviceSong("am2", "Old Flame", "Mara Quill")},
                                                   {}, kEarlier)});
  const Snapshots current = snapshotsOf(
      {snapshot(kSpotify, {serviceSong("sp1", "New Title", "New Artist")}),
       snapshot(kDeezer, {serviceSong("dz1", "Paper Moons", "The Lanterns", false, "GBAAA2400002")}),
       snapshot(kTidal, {serviceSong("td1", "Paper Moons", "The Lanterns", false, "GBAAA2400002")})});

  // No Master at all, and a Master that was not read in this setup.
  for (const std::optional<MusicPlatform> master : {std::optional<MusicPlatform>(), std::optional(kApple)}) {
    SCOPED_TRACE(master ? "Master not read" : "no Master");
    const MergeOutcome outcome = Import{.working = {{kept, dropped}, {}},
                                        .snapshots = current,
                                        .previous = previous,
                                        .master = master,
                                        .policy = kPreferMaster}
                                     .run();
    EXPECT_EQ(songIn(outcome, "kept").title, "Old Title");
    EXPECT_EQ(songIn(outcome, "kept").artist, "Old Artist");
    ASSERT_NE(findSong(outcome, "dropped"), nullptr);
    EXPECT_EQ(outcome.pendingRemovalCount, 0);
    EXPECT_TRUE(outcome.conflicts.empty());
    // The unread platform's references stay; Spotify's vanished one does not.
    EXPECT_TRUE(songIn(outcome, "dropped").platformRefs.contains(kApple));
    EXPECT_FALSE(songIn(outcome, "dropped").platformRefs.contains(kSpotify));
    // Deezer comes before Tidal by raw value, so Deezer creates the shared song.
    ASSERT_EQ(outcome.library.tracks.size(), 3u);
    EXPECT_EQ(outcome.library.tracks[2].id, MergeEngine::deterministicTrackID(kDeezer, "dz1"));
    EXPECT_EQ(refsOf(outcome.library.tracks[2]),
              (std::map<MusicPlatform, std::pair<std::string, MatchConfidence>>{
                  {kTidal, {"td1", MatchConfidence::isrc}}, {kDeezer, {"dz1", MatchConfidence::exactID}}}));
  }
}

namespace {

// A song in the library with references, and the services that report it now.
struct FavouriteCase {
  bool libraryFlag = false;
  std::vector<PlatformTrackRef> storedRefs{};
  std::vector<std::pair<MusicPlatform, bool>> reports{};
  std::optional<MusicPlatform> master{};
  ConflictPolicy policy = kAsk;
  Answers answers{};

  MergeOutcome run() const {
    std::vector<PlatformSnapshot> reads;
    std::vector<PlatformTrackRef> refs = storedRefs;
    for (const auto& [platform, flag] : reports) {
      const std::string nativeID = "n-" + std::string(rawValue(platform));
      refs.push_back(ref(platform, nativeID));
      reads.push_back(snapshot(platform, {serviceSong(nativeID, "Harbour Lights", "Mara Quill", flag)}));
    }
    return Import{.working = {{librarySong("s", "Harbour Lights", "Mara Quill", refs, libraryFlag)}, {}},
                  .snapshots = snapshotsOf(reads),
                  .master = master,
                  .policy = policy,
                  .resolutions = answers}
        .run();
  }
};

}  // namespace

TEST(MergeEngineFavourites, AgreeingPlatformsSetTheFlagUnderEveryPolicy) {
  for (const ConflictPolicy policy : kAllConflictPolicies) {
    SCOPED_TRACE(rawValue(policy));
    // No Master reference to contradict the agreeing services.
    for (const std::optional<MusicPlatform> master :
         {std::optional<MusicPlatform>(), std::optional(kSpotify)}) {
      const MergeOutcome outcome =
          FavouriteCase{
              .libraryFlag = true, .reports = {{kDeezer, false}}, .master = master, .policy = policy}
              .run();
      EXPECT_FALSE(songIn(outcome, "s").isFavorite);
      EXPECT_TRUE(outcome.conflicts.empty());
    }
    // A stored Master reference that agrees, and a Master that reported the song now.
    const MergeOutcome agreeing = FavouriteCase{.storedRefs = {ref(kSpotify, "sp", true)},
                                                .reports = {{kDeezer, true}, {kTidal, true}},
                                                .master = kSpotify,
                                                .policy = policy}
                                      .run();
    EXPECT_TRUE(songIn(agreeing, "s").isFavorite);
    EXPECT_TRUE(agreeing.conflicts.empty());
    const MergeOutcome reported = FavouriteCase{.libraryFlag = true,
                                                .reports = {{kSpotify, false}, {kDeezer, false}},
                                                .master = kSpotify,
                                                .policy = policy}
                                      .run();
    EXPECT_FALSE(songIn(reported, "s").isFavorite);
    EXPECT_TRUE(reported.conflicts.empty());
  }
}

TEST(MergeEngineFavourites, DisagreementUnderAskListsLocalThenEveryReportingPlatform) {
  const MergeOutcome outcome =
      FavouriteCase{.reports = {{kDeezer, false}, {kSpotify, true}}, .master = kSpotify, .policy = kAsk}
          .run();
  EXPECT_FALSE(songIn(outcome, "s").isFavorite);
  ASSERT_EQ(outcome.conflicts.size(), 1u);
  EXPECT_EQ(outcome.conflicts[0],
            (MergeConflict{"fav::s",
                           "s",
                           std::nullopt,
                           "Mara Quill - Harbour Lights",
                           "Different favorite state across platforms",
                           {favouriteOption("local", "Mervane Library", std::nullopt, false),
                            favouriteOption("spotify", "Spotify (Master)", kSpotify, true),
                            favouriteOption("deezer", "Deezer", kDeezer, false)}}));
}

TEST(MergeEngineFavourites, DisagreementFollowsTheMasterOrRaisesAConflictByPolicy) {
  struct Case {
    const char* what;
    bool libraryFlag;
    std::vector<PlatformTrackRef> storedRefs;
    std::optional<MusicPlatform> master;
    ConflictPolicy policy;
    bool expectedFlag;
    std::vector<std::string> expectedOptions;  // empty: no conflict
  };
  const std::vector<Case> cases{
      {"Master reported favourite", false, {}, kSpotify, kPreferMaster, true, {}},
      {"Master's stored reference, not read now",
       true,
       {ref(kApple, "am", false)},
       kApple,
       kPreferMaster,
       false,
       {}},
      {"Master without a state", false, {}, kApple, kPreferMaster, false, {"local", "deezer", "spotify"}},
      {"no Master under preferMaster",
       false,
       {},
       std::nullopt,
       kPreferMaster,
       false,
       {"local", "deezer", "spotify"}},
      {"no Master under ask", true, {}, std::nullopt, kAsk, true, {"local", "deezer", "spotify"}},
      {"preferLocal keeps the flag", false, {}, kSpotify, kPreferLocal, false, {}},
      {"preferLocal keeps the other flag", true, {}, kSpotify, kPreferLocal, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MergeOutcome outcome = FavouriteCase{.libraryFlag = c.libraryFlag,
                                               .storedRefs = c.storedRefs,
                                               .reports = {{kSpotify, true}, {kDeezer, false}},
                                               .master = c.master,
                                               .policy = c.policy}
                                     .run();
    EXPECT_EQ(songIn(outcome, "s").isFavorite, c.expectedFlag);
    if (c.expectedOptions.empty()) {
      EXPECT_TRUE(outcome.conflicts.empty());
      continue;
    }
    ASSERT_EQ(outcome.conflicts.size(), 1u);
    EXPECT_EQ(outcome.conflicts[0].reason, "Different favorite state across platforms");
    EXPECT_EQ(optionIDs(outcome.conflicts[0]), c.expectedOptions);
    // No option is marked as the Master when the Master did not report the song.
    EXPECT_EQ(optionLabels(outcome.conflicts[0]),
              (std::vector<std::string>{"Mervane Library", "Deezer", "Spotify"}));
  }
}

TEST(MergeEngineFavourites, AnswerSettlesADisagreementWhateverThePolicy) {
  struct Case {
    ConflictPolicy policy;
    bool libraryFlag;
    std::string answer;
    bool expectedFlag;
  };
  // Spotify (the Master) reports favourite, Deezer does not.
  const std::vector<Case> cases{
      {kAsk, true, "deezer", false},
      {kAsk, false, "spotify", true},
      {kAsk, true, "local", true},
      {kAsk, false, "local", false},
      {kAsk, false, "appleMusic", false},  // Apple Music did not report the song
      {kAsk, true, "tidal", true},
      {kAsk, false, "Spotify", false},  // not a raw value
      {kPreferMaster, true, "deezer", false},
      {kPreferMaster, false, "local", false},
      {kPreferLocal, false, "spotify", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.policy)) + " answered " + c.answer);
    const MergeOutcome outcome = FavouriteCase{
        .libraryFlag = c.libraryFlag,
        .reports = {{kSpotify, true}, {kDeezer, false}},
        .master = kSpotify,
        .policy = c.policy,
        .answers = {
            {"fav::s", c.answer}}}.run();
    EXPECT_EQ(songIn(outcome, "s").isFavorite, c.expectedFlag);
    EXPECT_TRUE(outcome.conflicts.empty());
  }
}

TEST(MergeEngineFavourites, StoredMasterStateAgainstAgreeingPlatformsRaisesADiffersConflict) {
  // Only Deezer and Tidal report the song (favourite); the Master was not read and its stored
  // reference says not favourite.
  const FavouriteCase base{.storedRefs = {ref(kApple, "am", false)},
                           .reports = {{kTidal, true}, {kDeezer, true}},
                           .master = kApple,
                           .policy = kAsk};
  const MergeOutcome outcome = base.run();
  EXPECT_FALSE(songIn(outcome, "s").isFavorite);
  ASSERT_EQ(outcome.conflicts.size(), 1u);
  EXPECT_EQ(outcome.conflicts[0],
            (MergeConflict{"fav::s",
                           "s",
                           std::nullopt,
                           "Mara Quill - Harbour Lights",
                           "Differs from Apple Music favorite state",
                           {favouriteOption("appleMusic", "Apple Music (Master)", kApple, false),
                            favouriteOption("deezer", "Deezer", kDeezer, true),
                            favouriteOption("tidal", "Tidal", kTidal, true)}}));

  struct Case {
    ConflictPolicy policy;
    bool libraryFlag;
    std::optional<std::string> answer;
    bool expectedFlag;
  };
  const std::vector<Case> cases{
      {kPreferMaster, true, std::nullopt, false},
      {kPreferMaster, true, "deezer", false},  // the policy decides, not the answer
      {kPreferLocal, true, std::nullopt, true},
      {kPreferLocal, false, std::nullopt, false},
      {kPreferLocal, false, "deezer", false},
      {kAsk, true, "appleMusic", false},
      {kAsk, false, "deezer", true},
      {kAsk, true, "local", true},
      {kAsk, false, "local", false},
      {kAsk, false, "spotify", false},  // Spotify did not report the song
      {kAsk, true, "anything", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.policy)) + " answered " + c.answer.value_or("nothing"));
    FavouriteCase variant = base;
    variant.policy = c.policy;
    variant.libraryFlag = c.libraryFlag;
    if (c.answer)
      variant.answers = {{"fav::s", *c.answer}};
    const MergeOutcome settled = variant.run();
    EXPECT_EQ(songIn(settled, "s").isFavorite, c.expectedFlag);
    EXPECT_TRUE(settled.conflicts.empty());
  }
}

TEST(MergeEngineFavourites, SkippedMasterStillContributesItsStoredState) {
  const MergeOutcome outcome =
      Import{
          .working = {{librarySong("s", "Harbour Lights", "Mara Quill",
                                   {ref(kSpotify, "sp", true), ref(kDeezer, "dz")}, false)},
                      {}},
          .snapshots =
              snapshotsOf({snapshot(kSpotify, {}),
                           snapshot(kDeezer, {serviceSong("dz", "Harbour Lights", "Mara Quill", false)})}),
          .previous =
              snapshotsOf({snapshot(kSpotify, {serviceSong("sp", "Harbour Lights", "Mara Quill", true)})}),
          .master = kSpotify,
          .policy = kPreferMaster,
      }
          .run();
  EXPECT_EQ(outcome.notes.size(), 1u);
  EXPECT_TRUE(songIn(outcome, "s").isFavorite);
  EXPECT_TRUE(outcome.conflicts.empty());
}

TEST(MergeEngineFavourites, OutsideTheScopeFlagsAreLeftAsTheyAre) {
  const MergeOutcome outcome =
      Import{
          .working = {{librarySong("s", "Harbour Lights", "Mara Quill", {ref(kDeezer, "dz")}, true)}, {}},
          .snapshots = snapshotsOf(
              {snapshot(kSpotify,
                        {serviceSong("sp-new", "Paper Moons", "The Lanterns", false, "GBAAA2400002")}),
               snapshot(kDeezer,
                        {serviceSong("dz", "Harbour Lights", "Mara Quill", false),
                         serviceSong("dz-new", "Paper Moons", "The Lanterns", true, "GBAAA2400002")})}),
          .master = kSpotify,
          .policy = kAsk,
          .scope = {.libraryTracks = true, .playlists = true, .favorites = false},
          .resolutions = {{"fav::s", "deezer"}},
      }
          .run();
  EXPECT_TRUE(songIn(outcome, "s").isFavorite);
  // Created by the Master, which reported it as not favourite.
  EXPECT_FALSE(songIn(outcome, MergeEngine::deterministicTrackID(kSpotify, "sp-new")).isFavorite);
  EXPECT_TRUE(outcome.conflicts.empty());
}

namespace {

// The previous Master import held A and B, the current one only A. Deezer still holds B.
Import removalImport(ConflictPolicy policy, Answers answers = {}) {
  return Import{
      .working = {{librarySong("a", "Harbour Lights", "Mara Quill", {ref(kSpotify, "A")}),
                   librarySong("b", "Old Flame", "Mara Quill", {ref(kSpotify, "B"), ref(kDeezer, "dB")})},
                  {libraryPlaylist("p", "Evening", {"b", "a", "b"})}},
      .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("A", "Harbour Lights", "Mara Quill")}),
                                snapshot(kDeezer, {serviceSong("dB", "Old Flame", "Mara Quill")})}),
      .previous = snapshotsOf({snapshot(
          kSpotify,
          {serviceSong("A", "Harbour Lights", "Mara Quill"), serviceSong("B", "Old Flame", "Mara Quill")}, {},
          kEarlier)}),
      .master = kSpotify,
      .policy = policy,
      .resolutions = std::move(answers),
  };
}

}  // namespace

TEST(MergeEngineRemovals, SongTheMasterDroppedIsRemovedKeptOrAskedAboutByPolicyAndAnswer) {
  struct Case {
    ConflictPolicy policy;
    std::optional<std::string> answer;
    bool removed;
    bool conflict;
  };
  const std::vector<Case> cases{
      {kPreferMaster, std::nullopt, true, false},
      {kPreferMaster, "local", true, false},
      {kAsk, std::nullopt, false, true},
      {kAsk, "spotify", true, false},
      {kAsk, "local", false, false},
      {kAsk, "deezer", false, false},
      {kPreferLocal, std::nullopt, false, false},
      {kPreferLocal, "spotify", true, false},
      {kPreferLocal, "local", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.policy)) + " answered " + c.answer.value_or("nothing"));
    Answers answers;
    if (c.answer)
      answers["del::b"] = *c.answer;
    const MergeOutcome outcome = removalImport(c.policy, answers).run();

    EXPECT_EQ(songIDs(outcome),
              (c.removed ? std::vector<std::string>{"a"} : std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(outcome.pendingRemovalCount, c.removed ? 1 : 0);
    EXPECT_FALSE(outcome.removalWarning);
    EXPECT_EQ(hasChange(outcome, "rm-b"), c.removed);
    EXPECT_EQ(playlistIn(outcome, "p").trackIDs,
              (c.removed ? std::vector<std::string>{"a"} : std::vector<std::string>{"b", "a", "b"}));
    EXPECT_EQ(conflictIDs(outcome),
              c.conflict ? std::vector<std::string>{"del::b"} : std::vector<std::string>{});
    if (!c.removed) {
      EXPECT_EQ(refsOf(songIn(outcome, "b")),
                (std::map<MusicPlatform, std::pair<std::string, MatchConfidence>>{
                    {kDeezer, {"dB", MatchConfidence::exactID}}}));
    }
  }
}

TEST(MergeEngineRemovals, ConflictOffersKeepingOrRemovingTheSong) {
  const MergeOutcome outcome = removalImport(kAsk).run();
  ASSERT_EQ(outcome.conflicts.size(), 1u);
  EXPECT_EQ(outcome.conflicts[0],
            (MergeConflict{"del::b",
                           "b",
                           std::nullopt,
                           "Mara Quill - Old Flame",
                           "Removed from Spotify",
                           {ConflictOption{"local", "Keep in Mervane", std::nullopt,
                                           "Keep song in working library", false, std::nullopt, std::nullopt},
                            ConflictOption{"spotify", "Spotify", kSpotify, "Remove song", true, std::nullopt,
                                           std::nullopt}}}));
}

TEST(MergeEngineRemovals, NothingIsRemovedWithoutACurrentAndAPreviousMasterRead) {
  struct Case {
    const char* what;
    std::function<void(Import&)> change;
  };
  const std::vector<Case> cases{
      {"Master not read now", [](Import& i) { i.snapshots.erase(kSpotify); }},
      {"Master reports no songs", [](Import& i) { i.snapshots.at(kSpotify).tracks.clear(); }},
      {"no previous Master read", [](Import& i) { i.previous.clear(); }},
      {"previous Master read was empty", [](Import& i) { i.previous.at(kSpotify).tracks.clear(); }},
      {"no Master", [](Import& i) { i.master.reset(); }},
      {"another Master", [](Import& i) { i.master = kDeezer; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Import setup = removalImport(kPreferMaster);
    c.change(setup);
    const MergeOutcome outcome = setup.run();
    EXPECT_NE(findSong(outcome, "b"), nullptr);
    EXPECT_EQ(outcome.pendingRemovalCount, 0);
    EXPECT_TRUE(outcome.conflicts.empty());
  }
}

TEST(MergeEngineRemovals, SongTheMasterReportsUnderANewNativeIDStays) {
  struct Case {
    const char* what;
    PlatformTrackSnapshot reported;
    MatchConfidence confidence;
  };
  const std::vector<Case> cases{
      {"same ISRC", serviceSong("B2", "Old Flame (Live)", "Mara Q.", false, "GBAAA2400009"),
       MatchConfidence::isrc},
      {"same title and artist", serviceSong("B2", "Old Flame", "Mara Quill"), MatchConfidence::high},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Import setup = removalImport(kPreferMaster);
    setup.working.tracks[1].isrc = "GBAAA2400009";
    setup.snapshots.at(kSpotify).tracks.push_back(c.reported);
    const MergeOutcome outcome = setup.run();
    EXPECT_EQ(outcome.pendingRemovalCount, 0);
    ASSERT_NE(findSong(outcome, "b"), nullptr);
    EXPECT_EQ(songIn(outcome, "b").platformRefs.at(kSpotify).nativeID, "B2");
    EXPECT_EQ(songIn(outcome, "b").platformRefs.at(kSpotify).confidence, c.confidence);
  }
}

TEST(MergeEngineRemovals, RemovalsHappenWhateverTheScope) {
  Import setup = removalImport(kPreferMaster);
  setup.scope = SyncScope{};
  const MergeOutcome outcome = setup.run();
  EXPECT_EQ(songIDs(outcome), std::vector<std::string>{"a"});
  EXPECT_EQ(outcome.pendingRemovalCount, 1);
  EXPECT_EQ(playlistIn(outcome, "p").trackIDs, std::vector<std::string>{"a"});
}

TEST(MergeEngineRemovals, LargeRemovalsCarryAWarning) {
  struct Case {
    int removed;
    int librarySize;
    bool warns;
  };
  const std::vector<Case> cases{
      {25, 1000, true}, {24, 96, true}, {24, 97, false}, {4, 5, false},
      {4, 16, false},   {5, 20, true},  {5, 21, false},  {0, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.removed) + " of " + std::to_string(c.librarySize));
    Import setup{.master = kSpotify, .policy = kPreferMaster};
    PlatformSnapshot before = snapshot(kSpotify, {}, {}, kEarlier);
    PlatformSnapshot now = snapshot(kSpotify, {});
    for (int i = 0; i < c.librarySize; ++i) {
      const std::string nativeID = "n" + std::to_string(i);
      const std::string title = "Song " + std::to_string(i);
      setup.working.tracks.push_back(
          librarySong("s" + std::to_string(i), title, "Band", {ref(kSpotify, nativeID)}));
      before.tracks.push_back(serviceSong(nativeID, title, "Band"));
      if (i >= c.removed)
        now.tracks.push_back(serviceSong(nativeID, title, "Band"));
    }
    setup.previous = snapshotsOf({before});
    setup.snapshots = snapshotsOf({now});
    const MergeOutcome outcome = setup.run();

    EXPECT_EQ(outcome.pendingRemovalCount, c.removed);
    EXPECT_EQ(outcome.library.tracks.size(), static_cast<std::size_t>(c.librarySize - c.removed));
    if (c.warns) {
      EXPECT_EQ(outcome.removalWarning,
                "This import removes " + std::to_string(c.removed) +
                    " songs from your working library. Confirm only if you intentionally "
                    "removed them from Spotify.");
    } else {
      EXPECT_FALSE(outcome.removalWarning);
    }
  }
}

TEST(MergeEnginePlaylists, ServicePlaylistLinksByTrimmedCaseInsensitiveName) {
  const Track a = librarySong("a", "Harbour Lights", "Mara Quill", {ref(kDeezer, "dA")});
  const PlatformSnapshot deezer = snapshot(
      kDeezer, {serviceSong("dA", "Harbour Lights", "Mara Quill")},
      {servicePlaylist("dz-p", "  road TRIP\n", {"dA"}), servicePlaylist("dz-other", "Something", {})});
  const std::string createdID = MergeEngine::deterministicPlaylistID(kDeezer, "dz-p");
  struct Case {
    const char* what;
    PlatformMap<std::string> libraryIDs;
    std::vector<std::string> expectedIDs;
    PlatformMap<std::string> expectedLinks;
  };
  const std::vector<Case> cases{
      {"not linked yet",
       {},
       {"lp", MergeEngine::deterministicPlaylistID(kDeezer, "dz-other")},
       {{kDeezer, "dz-p"}}},
      // The library playlist's old Deezer id is gone from Deezer, so it is unlinked first and free again.
      {"linked to a vanished id",
       {{kDeezer, "dz-gone"}},
       {"lp", MergeEngine::deterministicPlaylistID(kDeezer, "dz-other")},
       {{kDeezer, "dz-p"}}},
      // Linked to another playlist that Deezer still has: the name does not link.
      {"linked elsewhere", {{kDeezer, "dz-other"}}, {"lp", createdID}, {{kDeezer, "dz-other"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MergeOutcome outcome =
        Import{.working = {{a}, {libraryPlaylist("lp", "Road Trip", {}, c.libraryIDs)}},
               .snapshots = snapshotsOf({deezer})}
            .run();
    std::vector<std::string> ids = playlistIDs(outcome);
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expectedIDs = c.expectedIDs;
    std::sort(expectedIDs.begin(), expectedIDs.end());
    EXPECT_EQ(ids, expectedIDs);
    const Playlist& lp = playlistIn(outcome, "lp");
    EXPECT_EQ(lp.name, "Road Trip");
    EXPECT_EQ(lp.platformIDs, c.expectedLinks);
  }
}

// Spotify (the Master) renames "Evening" to "Mix"; Deezer's playlists are linked by the names as they are
// after that, each to the first library playlist that has no Deezer id yet.
TEST(MergeEnginePlaylists, LaterPlatformsLinkByTheNameTheMasterGave) {
  const MergeOutcome outcome =
      Import{
          .working = {{},
                      {libraryPlaylist("L", "Evening", {}, {{kSpotify, "sp-L"}}),
                       libraryPlaylist("M", "Mix", {})}},
          .snapshots = snapshotsOf(
              {snapshot(kSpotify, {}, {servicePlaylist("sp-L", "Mix", {})}),
               snapshot(kDeezer, {},
                        {servicePlaylist("dz-1", "mix ", {}), servicePlaylist("dz-2", "Evening", {}),
                         servicePlaylist("dz-3", "MIX", {})})}),
          .master = kSpotify,
      }
          .run();
  const std::string fromOldName = MergeEngine::deterministicPlaylistID(kDeezer, "dz-2");
  EXPECT_EQ(playlistIDs(outcome), (std::vector<std::string>{fromOldName, "L", "M"}));
  EXPECT_EQ(playlistIn(outcome, "L").name, "Mix");
  EXPECT_EQ(playlistIn(outcome, "L").platformIDs,
            (PlatformMap<std::string>{{kSpotify, "sp-L"}, {kDeezer, "dz-1"}}));
  EXPECT_EQ(playlistIn(outcome, "M").platformIDs, (PlatformMap<std::string>{{kDeezer, "dz-3"}}));
  EXPECT_EQ(playlistIn(outcome, fromOldName).platformIDs, (PlatformMap<std::string>{{kDeezer, "dz-2"}}));
}

TEST(MergeEnginePlaylists, SameNewPlaylistOnTwoServicesBecomesOnePlaylist) {
  const std::vector<PlatformSnapshot> reads{
      snapshot(kSpotify, {serviceSong("sA", "Harbour Lights", "Mara Quill", false, "GBAAA2400001")},
               {servicePlaylist("sp-p", "Evening", {"sA"})}),
      snapshot(kDeezer, {serviceSong("dA", "Harbour Lights", "Mara Quill", false, "GBAAA2400001")},
               {servicePlaylist("dz-p", " evening", {"dA"})}),
  };
  struct Case {
    std::optional<MusicPlatform> master;
    MusicPlatform creator;
    std::string nativeID;
    std::string name;
  };
  const std::vector<Case> cases{
      {std::nullopt, kDeezer, "dz-p", " evening"},
      {kSpotify, kSpotify, "sp-p", "Evening"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rawValue(c.creator));
    const MergeOutcome outcome = Import{.snapshots = snapshotsOf(reads), .master = c.master}.run();
    ASSERT_EQ(outcome.library.playlists.size(), 1u);
    const Playlist& list = outcome.library.playlists[0];
    EXPECT_EQ(list.id, MergeEngine::deterministicPlaylistID(c.creator, c.nativeID));
    EXPECT_EQ(list.name, c.name);
    EXPECT_EQ(list.platformIDs, (PlatformMap<std::string>{{kSpotify, "sp-p"}, {kDeezer, "dz-p"}}));
    ASSERT_EQ(outcome.library.tracks.size(), 1u);
    EXPECT_EQ(list.trackIDs, std::vector<std::string>{outcome.library.tracks[0].id});
    EXPECT_TRUE(outcome.conflicts.empty());
  }
}

TEST(MergeEnginePlaylists, OnlyTheMasterRenamesALinkedPlaylist) {
  struct Case {
    std::optional<MusicPlatform> master;
    std::string masterName;
    std::string expectedName;
  };
  const std::vector<Case> cases{
      {std::nullopt, "Late Evening", "Evening"},
      {kDeezer, "Late Evening", "Evening"},
      {kSpotify, "Late Evening", "Late Evening"},
      {kSpotify, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.masterName + " with Master " +
                 std::string(c.master ? rawValue(*c.master) : std::string_view("none")));
    const MergeOutcome outcome =
        Import{
            .working = {{}, {libraryPlaylist("lp", "Evening", {}, {{kSpotify, "sp-p"}, {kDeezer, "dz-p"}})}},
            .snapshots = snapshotsOf(
                {snapshot(kSpotify, {serviceSong("s", "A", "B")},
                          {servicePlaylist("sp-p", c.masterName, {})}),
                 snapshot(kDeezer, {serviceSong("d", "C", "D")}, {servicePlaylist("dz-p", "Evening", {})})}),
            .master = c.master}
            .run();
    ASSERT_EQ(playlistIDs(outcome), std::vector<std::string>{"lp"});
    EXPECT_EQ(outcome.library.playlists[0].name, c.expectedName);
  }
}

TEST(MergeEnginePlaylists, DescriptiveFieldsFillGapsOrFollowTheMaster) {
  auto run = [](Playlist library, PlatformPlaylistSnapshot fromSpotify, PlatformPlaylistSnapshot fromDeezer) {
    library.platformIDs = {{kSpotify, "sp-p"}, {kDeezer, "dz-p"}};
    fromSpotify.nativeID = "sp-p";
    fromDeezer.nativeID = "dz-p";
    const MergeOutcome outcome =
        Import{.working = {{}, {library}},
               .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("s", "A", "B")}, {fromSpotify}),
                                         snapshot(kDeezer, {serviceSong("d", "C", "D")}, {fromDeezer})}),
               .master = kSpotify}
            .run();
    return outcome.library.playlists.at(0);
  };

  // Gaps: the Master reports nothing usable except a public flag; Deezer fills the rest.
  Playlist sparse = libraryPlaylist("lp", "Evening", {});
  sparse.isCollaborative = false;
  PlatformPlaylistSnapshot masterSparse = servicePlaylist("", "Evening", {});
  masterSparse.isPublic = false;
  masterSparse.artworkURL = "";
  PlatformPlaylistSnapshot deezerFull = servicePlaylist("", "Evening", {});
  deezerFull.summary = "From Deezer";
  deezerFull.isPublic = true;
  deezerFull.isCollaborative = true;
  deezerFull.artworkURL = "https://img.example/dz.jpg";
  Playlist filled = run(sparse, masterSparse, deezerFull);
  EXPECT_EQ(filled.summary, "From Deezer");
  EXPECT_EQ(filled.isPublic, std::optional<bool>(false));
  EXPECT_EQ(filled.isCollaborative, std::optional<bool>(false));
  EXPECT_EQ(filled.artworkURL, std::optional<std::string>("https://img.example/dz.jpg"));

  // The Master overwrites what it reports; Deezer changes nothing that is set.
  Playlist complete = libraryPlaylist("lp", "Evening", {});
  complete.summary = "Mine";
  complete.isPublic = true;
  complete.isCollaborative = false;
  complete.artworkURL = "https://img.example/old.jpg";
  PlatformPlaylistSnapshot masterFull = servicePlaylist("", "Evening", {});
  masterFull.summary = "The Master's";
  masterFull.isPublic = false;
  masterFull.isCollaborative = true;
  masterFull.artworkURL = "https://img.example/sp.jpg";
  Playlist overwritten = run(complete, masterFull, deezerFull);
  EXPECT_EQ(overwritten.summary, "The Master's");
  EXPECT_EQ(overwritten.isPublic, std::optional<bool>(false));
  EXPECT_EQ(overwritten.isCollaborative, std::optional<bool>(true));
  EXPECT_EQ(overwritten.artworkURL, std::optional<std::string>("https://img.example/sp.jpg"));

  // An empty artwork address from another platform fills nothing.
  PlatformPlaylistSnapshot deezerBlankArt = servicePlaylist("", "Evening", {});
  deezerBlankArt.artworkURL = "";
  EXPECT_FALSE(run(libraryPlaylist("lp", "Evening", {}), servicePlaylist("", "Evening", {}), deezerBlankArt)
                   .artworkURL);
}

TEST(MergeEnginePlaylists, PlaylistDeletedOnAServiceLosesOnlyThatLink) {
  const MergeOutcome outcome =
      Import{
          .working = {{librarySong("a", "Harbour Lights", "Mara Quill", {ref(kDeezer, "dA")}),
                       librarySong("b", "Old Flame", "Mara Quill", {ref(kDeezer, "dB")})},
                      {libraryPlaylist("lp", "Evening", {"b", "a"},
                                       {{kSpotify, "sp-p"}, {kDeezer, "dz-p"}})}},
          .snapshots = snapshotsOf({snapshot(kDeezer, {serviceSong("dA", "Harbour Lights", "Mara Quill"),
                                                       serviceSong("dB", "Old Flame", "Mara Quill")})}),
          .master = kDeezer,
          .policy = kPreferMaster,
      }
          .run();
  ASSERT_EQ(playlistIDs(outcome), std::vector<std::string>{"lp"});
  EXPECT_EQ(outcome.library.playlists[0].platformIDs, (PlatformMap<std::string>{{kSpotify, "sp-p"}}));
  EXPECT_EQ(outcome.library.playlists[0].trackIDs, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(outcome.changes.empty());
}

namespace {

// Library songs a and b are on Spotify and Deezer; the playlist holds [a] and both services hold both
// songs, in different orders.
Import reorderedPlaylistImport(std::optional<MusicPlatform> master, ConflictPolicy policy,
                               Answers answers = {}) {
  return Import{
      .working = {{librarySong("a", "Harbour Lights", "Mara Quill",
                               {ref(kSpotify, "sA"), ref(kDeezer, "dA")}),
                   librarySong("b", "Old Flame", "Mara Quill", {ref(kSpotify, "sB"), ref(kDeezer, "dB")})},
                  {libraryPlaylist("lp", "  Evening ", {"a"}, {{kSpotify, "sp-p"}, {kDeezer, "dz-p"}})}},
      .snapshots = snapshotsOf({snapshot(kSpotify,
                                         {serviceSong("sA", "Harbour Lights", "Mara Quill"),
                                          serviceSong("sB", "Old Flame", "Mara Quill")},
                                         {servicePlaylist("sp-p", "  Evening ", {"sA", "sB"})}),
                                snapshot(kDeezer,
                                         {serviceSong("dA", "Harbour Lights", "Mara Quill"),
                                          serviceSong("dB", "Old Flame", "Mara Quill")},
                                         {servicePlaylist("dz-p", "Evening", {"dB", "dA"})})}),
      .master = master,
      .policy = policy,
      .resolutions = std::move(answers),
  };
}

}  // namespace

TEST(MergeEnginePlaylists, DifferingTrackListsRaiseAConflictUnderAsk) {
  const MergeOutcome outcome = reorderedPlaylistImport(kSpotify, kAsk).run();
  EXPECT_EQ(playlistIn(outcome, "lp").trackIDs, std::vector<std::string>{"a"});
  ASSERT_EQ(outcome.conflicts.size(), 1u);
  EXPECT_EQ(outcome.conflicts[0],
            (MergeConflict{"pl::lp",
                           std::nullopt,
                           "lp",
                           "Evening",
                           "Playlist tracks differ across platforms",
                           {playlistOption("local", "Mervane Library", std::nullopt, {"a"}),
                            playlistOption("spotify", "Spotify (Master)", kSpotify, {"a", "b"}),
                            playlistOption("deezer", "Deezer", kDeezer, {"b", "a"})}}));
}

TEST(MergeEnginePlaylists, DifferingTrackListsAreSettledByPolicyOrAnswer) {
  struct Case {
    std::optional<MusicPlatform> master;
    ConflictPolicy policy;
    std::optional<std::string> answer;
    std::vector<std::string> expected;
    bool conflict;
  };
  const std::vector<Case> cases{
      {kSpotify, kPreferMaster, std::nullopt, {"a", "b"}, false},
      {kDeezer, kPreferMaster, std::nullopt, {"b", "a"}, false},
      {kApple, kPreferMaster, std::nullopt, {"a"}, true},  // the Master holds no copy
      {std::nullopt, kPreferMaster, std::nullopt, {"a"}, true},
      {kSpotify, kPreferLocal, std::nullopt, {"a"}, false},
      {kSpotify, kAsk, "deezer", {"b", "a"}, false},
      {kSpotify, kAsk, "local", {"a"}, false},
      {kSpotify, kAsk, "appleMusic", {"a"}, false},  // no Apple Music copy
      {kSpotify, kAsk, "junk", {"a"}, false},
      {kSpotify, kPreferMaster, "deezer", {"b", "a"}, false},
      {kSpotify, kPreferLocal, "spotify", {"a", "b"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(rawValue(c.policy)) + " with Master " +
                 std::string(c.master ? rawValue(*c.master) : std::string_view("none")) + " answered " +
                 c.answer.value_or("nothing"));
    Answers answers;
    if (c.answer)
      answers["pl::lp"] = *c.answer;
    const MergeOutcome outcome = reorderedPlaylistImport(c.master, c.policy, answers).run();
    EXPECT_EQ(playlistIn(outcome, "lp").trackIDs, c.expected);
    EXPECT_EQ(conflictIDs(outcome),
              c.conflict ? std::vector<std::string>{"pl::lp"} : std::vector<std::string>{});
  }
}

TEST(MergeEnginePlaylists, SingleServiceListReplacesTheLibraryListUnlessTheMasterStillLinksIt) {
  struct Case {
    const char* what;
    std::optional<MusicPlatform> master;
    bool linkedToMaster;
    bool masterRead;
    ConflictPolicy policy;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases{
      {"no Master", std::nullopt, false, false, kPreferMaster, {"a", "b"}},
      {"Master not linked", kApple, false, false, kPreferMaster, {"a", "b"}},
      {"Master linked, not read, preferMaster", kApple, true, false, kPreferMaster, {"a"}},
      {"Master linked, not read, ask", kApple, true, false, kAsk, {"a", "b"}},
      {"Master linked, not read, preferLocal", kApple, true, false, kPreferLocal, {"a", "b"}},
      {"Master read without the playlist", kApple, true, true, kPreferMaster, {"a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlatformMap<std::string> links{{kDeezer, "dz-p"}};
    if (c.linkedToMaster)
      links[kApple] = "am-p";
    std::vector<PlatformSnapshot> reads{snapshot(
        kDeezer,
        {serviceSong("dA", "Harbour Lights", "Mara Quill"), serviceSong("dB", "Old Flame", "Mara Quill")},
        {servicePlaylist("dz-p", "Evening", {"dA", "dB"})})};
    if (c.masterRead)
      reads.push_back(snapshot(kApple, {serviceSong("am-x", "Northbound", "Kite Year")}));
    const MergeOutcome outcome =
        Import{.working = {{librarySong("a", "Harbour Lights", "Mara Quill", {ref(kDeezer, "dA")}),
                            librarySong("b", "Old Flame", "Mara Quill", {ref(kDeezer, "dB")})},
                           {libraryPlaylist("lp", "Evening", {"a"}, links)}},
               .snapshots = snapshotsOf(reads),
               .master = c.master,
               .policy = c.policy}
            .run();
    EXPECT_EQ(playlistIn(outcome, "lp").trackIDs, c.expected);
    EXPECT_TRUE(outcome.conflicts.empty());
  }
}

TEST(MergeEnginePlaylists, SongRemovedByTheMasterLeavesEveryPlaylist) {
  // b leaves Spotify (the Master); the user confirms its removal. Deezer and Tidal still list it.
  const Import setup{
      .working = {{librarySong("a", "Harbour Lights", "Mara Quill",
                               {ref(kSpotify, "sA"), ref(kDeezer, "dA"), ref(kTidal, "tA")}),
                   librarySong("b", "Old Flame", "Mara Quill", {ref(kSpotify, "sB"), ref(kDeezer, "dB")})},
                  {libraryPlaylist("mix", "Mix", {"b", "a"}, {{kDeezer, "dz-mix"}, {kTidal, "td-mix"}}),
                   libraryPlaylist("kept", "Kept", {"a", "b", "b"})}},
      .snapshots = snapshotsOf({snapshot(kSpotify, {serviceSong("sA", "Harbour Lights", "Mara Quill")}),
                                snapshot(kDeezer,
                                         {serviceSong("dA", "Harbour Lights", "Mara Quill"),
                                          serviceSong("dB", "Old Flame", "Mara Quill")},
                                         {servicePlaylist("dz-mix", "Mix", {"dA", "dB"}),
                                          servicePlaylist("dz-new", "Fresh", {"dB", "dA"})}),
                                snapshot(kTidal, {serviceSong("tA", "Harbour Lights", "Mara Quill")},
                                         {servicePlaylist("td-mix", "Mix", {"tA", "tA"})})}),
      .previous = snapshotsOf({snapshot(
          kSpotify,
          {serviceSong("sA", "Harbour Lights", "Mara Quill"), serviceSong("sB", "Old Flame", "Mara Quill")},
          {}, kEarlier)}),
      .master = kSpotify,
      .policy = kAsk,
      .resolutions = {{"del::b", "spotify"}},
  };
  const MergeOutcome outcome = setup.run();
  EXPECT_EQ(songIDs(outcome), std::vector<std::string>{"a"});
  EXPECT_EQ(playlistIn(outcome, "kept").trackIDs, std::vector<std::string>{"a"});
  EXPECT_EQ(playlistIn(outcome, MergeEngine::deterministicPlaylistID(kDeezer, "dz-new")).trackIDs,
            std::vector<std::string>{"a"});
  EXPECT_EQ(playlistIn(outcome, "mix").trackIDs, std::vector<std::string>{"a"});
  // The conflict was built before the final assembly: the library option still lists b.
  ASSERT_EQ(outcome.conflicts.size(), 1u);
  EXPECT_EQ(outcome.conflicts[0],
            (MergeConflict{"pl::mix",
                           std::nullopt,
                           "mix",
                           "Mix",
                           "Playlist tracks differ across platforms",
                           {playlistOption("local", "Mervane Library", std::nullopt, {"b", "a"}),
                            playlistOption("deezer", "Deezer", kDeezer, {"a"}),
                            playlistOption("tidal", "Tidal", kTidal, {"a", "a"})}}));
}

TEST(MergeEnginePlaylists, NewPlaylistTakesItsServiceFields) {
  PlatformPlaylistSnapshot followed = servicePlaylist("dz-f", "Followed", {"dA", "ghost", "dA"});
  followed.summary = "Someone else's";
  followed.isOwned = false;
  followed.isPublic = true;
  followed.artworkURL = "https://img.example/f.jpg";
  PlatformPlaylistSnapshot dated = servicePlaylist("dz-d", "Dated", {});
  dated.updatedAt = kEarlier;
  const MergeOutcome outcome =
      Import{.snapshots = snapshotsOf(
                 {snapshot(kDeezer, {serviceSong("dA", "Harbour Lights", "Mara Quill")}, {followed, dated})})}
          .run();
  const std::string songID = MergeEngine::deterministicTrackID(kDeezer, "dA");

  Playlist expectedFollowed;
  expectedFollowed.id = MergeEngine::deterministicPlaylistID(kDeezer, "dz-f");
  expectedFollowed.name = "Followed";
  expectedFollowed.summary = "Someone else's";
  expectedFollowed.trackIDs = {songID, songID};  // the unknown entry is dropped, the repeat kept
  expectedFollowed.platformIDs = {{kDeezer, "dz-f"}};
  expectedFollowed.updatedAt = kNow;  // no time of its own: the capture time
  expectedFollowed.isPublic = true;
  expectedFollowed.artworkURL = "https://img.example/f.jpg";
  EXPECT_EQ(playlistIn(outcome, expectedFollowed.id), expectedFollowed);
  EXPECT_EQ(playlistIn(outcome, MergeEngine::deterministicPlaylistID(kDeezer, "dz-d")).updatedAt,
            std::optional<Date>(kEarlier));
  EXPECT_TRUE(hasChange(outcome, "pl-add-" + expectedFollowed.id));
}

TEST(MergeEnginePlaylists, OutsideTheScopeServicePlaylistsAreIgnored) {
  const Import setup{
      .working = {{librarySong("a", "Harbour Lights", "Mara Quill", {ref(kDeezer, "dA")})},
                  {libraryPlaylist("lp", "Evening", {}, {{kDeezer, "dz-gone"}})}},
      .snapshots = snapshotsOf({snapshot(kDeezer, {serviceSong("dA", "Harbour Lights", "Mara Quill")},
                                         {servicePlaylist("dz-p", "Evening", {"dA"})})}),
      .scope = {.libraryTracks = true, .playlists = false, .favorites = true},
  };
  const MergeOutcome outcome = setup.run();
  EXPECT_EQ(outcome.library.playlists, setup.working.playlists);
}

TEST(MergeEngineAssembly, PlaylistsAreSortedByDisplayNameIgnoringCase) {
  const MergeOutcome outcome =
      Import{.working = {{},
                         {libraryPlaylist("c", "charlie", {}), libraryPlaylist("u", " ", {}),
                          libraryPlaylist("m2", "Mix", {}), libraryPlaylist("b", "  Beta", {}),
                          libraryPlaylist("m1", "mix ", {}), libraryPlaylist("a", "alpha", {})}},
             .snapshots = snapshotsOf({snapshot(kDeezer, {serviceSong("d", "A", "B")},
                                                {servicePlaylist("dz-delta", "Delta", {})})})}
          .run();
  // Equal display names ("Mix", "mix") keep the table order.
  EXPECT_EQ(playlistIDs(outcome),
            (std::vector<std::string>{
                "a", "b", "c", MergeEngine::deterministicPlaylistID(kDeezer, "dz-delta"), "m2", "m1", "u"}));
}

TEST(MergeEngineAssembly, ConflictsAreSortedByTitleCaseSensitivelyKeepingTheRaisedOrder) {
  // Deezer and Tidal disagree on every favourite; Spotify (the Master) dropped "Gone".
  const Import setup{
      .working = {{librarySong("s1", "Song", "aurora", {ref(kDeezer, "d1"), ref(kTidal, "t1")}),
                   librarySong("s2", "Song", "Aurora", {ref(kDeezer, "d2"), ref(kTidal, "t2")}),
                   librarySong("s3", "Gone", "Birch",
                               {ref(kSpotify, "sp3"), ref(kDeezer, "d3"), ref(kTidal, "t3")}),
                   librarySong("s4", "Stay", "Cedar", {ref(kSpotify, "sp4")})},
                  {libraryPlaylist("p", "Birch - Gone", {}, {{kDeezer, "dz-p"}, {kTidal, "td-p"}})}},
      .snapshots = snapshotsOf(
          {snapshot(kSpotify, {serviceSong("sp4", "Stay", "Cedar")}),
           snapshot(kDeezer,
                    {serviceSong("d1", "Song", "aurora", true), serviceSong("d2", "Song", "Aurora", true),
                     serviceSong("d3", "Gone", "Birch", true)},
                    {servicePlaylist("dz-p", "Birch - Gone", {"d1"})}),
           snapshot(kTidal,
                    {serviceSong("t1", "Song", "aurora", false), serviceSong("t2", "Song", "Aurora", false),
                     serviceSong("t3", "Gone", "Birch", false)},
                    {servicePlaylist("td-p", "Birch - Gone", {"t2"})})}),
      .previous = snapshotsOf(
          {snapshot(kSpotify, {serviceSong("sp3", "Gone", "Birch"), serviceSong("sp4", "Stay", "Cedar")}, {},
                    kEarlier)}),
      .master = kSpotify,
      .policy = kAsk,
  };
  const MergeOutcome outcome = setup.run();
  EXPECT_EQ(conflictIDs(outcome),
            (std::vector<std::string>{"fav::s2", "fav::s3", "del::s3", "pl::p", "fav::s1"}));
  std::vector<std::string> titles;
  for (const MergeConflict& conflict : outcome.conflicts)
    titles.push_back(conflict.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Aurora - Song", "Birch - Gone", "Birch - Gone", "Birch - Gone",
                                              "aurora - Song"}));
}

// The library holds two songs from an earlier Spotify-only import and one playlist. Now Spotify (the
// Master), Apple Music and Deezer are read:
// - "Harbour Lights" is on all three, tied by ISRC only (Apple Music spells the title differently);
// - "Paper Moons" is on Spotify and Deezer without ISRC, tied by title and artist;
// - "Northbound" (Apple Music) and "Quiet Engine" (Deezer) are on one service each;
// - "Old Flame" left Spotify since the last import;
// - the "Evening" playlist is on Spotify and Deezer in different orders.
class MergeEngineImport : public testing::TestWithParam<ConflictPolicy> {
 protected:
  static Import importUnder(ConflictPolicy policy, Answers answers = {}) {
    Import made;
    made.working.tracks = {
        librarySong("lib-harbour", "Harbour Lights", "Mara Quill", {ref(kSpotify, "sp-harbour")}),
        librarySong("lib-flame", "Old Flame", "Mara Quill", {ref(kSpotify, "sp-flame")})};
    made.working.playlists = {
        libraryPlaylist("pl-evening", "Evening", {"lib-flame", "lib-harbour"}, {{kSpotify, "sp-evening"}})};

    PlatformTrackSnapshot spHarbour =
        serviceSong("sp-harbour", "Harbour Lights", "Mara Quill", true, "GBAAA2400001");
    spHarbour.album = "Tide Charts";
    made.snapshots = snapshotsOf({
        snapshot(kSpotify, {spHarbour, serviceSong("sp-moons", "Paper Moons", "The Lanterns", false)},
                 {servicePlaylist("sp-evening", "Evening", {"sp-harbour", "sp-moons"})}),
        snapshot(kApple, {serviceSong("am-harbour", "Harbor Lights", "Mara Quill", true, "GBAAA2400001"),
                          serviceSong("am-north", "Northbound", "Kite Year", false)}),
        snapshot(kDeezer,
                 {serviceSong("dz-harbour", "Harbour Lights", "Mara Quill", false, "GBAAA2400001"),
                  serviceSong("dz-moons", "paper moons", "Lanterns", false),
                  serviceSong("dz-quiet", "Quiet Engine", "Solenne", true)},
                 {servicePlaylist("dz-evening", " evening", {"dz-moons", "dz-harbour"})}),
    });
    made.previous = snapshotsOf(
        {snapshot(kSpotify,
                  {serviceSong("sp-harbour", "Harbour Lights", "Mara Quill"),
                   serviceSong("sp-flame", "Old Flame", "Mara Quill")},
                  {servicePlaylist("sp-evening", "Evening", {"sp-flame", "sp-harbour"})}, kEarlier)});
    made.master = kSpotify;
    made.policy = policy;
    made.resolutions = std::move(answers);
    return made;
  }

  const std::string moons = MergeEngine::deterministicTrackID(kSpotify, "sp-moons");
  const std::string north = MergeEngine::deterministicTrackID(kApple, "am-north");
  const std::string quiet = MergeEngine::deterministicTrackID(kDeezer, "dz-quiet");

  // What every policy agrees on: the songs the services hold, with their references and flags.
  void expectSharedSongs(const MergeOutcome& outcome) const {
    using Refs = std::map<MusicPlatform, std::pair<std::string, MatchConfidence>>;
    const Track& harbour = songIn(outcome, "lib-harbour");
    EXPECT_EQ(refsOf(harbour), (Refs{{kApple, {"am-harbour", MatchConfidence::isrc}},
                                     {kSpotify, {"sp-harbour", MatchConfidence::exactID}},
                                     {kDeezer, {"dz-harbour", MatchConfidence::isrc}}}));
    EXPECT_EQ(harbour.title, "Harbour Lights");
    EXPECT_EQ(harbour.album, "Tide Charts");
    EXPECT_EQ(harbour.isrc, std::optional<std::string>("GBAAA2400001"));

    const Track& paperMoons = songIn(outcome, moons);
    EXPECT_EQ(refsOf(paperMoons), (Refs{{kSpotify, {"sp-moons", MatchConfidence::exactID}},
                                        {kDeezer, {"dz-moons", MatchConfidence::high}}}));
    EXPECT_EQ(paperMoons.title, "Paper Moons");
    EXPECT_EQ(paperMoons.artist, "The Lanterns");
    EXPECT_FALSE(paperMoons.isFavorite);

    EXPECT_EQ(refsOf(songIn(outcome, north)), (Refs{{kApple, {"am-north", MatchConfidence::exactID}}}));
    EXPECT_FALSE(songIn(outcome, north).isFavorite);
    EXPECT_EQ(refsOf(songIn(outcome, quiet)), (Refs{{kDeezer, {"dz-quiet", MatchConfidence::exactID}}}));
    EXPECT_TRUE(songIn(outcome, quiet).isFavorite);

    if (const Track* flame = findSong(outcome, "lib-flame")) {
      EXPECT_TRUE(flame->platformRefs.empty());
    }

    ASSERT_EQ(outcome.library.playlists.size(), 1u);
    const Playlist& evening = outcome.library.playlists[0];
    EXPECT_EQ(evening.id, "pl-evening");
    EXPECT_EQ(evening.name, "Evening");
    EXPECT_EQ(evening.platformIDs,
              (PlatformMap<std::string>{{kSpotify, "sp-evening"}, {kDeezer, "dz-evening"}}));
    EXPECT_TRUE(outcome.notes.empty());
    EXPECT_FALSE(outcome.removalWarning);
  }

  std::vector<Change> sharedChanges() const {
    return {{"edit-lib-harbour", Kind::updated, "Harbour Lights", "Mara Quill \u00B7 Tide Charts"},
            {"add-" + moons, Kind::added, "Paper Moons", "The Lanterns"},
            {"add-" + north, Kind::added, "Northbound", "Kite Year"},
            {"add-" + quiet, Kind::added, "Quiet Engine", "Solenne"}};
  }
};

TEST_P(MergeEngineImport, FirstCallSettlesByPolicyAndAnswersSettleTheRest) {
  const ConflictPolicy policy = GetParam();
  const MergeOutcome first = importUnder(policy).run();
  expectSharedSongs(first);

  std::vector<Change> expectedChanges = sharedChanges();
  switch (policy) {
    case ConflictPolicy::preferMaster:
      EXPECT_EQ(songIDs(first), (std::vector<std::string>{"lib-harbour", moons, north, quiet}));
      EXPECT_TRUE(songIn(first, "lib-harbour").isFavorite);
      EXPECT_EQ(first.library.playlists[0].trackIDs, (std::vector<std::string>{"lib-harbour", moons}));
      EXPECT_TRUE(first.conflicts.empty());
      EXPECT_EQ(first.pendingRemovalCount, 1);
      expectedChanges.insert(expectedChanges.begin(),
                             Change{"fav-lib-harbour", Kind::favorited, "Harbour Lights", "Mara Quill"});
      expectedChanges.push_back({"rm-lib-flame", Kind::removed, "Old Flame", "Mara Quill"});
      expectedChanges.push_back({"pl-upd-pl-evening", Kind::playlistUpdated, "Evening", "2 tracks"});
      break;
    case ConflictPolicy::ask:
    case ConflictPolicy::preferLocal:
      EXPECT_EQ(songIDs(first), (std::vector<std::string>{"lib-harbour", "lib-flame", moons, north, quiet}));
      EXPECT_FALSE(songIn(first, "lib-harbour").isFavorite);
      EXPECT_EQ(first.library.playlists[0].trackIDs, (std::vector<std::string>{"lib-flame", "lib-harbour"}));
      EXPECT_EQ(first.pendingRemovalCount, 0);
      break;
  }
  EXPECT_EQ(first.changes, expectedChanges);

  if (policy == ConflictPolicy::ask) {
    ASSERT_EQ(conflictIDs(first),
              (std::vector<std::string>{"pl::pl-evening", "fav::lib-harbour", "del::lib-flame"}));
    EXPECT_EQ(first.conflicts[0].title, "Evening");
    EXPECT_EQ(optionIDs(first.conflicts[0]), (std::vector<std::string>{"local", "spotify", "deezer"}));
    EXPECT_EQ(first.conflicts[0].options[1].playlistTrackIDs,
              (std::vector<std::string>{"lib-harbour", moons}));
    EXPECT_EQ(first.conflicts[0].options[2].playlistTrackIDs,
              (std::vector<std::string>{moons, "lib-harbour"}));
    EXPECT_EQ(first.conflicts[1].title, "Mara Quill - Harbour Lights");
    EXPECT_EQ(first.conflicts[1].reason, "Different favorite state across platforms");
    EXPECT_EQ(optionLabels(first.conflicts[1]),
              (std::vector<std::string>{"Mervane Library", "Spotify (Master)", "Apple Music", "Deezer"}));
    EXPECT_EQ(first.conflicts[2].title, "Mara Quill - Old Flame");
    EXPECT_EQ(first.conflicts[2].reason, "Removed from Spotify");
  } else {
    EXPECT_TRUE(first.conflicts.empty());
  }

  // The same snapshots again, with the user's answers: Deezer's favourite mark, the removal, Deezer's order.
  const MergeOutcome second = importUnder(policy, {{"fav::lib-harbour", "deezer"},
                                                   {"del::lib-flame", "spotify"},
                                                   {"pl::pl-evening", "deezer"}})
                                  .run();
  expectSharedSongs(second);
  EXPECT_EQ(songIDs(second), (std::vector<std::string>{"lib-harbour", moons, north, quiet}));
  EXPECT_FALSE(songIn(second, "lib-harbour").isFavorite);
  EXPECT_EQ(second.library.playlists[0].trackIDs, (std::vector<std::string>{moons, "lib-harbour"}));
  EXPECT_TRUE(second.conflicts.empty());
  EXPECT_EQ(second.pendingRemovalCount, 1);
  std::vector<Change> answeredChanges = sharedChanges();
  answeredChanges.push_back({"rm-lib-flame", Kind::removed, "Old Flame", "Mara Quill"});
  answeredChanges.push_back({"pl-upd-pl-evening", Kind::playlistUpdated, "Evening", "2 tracks"});
  EXPECT_EQ(second.changes, answeredChanges);
}

INSTANTIATE_TEST_SUITE_P(MergeUnderEachPolicy, MergeEngineImport,
                         testing::Values(ConflictPolicy::preferMaster, ConflictPolicy::ask,
                                         ConflictPolicy::preferLocal),
                         [](const testing::TestParamInfo<ConflictPolicy>& info) {
                           return std::string(rawValue(info.param));
                         });
