// Reading a Music app library of N songs (N = 10,000 and 20,000) with 200 playlists of 100 songs through
// the simulated Music app (tools/music-app): the media-library reader is unavailable, so the connector runs
// its reading script. Beside it, the connector's parse of that script's output and a bare Boost.JSON parse
// of the same output. Prints at the end:
//   script runs per read at 20,000 songs (target <= 1: one run is the least a read can take);
//   the reading script's requests to the app, 20,000 over 10,000 songs (target <= 1: whole columns, never
//   one request per song), as the simulator counts them;
//   the connector's parse over the bare parse at 20,000 songs (target <= 2; per 1,000 songs the ratio is
//   the same).
#include <benchmark/benchmark.h>

#include <boost/json.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "bench/ratio_reporter.h"
#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/connectors/applemusic/music_app_replies.h"
#include "core/connectors/applemusic/music_app_scripts.h"
#include "core/connectors/keychain_store.h"
#include "tests/fakes/music_app_simulator.h"
#include "tests/support/temporary_folder.h"

namespace {

using namespace mervane;

constexpr int kPlaylists = 200;
constexpr int kPlaylistLength = 100;

std::string persistentID(std::uint64_t n) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(0x1A2B000000000000ULL + n));
  return digits;
}

boost::json::object libraryOf(int songCount) {
  static const char* const kArtists[] = {"Nina Weber", "The Lanterns", "Beyoncé Knowles", "Sigur Rós",
                                         "Motörhead",  "坂本龍一",     "Los Tigres",      "Ólafur Arnalds"};
  boost::json::array songs;
  boost::json::array entries;
  for (int i = 0; i < songCount; ++i) {
    const std::string id = persistentID(static_cast<std::uint64_t>(i));
    songs.push_back(boost::json::object{
        {"persistentID", id},
        {"mediaKind", 2},
        {"name", "Song number " + std::to_string(i) + (i % 7 == 0 ? " (Remastered 2011)" : "")},
        {"artist", std::string(kArtists[i % 8]) + " " + std::to_string(i % 997)},
        {"album", "Album " + std::to_string(i / 12)},
        {"albumArtist", kArtists[i % 8]},
        {"duration", 120.25 + (i % 240)},
        {"year", 1970 + i % 55},
        {"genre", i % 3 == 0 ? "Rock" : "Electronic"},
        {"favorited", i % 11 == 0},
    });
    entries.emplace_back(id);
  }
  boost::json::array playlists;
  for (int p = 0; p < kPlaylists; ++p) {
    boost::json::array tracks;
    for (int k = 0; k < kPlaylistLength; ++k)
      tracks.emplace_back(persistentID(static_cast<std::uint64_t>((p * 97 + k * 31) % songCount)));
    playlists.push_back(
        boost::json::object{{"persistentID", persistentID(0xF00000 + static_cast<std::uint64_t>(p))},
                            {"name", "Playlist " + std::to_string(p)},
                            {"tracks", std::move(tracks)}});
  }
  return boost::json::object{{"libraryPersistentID", "0A0B0C0D0E0F1011"},
                             {"songs", std::move(songs)},
                             {"library", std::move(entries)},
                             {"playlists", std::move(playlists)}};
}

struct Fixture {
  explicit Fixture(int songCount)
      : simulator(folder.path(), libraryOf(songCount)),
        connector(KeychainStore("mervane-bench"), simulator.runnerPath()) {
    output = connector.runJXA(MusicAppScripts::kReadLibrary, 600, {});
  }

  test::TemporaryFolder folder{"mervane-music-app-bench"};
  MusicAppSimulator simulator;
  AppleMusicConnector connector;
  // What the reading script printed for this library.
  std::string output;
};

Fixture& fixture(int songCount) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  std::unique_ptr<Fixture>& slot = fixtures[songCount];
  if (!slot) slot = std::make_unique<Fixture>(songCount);
  return *slot;
}

// Script runs per read and requests of the last reading run, by song count, of the reads that ran.
std::map<int, double> runsPerRead;
std::map<int, double> readingRequests;

void BM_ReadThroughMusicApp(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  const std::size_t runsBefore = f.simulator.runs().size();
  std::size_t songs = 0;
  for (auto _ : state) {
    const PlatformSnapshot snapshot = f.connector.fetchSnapshot(PlatformSettings{}, {});
    songs = snapshot.tracks.size();
  }
  const std::vector<MusicAppSimulator::Run> runs = f.simulator.runs();
  runsPerRead[static_cast<int>(state.range(0))] =
      static_cast<double>(runs.size() - runsBefore) / static_cast<double>(state.iterations());
  readingRequests[static_cast<int>(state.range(0))] = static_cast<double>(runs.back().requests.value_or(0));
  state.counters["songs"] = static_cast<double>(songs);
}

void BM_ParseLibraryOutput(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const PlatformSnapshot snapshot = parseMusicAppLibraryOutput(f.output, Date{});
    benchmark::DoNotOptimize(snapshot.tracks.size());
  }
}

void BM_BareBoostJsonParse(benchmark::State& state) {
  const Fixture& f = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    const boost::json::value document = boost::json::parse(f.output);
    benchmark::DoNotOptimize(document.is_object());
  }
}

BENCHMARK(BM_ReadThroughMusicApp)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseLibraryOutput)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareBoostJsonParse)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (runsPerRead.contains(20000))
    mervane::printTarget("script runs per read at 20000:", runsPerRead[20000], 1);
  if (readingRequests.contains(10000) && readingRequests.contains(20000))
    mervane::printTarget(
        "reading script requests 20000/10000:", readingRequests[20000] / readingRequests[10000], 1);
  reporter.printRatio("parse / bare Boost.JSON parse at 20000:", "BM_ParseLibraryOutput/20000",
                      "BM_BareBoostJsonParse/20000", 2);
  benchmark::Shutdown();
  return 0;
}
