// Reading a YouTube Music account of 20,000 liked songs and 200 own playlists of 100 songs from the fake
// Data API (tests/fakes) through Google OAuth, with a limiter that never waits; and reading the liked pages
// of such an account (parse, entries, page token) against a bare Boost.JSON parse of the same bodies.
// Prints at the end:
//   requests per read over the least the page sizes of 50 allow, 1 + 400 + 4 + 400 = 805 (target <= 1, and
//   no read can send fewer);
//   the page reading over the bare parse (target <= 2; the same ratio per 1,000 songs).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/connector_bench.h"
#include "bench/ratio_reporter.h"
#include "bench/youtube_music_bench.h"
#include "core/connectors/loose_json.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "tests/fakes/fake_youtube_data_api.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace {

using namespace mervane;

constexpr int kLikedSongs = 20'000;
constexpr int kPlaylists = 200;
constexpr int kPlaylistLength = 100;
constexpr double kLeastRequests = 1 + 400 + 4 + 400;

std::string videoID(int n) {
  return "vid" + std::to_string(n);
}

FakeYouTubeVideo video(int n) {
  return FakeYouTubeVideo{.id = videoID(n),
                          .title = "Song number " + std::to_string(n),
                          .channelTitle = "Artist " + std::to_string(n % 997) + " - Topic",
                          .categoryID = "10",
                          .duration = "PT" + std::to_string(2 + n % 4) + "M" + std::to_string(n % 60) + "S"};
}

// A connector with stored tokens against its own fake Data API, with a limiter that never waits.
struct Account {
  Account() {
    keychain.setCodable(service.oauth().issueTokens(), YouTubeMusicConnector::kOAuthKeychainAccount);
    settings.youtubeAuthMode = YouTubeAuthMode::oauth;
    settings.youtubeClientID = "google-client";
  }

  FakeYouTubeDataAPI service;
  KeychainStore keychain{"mervane-bench", std::make_shared<InMemoryKeychainBackend>()};
  YouTubeMusicConnector connector{keychain,
                                  youtube_music_bench::environment("https://music.test", service.baseURL())};
  PlatformSettings settings;
};

Account& largeAccount() {
  static const std::unique_ptr<Account> account = [] {
    auto made = std::make_unique<Account>();
    for (int n = 0; n < kLikedSongs; ++n) {
      made->service.addVideo(video(n));
      made->service.like(videoID(n));
    }
    for (int p = 0; p < kPlaylists; ++p) {
      FakeYouTubeDataPlaylist playlist{.id = "PL" + std::to_string(p),
                                       .title = "Playlist " + std::to_string(p)};
      for (int k = 0; k < kPlaylistLength; ++k)
        playlist.videoIDs.push_back(videoID((p * 97 + k * 31) % kLikedSongs));
      made->service.addPlaylist(std::move(playlist));
    }
    return made;
  }();
  return *account;
}

// The bodies of the liked pages of the large account, as the fake renders them.
const std::vector<std::string>& likedPages() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> bodies;
    for (int offset = 0; offset < kLikedSongs; offset += 50) {
      boost::json::array entries;
      for (int n = offset; n < offset + 50; ++n)
        entries.push_back(FakeYouTubeDataAPI::videoResource(video(n)));
      bodies.push_back(FakeYouTubeDataAPI::listPage(
          std::move(entries), FakeYouTubeDataAPI::pageToken("liked", static_cast<std::size_t>(offset + 50))));
    }
    return bodies;
  }();
  return pages;
}

double readRequests = 0;

void BM_ReadAccount(benchmark::State& state) {
  Account& account = largeAccount();
  readRequests = connector_bench::timeRead(state, account, account.settings);
}

void BM_ReadLikedPages(benchmark::State& state) {
  const std::vector<std::string>& pages = likedPages();
  for (auto _ : state) {
    std::size_t songs = 0;
    for (const std::string& body : pages) {
      boost::json::value storage;
      const boost::json::object* page = loose_json::parseObject(body, storage);
      if (const boost::json::array* items = loose_json::objectList(page, "items")) {
        for (const boost::json::value& item : *items)
          songs += YouTubeMusicConnector::likedVideoSnapshot(item.get_object(), "https://music.test") ? 1 : 0;
      }
      benchmark::DoNotOptimize(loose_json::text(page, "nextPageToken"));
    }
    benchmark::DoNotOptimize(songs);
  }
}

void BM_BareBoostJsonParse(benchmark::State& state) {
  const std::vector<std::string>& pages = likedPages();
  for (auto _ : state) {
    for (const std::string& body : pages) {
      const boost::json::value document = boost::json::parse(body);
      benchmark::DoNotOptimize(document.is_object());
    }
  }
}

BENCHMARK(BM_ReadAccount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLikedPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBoostJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (readRequests > 0) mervane::printTarget("read requests / 805:", readRequests / kLeastRequests, 1);
  reporter.printRatio("liked page reading / bare Boost.JSON parse:", "BM_ReadLikedPages",
                      "BM_BareBoostJsonParse", 2);
  benchmark::Shutdown();
  return 0;
}
