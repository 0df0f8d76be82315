// Reading a Tidal account of 20,000 collection songs and 200 playlists of 100 songs from the fake JSON:API
// (tests/fakes, 20 entries a page, the songs' artists and albums included) with a limiter that never waits,
// parsing the collection pages of such an account against a bare Boost.JSON parse of the same bodies, and
// applying a plan that adds 1,000 songs
// (references present, so no search) and creates 20 playlists of 50 songs. Prints at the end:
//   requests per read over the least the page size allows, 1 + 1,000 + 10 + 200 × 5 = 2,011 (target <= 1);
//   the page parse over the bare parse (target <= 2; the same ratio per 1,000 songs);
//   write requests per apply over the least the batch sizes allow, 50 collection posts + 20 creations + 20
//   item requests = 90 (target <= 1); the user lookup and the closing read are counted apart.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/connector_bench.h"
#include "bench/ratio_reporter.h"
#include "core/connectors/loose_json.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "tests/fakes/fake_tidal_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace {

using namespace mervane;

constexpr int kCollectionSongs = 20'000;
constexpr int kPlaylists = 200;
constexpr int kPlaylistLength = 100;
constexpr int kAddedSongs = 1'000;
constexpr int kCreatedPlaylists = 20;
constexpr int kCreatedLength = 50;
constexpr double kLeastReadRequests =
    1 + kCollectionSongs / 20 + kPlaylists / 20 + kPlaylists * (kPlaylistLength / 20);
constexpr double kLeastApplyWrites = kAddedSongs / 20 + 2 * kCreatedPlaylists;

std::string songID(int n) {
  return "track" + std::to_string(n);
}

std::string artistOf(int n) {
  return "Artist " + std::to_string(n % 997);
}

std::string albumOf(int n) {
  return "Album " + std::to_string(n / 12);
}

boost::json::object song(int n) {
  return FakeTidalService::trackResource(songID(n), "Song number " + std::to_string(n), artistOf(n),
                                         albumOf(n), 120'000 + (n % 240) * 1000 + n % 7,
                                         "QZAB2" + std::to_string(1'000'000 + n));
}

void addSong(FakeTidalService& service, int n) {
  service.addToCatalog(
      song(n), {FakeTidalService::artistResource(artistOf(n)), FakeTidalService::albumResource(albumOf(n))});
}

// A signed-in connector against its own fake service, with a limiter that never waits.
struct Account {
  Account() {
    keychain.setCodable(service.accounts().issueTokens(), TidalConnector::kKeychainAccount);
    settings.tidalClientID = "tidal-client";
  }

  FakeTidalService service;
  KeychainStore keychain{"mervane-bench", std::make_shared<InMemoryKeychainBackend>()};
  TidalConnector connector{
      keychain,
      TidalConnector::Environment{
          .authorizationBaseURL = service.baseURL(),
          .tokenBaseURL = service.baseURL(),
          .apiBaseURL = service.baseURL(),
          .httpClient = std::make_shared<CurlHttpClient>(),
          .clock = &now,
          .rateLimiter = std::make_shared<RequestRateLimiter>(std::numeric_limits<double>::infinity()),
      }};
  PlatformSettings settings;
};

Account& largeAccount() {
  static const std::unique_ptr<Account> account = [] {
    auto made = std::make_unique<Account>();
    for (int n = 0; n < kCollectionSongs; ++n) {
      addSong(made->service, n);
      made->service.collect(songID(n));
    }
    for (int p = 0; p < kPlaylists; ++p) {
      FakeTidalPlaylist playlist{.id = "pl" + std::to_string(p), .name = "Playlist " + std::to_string(p)};
      for (int k = 0; k < kPlaylistLength; ++k)
        playlist.items.push_back(songID((p * 97 + k * 31) % kCollectionSongs));
      made->service.addPlaylist(std::move(playlist));
    }
    return made;
  }();
  return *account;
}

// The bodies of the collection pages of the large account, as the fake serves them.
const std::vector<std::string>& collectionPages() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> bodies;
    for (int start = 0; start < kCollectionSongs; start += 20) {
      boost::json::array data;
      boost::json::array included;
      for (int n = start; n < start + 20; ++n) {
        data.push_back(boost::json::object{{"id", songID(n)}, {"type", "tracks"}});
        included.push_back(FakeTidalService::artistResource(artistOf(n)));
        included.push_back(FakeTidalService::albumResource(albumOf(n)));
        included.push_back(song(n));
      }
      bodies.push_back(boost::json::serialize(boost::json::object{
          {"data", std::move(data)},
          {"included", std::move(included)},
          {"links",
           boost::json::object{{"next", "/userCollections/u/relationships/tracks?page%5Bcursor%5D=x"}}}}));
    }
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

void BM_ParseCollectionPages(benchmark::State& state) {
  const std::vector<std::string>& pages = collectionPages();
  for (auto _ : state) {
    std::size_t parsed = 0;
    for (const std::string& body : pages) {
      boost::json::value storage;
      const boost::json::array* included =
          loose_json::objectList(loose_json::parseObject(body, storage), "included");
      for (const boost::json::value& element : *included) {
        if (loose_json::text(&element.get_object(), "type") != "tracks") continue;
        parsed += TidalConnector::parseTidalTrack(element.get_object(), true, true) ? 1 : 0;
      }
    }
    benchmark::DoNotOptimize(parsed);
  }
}

void BM_BareBoostJsonParse(benchmark::State& state) {
  connector_bench::bareParse(state, collectionPages());
}

void BM_ApplyPlan(benchmark::State& state) {
  static const connector_bench::AddAndCreate work = connector_bench::addAndCreate(
      MusicPlatform::tidal, kAddedSongs, kCreatedPlaylists, kCreatedLength, [](int n) { return songID(n); });
  applyWrites = connector_bench::timeApply(state, work, [] {
    auto account = std::make_unique<Account>();
    for (int n = 0; n < kAddedSongs; ++n)
      addSong(account->service, n);
    return account;
  });
}

BENCHMARK(BM_ReadAccount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCollectionPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBoostJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPlan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (readRequests > 0) mervane::printTarget("read requests / 2011:", readRequests / kLeastReadRequests, 1);
  reporter.printRatio("collection page parse / bare Boost.JSON parse:", "BM_ParseCollectionPages",
                      "BM_BareBoostJsonParse", 2);
  if (applyWrites > 0) mervane::printTarget("apply write requests / 90:", applyWrites / kLeastApplyWrites, 1);
  benchmark::Shutdown();
  return 0;
}
