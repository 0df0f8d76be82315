// Reading a Spotify account of 20,000 liked songs and 200 playlists of 100 songs from the fake Web API
// (tests/fakes) with a limiter that never waits, parsing the pages of such an account against a bare
// Boost.JSON parse of the same bodies, and applying a plan that saves 1,000 songs (references present, so
// no search) and creates 20 playlists of 50 songs. Prints at the end:
//   requests per read over the least the page sizes allow, 1 + 400 + 4 + 200 = 605 (target <= 1);
//   the page parse over the bare parse (target <= 2; the same ratio per 1,000 songs);
//   write requests per apply over the least the batch sizes allow, 20 saves + 20 creations + 20 item
//   requests = 60 (target <= 1); the account check and the closing read are counted apart.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/connector_bench.h"
#include "bench/ratio_reporter.h"
#include "core/connectors/loose_json.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "tests/fakes/fake_spotify_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace {

using namespace mervane;

constexpr int kLikedSongs = 20'000;
constexpr int kPlaylists = 200;
constexpr int kPlaylistLength = 100;
constexpr int kSavedSongs = 1'000;
constexpr int kCreatedPlaylists = 20;
constexpr int kCreatedLength = 50;

std::string songID(int n) {
  return "track" + std::to_string(n);
}

boost::json::object song(int n) {
  boost::json::object track = FakeSpotifyService::trackObject(
      songID(n), "Song number " + std::to_string(n), "Artist " + std::to_string(n % 997),
      "Album " + std::to_string(n / 12), 120'000 + (n % 240) * 1000, "QZAB2" + std::to_string(1'000'000 + n));
  track["track_number"] = 1 + n % 12;
  track["disc_number"] = 1;
  return track;
}

// A signed-in connector against its own fake service, with a limiter that never waits.
struct Account {
  Account() {
    keychain.setCodable(service.accounts().issueTokens(), SpotifyConnector::kKeychainAccount);
    settings.spotifyClientID = "spotify-client";
  }

  FakeSpotifyService service;
  KeychainStore keychain{"mervane-bench", std::make_shared<InMemoryKeychainBackend>()};
  SpotifyConnector connector{
      keychain,
      SpotifyConnector::Environment{
          .accountsBaseURL = service.baseURL(),
          .webAPIBaseURL = service.baseURL(),
          .httpClient = std::make_shared<CurlHttpClient>(),
          .clock = &now,
          .sleeper = [](std::uint64_t, std::stop_token) { return true; },
          .rateLimiter = std::make_shared<RequestRateLimiter>(std::numeric_limits<double>::infinity()),
      }};
  PlatformSettings settings;
};

Account& largeAccount() {
  static const std::unique_ptr<Account> account = [] {
    auto made = std::make_unique<Account>();
    for (int n = 0; n < kLikedSongs; ++n) {
      made->service.addToCatalog(song(n));
      made->service.like(songID(n));
    }
    for (int p = 0; p < kPlaylists; ++p) {
      made->service.addPlaylist({.id = "pl" + std::to_string(p), .name = "Playlist " + std::to_string(p)});
      for (int k = 0; k < kPlaylistLength; ++k)
        made->service.addToPlaylist("pl" + std::to_string(p), songID((p * 97 + k * 31) % kLikedSongs));
    }
    return made;
  }();
  return *account;
}

// The bodies of the Liked Songs pages of the large account, as the fake serves them.
const std::vector<std::string>& likedPages() {
  static const std::vector<std::string> pages = [] {
    std::vector<boost::json::value> entries;
    for (int n = 0; n < kLikedSongs; ++n)
      entries.push_back(boost::json::object{{"added_at", "2030-01-01T00:00:00Z"}, {"track", song(n)}});
    std::vector<std::string> bodies;
    for (std::size_t offset = 0; offset < entries.size(); offset += 50)
      bodies.push_back(
          boost::json::serialize(fakePage(entries, offset, 50, "http://127.0.0.1:1/v1/me/tracks")));
    return bodies;
  }();
  return pages;
}

double readRequests = 0;
double applyWrites = 0;

void BM_ReadAccount(benchmark::State& state) {
  Account& account = largeAccount();
  readRequests = connector_bench::timeRead(state, account, account.settings);
}

void BM_ParseLikedPages(benchmark::State& state) {
  const std::vector<std::string>& pages = likedPages();
  for (auto _ : state) {
    std::size_t parsed = 0;
    for (const std::string& body : pages) {
      boost::json::value storage;
      const boost::json::value* items = loose_json::member(loose_json::parseObject(body, storage), "items");
      for (const boost::json::value& item : items->as_array()) {
        const boost::json::object* entry = item.if_object();
        if (entry == nullptr) continue;
        std::optional<PlatformTrackSnapshot> track =
            SpotifyConnector::parseSpotifyTrack(*loose_json::object(entry, "track"), true, true);
        if (const std::optional<std::string_view> added = loose_json::text(entry, "added_at"))
          track->dateAdded = parseISO8601(*added);
        parsed += track ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(parsed);
  }
}

void BM_BareBoostJsonParse(benchmark::State& state) {
  connector_bench::bareParse(state, likedPages());
}

void BM_ApplyPlan(benchmark::State& state) {
  static const connector_bench::AddAndCreate work =
      connector_bench::addAndCreate(MusicPlatform::spotify, kSavedSongs, kCreatedPlaylists, kCreatedLength,
                                    [](int n) { return songID(n); });
  applyWrites = connector_bench::timeApply(state, work, [] {
    auto account = std::make_unique<Account>();
    for (int n = 0; n < kSavedSongs; ++n)
      account->service.addToCatalog(song(n));
    return account;
  });
}

BENCHMARK(BM_ReadAccount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLikedPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBoostJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPlan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (readRequests > 0) mervane::printTarget("read requests / 605:", readRequests / 605, 1);
  reporter.printRatio("liked page parse / bare Boost.JSON parse:", "BM_ParseLikedPages",
                      "BM_BareBoostJsonParse", 2);
  if (applyWrites > 0) mervane::printTarget("apply write requests / 60:", applyWrites / 60, 1);
  benchmark::Shutdown();
  return 0;
}
