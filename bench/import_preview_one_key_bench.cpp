// The preview of a playlist file import whose 20,000 rows and the working library's 8,000 songs all share
// one title, one artist and one length, and differ only in ISRC: no row's ISRC is in the library, so no row
// matches. The second argument gives the library one more song of that title without an ISRC, at its end,
// which every row then matches. Each run starts with nothing normalised. Target: at most 1 s.
#include <benchmark/benchmark.h>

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

void BM_ImportPreviewOneKeyDistinctISRCs(benchmark::State& state) {
  const Fixture f = makeFixture(state.range(0) != 0);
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

BENCHMARK(BM_ImportPreviewOneKeyDistinctISRCs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
