// Merging six service snapshots of N songs each into a working library of N songs (N = 50,000 and
// 100,000), with favourites, removals and playlists in scope: plain, skewed (one artist holds a tenth of
// the songs, without ISRCs, with titles that differ slightly between the library and the services) and the
// worst case (the same group sharing one title). Each run starts with nothing normalised. Prints the
// 100,000 / 50,000 growth at the end (target <= 2.3) and, at 100,000 songs, the shared-title case over
// the plain one (target <= 3); beside it, for comparison, the growth of merely copying the inputs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "bench/ratio_reporter.h"
#include "bench/skewed_group.h"
#include "core/engine/match_text.h"
#include "core/engine/merge_engine.h"

namespace {

using namespace mervane;

struct Fixture {
  MusicLibrary working;
  PlatformMap<PlatformSnapshot> snapshots;
  PlatformMap<PlatformSnapshot> previous;
};

std::string nativeID(MusicPlatform platform, int song) {
  return std::string(rawValue(platform)).substr(0, 3) + "-" + std::to_string(song * 7919 % 1000003);
}

// Library songs carry references on the platforms that already know them. Each platform's snapshot holds
// N songs: 60% known by native id, 20% known only by ISRC, 10% by title and artist, 10% new to the
// library. The Master (Spotify) dropped 1% of its songs since the previous import. The skewed group's
// songs have no ISRC on any side, so those the services do not know by native id are looked up by title,
// artist and length.
Fixture makeFixture(int songCount, Skew skew) {
  std::mt19937 random(11);
  const Date when{std::chrono::seconds{1760000000}};
  const int skewCount = skewedGroupSize(songCount, skew);
  const bool oneTitle = skew == Skew::oneTitle;
  const auto inSkew = [&](int i) { return i < skewCount; };
  const auto artistOf = [&](int i) {
    return inSkew(i) ? std::string(kSkewedArtist) : "Artist " + std::to_string(i % (songCount / 10 + 1));
  };
  const auto durationOf = [&](int i) -> std::int64_t {
    return inSkew(i) && oneTitle ? oneTitleDurationMs(i, skewCount) : 200000 + i % 1000;
  };
  Fixture f;
  f.working.tracks.reserve(static_cast<size_t>(songCount));
  for (int i = 0; i < songCount; ++i) {
    const std::string title = inSkew(i) && oneTitle
                                  ? std::string(kSharedTitle)
                                  : "Song " + std::to_string(i) + (i % 9 == 0 ? " (Remastered 2011)" : "");
    const std::string artist = artistOf(i);
    PlatformMap<PlatformTrackRef> refs;
    for (const MusicPlatform platform : kAllMusicPlatforms) {
      if ((i + static_cast<int>(platform)) % 10 < 6) {
        refs.emplace(platform, PlatformTrackRef{.platform = platform,
                                                .nativeID = nativeID(platform, i),
                                                .title = title,
                                                .artist = artist,
                                                .album = "Album",
                                                .durationMs = 200000,
                                                .inLibrary = true,
                                                .isFavorite = i % 7 == 0,
                                                .confidence = MatchConfidence::exactID,
                                                .matchedAt = when});
      }
    }
    f.working.tracks.push_back(Track{
        .id = "t-" + std::to_string(i),
        .title = title,
        .artist = artist,
        .album = "Album " + std::to_string(i / 11),
        .albumArtist = artist,
        .durationMs = durationOf(i),
        .year = 2001,
        .genre = "Pop",
        .trackNumber = 1,
        .discNumber = 1,
        .isrc = inSkew(i) ? std::nullopt : std::optional<std::string>("QZ" + std::to_string(20000000 + i)),
        .inLibrary = true,
        .isFavorite = i % 7 == 0,
        .dateAdded = when,
        .platformRefs = std::move(refs)});
  }
  for (int p = 0; p < songCount / 100; ++p) {
    Playlist list{.id = "pl-" + std::to_string(p), .name = "Mix " + std::to_string(p), .updatedAt = when};
    for (int k = 0; k < 50; ++k)
      list.trackIDs.push_back("t-" + std::to_string((p * 50 + k) % songCount));
    f.working.playlists.push_back(std::move(list));
  }

  for (const MusicPlatform platform : kAllMusicPlatforms) {
    PlatformSnapshot snapshot{
        .platform = platform, .accountID = "acct", .accountName = "Account", .capturedAt = when};
    snapshot.tracks.reserve(static_cast<size_t>(songCount));
    for (int i = 0; i < songCount; ++i) {
      const bool known = (i + static_cast<int>(platform)) % 10 < 6;
      const int roll = static_cast<int>(random() % 10);
      std::string id =
          known ? nativeID(platform, i) : std::string(rawValue(platform)) + "-new-" + std::to_string(i);
      std::optional<std::string> isrc;
      std::string title = inSkew(i) && oneTitle ? std::string(kSharedTitle)
                          : inSkew(i)           ? "Song " + std::to_string(i) + "s"  // slightly different
                                                : "Song " + std::to_string(i);
      const std::string artist = artistOf(i);
      if (!known && roll < 5 && !inSkew(i)) isrc = "QZ" + std::to_string(20000000 + i);  // found by ISRC
      if (!known && roll >= 8 && !inSkew(i))
        title = "Fresh " + std::to_string(i) + " " + std::string(rawValue(platform));
      snapshot.tracks.push_back(
          PlatformTrackSnapshot{.nativeID = id,
                                .title = title,
                                .artist = artist,
                                .album = "Album " + std::to_string(i / 11),
                                .albumArtist = artist,
                                .durationMs = durationOf(i) + static_cast<std::int64_t>(random() % 1500),
                                .year = 2001,
                                .genre = "Pop",
                                .trackNumber = 1,
                                .discNumber = 1,
                                .isrc = isrc,
                                .inLibrary = true,
                                .isFavorite = (i + static_cast<int>(platform)) % 5 == 0});
    }
    for (int p = 0; p < songCount / 100; ++p) {
      PlatformPlaylistSnapshot list{.nativeID = std::string(rawValue(platform)) + "-pl-" + std::to_string(p),
                                    .name = "Mix " + std::to_string(p),
                                    .updatedAt = when};
      for (int k = 0; k < 50; ++k)
        list.trackNativeIDs.push_back(
            snapshot.tracks[static_cast<size_t>((p * 50 + k + static_cast<int>(platform)) % songCount)]
                .nativeID);
      snapshot.playlists.push_back(std::move(list));
    }
    f.previous.emplace(platform, snapshot);
    if (platform == MusicPlatform::spotify) {
      std::erase_if(snapshot.tracks, [&](const PlatformTrackSnapshot& s) {
        return std::hash<std::string>{}(s.nativeID) % 100 == 0;
      });
    }
    f.snapshots.emplace(platform, std::move(snapshot));
  }
  return f;
}

const Fixture& fixture(const benchmark::State& state) {
  return fixtureFor<Fixture>(state, makeFixture);
}

void BM_MergeSixSnapshots(benchmark::State& state) {
  const Fixture& f = fixture(state);
  const MergeEngine engine{TrackMatcher(2000)};
  std::size_t songs = 0;
  std::size_t conflicts = 0;
  for (auto _ : state) {
    forgetRememberedNormalizations();
    const MergeOutcome outcome =
        engine.merge(f.working, f.snapshots, f.previous, MusicPlatform::spotify, ConflictPolicy::ask,
                     SyncScope{.libraryTracks = true, .playlists = true, .favorites = true}, {});
    songs = outcome.library.tracks.size();
    conflicts = outcome.conflicts.size();
  }
  state.counters["songs"] = static_cast<double>(songs);
  state.counters["conflicts"] = static_cast<double>(conflicts);
}

// What any merge of these inputs pays before it compares anything: allocating and filling a copy of the
// working library and the six snapshots, and freeing it.
void BM_CopyInputs(benchmark::State& state) {
  const Fixture& f = fixture(state);
  for (auto _ : state) {
    Fixture copy = f;
    benchmark::DoNotOptimize(copy.snapshots.size());
  }
}

BENCHMARK(BM_CopyInputs)->ArgsProduct({{50000, 100000}, {0}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeSixSnapshots)->ArgsProduct({{50000, 100000}, {0, 1, 2}})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printScalingTargets("merge", "BM_MergeSixSnapshots");
  if (const auto floor = reporter.ratio("BM_CopyInputs/100000/0", "BM_CopyInputs/50000/0"))
    std::printf(
        "copying the inputs 100000/50000: %.2f (what allocating and touching them costs; no target)\n",
        *floor);
  benchmark::Shutdown();
  return 0;
}
