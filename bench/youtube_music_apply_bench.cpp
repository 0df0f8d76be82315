// Applying a plan on YouTube Music in each mode against the fakes of the tests, with a limiter that never
// waits: 1,000 songs that already carry their reference (no search) to favourite, and 20 new playlists of
// 50 of them, for an account whose id the plan names. Prints at the end, per mode, the write requests per
// apply over the least the write forms allow (target: equal, so <= 1 and no apply can send fewer):
//   browser session 1,000 likes + 20 creations = 1,020;
//   Data API 1,000 ratings + 20 x (1 playlist + 50 items) = 2,020;
// and, apart from them, the requests of the account check and of the closing read.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <stop_token>
#include <string>

#include "bench/connector_bench.h"
#include "bench/ratio_reporter.h"
#include "bench/youtube_music_bench.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "tests/fakes/fake_youtube_data_api.h"
#include "tests/fakes/fake_youtube_music_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace {

using namespace mervane;
using youtube_music_bench::environment;
using youtube_music_bench::kCookie;

constexpr int kSongs = 1'000;
constexpr int kPlaylists = 20;
constexpr int kPlaylistLength = 50;
constexpr double kLeastWebWrites = kSongs + kPlaylists;
constexpr double kLeastDataAPIWrites = kSongs + kPlaylists * (1 + kPlaylistLength);

std::string videoID(int n) {
  return "vid" + std::to_string(n);
}

// The plan: every song a favourite, then the playlists.
const connector_bench::AddAndCreate& work(YouTubeAuthMode mode) {
  const auto make = [](const std::string& accountID) {
    connector_bench::AddAndCreate made = connector_bench::addAndCreate(MusicPlatform::youtubeMusic, kSongs,
                                                                       kPlaylists, kPlaylistLength, videoID);
    for (Track& track : made.library.tracks)
      track.isFavorite = true;
    made.plan.tracksToFavorite = made.library.tracks;
    made.plan.tracksToAddToLibrary.clear();
    made.plan.expectedAccountID = accountID;
    return made;
  };
  static const connector_bench::AddAndCreate web = make("ytm-session-0");
  static const connector_bench::AddAndCreate data = make("UC-fake-channel");
  return mode == YouTubeAuthMode::oauth ? data : web;
}

// A browser session against a fresh fake web client holding the songs.
struct WebAccount {
  WebAccount() {
    keychain.setCodable(YouTubeWebSessionCredentials(kCookie, "0", std::nullopt),
                        YouTubeMusicConnector::kWebSessionKeychainAccount);
    for (int n = 0; n < kSongs; ++n)
      service.addSong(FakeYouTubeMusicSong{.videoID = videoID(n),
                                           .title = "Song number " + std::to_string(n),
                                           .artist = "Artist",
                                           .album = ""});
    service.setPageSizes({.likedRows = 100, .tiles = 50, .playlistRows = 100});
  }
  // Writes are the posts to anything but "browse" and "search"; the rest is the closing read.
  std::size_t writes() const {
    std::size_t count = 0;
    for (const RecordedHttpRequest& request : service.http().requests())
      count += request.path == FakeYouTubeMusicService::kBrowsePath || request.path == "/youtubei/v1/search"
                   ? 0
                   : 1;
    return count;
  }
  std::size_t others() const { return service.http().requests().size() - writes(); }

  FakeYouTubeMusicService service{{kCookie, "0", "bench-sapisid"}};
  KeychainStore keychain{"mervane-bench", std::make_shared<InMemoryKeychainBackend>()};
  YouTubeMusicConnector connector{keychain, environment(service.origin(), "http://127.0.0.1:9")};
  PlatformSettings settings;
};

// Google tokens against a fresh fake Data API holding the songs.
struct DataAPIAccount {
  DataAPIAccount() {
    keychain.setCodable(service.oauth().issueTokens(), YouTubeMusicConnector::kOAuthKeychainAccount);
    for (int n = 0; n < kSongs; ++n)
      service.addVideo(FakeYouTubeVideo{
          .id = videoID(n), .title = "Song number " + std::to_string(n), .channelTitle = "Artist - Topic"});
    settings.youtubeAuthMode = YouTubeAuthMode::oauth;
    settings.youtubeClientID = "google-client";
  }
  // Writes are every request but the reads (GET) and the token endpoint's.
  std::size_t writes() const {
    std::size_t count = 0;
    for (const RecordedHttpRequest& request : service.http().requests())
      count += request.method == "GET" || request.path == "/token" ? 0 : 1;
    return count;
  }
  std::size_t others() const { return service.http().requests().size() - writes(); }

  FakeYouTubeDataAPI service;
  KeychainStore keychain{"mervane-bench", std::make_shared<InMemoryKeychainBackend>()};
  YouTubeMusicConnector connector{keychain, environment("https://music.test", service.baseURL())};
  PlatformSettings settings;
};

struct Counts {
  double writes = 0;
  double others = 0;
};
Counts webCounts;
Counts dataAPICounts;

template <class Account>
void timeApply(benchmark::State& state, YouTubeAuthMode mode, Counts& counts) {
  const connector_bench::AddAndCreate& plan = work(mode);
  const TrackMatcher matcher(2000);
  double writes = 0;
  double others = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto account = std::make_unique<Account>();
    state.ResumeTiming();
    const PlatformApplyOutcome outcome = account->connector.apply(plan.plan, plan.library, account->settings,
                                                                  matcher, MatchCache{}, nullptr, {});
    benchmark::DoNotOptimize(outcome.result.favorited);
    state.PauseTiming();
    writes += static_cast<double>(account->writes());
    others += static_cast<double>(account->others());
    account.reset();
    state.ResumeTiming();
  }
  counts.writes = writes / static_cast<double>(state.iterations());
  counts.others = others / static_cast<double>(state.iterations());
  state.counters["writes"] = counts.writes;
}

void BM_ApplyThroughBrowserSession(benchmark::State& state) {
  timeApply<WebAccount>(state, YouTubeAuthMode::webSession, webCounts);
}

void BM_ApplyThroughDataAPI(benchmark::State& state) {
  timeApply<DataAPIAccount>(state, YouTubeAuthMode::oauth, dataAPICounts);
}

BENCHMARK(BM_ApplyThroughBrowserSession)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyThroughDataAPI)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (webCounts.writes > 0) {
    mervane::printTarget("browser session apply write requests / 1020:", webCounts.writes / kLeastWebWrites,
                         1);
    std::printf("browser session account check and closing read requests: %.0f\n", webCounts.others);
  }
  if (dataAPICounts.writes > 0) {
    mervane::printTarget("Data API apply write requests / 2020:", dataAPICounts.writes / kLeastDataAPIWrites,
                         1);
    std::printf("Data API account check, token and closing read requests: %.0f\n", dataAPICounts.others);
  }
  benchmark::Shutdown();
  return 0;
}
