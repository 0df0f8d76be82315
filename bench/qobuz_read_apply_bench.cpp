// Reading a Qobuz account of 2,000 favourites and 300 playlists of 100 songs from the fake service
// (tests/fakes) with a limiter that never waits, parsing the favourites pages of such an account against a
// bare Boost.JSON parse of the same bodies, and applying a plan that adds 1,000 songs (references present,
// so no search) and creates 20 playlists of 50 songs. Prints at the end:
//   requests per read over the least the page sizes allow, 1 + 4 + 2 + 300 = 307 (target <= 1): the
//   listing embeds no songs, so each playlist costs one "playlist/get" of its 100 songs;
//   the page parse over the bare parse (target <= 2; the same ratio per 1,000 songs);
//   write requests per apply over 5 favourites requests (200 songs each) + 20 creations + 20 appends = 45
//   (target <= 1).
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
#include "core/connectors/qobuz/qobuz_connector.h"
#include "tests/fakes/fake_qobuz_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace {

using namespace mervane;

constexpr int kFavorites = 2'000;
constexpr int kPlaylists = 300;
constexpr int kPlaylistLength = 100;
constexpr int kAddedSongs = 1'000;
constexpr int kCreatedPlaylists = 20;
constexpr int kCreatedLength = 50;
constexpr std::int64_t kFirstID = 100'000;

boost::json::object song(int n) {
  return boost::json::object{
      {"id", kFirstID + n},
      {"title", "Song number " + std::to_string(n)},
      {"performer", boost::json::object{{"name", "Artist " + std::to_string(n % 997)}}},
      {"album",
       boost::json::object{{"title", "Album " + std::to_string(n / 12)},
                           {"artist", boost::json::object{{"name", "Artist " + std::to_string(n % 997)}}}}},
      {"duration", 120 + n % 240},
      {"isrc", "QZAB2" + std::to_string(1'000'000 + n)},
  };
}

// A connector with credentials against its own fake service, with a limiter that never waits.
struct Account {
  Account() {
    keychain.set(R"({"appID":"qobuz-app","userAuthToken":"qobuz-token"})", QobuzConnector::kKeychainAccount);
  }

  FakeQobuzService service;
  PlatformSettings settings;
  KeychainStore keychain{"mervane-bench", std::make_shared<InMemoryKeychainBackend>()};
  QobuzConnector connector{
      keychain,
      QobuzConnector::Environment{
          .apiBaseURL = service.baseURL(),
          .httpClient = std::make_shared<CurlHttpClient>(),
          .clock = &now,
          .rateLimiter = std::make_shared<RequestRateLimiter>(std::numeric_limits<double>::infinity()),
      }};
};

Account& largeAccount() {
  static const std::unique_ptr<Account> account = [] {
    auto made = std::make_unique<Account>();
    for (int n = 0; n < kFavorites; ++n) {
      made->service.addToCatalog(song(n));
      made->service.favorite(kFirstID + n);
    }
    for (int p = 0; p < kPlaylists; ++p) {
      FakeQobuzPlaylist playlist{.name = "Playlist " + std::to_string(p)};
      for (int k = 0; k < kPlaylistLength; ++k)
        playlist.trackIDs.push_back(kFirstID + (p * 97 + k * 31) % kFavorites);
      made->service.addPlaylist(std::move(playlist));
    }
    return made;
  }();
  return *account;
}

// The favourites pages of the large account, as the service sends them.
const std::vector<std::string>& favoritePages() {
  static const std::vector<std::string> pages = [] {
    std::vector<std::string> bodies;
    for (int offset = 0; offset < kFavorites; offset += 500) {
      boost::json::array items;
      for (int n = offset; n < offset + 500; ++n)
        items.push_back(song(n));
      bodies.push_back(boost::json::serialize(boost::json::object{
          {"tracks",
           boost::json::object{
               {"offset", offset}, {"limit", 500}, {"total", kFavorites}, {"items", std::move(items)}}}}));
    }
    return bodies;
  }();
  return pages;
}

double readRequests = 0;
double applyWrites = 0;

void BM_ReadAccount(benchmark::State& state) {
  Account& account = largeAccount();
  readRequests = connector_bench::timeRead(state, account, PlatformSettings{});
}

void BM_ParseFavoritePages(benchmark::State& state) {
  const std::vector<std::string>& pages = favoritePages();
  for (auto _ : state) {
    std::size_t parsed = 0;
    for (const std::string& body : pages) {
      boost::json::value storage;
      const boost::json::array* items = loose_json::objectList(
          loose_json::object(loose_json::parseObject(body, storage), "tracks"), "items");
      for (const boost::json::value& item : *items)
        parsed += QobuzConnector::parseQobuzTrack(item.get_object(), true, true) ? 1 : 0;
    }
    benchmark::DoNotOptimize(parsed);
  }
}

void BM_BareBoostJsonParse(benchmark::State& state) {
  connector_bench::bareParse(state, favoritePages());
}

void BM_ApplyPlan(benchmark::State& state) {
  static const connector_bench::AddAndCreate work =
      connector_bench::addAndCreate(MusicPlatform::qobuz, kAddedSongs, kCreatedPlaylists, kCreatedLength,
                                    [](int n) { return std::to_string(kFirstID + n); });
  applyWrites = connector_bench::timeApply(state, work, [] {
    auto account = std::make_unique<Account>();
    for (int n = 0; n < kAddedSongs; ++n)
      account->service.addToCatalog(song(n));
    return account;
  });
}

BENCHMARK(BM_ReadAccount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFavoritePages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBoostJsonParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyPlan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (readRequests > 0) mervane::printTarget("read requests / 307:", readRequests / 307, 1);
  reporter.printRatio("favourites page parse / bare Boost.JSON parse:", "BM_ParseFavoritePages",
                      "BM_BareBoostJsonParse", 2);
  if (applyWrites > 0) mervane::printTarget("apply write requests / 45:", applyWrites / 45, 1);
  benchmark::Shutdown();
  return 0;
}
