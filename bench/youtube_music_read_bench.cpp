// Reading a YouTube Music account of 20,000 liked songs and 200 library playlists of 100 songs from the fake
// web client (tests/fakes) through the browser session, with a limiter that never waits and pages of 500
// liked rows, 50 tiles and 100 playlist rows; and walking the liked pages of such an account (parse, rows,
// continuation token) against a bare Boost.JSON parse of the same bodies. Prints at the end:
//   requests per read over the least the page sizes allow, 40 + 4 + 200 = 244 (target <= 1, and no read
//   can send fewer);
//   the walk and parse over the bare parse (target <= 2; the same ratio per 1,000 songs).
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
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/connectors/youtubemusic/youtube_music_replies.h"
#include "tests/fakes/fake_youtube_music_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace {

using namespace mervane;
using youtube_music_bench::kCookie;

constexpr int kLikedSongs = 20'000;
constexpr int kPlaylists = 200;
constexpr int kPlaylistLength = 100;
constexpr std::size_t kLikedPageRows = 500;

std::string songID(int n) {
  return "vid" + std::to_string(n);
}

FakeYouTubeMusicSong song(int n) {
  return FakeYouTubeMusicSong{.videoID = songID(n),
                              .title = "Song number " + std::to_string(n),
                              .artist = "Artist " + std::to_string(n % 997),
                              .album = "Album " + std::to_string(n / 12),
                              .durationMs = 120'000 + (n % 240) * 1000};
}

// A connector with a stored session against its own fake web client, with a limiter that never waits.
struct Account {
  Account() {
    keychain.setCodable(YouTubeWebSessionCredentials(kCookie, "0", std::nullopt),
                        YouTubeMusicConnector::kWebSessionKeychainAccount);
    service.setPageSizes({.likedRows = kLikedPageRows, .tiles = 50, .playlistRows = 100});
  }

  FakeYouTubeMusicService service{{kCookie, "0", "bench-sapisid"}};
  KeychainStore keychain{"mervane-bench", std::make_shared<InMemoryKeychainBackend>()};
  YouTubeMusicConnector connector{keychain,
                                  youtube_music_bench::environment(service.origin(), "http://127.0.0.1:9")};
  PlatformSettings settings;
};

Account& largeAccount() {
  static const std::unique_ptr<Account> account = [] {
    auto made = std::make_unique<Account>();
    for (int n = 0; n < kLikedSongs; ++n) {
      made->service.addSong(song(n));
      made->service.like(songID(n));
    }
    for (int p = 0; p < kPlaylists; ++p) {
      FakeYouTubeMusicPlaylist playlist{.id = "PL" + std::to_string(p),
                                        .title = "Playlist " + std::to_string(p)};
      for (int k = 0; k < kPlaylistLength; ++k)
        playlist.videoIDs.push_back(songID((p * 97 + k * 31) % kLikedSongs));
      made->service.addPlaylist(std::move(playlist));
    }
    return made;
  }();
  return *account;
}

// The bodies of the liked-songs pages of the large account, as the fake serves them.
const std::vector<std::string>& likedPages() {
  static const std::vector<std::string> pages = [] {
    FakeYouTubeMusicService service({"", "", ""});
    service.setPageSizes({.likedRows = kLikedPageRows, .tiles = 50, .playlistRows = 100});
    for (int n = 0; n < kLikedSongs; ++n) {
      service.addSong(song(n));
      service.like(songID(n));
    }
    std::vector<std::string> bodies;
    for (std::size_t offset = 0; offset < kLikedSongs; offset += kLikedPageRows)
      bodies.push_back(boost::json::serialize(*service.servedPage("FEmusic_liked_videos", offset)));
    return bodies;
  }();
  return pages;
}

double readRequests = 0;

void BM_ReadAccount(benchmark::State& state) {
  Account& account = largeAccount();
  readRequests = connector_bench::timeRead(state, account, account.settings);
}

void BM_WalkLikedPages(benchmark::State& state) {
  const std::vector<std::string>& pages = likedPages();
  const std::string origin = "https://music.test";
  for (auto _ : state) {
    std::size_t rows = 0;
    for (const std::string& body : pages) {
      boost::json::parse_options options;
      options.max_depth = 1024;
      const boost::json::value page = boost::json::parse(body, {}, options);
      rows += extractMusicResponsiveItems(page, origin, true, true, true).size();
      benchmark::DoNotOptimize(extractNextContinuationToken(page));
    }
    benchmark::DoNotOptimize(rows);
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
BENCHMARK(BM_WalkLikedPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBoostJsonParse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (readRequests > 0) mervane::printTarget("read requests / 244:", readRequests / 244, 1);
  reporter.printRatio("liked page walk and parse / bare Boost.JSON parse:", "BM_WalkLikedPages",
                      "BM_BareBoostJsonParse", 2);
  benchmark::Shutdown();
  return 0;
}
