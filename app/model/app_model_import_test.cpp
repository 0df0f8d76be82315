/*
 * Drives the model's import from start to finish with scripted connectors and a real vault under
 * root_. open() saves a state, starts the model and waits for its probes; connect() scripts what
 * the next import finds, and importAndWait runs it until nothing is left in flight. From there the
 * tests answer, confirm, cancel, edit or block the model at chosen moments. They compare the model
 * with what a fresh Vault reads back, with the raw text of state.json and with the undo stack,
 * which a finished import empties.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QUndoCommand>
#include <QUndoStack>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "core/model/atomic_file.h"
#include "core/model/mervane_error.h"
#include "core/model/text_bounds.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

namespace MERVANE_TEST_FILE_ID {

constexpr MusicPlatform kSpotify = MusicPlatform::spotify;
constexpr MusicPlatform kDeezer = MusicPlatform::deezer;
constexpr MusicPlatform kTidal = MusicPlatform::tidal;

// Written out again instead of shared with the model, so a change to the wording shows up as a
// failure here.
constexpr const char* kNeedsBackup = "Create a verified backup first before importing libraries.";
constexpr const char* kNothingConnected =
    "No music platforms are connected. Open Connections to link Apple Music, Spotify, YouTube Music, Tidal, "
    "Qobuz, or Deezer.";

// kEarlier marks data stored before the import under test, and kReadAt is the default time of a
// read, so lastReadAt tells which of the two a model holds.
const Date kEarlier{std::chrono::seconds{1'760'000'000}};
const Date kReadAt{std::chrono::seconds{1'765'000'000}};

// Artist and length are the same for all of these songs, so the id is what tells them apart: n1
// becomes Song n1.
PlatformTrackSnapshot serviceSong(std::string nativeID, bool favorite = false) {
  return PlatformTrackSnapshot{.nativeID = nativeID,
                               .title = "Song " + nativeID,
                               .artist = "Mara Quill",
                               .durationMs = 200000,
                               .inLibrary = true,
                               .isFavorite = favorite};
}

// The account fields follow from the platform, which gives acct-spotify and Ada on Spotify for
// Spotify.
PlatformSnapshot read(MusicPlatform platform, std::vector<PlatformTrackSnapshot> tracks,
                      Date capturedAt = kReadAt) {
  return PlatformSnapshot{.platform = platform,
                          .accountID = "acct-" + std::string(rawValue(platform)),
                          .accountName = "Ada on " + std::string(displayName(platform)),
                          .capturedAt = capturedAt,
                          .tracks = std::move(tracks)};
}

// A library song known on the platforms under the native ids given, titled like serviceSong(id).
Track librarySong(std::string id, const std::map<MusicPlatform, std::string>& nativeIDs) {
  // With several ids the last one in the map's order gives the title. Without any, the song has no
  // platformRefs, so no service's read can account for it.
  Track track{.id = std::move(id), .artist = "Mara Quill", .durationMs = 200000, .inLibrary = true};
  for (const auto& [platform, nativeID] : nativeIDs) {
    track.title = "Song " + nativeID;
    track.platformRefs.insert_or_assign(platform, PlatformTrackRef{.platform = platform,
                                                                   .nativeID = nativeID,
                                                                   .durationMs = 200000,
                                                                   .inLibrary = true,
                                                                   .confidence = MatchConfidence::exactID,
                                                                   .matchedAt = kEarlier});
  }
  if (nativeIDs.empty()) track.title = "Kept Only Here";
  return track;
}

// A script that neither fails nor waits at a gate.
ScriptedConnector::Script<PlatformSnapshot> returning(PlatformSnapshot snapshot) {
  return {.value = std::move(snapshot), .failure = nullptr, .gate = nullptr};
}

std::vector<std::string> songIDs(const MusicLibrary& library) {
  std::vector<std::string> ids;
  for (const Track& track : library.tracks)
    ids.push_back(track.id);
  return ids;
}

// A set, so the checks do not depend on the order in which the merge lists its conflicts.
std::set<std::string> conflictIDs(const AppModel& model) {
  std::set<std::string> ids;
  for (const MergeConflict& conflict : model.conflicts())
    ids.insert(conflict.id);
  return ids;
}

// Throws for an unknown id, so a song that went missing ends the test with a message that names it
// instead of a null dereference.
const Track& songIn(const AppModel& model, const std::string& id) {
  const Track* track = model.index().track(id);
  if (track == nullptr) throw std::out_of_range("no song " + id);
  return *track;
}

// Holds the undo stack and two recurring starting points: favourites on which two services
// disagree, and a Master that has dropped five of its six songs. The state builders only describe
// a workspace, which open() then saves. The connect functions can follow open(), because the
// import probes the connections again.
class AppModelImport : public AppModelTest {
 protected:
  // Puts one step on the stack before anything happens: a count of 1 later means that it was left
  // alone, 0 that an import cleared it.
  AppModelImport() { undo_.push(new QUndoCommand("Earlier edit")); }

  // A model on a workspace saved with the state and, unless told otherwise, a verified initial backup, its
  // start-up probes done and the undo stack (holding one step) handed in.
  AppModel& open(AppState state, bool verified = true) {
    const Vault vault(root_);
    if (verified) {
      // A backup needs something to hold, also for an empty library.
      const PlatformMap<PlatformSnapshot> backedUp = {
          {MusicPlatform::appleMusic, read(MusicPlatform::appleMusic, {serviceSong("b1")})}};
      // The id has to be in the state before the save below, because the model loads it from there
      // and canSync() depends on it.
      state.initialBackupID = vault.createBackup(backedUp, state.library, std::nullopt, "Initial").id;
    }
    vault.save(state);
    AppModel& model = makeModel();
    model.setUndoManager(&undo_);
    model.bootstrap();
    waitForIdle(model);
    EXPECT_EQ(model.canSync(), verified);
    return model;
  }

  // The import fetches from a platform only when its probe says connected, so both answers are
  // scripted together.
  void connect(MusicPlatform platform, PlatformSnapshot snapshot) {
    scripted(platform).scriptProbe(PlatformConnectionState::connected("Ada"));
    scripted(platform).scriptFetch(returning(std::move(snapshot)));
  }

  // importLibraries returns while the import is still running, so the checks have to wait for
  // idle.
  void importAndWait(AppModel& model, std::optional<std::vector<MusicPlatform>> platforms = std::nullopt) {
    model.importLibraries(std::move(platforms));
    waitForIdle(model);
  }

  // Raw text, so two calls that compare equal show that the saved state did not change in between.
  std::string stateFile() const { return readFile(root_ / "state.json"); }
  // The message of the revision the model names as its head, read back from disk.
  std::string headMessage(const AppModel& model) const {
    // value() throws when the model has no head, which fails the test instead of reading some
    // other revision.
    return Vault(root_).revision(model.state().revisionHead.value()).message;
  }
  static std::vector<std::string> messages(const AppModel& model) {
    std::vector<std::string> messages;
    for (const RevisionInfo& revision : model.history())
      messages.push_back(revision.message);
    return messages;
  }

  // Two songs that Spotify marks as favourites and Deezer does not, with conflicts settled by asking.
  AppState favouriteDisagreement() const {
    // The songs are tied to both services by native id, so the reads disagree on the favourite
    // mark alone and give the conflicts fav::a and fav::b.
    AppState state;
    state.conflictPolicy = ConflictPolicy::ask;
    state.library.edit().tracks = {librarySong("a", {{kSpotify, "sa"}, {kDeezer, "da"}}),
                                   librarySong("b", {{kSpotify, "sb"}, {kDeezer, "db"}})};
    return state;
  }
  void connectFavouriteDisagreement() {
    connect(kSpotify, read(kSpotify, {serviceSong("sa", true), serviceSong("sb", true)}));
    connect(kDeezer, read(kDeezer, {serviceSong("da"), serviceSong("db")}));
  }

  // Spotify is the Master and has dropped five of the six songs it held at the last import; the library
  // also holds a song of its own, known on no service.
  AppState masterDroppedFive(ConflictPolicy policy) const {
    AppState state;
    state.masterPlatform = kSpotify;
    state.conflictPolicy = policy;
    std::vector<PlatformTrackSnapshot> before;
    // Songs s0 to s5 are known on Spotify as n0 to n5, and all six are in the last imported read.
    // connectMasterDroppedFive reports n0 alone, so s1 to s5 count as dropped.
    for (int i = 0; i < 6; ++i) {
      const std::string n = std::to_string(i);
      state.library.edit().tracks.push_back(librarySong("s" + n, {{kSpotify, "n" + n}}));
      before.push_back(serviceSong("n" + n));
    }
    // Has no platform reference, so it must outlive the removals: the library expected afterwards
    // is s0 and local.
    state.library.edit().tracks.push_back(librarySong("local", {}));
    state.lastImportedSnapshots.insert_or_assign(kSpotify, read(kSpotify, std::move(before), kEarlier));
    return state;
  }
  void connectMasterDroppedFive() { connect(kSpotify, read(kSpotify, {serviceSong("n0")})); }

  QUndoStack undo_;
};

TEST_F(AppModelImport, ReadsEveryConnectedPlatformEnabledOrNotAndCommitsOneRevision) {
  AppState state;
  PlatformSettings spotify;
  // Disabled on purpose: the import goes by connection alone, so this platform must still be read
  // and must stay disabled afterwards.
  spotify.enabled = false;
  state.platformSettings.insert_or_assign(kSpotify, spotify);
  PlatformSettings deezer;
  deezer.accountID = "old-id";
  deezer.accountName = "Old Name";
  state.platformSettings.insert_or_assign(kDeezer, deezer);
  AppModel& model = open(state);

  const PlatformSnapshot spotifyRead = read(kSpotify, {serviceSong("n1", true), serviceSong("n2")});
  PlatformSnapshot deezerRead = read(kDeezer, {serviceSong("d1")});
  // An empty account in the read must not erase old-id and Old Name, which the settings already
  // hold.
  deezerRead.accountID.clear();
  deezerRead.accountName.clear();
  connect(kSpotify, spotifyRead);
  scripted(kDeezer).scriptProbe(PlatformConnectionState::connected(""));
  scripted(kDeezer).scriptFetch(returning(deezerRead));
  scripted(MusicPlatform::youtubeMusic).scriptProbe(PlatformConnectionState::needsSetup("Sign in."));
  // A fetch is scripted although the platform needs setup, so the count of 0 below comes from the
  // probe's answer and not from a missing script.
  scripted(MusicPlatform::youtubeMusic).scriptFetch(returning(read(MusicPlatform::youtubeMusic, {})));

  importAndWait(model);

  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 1) << "a disabled platform is read";
  EXPECT_EQ(scripted(kDeezer).fetchCalls(), 1);
  EXPECT_EQ(scripted(MusicPlatform::youtubeMusic).fetchCalls(), 0);
  // Two Spotify songs and one Deezer song make three, and n1 is the one favourite. Deezer comes
  // first because the names are sorted, not listed in the order of reading.
  EXPECT_EQ(model.status(), "Imported Deezer, Spotify: 3 songs, 0 playlists, 1 favorite");
  EXPECT_EQ(model.error(), std::nullopt);
  ASSERT_EQ(model.history().size(), 1u);
  EXPECT_EQ(model.history()[0].message, "Imported Deezer, Spotify");
  EXPECT_EQ(model.state().revisionHead, model.history()[0].id);
  EXPECT_EQ(model.index().libraryTracks().size(), 3u);
  const PlatformMap<PlatformSnapshot> reads = {{kSpotify, spotifyRead}, {kDeezer, deezerRead}};
  EXPECT_EQ(plainSnapshots(model.state().lastSnapshots), reads);
  EXPECT_EQ(plainSnapshots(model.state().lastImportedSnapshots), reads);
  EXPECT_EQ(undo_.count(), 0) << "an import cannot be undone, nor can what came before it";

  const PlatformSettings spotifyNow = model.state().settings(kSpotify);
  EXPECT_FALSE(spotifyNow.enabled);
  EXPECT_EQ(spotifyNow.lastReadAt, kReadAt);
  EXPECT_EQ(spotifyNow.accountID, "acct-spotify");
  EXPECT_EQ(spotifyNow.accountName, "Ada on Spotify");
  const PlatformSettings deezerNow = model.state().settings(kDeezer);
  EXPECT_EQ(deezerNow.lastReadAt, kReadAt);
  EXPECT_EQ(deezerNow.accountID, "old-id") << "an empty account id leaves the stored one";
  EXPECT_EQ(deezerNow.accountName, "Old Name");

  // Loaded by a new Vault, so the checks below are about what is on disk, including the settings
  // taken from the reads.
  const AppState saved = Vault(root_).load();
  EXPECT_EQ(saved.library, model.state().library);
  EXPECT_EQ(saved.revisionHead, model.state().revisionHead);
  EXPECT_EQ(plainSnapshots(saved.lastImportedSnapshots), reads);
  EXPECT_EQ(saved.settings(kSpotify), spotifyNow);
}

TEST_F(AppModelImport, FinalStatusGroupsSongAndFavouriteCountsButNotPlaylists) {
  AppModel& model = open({});
  PlatformSnapshot big = read(kSpotify, {});
  // Each round adds a favourite song and a playlist that holds it, so all counts are 1234 and the
  // status shows 1,234 beside 1234.
  for (int i = 0; i < 1234; ++i) {
    const std::string n = "n" + std::to_string(i);
    big.tracks.push_back(serviceSong(n, true));
    big.playlists.push_back(
        PlatformPlaylistSnapshot{.nativeID = "p" + n, .name = "List " + n, .trackNativeIDs = {n}});
  }
  connect(kSpotify, big);
  importAndWait(model);
  EXPECT_EQ(model.status(), "Imported Spotify: 1,234 songs, 1234 playlists, 1,234 favorites");
}

TEST_F(AppModelImport, RefusesWithoutVerifiedBackupOrConnectedPlatform) {
  // asked is the platform list passed to the import, and probes says whether it gets as far as
  // asking the connectors. The backup check comes before the probes, so that case leaves the
  // status at Ready.
  const struct Case {
    const char* name;
    bool verified;
    std::optional<std::vector<MusicPlatform>> asked;
    bool spotifyConnected;
    const char* error;
    const char* status;
    bool probes;
  } cases[] = {
      {"no verified backup", false, std::nullopt, true, kNeedsBackup, "Ready", false},
      {"nothing connected", true, std::nullopt, false, kNothingConnected, "Import failed", true},
      {"the one asked for is not connected", true, std::vector<MusicPlatform>{kTidal}, true,
       kNothingConnected, "Import failed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what an earlier round scripted: the first one connects Spotify, which would otherwise
    // still be connected when the second expects nothing.
    for (const MusicPlatform platform : kAllMusicPlatforms)
      scripted(platform).scriptProbe(PlatformConnectionState::disconnected());
    AppModel& model = open({}, c.verified);
    if (c.spotifyConnected) connect(kSpotify, read(kSpotify, {serviceSong("n1")}));
    const int probesBefore = probeCalls();
    const std::string fileBefore = stateFile();

    importAndWait(model, c.asked);

    EXPECT_EQ(model.error(), c.error);
    EXPECT_EQ(model.status(), c.status);
    // All six platforms are probed even when just one is asked for; the request narrows the list
    // afterwards.
    EXPECT_EQ(probeCalls() - probesBefore, c.probes ? 6 : 0);
    EXPECT_EQ(scripted(kSpotify).fetchCalls(), 0);
    EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
    EXPECT_THAT(model.history(), IsEmpty());
    EXPECT_EQ(stateFile(), fileBefore);
    destroyModel(model);
    // The next round saves a state and a backup of its own, so it needs an empty folder.
    std::filesystem::remove_all(root_);
  }
}

TEST_F(AppModelImport, FailedReadStopsTheImportAndKeepsOnlyTheEarlierReadTimesInMemory) {
  AppState state;
  PlatformSettings spotify;
  spotify.lastReadAt = kEarlier;
  state.platformSettings.insert_or_assign(kSpotify, spotify);
  state.lastImportedSnapshots.insert_or_assign(kSpotify, read(kSpotify, {serviceSong("n0")}, kEarlier));
  AppModel& model = open(state);
  const AppState opened = model.state();
  const std::string fileBefore = stateFile();
  connect(kSpotify, read(kSpotify, {serviceSong("n1")}));
  connect(kTidal, read(kTidal, {}));
  // Takes the place of the fetch that connect() scripted, while the probe it scripted still lets
  // Tidal count as connected.
  scripted(kTidal).scriptFetch({.value = std::nullopt,
                                .failure = std::make_exception_ptr(MervaneError("Tidal is unreachable.")),
                                .gate = nullptr});
  connect(kDeezer, read(kDeezer, {serviceSong("d1")}));

  importAndWait(model);

  EXPECT_EQ(model.error(), "Tidal is unreachable.");
  EXPECT_EQ(model.status(), "Import failed");
  // Spotify comes before Tidal in the reading order and Deezer after it, which gives one fetch and
  // none.
  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 1);
  EXPECT_EQ(scripted(kDeezer).fetchCalls(), 0) << "nothing is read after the failure";
  // The time of the successful read is in memory already. Snapshots and library wait for a commit
  // that does not happen, and state.json keeps its old text.
  EXPECT_EQ(model.state().settings(kSpotify).lastReadAt, kReadAt);
  EXPECT_EQ(model.state().lastImportedSnapshots, opened.lastImportedSnapshots);
  EXPECT_EQ(model.state().lastSnapshots, opened.lastSnapshots);
  EXPECT_EQ(model.state().library, opened.library);
  EXPECT_THAT(model.history(), IsEmpty());
  EXPECT_FALSE(AppModelTestPeer::holdsImport(model));
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
  EXPECT_EQ(undo_.count(), 1);
  EXPECT_EQ(stateFile(), fileBefore);
}

TEST_F(AppModelImport, ConflictsHoldTheImportUntilEveryOneIsAnswered) {
  AppModel& model = open(favouriteDisagreement());
  connectFavouriteDisagreement();
  const std::string fileBefore = stateFile();

  importAndWait(model);
  EXPECT_EQ(model.status(), "Resolve 2 conflict(s) to finish import");
  EXPECT_EQ(conflictIDs(model), (std::set<std::string>{"fav::a", "fav::b"}));
  EXPECT_EQ(model.pendingRemovalWarning(), std::nullopt);
  EXPECT_TRUE(AppModelTestPeer::holdsImport(model));
  EXPECT_THAT(model.history(), IsEmpty());
  EXPECT_EQ(stateFile(), fileBefore) << "a held import writes nothing";

  // One answer of two: the merge runs again with it, fav::b stays open and the import is held
  // anew.
  model.resolveConflicts({{"fav::a", "spotify"}});
  waitForIdle(model);
  EXPECT_EQ(model.error(), "1 conflict(s) still require a choice.");
  EXPECT_EQ(conflictIDs(model), (std::set<std::string>{"fav::b"}));
  EXPECT_TRUE(AppModelTestPeer::holdsImport(model));
  EXPECT_THAT(model.history(), IsEmpty());
  EXPECT_EQ(undo_.count(), 1);

  // Both answers are given, since a call carries the whole set. Siding with Spotify makes a
  // favourite of a, and siding with Deezer leaves b unmarked, so one favourite is counted.
  model.resolveConflicts({{"fav::a", "spotify"}, {"fav::b", "deezer"}});
  waitForIdle(model);
  EXPECT_THAT(model.conflicts(), IsEmpty());
  EXPECT_FALSE(AppModelTestPeer::holdsImport(model));
  ASSERT_EQ(model.history().size(), 1u);
  EXPECT_EQ(model.history()[0].message, "Imported Deezer, Spotify");
  EXPECT_THAT(model.status(), StartsWith("Imported Deezer, Spotify: 2 songs, 0 playlists, 1 favorite"));
  EXPECT_TRUE(songIn(model, "a").isFavorite);
  EXPECT_FALSE(songIn(model, "b").isFavorite);
  EXPECT_EQ(undo_.count(), 0);
}

TEST_F(AppModelImport, AnswersThatRemoveManySongsStillAskForConfirmation) {
  AppModel& model = open(masterDroppedFive(ConflictPolicy::ask));
  connectMasterDroppedFive();
  importAndWait(model);
  // Under the ask policy each dropped song becomes a question: six held before, one reported now,
  // five conflicts.
  ASSERT_EQ(model.conflicts().size(), 5u);
  EXPECT_EQ(model.pendingRemovalWarning(), std::nullopt) << "nothing is removed until the answers say so";

  std::map<std::string, std::string> remove;
  // Taking Spotify's side means accepting that the song is gone.
  for (const MergeConflict& conflict : model.conflicts())
    remove[conflict.id] = "spotify";
  model.resolveConflicts(remove);
  waitForIdle(model);
  EXPECT_THAT(model.conflicts(), IsEmpty());
  EXPECT_EQ(model.pendingRemovalWarning(),
            "This import removes 5 songs from your working library. Confirm only if you intentionally "
            "removed them from Spotify.");
  EXPECT_THAT(model.history(), IsEmpty());

  // No waitForIdle comes before the checks: no write is pending and the library has not moved, so
  // the confirmation reaches the commit without waiting.
  model.confirmPendingRemovals();
  EXPECT_EQ(model.history().size(), 1u) << "an unchanged library is committed at once";
  EXPECT_EQ(model.pendingRemovalWarning(), std::nullopt);
  EXPECT_FALSE(AppModelTestPeer::holdsImport(model));
  EXPECT_THAT(songIDs(model.state().library), ElementsAre("s0", "local"));
}

TEST_F(AppModelImport, FavouriteMarkedWhileRemovalsWaitSurvivesTheirConfirmation) {
  // The first round confirms the removals as they were merged. In the second the library has
  // changed since then, so the confirmation has to merge the same read again.
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "marked meanwhile" : "unchanged");
    // Preferring the Master settles the missing songs without questions, which leads directly to
    // the removal warning.
    AppModel& model = open(masterDroppedFive(ConflictPolicy::preferMaster));
    connectMasterDroppedFive();
    importAndWait(model);
    EXPECT_EQ(model.status(), "Confirm removals to finish import");
    ASSERT_TRUE(model.pendingRemovalWarning().has_value());
    EXPECT_THAT(model.conflicts(), IsEmpty());

    if (edited) model.toggleFavorite({"local"});
    waitForIdle(model);
    // Counted after the edit's own revision is written, so the import must add exactly one in both
    // rounds: from 0 to 1 when unchanged, from 1 to 2 when marked.
    const std::size_t revisions = model.history().size();
    model.confirmPendingRemovals();
    waitForIdle(model);

    ASSERT_EQ(model.history().size(), revisions + 1);
    EXPECT_EQ(headMessage(model), "Imported Spotify");
    EXPECT_THAT(songIDs(model.state().library), ElementsAre("s0", "local"));
    EXPECT_EQ(songIn(model, "local").isFavorite, edited);
    EXPECT_EQ(Vault(root_).load().library, model.state().library);
    EXPECT_EQ(model.pendingRemovalWarning(), std::nullopt);
    EXPECT_FALSE(AppModelTestPeer::holdsImport(model));
    EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
    EXPECT_EQ(undo_.count(), 0);
    destroyModel(model);
    std::filesystem::remove_all(root_);
  }
}

TEST_F(AppModelImport, EditMadeWhileTheMergeRunsIsKeptByTheCommit) {
  // actionName is the message that the edit's revision carries, and kept looks for the edit's
  // trace in the song once the import is through.
  const struct Case {
    const char* actionName;
    std::function<void(AppModel&)> edit;
    std::function<bool(const Track&)> kept;
  } cases[] = {
      {"Mark as Favorite", [](AppModel& model) { model.toggleFavorite({"local"}); },
       [](const Track& track) { return track.isFavorite; }},
      // The genre is not part of the library's fingerprint.
      {"Edit song “Kept Only Here”",
       [](AppModel& model) {
         model.saveTrack("local", "Kept Only Here", "Mara Quill", "", "Ambient", std::nullopt, std::nullopt,
                         false, std::nullopt);
       },
       [](const Track& track) { return track.genre == "Ambient"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.actionName);
    AppState state;
    state.library.edit().tracks = {librarySong("local", {})};
    AppModel& model = open(state);
    connect(kSpotify, read(kSpotify, {serviceSong("n1")}));

    // Every computation thread waits, so the merge stays queued until the edit is in.
    const auto gate = std::make_shared<Gate>();
    // A failed ASSERT leaves the test early; without this the pool's threads would go on waiting
    // at the gate.
    struct OpenAtEnd {
      std::shared_ptr<Gate> gate;
      ~OpenAtEnd() { gate->open(); }
    } openAtEnd{gate};
    const int threads = pools_->cpu().maxThreadCount();
    for (int i = 0; i < threads; ++i)
      pools_->cpu().start([gate] { gate->wait({}); });
    // Until the last thread waits, one is still free and could run the merge before the edit is
    // made.
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == threads; }));

    model.importLibraries();
    // With one platform connected, the read time is set and the merge queued in the same turn of
    // the event loop. Seeing the time means that the merge has already captured the library
    // without the edit.
    ASSERT_TRUE(waitUntil([&] { return model.state().settings(kSpotify).lastReadAt == kReadAt; }));
    c.edit(model);
    gate->open();
    waitForIdle(model);

    // Compared without order, since revisions of the same second are not listed by age; the head
    // checked next shows that the import came last.
    EXPECT_THAT(messages(model), UnorderedElementsAre("Imported Spotify", c.actionName));
    EXPECT_EQ(headMessage(model), "Imported Spotify");
    // The song local and the imported n1.
    EXPECT_EQ(model.state().library->tracks.size(), 2u);
    EXPECT_TRUE(c.kept(songIn(model, "local")));
    EXPECT_EQ(Vault(root_).load().library, model.state().library);
    destroyModel(model);
    std::filesystem::remove_all(root_);
  }
}

TEST_F(AppModelImport, CancellingWhileAnswersAreMergedDropsTheirOutcome) {
  AppModel& model = open(favouriteDisagreement());
  connectFavouriteDisagreement();
  importAndWait(model);
  ASSERT_EQ(model.conflicts().size(), 2u);
  const std::string fileBefore = stateFile();

  model.resolveConflicts({{"fav::a", "spotify"}, {"fav::b", "deezer"}});
  // The merge of the answers has started, but its result cannot be taken up before the event loop
  // runs. The cancellation gets in between and moves the serial, so the result is dropped when it
  // arrives.
  model.cancelImport(true);
  waitForIdle(model);

  EXPECT_THAT(model.history(), IsEmpty());
  EXPECT_THAT(model.conflicts(), IsEmpty());
  EXPECT_EQ(model.pendingRemovalWarning(), std::nullopt);
  EXPECT_FALSE(AppModelTestPeer::holdsImport(model));
  // An outcome that was not dropped would have put its own status over this one.
  EXPECT_EQ(model.status(), "Import cancelled");
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(stateFile(), fileBefore);
  EXPECT_EQ(undo_.count(), 1);
}

TEST_F(AppModelImport, CancellingWhileConfirmedRemovalsAreMergedAgainDropsThem) {
  AppModel& model = open(masterDroppedFive(ConflictPolicy::preferMaster));
  connectMasterDroppedFive();
  importAndWait(model);
  ASSERT_TRUE(model.pendingRemovalWarning().has_value());
  // The library has now moved on from the one that was merged, so the confirmation cannot commit
  // at once and leaves a gap for the cancellation.
  model.toggleFavorite({"local"});
  const MusicLibrary edited = model.state().library;

  model.confirmPendingRemovals();
  model.cancelImport(false);
  waitForIdle(model);

  // The edit's revision is there and no import follows it.
  EXPECT_THAT(messages(model), ElementsAre("Mark as Favorite"));
  EXPECT_EQ(model.state().library, edited);
  EXPECT_THAT(model.conflicts(), IsEmpty());
  EXPECT_EQ(model.pendingRemovalWarning(), std::nullopt);
  EXPECT_FALSE(AppModelTestPeer::holdsImport(model));
  EXPECT_EQ(model.status(), "Import cancelled");
}

TEST_F(AppModelImport, TwoAsksInOneTurnImportOnceAndBusyWorkBlocksImportAndAnswers) {
  AppModel& model = open(favouriteDisagreement());
  connectFavouriteDisagreement();
  model.importLibraries();
  // Meets the busy depth raised by the first call and returns, which shows below as a single
  // fetch.
  model.importLibraries();
  waitForIdle(model);
  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 1);
  ASSERT_EQ(model.conflicts().size(), 2u);

  const std::map<std::string, std::string> answers = {{"fav::a", "spotify"}, {"fav::b", "deezer"}};
  for (const bool syncing : {false, true}) {
    SCOPED_TRACE(syncing ? "syncing" : "busy");
    if (syncing)
      model.setIsSyncing(true);
    else
      AppModelTestPeer::setBusyDepth(model, 1);
    const int probesBefore = probeCalls();
    // Created after the block is set, so it records just what the two refused calls emit. Both
    // return without touching status or error, so the log stays empty.
    SignalLog log(model);
    model.importLibraries();
    model.resolveConflicts(answers);
    waitForIdle(model);
    EXPECT_THAT(log.names(), IsEmpty());
    EXPECT_EQ(probeCalls(), probesBefore);
    model.setIsSyncing(false);
    AppModelTestPeer::setBusyDepth(model, 0);
  }
  EXPECT_THAT(model.history(), IsEmpty());
  EXPECT_EQ(model.conflicts().size(), 2u);
}

TEST_F(AppModelImport, UnsavableStateKeepsTheModelAsItWasAndOnlyTheRevisionFileStays) {
  AppModel& model = open({});
  const AppState opened = model.state();
  connect(kSpotify, read(kSpotify, {serviceSong("n1")}));
  std::filesystem::remove(root_ / "state.json");
  // A directory under the name of the state file makes the save fail after the revision has been
  // committed, which is the failure that commitImport rolls back.
  std::filesystem::create_directory(root_ / "state.json");

  importAndWait(model);

  ASSERT_TRUE(model.error().has_value());
  EXPECT_FALSE(model.error()->empty());
  EXPECT_EQ(model.status(), "Import failed");
  EXPECT_EQ(model.state().library, opened.library);
  EXPECT_EQ(model.state().revisionHead, std::nullopt);
  // Spotify had no entry in either map, so the rollback has to erase it; an empty snapshot left
  // behind would fail here.
  EXPECT_THAT(model.state().lastSnapshots, IsEmpty());
  EXPECT_THAT(model.state().lastImportedSnapshots, IsEmpty());
  EXPECT_THAT(model.history(), IsEmpty());
  EXPECT_EQ(model.index().library(), opened.library);
  EXPECT_EQ(undo_.count(), 1);
  // The committed revision stays on disk, but the model does not list it, because it refreshes its
  // history only after a successful save.
  EXPECT_EQ(Vault(root_).historyIndex().revisions.size(), 1u);
}

TEST_F(AppModelImport, MergeNotesAccumulateAcrossImports) {
  AppState state;
  // Both services held songs at the last import and report none now, which earns each of them a
  // note. Two songs on one and a single song on the other bring out the plural and the singular.
  state.lastImportedSnapshots.insert_or_assign(kSpotify,
                                               read(kSpotify, {serviceSong("n1"), serviceSong("n2")}));
  state.lastImportedSnapshots.insert_or_assign(kDeezer, read(kDeezer, {serviceSong("d1")}));
  AppModel& model = open(state);
  model.setMergeNotes({"Earlier note."});
  connect(kSpotify, read(kSpotify, {}));
  connect(kDeezer, read(kDeezer, {}));

  // Imported one at a time, so the second commit finds the first note in place and must add to it.
  importAndWait(model, std::vector<MusicPlatform>{kSpotify});
  importAndWait(model, std::vector<MusicPlatform>{kDeezer});

  EXPECT_THAT(model.mergeNotes(),
              ElementsAre("Earlier note.",
                          "Spotify previously held 2 tracks and now reports 0. Check that you are signed in "
                          "before applying removals.",
                          "Deezer previously held 1 track and now reports 0. Check that you are signed in "
                          "before applying removals."));
}

// A read's texts longer than an editor takes are cut before anything keeps them, and a note tells how many
// were cut, once however often the service is read.
TEST_F(AppModelImport, TextsLongerThanTheEditorsTakeAreCutAndToldInANote) {
  // 1,048,576 characters, far beyond the 32,767 that are kept.
  const std::string longText(std::size_t{1} << 20, 'x');
  const std::string kept(kMostTextCharacters, 'x');
  AppModel& model = open({});
  PlatformTrackSnapshot song = serviceSong("n1");
  song.title = longText;
  // The long title of n1 and the long playlist name below are the two texts that the note counts;
  // n2 has a short title and adds nothing.
  PlatformSnapshot spotifyRead = read(kSpotify, {song, serviceSong("n2")});
  spotifyRead.playlists = {
      PlatformPlaylistSnapshot{.nativeID = "sp1", .name = longText, .trackNativeIDs = {"n1", "n2"}}};
  connect(kSpotify, spotifyRead);

  importAndWait(model);
  // Reads the same long texts a second time, and the note must still stand there once.
  importAndWait(model);

  EXPECT_EQ(scripted(kSpotify).fetchCalls(), 2);
  EXPECT_THAT(model.mergeNotes(),
              ElementsAre("Spotify: 2 texts were longer than 32,767 characters and were shortened."));
  const MusicLibrary& library = *model.state().library;
  ASSERT_EQ(library.playlists.size(), 1u);
  EXPECT_EQ(library.playlists[0].name, kept);
  EXPECT_EQ(model.index().track(library.playlists[0].trackIDs[0])->title, kept);
  // The stored read is cut as well, not just the library made from it.
  const PlatformSnapshot stored = *model.state().lastSnapshots.at(kSpotify);
  EXPECT_EQ(stored.playlists[0].name, kept);
  EXPECT_EQ(stored.tracks[0].title, kept);
  // A single uncut text would take the file past this limit by itself.
  EXPECT_LT(std::filesystem::file_size(root_ / "state.json"), std::size_t{1} << 20);
}

TEST_F(AppModelImport, EmptyDemoWorkspaceIsSeededOnceAtStartUp) {
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty library" : "library with songs");
    if (!empty) {
      // Saved before the model starts, so bootstrap finds a library with a song in it and seeds
      // nothing.
      AppState state;
      state.library.edit().tracks = {librarySong("local", {})};
      Vault(root_).save(state);
    }
    // No backup is made here, so the first round also shows that seeding does without the one
    // other imports need.
    AppModel& model = makeModel(options(true));
    model.setUndoManager(&undo_);
    model.bootstrap();
    waitForIdle(model);

    if (empty) {
      EXPECT_THAT(model.status(),
                  StartsWith("Imported Apple Music, Deezer, Qobuz, Spotify, Tidal, YouTube Music: "));
      ASSERT_EQ(model.history().size(), 1u);
      EXPECT_EQ(model.history()[0].message,
                "Imported Apple Music, Deezer, Qobuz, Spotify, Tidal, YouTube Music");
      EXPECT_EQ(model.state().lastImportedSnapshots.size(), 6u);
      EXPECT_FALSE(model.state().library->isEmpty());
      EXPECT_EQ(undo_.count(), 0);
    } else {
      EXPECT_EQ(model.status(), "Ready");
      EXPECT_THAT(model.history(), IsEmpty());
    }
    EXPECT_EQ(model.error(), std::nullopt);
    destroyModel(model);
    std::filesystem::remove_all(root_);
    // Seeding clears the stack, so the step is put back for the next round.
    undo_.push(new QUndoCommand("Earlier edit"));
  }
}

}  // namespace MERVANE_TEST_FILE_ID
