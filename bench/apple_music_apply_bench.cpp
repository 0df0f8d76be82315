// Applying a plan to Apple Music through the simulated Music app (tools/music-app) and the fake Web API on
// 127.0.0.1: 1,000 songs to add, of which 500 are in the Music app and 500 are found in the catalogue by
// ISRC, and 20 new playlists of 50 songs, with the limiter's interval at 0. Prints at the end:
//   script runs over the least the plan can take (2 library reads and 20 playlist creations; target <= 1);
//   Web API requests over the least (500 ISRC lookups and 20 adds of 25 songs; target <= 1).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/connectors/keychain_accounts.h"
#include "core/connectors/keychain_store.h"
#include "tests/fakes/fake_apple_music_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/music_app_simulator.h"
#include "tests/support/temporary_folder.h"

namespace {

using namespace mervane;

constexpr int kLocalSongs = 500;
constexpr int kCatalogueSongs = 500;
constexpr int kPlaylists = 20;
constexpr int kPlaylistLength = 50;
constexpr double kLeastScriptRuns = 2 + kPlaylists;
// The division is on integers, so this counts whole batches only: 500 + 500 / 25 = 520. Keep
// kCatalogueSongs a multiple of 25, or the last, partly filled batch is missing from the least.
constexpr double kLeastRequests = kCatalogueSongs + kCatalogueSongs / 25;

// Sixteen upper-case hex digits with leading zeros, plus the terminator in `digits`: 10 gives
// "5A0000000000000A".
std::string persistentID(int n) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llX", 0x5A00000000000000ULL + static_cast<unsigned long long>(n));
  return digits;
}

// Built from the index alone, so the copy the fake service holds and the one work() plans from
// agree on every ISRC. An ISRC is 7 fixed characters and 5 digits, which fills the 12 usable
// characters of `isrc`; an index above 99999 would be cut short.
std::vector<FixtureSong> catalogue() {
  std::vector<FixtureSong> songs;
  for (int i = 0; i < kCatalogueSongs; ++i) {
    char isrc[13];
    std::snprintf(isrc, sizeof isrc, "USCL124%05d", i);
    songs.push_back(FixtureSong{.number = i + 1,
                                .title = "Cloud song " + std::to_string(i),
                                .artist = "Cloud Artist " + std::to_string(i % 50),
                                .album = "Cloud Album " + std::to_string(i / 10),
                                .durationMs = 150000 + 1000 * (i % 90),
                                .isrc = isrc});
  }
  return songs;
}

// Title, artist and duration follow the same formulas as the local tracks in work(), which share
// no identifier with these songs; change both together. Durations are in seconds here and in
// milliseconds there: song 95 has 125 and 125000. The list of playlists starts empty, so that each
// planned one has to be created.
boost::json::object musicAppLibrary() {
  boost::json::array songs;
  boost::json::array entries;
  for (int i = 0; i < kLocalSongs; ++i) {
    songs.push_back(boost::json::object{{"persistentID", persistentID(i)},
                                        {"name", "Local song " + std::to_string(i)},
                                        {"artist", "Local Artist " + std::to_string(i % 50)},
                                        {"album", "Local Album " + std::to_string(i / 10)},
                                        {"duration", 120 + i % 90}});
    entries.emplace_back(persistentID(i));
  }
  return boost::json::object{{"libraryPersistentID", "0A0B0C0D0E0F1011"},
                             {"songs", std::move(songs)},
                             {"library", std::move(entries)},
                             {"playlists", boost::json::array{}}};
}

// The plan's playlists name their songs by the track ids of `library`, so the two are built and
// passed together.
struct Work {
  MusicLibrary library;
  PlatformSyncPlan plan;
};

Work work() {
  Work w;
  for (int i = 0; i < kLocalSongs; ++i) {
    w.library.tracks.push_back(Track{.id = "local-" + std::to_string(i),
                                     .title = "Local song " + std::to_string(i),
                                     .artist = "Local Artist " + std::to_string(i % 50),
                                     .durationMs = (120 + i % 90) * 1000});
  }
  for (const FixtureSong& song : catalogue()) {
    w.library.tracks.push_back(Track{.id = "cloud-" + std::to_string(song.number),
                                     .title = song.title,
                                     .artist = song.artist,
                                     .durationMs = song.durationMs,
                                     .isrc = song.isrc});
  }
  // All 1,000 tracks are asked for, though the app already holds the local half; only the other
  // 500 may count as added.
  w.plan.tracksToAddToLibrary = w.library.tracks;
  for (int p = 0; p < kPlaylists; ++p) {
    PlaylistSyncOp op{.playlistID = "playlist-" + std::to_string(p), .name = "Playlist " + std::to_string(p)};
    // Playlists take consecutive runs of local songs and wrap round: playlist 9 ends at local-499
    // and playlist 10 starts again at local-0, so each local song is in two playlists.
    for (int k = 0; k < kPlaylistLength; ++k)
      op.trackIDs.push_back("local-" + std::to_string((p * kPlaylistLength + k) % kLocalSongs));
    w.plan.playlistOps.push_back(std::move(op));
  }
  return w;
}

// Both stay empty until a run has carried out the whole plan.
std::optional<double> scriptRunRatio;
std::optional<double> requestRatio;

void BM_ApplyThousandSongsAndTwentyPlaylists(benchmark::State& state) {
  const Work w = work();
  for (auto _ : state) {
    // Applying changes the simulated app and the service, so each iteration gets new ones, made
    // off the clock. Their counts then start at zero and need no subtraction. The folder is
    // declared before the simulator that uses its path, and so outlives it.
    state.PauseTiming();
    test::TemporaryFolder folder{"mervane-apple-apply-bench"};
    MusicAppSimulator app(folder.path(), musicAppLibrary());
    FakeAppleMusicService service(catalogue());
    const KeychainStore keychain("mervane-bench", std::make_shared<InMemoryKeychainBackend>());
    keychain.setCodable(AppleMusicAPICredentials("dev-token", "user-token"), kAppleMusicAPIKeychainAccount);
    const AppleMusicConnector connector(
        keychain, app.runnerPath(), std::make_shared<SystemMediaLibraryReader>(), &now, service.baseURL(),
        sharedHttpClient(), std::make_shared<RequestRateLimiter>(std::numeric_limits<double>::infinity()));
    PlatformSettings settings;
    settings.appleMusicUseWebAPI = true;
    state.ResumeTiming();

    const PlatformApplyOutcome outcome =
        connector.apply(w.plan, w.library, settings, TrackMatcher(2000), MatchCache{}, nullptr, {});

    state.PauseTiming();
    // A plan carried out in part would take fewer runs and requests and could seem to meet the
    // targets, so the ratios are kept only when all the counts agree.
    if (outcome.result.matchedTracks != kLocalSongs + kCatalogueSongs ||
        outcome.result.addedToLibrary != kCatalogueSongs || outcome.result.playlistsCreated != kPlaylists) {
      state.SkipWithError("the plan was not carried out in full");
    } else {
      scriptRunRatio = static_cast<double>(app.runs().size()) / kLeastScriptRuns;
      requestRatio = static_cast<double>(service.http().requests().size()) / kLeastRequests;
    }
    state.ResumeTiming();
  }
}

// Wall-clock time, since applying includes waiting for scripts and HTTP replies, which this
// thread's CPU time would leave out.
BENCHMARK(BM_ApplyThousandSongsAndTwentyPlaylists)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter(mervane::RatioReporter::Clock::real);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The ratios are set while the benchmarks run, so they are read only afterwards. When a filter
  // leaves the benchmark out, or the plan was not completed, no target line is printed.
  if (scriptRunRatio) mervane::printTarget("script runs / least:", *scriptRunRatio, 1);
  if (requestRatio) mervane::printTarget("Web API requests / least:", *requestRatio, 1);
  benchmark::Shutdown();
  return 0;
}
