// Previews of a playlist file import whose rows and working-library songs all share one title and one
// artist. Each run starts with nothing normalised.
//
// BM_ImportPreviewOneKeyDistinctISRCs: 20,000 rows and 8,000 songs of one length that differ only in ISRC:
// no row's ISRC is in the library, so no row matches. The argument 1 gives the library one more song of
// that title without an ISRC, at its end, which every row then matches. Target: at most 1 s.
//
// BM_ImportPreviewOneKeyWithoutISRCs: rows and songs without ISRCs (20,000 x 16,000 and 50,000 x 40,000)
// whose lengths are spread over 40 s in an order unrelated to their positions, so that every row's +-20 s
// window holds half the library or more and the song a row matches (the first of its window in library
// order) lies anywhere. Target: at most 2 s at 50,000 x 40,000.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/engine/imported_playlist_preview.h"
#include "core/engine/match_text.h"

namespace {

using namespace mervane;

constexpr int kRows = 20000;
constexpr int kSongs = 8000;
constexpr std::int64_t kLength = 200000;

struct Fixture {
  MusicLibrary library;
  std::string csv;
};

Fixture makeFixture(bool withoutISRCAtTheEnd) {
  Fixture f;
  f.library.tracks.reserve(kSongs + 1);
  for (int i = 0; i < kSongs; ++i) {
    f.library.tracks.push_back(Track{.id = "t-" + std::to_string(i),
                                     .title = "Same Song",
                                     .artist = "Same Artist",
                                     .album = "Album",
                                     .durationMs = kLength,
                                     .isrc = "QZ" + std::to_string(40000000 + i),
                                     .inLibrary = true});
  }
  if (withoutISRCAtTheEnd) {
    f.library.tracks.push_back(Track{.id = "t-last",
                                     .title = "Same Song",
                                     .artist = "Same Artist",
                                     .album = "Album",
                                     .durationMs = kLength,
                                     .inLibrary = true});
  }
  f.csv = "title,artist,album,duration (ms),isrc\n";
  for (int i = 0; i < kRows; ++i)
    f.csv += "Same Song,Same Artist,Album," + std::to_string(kLength) + ",QY" + std::to_string(50000000 + i) +
             "\n";
  return f;
}

// Times the import preview of the fixture's file against its library, each round from nothing normalised.
void timeImportPreview(benchmark::State& state, const Fixture& f) {
  const TrackMatcher matcher(2000);
  std::int64_t matched = 0;
  for (auto _ : state) {
    forgetRememberedNormalizations();
    const ImportedPlaylistPreview preview =
        PlaylistTransfer::parseImport(f.csv, "one key.csv", f.library, matcher);
    matched = preview.matchedCount();
  }
  state.counters["matched"] = static_cast<double>(matched);
}

void BM_ImportPreviewOneKeyDistinctISRCs(benchmark::State& state) {
  const Fixture f = makeFixture(state.range(0) != 0);
  timeImportPreview(state, f);
}

BENCHMARK(BM_ImportPreviewOneKeyDistinctISRCs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A length in the 40 s from 180 s for index `i` of a spread of `count`: 7919 is prime, so the
// multiplication scatters consecutive indices over the span.
std::int64_t spreadLength(int i) {
  return 180000 + static_cast<std::int64_t>(i) * 7919 % 40001;
}

Fixture makeFixtureWithoutISRCs(int rows, int songs) {
  Fixture f;
  f.library.tracks.reserve(static_cast<std::size_t>(songs));
  for (int i = 0; i < songs; ++i) {
    f.library.tracks.push_back(Track{.id = "t-" + std::to_string(i),
                                     .title = "Same Song",
                                     .artist = "Same Artist",
                                     .album = "Album",
                                     .durationMs = spreadLength(i),
                                     .inLibrary = true});
  }
  f.csv = "title,artist,album,duration (ms)\n";
  for (int i = 0; i < rows; ++i)
    f.csv += "Same Song,Same Artist,Album," + std::to_string(spreadLength(i * 31 + 17)) + "\n";
  return f;
}

void BM_ImportPreviewOneKeyWithoutISRCs(benchmark::State& state) {
  const Fixture f =
      makeFixtureWithoutISRCs(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  timeImportPreview(state, f);
}

BENCHMARK(BM_ImportPreviewOneKeyWithoutISRCs)
    ->Args({20000, 16000})
    ->Args({50000, 40000})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
