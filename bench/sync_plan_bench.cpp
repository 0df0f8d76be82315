// Building merge and overwrite plans for a working library of N songs against a destination of N songs
// (N = 50,000 and 100,000): plain, skewed (one artist holds a tenth of the songs, without ISRCs, with
// titles that differ slightly on the two sides) and the worst case (the same group sharing one title).
// Each run starts with nothing normalised. Prints the 100,000 / 50,000 growth (target <= 2.3) and, at
// 100,000 songs, the shared-title case over the plain one (target <= 3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "bench/ratio_reporter.h"
#include "bench/skewed_group.h"
#include "core/engine/match_text.h"
#include "core/engine/merge_engine.h"

namespace {

using namespace mervane;

constexpr MusicPlatform kDestination = MusicPlatform::tidal;

struct Fixture {
  MusicLibrary library;
  PlatformMap<SharedSnapshot> snapshots;
};

// Half of the library's songs already carry the destination's native id, a fifth share an ISRC with a
// destination song, a fifth only title and artist, a tenth are missing there. Library and destination
// hold N/100 playlists of 50 songs with the same names. The skewed group's songs are known on the
// destination by title and artist only.
Fixture makeFixture(int songCount, Skew skew) {
  std::mt19937 random(5);
  const Date when{std::chrono::seconds{1760000000}};
  Fixture f;
  PlatformSnapshot destination{
      .platform = kDestination, .accountID = "acct", .accountName = "Account", .capturedAt = when};
  const int skewCount = skewedGroupSize(songCount, skew);
  const bool oneTitle = skew == Skew::oneTitle;
  for (int i = 0; i < songCount; ++i) {
    const bool inSkew = i < skewCount;
    const std::string artist = inSkew ? kSkewedArtist : "Artist " + std::to_string(i % (songCount / 12 + 1));
    const std::string title = inSkew && oneTitle
                                  ? std::string(kSharedTitle)
                                  : "Song " + std::to_string(i) + (i % 9 == 0 ? " (Live)" : "");
    const std::int64_t duration = inSkew && oneTitle ? oneTitleDurationMs(i, skewCount) : 200000 + i % 5000;
    const std::string nativeID = "td-" + std::to_string(i);
    const int kind = inSkew ? 7 : static_cast<int>(random() % 10);
    PlatformMap<PlatformTrackRef> refs;
    if (kind < 5) {
      refs.emplace(kDestination, PlatformTrackRef{.platform = kDestination,
                                                  .nativeID = nativeID,
                                                  .title = title,
                                                  .artist = artist,
                                                  .album = "Album",
                                                  .durationMs = 200000,
                                                  .inLibrary = true,
                                                  .confidence = MatchConfidence::exactID,
                                                  .matchedAt = when});
    }
    const std::string isrc = "QZ" + std::to_string(30000000 + i);
    f.library.tracks.push_back(Track{.id = "t-" + std::to_string(i),
                                     .title = title,
                                     .artist = artist,
                                     .album = "Album " + std::to_string(i / 12),
                                     .albumArtist = artist,
                                     .durationMs = duration,
                                     .year = 2001,
                                     .genre = "Pop",
                                     .trackNumber = 1,
                                     .discNumber = 1,
                                     .isrc = inSkew ? std::nullopt : std::optional<std::string>(isrc),
                                     .inLibrary = true,
                                     .isFavorite = i % 4 == 0,
                                     .dateAdded = when,
                                     .platformRefs = std::move(refs)});
    if (kind == 9) continue;  // missing on the destination
    destination.tracks.push_back(
        PlatformTrackSnapshot{.nativeID = nativeID,
                              .title = inSkew && !oneTitle ? title + "s" : title,
                              .artist = artist,
                              .album = "Album " + std::to_string(i / 12),
                              .albumArtist = artist,
                              .durationMs = duration,
                              .year = 2001,
                              .genre = "Pop",
                              .trackNumber = 1,
                              .discNumber = 1,
                              .isrc = kind < 7 ? std::optional<std::string>(isrc) : std::nullopt,
                              .inLibrary = true,
                              .isFavorite = i % 8 == 0});
  }
  for (int p = 0; p < songCount / 100; ++p) {
    Playlist list{.id = "pl-" + std::to_string(p), .name = "Mix " + std::to_string(p), .updatedAt = when};
    PlatformPlaylistSnapshot remote{
        .nativeID = "td-pl-" + std::to_string(p), .name = "Mix " + std::to_string(p), .updatedAt = when};
    for (int k = 0; k < 50; ++k) {
      const int song = (p * 50 + k) % songCount;
      list.trackIDs.push_back("t-" + std::to_string(song));
      remote.trackNativeIDs.push_back("td-" + std::to_string(song));
    }
    if (p % 2 == 0) list.platformIDs.emplace(kDestination, remote.nativeID);
    f.library.playlists.push_back(std::move(list));
    destination.playlists.push_back(std::move(remote));
  }
  f.snapshots.emplace(kDestination, std::move(destination));
  return f;
}

const Fixture& fixture(const benchmark::State& state) {
  return fixtureFor<Fixture>(state, makeFixture);
}

void buildPlan(benchmark::State& state, PlatformSyncMode mode) {
  const Fixture& f = fixture(state);
  const MergeEngine engine{TrackMatcher(2000)};
  // Shared as the app shares its library, outside the timing.
  const auto library = std::make_shared<const MusicLibrary>(f.library);
  std::int64_t operations = 0;
  for (auto _ : state) {
    forgetRememberedNormalizations();
    const SyncPlan plan =
        engine.buildSyncPlan(library, f.snapshots, std::nullopt, {kDestination}, {{kDestination, mode}},
                             SyncScope{.libraryTracks = true, .playlists = true, .favorites = true});
    operations = plan.totalOperations();
  }
  state.counters["operations"] = static_cast<double>(operations);
}

void BM_MergePlan(benchmark::State& state) {
  buildPlan(state, PlatformSyncMode::merge);
}
void BM_OverwritePlan(benchmark::State& state) {
  buildPlan(state, PlatformSyncMode::overwrite);
}

#define CASES ->ArgsProduct({{50000, 100000}, {0, 1, 2}})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_MergePlan) CASES;
BENCHMARK(BM_OverwritePlan) CASES;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printScalingTargets("merge plan", "BM_MergePlan");
  reporter.printScalingTargets("overwrite plan", "BM_OverwritePlan");
  benchmark::Shutdown();
  return 0;
}
