// The preview of a playlist file import: a CSV file of N songs read and matched against a working library
// of N songs (N = 50,000 and 100,000), plain, skewed (one artist holds a tenth of the songs, without ISRCs,
// with titles that differ slightly between the file and the library) and the worst case (the same group
// sharing one title, told apart only by length). Each run starts with nothing normalised. Prints the
// 100,000 / 50,000 growth (target <= 2.3) and, at 100,000 songs, the shared-title case over the plain one
// (target <= 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/skewed_group.h"
#include "core/engine/imported_playlist_preview.h"
#include "core/engine/match_text.h"

namespace {

using namespace mervane;

struct Fixture {
  MusicLibrary library;
  std::string csv;
};

// Of the file's songs, 40% share an ISRC with a library song, 30% share title and artist, 20% have a
// slightly different title (so they are new), 10% are unrelated; the file lists them in shuffled order.
// The skewed group's songs carry no ISRC.
Fixture makeFixture(int songCount, Skew skew) {
  std::mt19937 random(3);
  const int skewCount = skewedGroupSize(songCount, skew);
  const bool oneTitle = skew == Skew::oneTitle;
  const int artistCount = songCount / 10 + 1;
  Fixture f;
  f.library.tracks.reserve(static_cast<size_t>(songCount));
  std::vector<std::string> rows;
  rows.reserve(static_cast<size_t>(songCount));
  for (int i = 0; i < songCount; ++i) {
    const bool inSkew = i < skewCount;
    const std::string artist = inSkew ? kSkewedArtist : "Artist " + std::to_string(i % artistCount);
    const std::string title =
        inSkew && oneTitle ? kSharedTitle : "Song " + std::to_string(i) + (i % 9 == 0 ? " (Live)" : "");
    const std::string album = "Album " + std::to_string(i / 12);
    const std::int64_t duration = inSkew && oneTitle ? oneTitleDurationMs(i, skewCount)
                                                     : 150000 + static_cast<std::int64_t>(random() % 200000);
    const int kind = inSkew ? 7 : static_cast<int>(random() % 10);
    const std::string isrc = "QZ" + std::to_string(40000000 + i);
    f.library.tracks.push_back(Track{.id = "t-" + std::to_string(i),
                                     .title = title,
                                     .artist = artist,
                                     .album = album,
                                     .albumArtist = artist,
                                     .durationMs = duration,
                                     .year = 2001,
                                     .genre = "Pop",
                                     .trackNumber = 1,
                                     .discNumber = 1,
                                     .isrc = kind < 4 ? std::optional<std::string>(isrc) : std::nullopt,
                                     .inLibrary = true});
    std::string fileTitle = title;
    std::string fileArtist = artist;
    if ((kind >= 7 && kind < 9 && !inSkew) || (inSkew && !oneTitle)) fileTitle += "s";  // slightly different
    if (kind == 9) {
      fileTitle = "Other song " + std::to_string(i);
      fileArtist = "Other artist " + std::to_string(i);
    }
    const std::int64_t fileDuration = duration + static_cast<std::int64_t>(random() % 1000);
    rows.push_back(fileTitle + "," + fileArtist + "," + album + "," + std::to_string(fileDuration) + "," +
                   (kind < 4 ? isrc : std::string()) + "\n");
  }
  std::shuffle(rows.begin(), rows.end(), random);
  f.csv = "title,artist,album,duration (ms),isrc\n";
  for (const std::string& row : rows)
    f.csv += row;
  return f;
}

const Fixture& fixture(const benchmark::State& state) {
  return fixtureFor<Fixture>(state, makeFixture);
}

void BM_ImportPreview(benchmark::State& state) {
  const Fixture& f = fixture(state);
  const TrackMatcher matcher(2000);
  std::int64_t matched = 0;
  for (auto _ : state) {
    forgetRememberedNormalizations();
    const ImportedPlaylistPreview preview =
        PlaylistTransfer::parseImport(f.csv, "mix.csv", f.library, matcher);
    matched = preview.matchedCount();
  }
  state.counters["matched"] = static_cast<double>(matched);
}

BENCHMARK(BM_ImportPreview)->ArgsProduct({{50000, 100000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printScalingTargets("import preview", "BM_ImportPreview");
  benchmark::Shutdown();
  return 0;
}
