/*
 * Exercises the model's candidate search and its manual pinning through real AppModel objects
 * built by the shared fixtures. The search tests swap in a connector that returns a prepared list
 * or failure, run the coroutine to its end, then compare both what the service was asked and what
 * the caller got back. The pin tests open a workspace with three songs and three unmatched
 * reports, pick a candidate, and check the library, the match cache, the report list, the undo
 * stack and the files on disk. An edit shows in the model at once while its write finishes later,
 * so checks on the vault or on a failed write come after waitForIdle().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QUndoStack>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/model/mervane_error.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/broken_revision_folder.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace MERVANE_TEST_FILE_ID {

// A service whose catalogue search answers what the test set and records what it was asked. Its other
// operations are never used here. Thread-safe.
class SearchingConnector final : public MusicPlatformConnector {
 public:
  // One recorded search. The account name is the only part of the settings kept, which is enough
  // to tell whether the platform's current settings reached the connector.
  struct Call {
    std::string query;
    std::int64_t limit = 0;
    std::optional<std::string> accountName;
  };

  explicit SearchingConnector(MusicPlatform platform) : platform_(platform) {}

  void answer(std::vector<PlatformTrackSnapshot> found) {
    const std::lock_guard lock(mutex_);
    found_ = std::move(found);
  }
  // A stored failure wins over any prepared answer and stays in place, so each later search throws
  // it again.
  void fail(std::exception_ptr failure) {
    const std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  // Returns a copy taken under the lock, so a test can read it while a search on a worker thread
  // appends. A reference into the result lasts only for the full expression that called this.
  std::vector<Call> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  MusicPlatform platform() const override { return platform_; }
  PlatformConnectionState connectionState(const PlatformSettings&, std::stop_token) const override {
    return PlatformConnectionState::disconnected();
  }
  // Throwing makes a stray snapshot read show up as an error instead of passing as an empty
  // library.
  PlatformSnapshot fetchSnapshot(const PlatformSettings&, std::stop_token) const override {
    throw MervaneError("Not read in these tests.");
  }
  std::optional<PlatformTrackRef> searchTrack(const Track&, const PlatformSettings&, const TrackMatcher&,
                                              std::stop_token) const override {
    return std::nullopt;
  }
  std::vector<PlatformTrackSnapshot> searchCandidates(const std::string& query, std::int64_t limit,
                                                      const PlatformSettings& settings,
                                                      std::stop_token) const override {
    // The model runs this on its IO runner while the test thread sets answers and reads calls, so
    // recording, the failure check and the copy of the answer share one lock.
    const std::lock_guard lock(mutex_);
    // Recorded ahead of the failure check, so a search that throws still counts as a call.
    calls_.push_back({query, limit, settings.accountName});
    if (failure_) std::rethrow_exception(failure_);
    return found_;
  }
  PlatformApplyOutcome apply(const PlatformSyncPlan&, const MusicLibrary&, const PlatformSettings&,
                             const TrackMatcher&, MatchCache, const SyncProgressHandler&,
                             std::stop_token) const override {
    throw MervaneError("Not applied in these tests.");
  }

 private:
  // Set once in the constructor and const, so platform() reads it without the lock.
  const MusicPlatform platform_;
  // Mutable, like calls_, because the overridden search is const yet has to lock and record.
  mutable std::mutex mutex_;
  std::vector<PlatformTrackSnapshot> found_;
  std::exception_ptr failure_;
  mutable std::vector<Call> calls_;
};

class AppModelMatches : public AppModelTest {
 protected:
  // Builds on the fixture's options and replaces only the connector factory. The factory holds
  // spotify_ by shared pointer, so an answer or failure set by the test, even after the model is
  // made, reaches the same connector the model searches.
  AppModelOptions searchingOptions() const {
    AppModelOptions options = AppModelTest::options();
    options.connectorFactory = [connectors = connectors_, spotify = spotify_](const KeychainStore&) {
      StoredConnectors stored;
      for (const auto& [platform, connector] : connectors)
        stored.emplace(platform, connector);
      // Overwrites any Spotify entry copied from the fixture's connectors. Using emplace here
      // would keep the existing one, and the test's connector would never be asked.
      stored.insert_or_assign(MusicPlatform::spotify, spotify);
      return stored;
    };
    return options;
  }

  // Runs the search to its end; the failure's message when it threw.
  struct Searched {
    std::vector<PlatformTrackSnapshot> found;
    std::optional<std::string> failure;
  };
  // Wraps the search in a small coroutine and waits until it is ready. The lambda is kept in a
  // named local because its captures live in the closure, not in the coroutine frame; calling a
  // temporary would leave them dangling after the first suspension. On failure the found list
  // stays empty and the message is kept.
  Searched search(AppModel& model, const std::string& query, MusicPlatform platform) {
    Searched searched;
    auto drive = [&]() -> QCoro::Task<> {
      try {
        auto pending = model.searchMatchCandidates(query, platform);
        searched.found = co_await pending;
      } catch (const std::exception& failure) {
        searched.failure = failure.what();
      }
    };
    auto task = drive();
    EXPECT_TRUE(waitUntil([&] { return task.isReady(); }));
    return searched;
  }

  std::shared_ptr<SearchingConnector> spotify_ = std::make_shared<SearchingConnector>(MusicPlatform::spotify);
};

TEST_F(AppModelMatches, SearchAsksTheServiceForTwelveCandidatesAndHandsThemBackUnchanged) {
  // Listed as sp-2 before sp-1, with one song outside the library, so sorting or filtering by the
  // model would break the equality below.
  const std::vector<PlatformTrackSnapshot> found = {
      serviceSong("sp-2", {.inLibrary = false}),
      serviceSong("sp-1", {.inLibrary = true, .isFavorite = true})};
  spotify_->answer(found);
  AppModel& model = makeModel(searchingOptions());
  PlatformSettings settings = model.state().settings(MusicPlatform::spotify);
  settings.accountName = "Listener";
  model.setPlatformSettings(MusicPlatform::spotify, settings);
  // Created after the settings change, so signals from that change do not enter the log.
  SignalLog log(model);

  const Searched searched = search(model, "nina blue", MusicPlatform::spotify);

  EXPECT_EQ(searched.failure, std::nullopt);
  EXPECT_EQ(searched.found, found);
  ASSERT_EQ(spotify_->calls().size(), 1u);
  EXPECT_EQ(spotify_->calls()[0].query, "nina blue");
  EXPECT_EQ(spotify_->calls()[0].limit, 12);
  EXPECT_EQ(spotify_->calls()[0].accountName, "Listener");
  EXPECT_THAT(log.names(), ElementsAre("idle")) << "the search changes nothing of the model";
  EXPECT_EQ(AppModelTestPeer::busyDepth(model), 0);
}

TEST_F(AppModelMatches, ASearchHandsBackTheFirstTwelveWhenTheServiceGivesMore) {
  std::vector<PlatformTrackSnapshot> found;
  // The connector ignores the limit it is given, so of the 1000 songs offered only the model's own
  // cut can leave sp-0 to sp-11.
  for (int i = 0; i < 1000; ++i)
    found.push_back(serviceSong("sp-" + std::to_string(i), {.inLibrary = true}));
  spotify_->answer(found);
  AppModel& model = makeModel(searchingOptions());

  const Searched searched = search(model, "nina blue", MusicPlatform::spotify);

  EXPECT_EQ(searched.failure, std::nullopt);
  EXPECT_EQ(searched.found, std::vector<PlatformTrackSnapshot>(found.begin(), found.begin() + 12));
  ASSERT_EQ(spotify_->calls().size(), 1u);
  EXPECT_EQ(spotify_->calls()[0].limit, 12);
}

// The picker starts from the song's artist and title, which may run to tens of thousands of characters:
// the service is asked with their start, cut before a word.
TEST_F(AppModelMatches, AHugeSearchTextReachesTheServiceCutToWhatASearchSends) {
  AppModel& model = makeModel(searchingOptions());
  // The text is 11 characters followed by 8000 groups of five, four characters and a space: 40011
  // in all.
  std::string huge = "Lena Brook ";
  for (int i = 0; i < 8000; ++i)
    huge += "\u591C\u306E\u97F3\u697D ";

  const Searched searched = search(model, huge, MusicPlatform::spotify);

  EXPECT_EQ(searched.failure, std::nullopt);
  ASSERT_EQ(spotify_->calls().size(), 1u);
  // The expected query has 11 + 48 × 5 + 4 = 255 characters: 49 whole words after the name and no
  // trailing space. One more word would bring it to 260.
  std::string expected = "Lena Brook ";
  for (int i = 0; i < 48; ++i)
    expected += "\u591C\u306E\u97F3\u697D ";
  EXPECT_EQ(spotify_->calls()[0].query, expected + "\u591C\u306E\u97F3\u697D");
}

// The exception thrown on the IO runner comes out of the co_await in search(). The model's own
// error stays unset, so showing the failure is left to the caller.
TEST_F(AppModelMatches, ASearchFailureReachesTheCallerAndNothingElse) {
  spotify_->fail(std::make_exception_ptr(MervaneError("Spotify search failed (HTTP 503).")));
  AppModel& model = makeModel(searchingOptions());
  SignalLog log(model);

  const Searched searched = search(model, "x", MusicPlatform::spotify);

  EXPECT_EQ(searched.failure, "Spotify search failed (HTTP 503).");
  EXPECT_THAT(log.names(), ElementsAre("idle"));
  EXPECT_EQ(model.error(), std::nullopt);
}

// The pinned entry of the song on the platform.
std::optional<PlatformTrackRef> pinned(const MatchCache& cache, MusicPlatform platform,
                                       const std::string& id) {
  // The key is spelled out by hand from the platform's raw value and the track id, so a change to
  // the cache's key format makes these lookups miss.
  const auto found = cache.entries.find(std::string(rawValue(platform)) + "::pinned::" + id);
  if (found == cache.entries.end()) return std::nullopt;
  return found->second;
}

// Pinning selects reports by track id and platform, so the descriptive fields can stay empty.
UnmatchedTrackReport unmatched(MusicPlatform platform, std::string trackID) {
  return UnmatchedTrackReport{.platform = platform,
                              .trackID = std::move(trackID),
                              .title = "",
                              .artist = "",
                              .album = "",
                              .reason = "No match"};
}

// The candidate is marked as outside the library, while a pinned reference has to say it is
// inside. The favourite flag is a parameter so that a test can set it opposite to the song's own
// mark.
PlatformTrackSnapshot pick(std::optional<std::string> isrc, bool isFavorite) {
  return PlatformTrackSnapshot{.nativeID = "sp-9",
                               .uri = "spotify:track:sp-9",
                               .title = "Picked",
                               .artist = "Picked Artist",
                               .album = "Picked Album",
                               .durationMs = 201000,
                               .isrc = std::move(isrc),
                               .inLibrary = false,
                               .isFavorite = isFavorite};
}

class AppModelPin : public AppModelTest {
 protected:
  // Songs: t-0 (favourite, no ISRC, a Spotify reference already), t-1 (ISRC "GBAAA0000001"), t-2 (title
  // only blanks); unmatched reports for t-0 on Spotify and Tidal, and t-1 on Spotify.
  AppModel& openModel() {
    MusicLibrary library = libraryOf(3);
    library.tracks[0].title = "  Blue Song \n";
    library.tracks[0].isFavorite = true;
    // Gives the pin something to replace and undo something to bring back.
    library.tracks[0].platformRefs.emplace(
        MusicPlatform::spotify, PlatformTrackRef{.platform = MusicPlatform::spotify, .nativeID = "sp-old"});
    library.tracks[1].isrc = "GBAAA0000001";
    library.tracks[2].title = " \t ";
    AppModel& model = openWorkspace(library);
    // The Spotify report for t-0 comes first on purpose of position: a restore that appended it
    // instead of returning it to its place would give a different order.
    model.setUnmatchedReports({unmatched(MusicPlatform::spotify, "t-0"),
                               unmatched(MusicPlatform::tidal, "t-0"),
                               unmatched(MusicPlatform::spotify, "t-1")});
    model.setUndoManager(&undo_);
    return model;
  }

  // Belongs to the fixture rather than to a model, so it outlives a model that a test destroys.
  QUndoStack undo_;
};

TEST_F(AppModelPin, PinningSetsTheReferencePinsTheCacheAndForgetsOnlyThatReport) {
  AppModel& model = openModel();
  // A copy, since the edit replaces the library and the title is compared afterwards.
  const Track song = *model.index().track("t-0");
  const std::size_t revisions = model.history().size();

  model.pinManualMatch(pick("usabc1200001", false), song, MusicPlatform::spotify);

  EXPECT_EQ(model.status(), "Pin Spotify match for “Blue Song”");
  EXPECT_EQ(model.error(), std::nullopt);
  // The status is already set by now, but the revision is written in the background; history and
  // vault are read only once that has finished.
  waitForIdle(model);
  ASSERT_EQ(model.history().size(), revisions + 1);
  // A new Vault on the same folder reads what was written, not what the model holds in memory.
  EXPECT_EQ(Vault(root_).revision(*model.state().revisionHead).message, "Pin Spotify match for “Blue Song”");
  EXPECT_EQ(undo_.undoText(), "Pin Spotify match for “Blue Song”");

  const Track& changed = *model.index().track("t-0");
  // Three fields do not come from the candidate: inLibrary is true although the candidate says
  // false, isFavorite is the song's, and matchedAt is the fixture clock's time.
  const PlatformTrackRef expected{.platform = MusicPlatform::spotify,
                                  .nativeID = "sp-9",
                                  .uri = "spotify:track:sp-9",
                                  .title = "Picked",
                                  .artist = "Picked Artist",
                                  .album = "Picked Album",
                                  .durationMs = 201000,
                                  .isrc = "usabc1200001",
                                  .inLibrary = true,
                                  .isFavorite = true,
                                  .confidence = MatchConfidence::exactID,
                                  .matchedAt = clock_.now()};
  EXPECT_EQ(changed.platformRefs.at(MusicPlatform::spotify), expected);
  EXPECT_EQ(changed.isrc, "usabc1200001") << "a song without an ISRC takes the candidate's";
  EXPECT_EQ(changed.title, song.title);

  EXPECT_EQ(pinned(model.matchCache(), MusicPlatform::spotify, "t-0"), expected);
  EXPECT_EQ(Vault(root_).loadMatchCache(), model.matchCache());

  std::vector<std::pair<MusicPlatform, std::string>> left;
  for (const UnmatchedTrackReport& report : model.unmatchedReports())
    left.emplace_back(report.platform, report.trackID);
  EXPECT_THAT(left, ElementsAre(std::pair(MusicPlatform::tidal, std::string("t-0")),
                                std::pair(MusicPlatform::spotify, std::string("t-1"))));

  // Undo brings the old reference back but leaves the pin steering later syncs.
  undo_.undo();
  EXPECT_EQ(model.index().track("t-0")->platformRefs.at(MusicPlatform::spotify).nativeID, "sp-old");
  // The reference and the ISRC were set in one edit, so a single undo takes back both.
  EXPECT_EQ(model.index().track("t-0")->isrc, std::nullopt);
  EXPECT_EQ(pinned(model.matchCache(), MusicPlatform::spotify, "t-0"), expected);
  EXPECT_EQ(pinned(Vault(root_).loadMatchCache(), MusicPlatform::spotify, "t-0"), expected);
}

TEST_F(AppModelPin, NamesTheTrimmedTitleAndKeepsAnExistingISRC) {
  // An ISRC the song already has wins over the candidate's. For t-2 an empty candidate ISRC counts
  // as none, so the song's stays unset instead of becoming an empty string.
  const struct {
    std::string trackID;
    MusicPlatform platform;
    std::optional<std::string> candidateISRC;
    std::string status;
    std::optional<std::string> isrcAfter;
  } cases[] = {
      {"t-1", MusicPlatform::tidal, "USXYZ9900001", "Pin Tidal match for “Title t-1”", "GBAAA0000001"},
      {"t-2", MusicPlatform::deezer, "", "Pin Deezer match for “Untitled Track”", std::nullopt},
      {"t-2", MusicPlatform::youtubeMusic, std::nullopt, "Pin YouTube Music match for “Untitled Track”",
       std::nullopt},
  };
  AppModel& model = openModel();
  for (const auto& c : cases) {
    // The song is passed straight out of the model's index, the case for which pinManualMatch()
    // copies the track id before its edit replaces the library.
    model.pinManualMatch(pick(c.candidateISRC, true), *model.index().track(c.trackID), c.platform);
    EXPECT_EQ(model.status(), c.status);
    // Looked up again after the edit, because the earlier track may be gone with the old library.
    const Track& after = *model.index().track(c.trackID);
    EXPECT_EQ(after.isrc, c.isrcAfter) << c.status;
    EXPECT_FALSE(after.platformRefs.at(c.platform).isFavorite)
        << "the library song's mark, not the candidate's";
  }
}

TEST_F(AppModelPin, APickForAGoneSongOrAFailedEditStillPinsButChangesNothingElse) {
  AppModel& model = openModel();
  const Track gone{.id = "t-gone", .title = "Gone"};
  const MusicLibrary before = model.state().library;
  model.pinManualMatch(pick(std::nullopt, false), gone, MusicPlatform::spotify);
  EXPECT_EQ(model.state().library, before);
  EXPECT_EQ(model.status(), "Pin Spotify match for “Gone”") << "an edit that finds no song still commits";
  EXPECT_TRUE(pinned(model.matchCache(), MusicPlatform::spotify, "t-gone").has_value());

  // Without a workspace the edit is refused: the pin stays in memory, the reports stay.
  AppModel& closed = makeModel();
  closed.setUnmatchedReports({unmatched(MusicPlatform::spotify, "t-0")});
  // The refused edit makes pinManualMatch() return before it removes any report, but the cache was
  // pinned earlier in the same call.
  closed.pinManualMatch(pick(std::nullopt, false), *model.index().track("t-0"), MusicPlatform::spotify);
  EXPECT_EQ(closed.error(), "Workspace is not open.");
  EXPECT_EQ(closed.status(), "Ready");
  EXPECT_EQ(closed.unmatchedReports().size(), 1u);
  EXPECT_TRUE(pinned(closed.matchCache(), MusicPlatform::spotify, "t-0").has_value());
}

// The reports go with the pick at once; a pick whose write fails brings them back in their places, with
// the song's earlier reference, unless a later pick for the song stands.
TEST_F(AppModelPin, APickWhoseWriteFailsBringsItsReportsBack) {
  using Listed = std::vector<std::pair<MusicPlatform, std::string>>;
  // Keeps the list's order, so comparing results also checks that reports return to their places.
  const auto listed = [](const AppModel& model) {
    Listed left;
    for (const UnmatchedTrackReport& report : model.unmatchedReports())
      left.emplace_back(report.platform, report.trackID);
    return left;
  };
  const std::pair<MusicPlatform, std::string> spotifyT0(MusicPlatform::spotify, "t-0");
  const std::pair<MusicPlatform, std::string> tidalT0(MusicPlatform::tidal, "t-0");
  const std::pair<MusicPlatform, std::string> spotifyT1(MusicPlatform::spotify, "t-1");
  const auto reference = [](const AppModel& model, const std::string& id) -> std::optional<std::string> {
    const Track& song = *model.index().track(id);
    const auto found = song.platformRefs.find(MusicPlatform::spotify);
    if (found == song.platformRefs.end()) return std::nullopt;
    return found->second.nativeID;
  };
  // In the second case the first pick remembers sp-old but finds sp-10 when its write fails, so it
  // restores nothing. In the third, both picks leave only the Tidal report; undoing one brings
  // back its own report beside those shown, and undoing the other completes the three, whichever
  // goes first.
  const struct {
    const char* name;
    // The song of a second pick on Spotify, made while the first one's write waits; none for no second.
    std::optional<std::string> second;
    // Whether the second pick's write fails too (else the workspace is mended before it).
    bool secondFails;
    Listed shown;
    // The Spotify ids expected once the writes settle: sp-old where the pick was taken back, sp-10
    // where the later pick holds, none for a song that had no reference.
    std::optional<std::string> t0;
    std::optional<std::string> t1;
  } cases[] = {
      {"one pick", std::nullopt, false, {spotifyT0, tidalT0, spotifyT1}, "sp-old", std::nullopt},
      {"a later pick for the song stands", "t-0", false, {tidalT0, spotifyT1}, "sp-10", std::nullopt},
      {"picks for two songs fail", "t-1", true, {spotifyT0, tidalT0, spotifyT1}, "sp-old", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppModel& model = openModel();
    {
      // Made after the workspace has opened, so opening is unaffected. The wait at the end of this
      // block keeps the pending writes inside the object's lifetime.
      BrokenRevisionFolder broken(root_);
      // Set up before the first pick, so that its failure triggers the mending and a second pick's
      // write can succeed.
      if (!c.secondFails) broken.mendOnError(model);
      model.pinManualMatch(pick(std::nullopt, false), *model.index().track("t-0"), MusicPlatform::spotify);
      // Checked without waiting, since the reports leave the list within the call itself.
      EXPECT_THAT(listed(model), ElementsAre(tidalT0, spotifyT1)) << "gone at once";
      PlatformTrackSnapshot second = pick(std::nullopt, false);
      // A different id from the first pick's sp-9, so the checks can tell which of the two picks
      // stands.
      second.nativeID = "sp-10";
      if (c.second) model.pinManualMatch(second, *model.index().track(*c.second), MusicPlatform::spotify);
      waitForIdle(model);
    }

    EXPECT_TRUE(model.error().has_value());
    EXPECT_EQ(reference(model, "t-0"), c.t0);
    EXPECT_EQ(reference(model, "t-1"), c.t1);
    EXPECT_EQ(listed(model), c.shown);
    // The stack is shared by the rounds, so commands recorded for this model are dropped before
    // the model is destroyed. The folder goes last, and the next round opens a new workspace
    // there.
    undo_.clear();
    destroyModel(model);
    std::filesystem::remove_all(root_);
  }
}

}  // namespace MERVANE_TEST_FILE_ID
