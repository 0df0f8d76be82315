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
//
// BM_ImportPreviewOneKeyWithoutISRCsOrdered: the same at 50,000 x 40,000, but the songs' lengths (one
// millisecond apart over 40 s) rise in the order of a fixed scramble of their positions (the SplitMix64
// finaliser), the layout that makes a length order whose priorities come from such a scramble a chain.
// Target: at most 2 times the scattered layout.
//
// BM_LookupTableOneKey: builds the lookup table of a library of 250,000 songs of one title and artist,
// with lengths one millisecond apart scattered (argument 0) or rising in the fixed scramble's order (1).
// Target: the ordered build at most 2 times the scattered one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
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

// A fixed scramble of a position: the SplitMix64 finaliser of position + 0x9E3779B97F4A7C15.
std::uint32_t fixedScramble(std::size_t position) {
  std::uint64_t x = static_cast<std::uint64_t>(position) + 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return static_cast<std::uint32_t>((x ^ (x >> 31)) >> 32);
}

// Lengths from 180 s for `count` songs, one millisecond apart: rising in the order of fixedScramble of
// the positions, or scattered by a multiplication by the prime 7919 (prime to 2 and 5, so to every count
// used here, hence a permutation of the same lengths).
std::vector<std::int64_t> oneKeyLengths(int count, bool ordered) {
  const auto n = static_cast<std::size_t>(count);
  std::vector<std::int64_t> lengths(n);
  if (!ordered) {
    for (std::size_t i = 0; i < n; ++i)
      lengths[i] = 180000 + static_cast<std::int64_t>(i * 7919 % n);
    return lengths;
  }
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(),
            [](std::size_t a, std::size_t b) { return fixedScramble(a) < fixedScramble(b); });
  for (std::size_t rank = 0; rank < n; ++rank)
    lengths[order[rank]] = 180000 + static_cast<std::int64_t>(rank);
  return lengths;
}

MusicLibrary oneKeyLibrary(const std::vector<std::int64_t>& lengths) {
  MusicLibrary library;
  library.tracks.reserve(lengths.size());
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    library.tracks.push_back(Track{.id = "t-" + std::to_string(i),
                                   .title = "Same Song",
                                   .artist = "Same Artist",
                                   .album = "Album",
                                   .durationMs = lengths[i],
                                   .inLibrary = true});
  }
  return library;
}

Fixture makeFixtureWithoutISRCs(int rows, int songs, bool orderedLengths = false) {
  Fixture f;
  if (orderedLengths) {
    f.library = oneKeyLibrary(oneKeyLengths(songs, true));
  } else {
    std::vector<std::int64_t> lengths;
    for (int i = 0; i < songs; ++i)
      lengths.push_back(spreadLength(i));
    f.library = oneKeyLibrary(lengths);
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

void BM_ImportPreviewOneKeyWithoutISRCsOrdered(benchmark::State& state) {
  const Fixture f =
      makeFixtureWithoutISRCs(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
  timeImportPreview(state, f);
}

BENCHMARK(BM_ImportPreviewOneKeyWithoutISRCsOrdered)->Args({50000, 40000})->Unit(benchmark::kMillisecond);

void BM_LookupTableOneKey(benchmark::State& state) {
  constexpr int kTableSongs = 250000;
  const MusicLibrary library = oneKeyLibrary(oneKeyLengths(kTableSongs, state.range(0) != 0));
  std::size_t keys = 0;
  for (auto _ : state) {
    forgetRememberedNormalizations();
    const TrackMatcher::LookupTable table(library);
    keys = table.byCanonicalKey.size();
  }
  state.counters["keys"] = static_cast<double>(keys);
}

BENCHMARK(BM_LookupTableOneKey)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatio("ordered / scattered lengths, preview 50000 x 40000:",
                      "BM_ImportPreviewOneKeyWithoutISRCsOrdered/50000/40000",
                      "BM_ImportPreviewOneKeyWithoutISRCs/50000/40000", 2);
  reporter.printRatio("ordered / scattered lengths, lookup table 250000:", "BM_LookupTableOneKey/1",
                      "BM_LookupTableOneKey/0", 2);
  benchmark::Shutdown();
  return 0;
}
