#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "core/model/mervane_error.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// A service whose catalogue search answers what the test set and records what it was asked. Its other
// operations are never used here. Thread-safe.
class SearchingConnector final : public MusicPlatformConnector {
 public:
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
  void fail(std::exception_ptr failure) {
    const std::lock_guard lock(mutex_);
    failure_ = std::move(failure);
  }
  std::vector<Call> calls() const {
    const std::lock_guard lock(mutex_);
    return calls_;
  }

  MusicPlatform platform() const override { return platform_; }
  PlatformConnectionState connectionState(const PlatformSettings&, std::stop_token) const override {
    return PlatformConnectionState::disconnected();
  }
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
    const std::lock_guard lock(mutex_);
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
  const MusicPlatform platform_;
  mutable std::mutex mutex_;
  std::vector<PlatformTrackSnapshot> found_;
  std::exception_ptr failure_;
  mutable std::vector<Call> calls_;
};

class AppModelMatches : public AppModelTest {
 protected:
  AppModelOptions searchingOptions() const {
    AppModelOptions options = AppModelTest::options();
    options.connectorFactory = [connectors = connectors_, spotify = spotify_](const KeychainStore&) {
      StoredConnectors stored;
      for (const auto& [platform, connector] : connectors)
        stored.emplace(platform, connector);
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
  const std::vector<PlatformTrackSnapshot> found = {
      serviceSong("sp-2", {.inLibrary = false}),
      serviceSong("sp-1", {.inLibrary = true, .isFavorite = true})};
  spotify_->answer(found);
  AppModel& model = makeModel(searchingOptions());
  PlatformSettings settings = model.state().settings(MusicPlatform::spotify);
  settings.accountName = "Listener";
  model.setPlatformSettings(MusicPlatform::spotify, settings);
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

TEST_F(AppModelMatches, ASearchFailureReachesTheCallerAndNothingElse) {
  spotify_->fail(std::make_exception_ptr(MervaneError("Spotify search failed (HTTP 503).")));
  AppModel& model = makeModel(searchingOptions());
  SignalLog log(model);

  const Searched searched = search(model, "x", MusicPlatform::spotify);

  EXPECT_EQ(searched.failure, "Spotify search failed (HTTP 503).");
  EXPECT_THAT(log.names(), ElementsAre("idle"));
  EXPECT_EQ(model.error(), std::nullopt);
}

}  // namespace
