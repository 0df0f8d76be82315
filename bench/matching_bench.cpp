// Matching a working library against a service snapshot through the candidate index, duplicate detection,
// and title normalisation, on an ordinary library and two skewed ones where one artist holds a tenth of the
// songs without ISRCs: with titles that differ slightly between the two sides, and (the worst case) with
// one shared title. Each measured run starts with nothing normalised. Prints at the end: match cost /
// normalisation cost of the texts involved (target <= 20), the 100,000 / 50,000 growth of every operation
// (target <= 2.3) and, at 100,000 songs, the shared-title case over the plain one (target <= 3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bench/ratio_reporter.h"
#include "bench/skewed_group.h"
#include "core/engine/candidate_index.h"
#include "core/engine/duplicate_group.h"
#include "core/engine/match_text.h"
#include "core/engine/track_matcher.h"

namespace {

using namespace mervane;

const char* const kWords[] = {
    "blue",   "sky",  "night",  "river",    "heart",  "fire",   "dream",    "light", "shadow", "summer",
    "winter", "echo", "golden", "broken",   "wild",   "silent", "electric", "ocean", "stone",  "road",
    "city",   "rain", "storm",  "midnight", "paper",  "glass",  "velvet",   "neon",  "ghost",  "honey",
    "Zoë",    "Café", "Señor",  "Ørsted",   "Straße", "Ночь",   "夜空",     "사랑",  "amour",  "corazón"};
constexpr int kWordCount = sizeof(kWords) / sizeof(kWords[0]);

struct Fixture {
  MusicLibrary library;
  std::vector<PlatformTrackSnapshot> snapshot;
};

std::string titleOf(std::mt19937& random, int number) {
  std::string title;
  const int words = 2 + static_cast<int>(random() % 3);
  for (int w = 0; w < words; ++w) {
    if (w > 0) title += ' ';
    std::string word = kWords[random() % kWordCount];
    if (w == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 'a' + 'A');
    title += word;
  }
  title += " " + std::to_string(number);
  switch (random() % 8) {
    case 0:
      title += " (Remastered 2011)";
      break;
    case 1:
      title += " - Live";
      break;
    case 2:
      title += " (feat. Guest " + std::to_string(number % 50) + ")";
      break;
    default:
      break;
  }
  return title;
}

// A working library and a snapshot of the same size. Of the snapshot's songs, 40% share an ISRC with a
// library song, 30% share title and artist, 20% have a slightly different title, 10% are unrelated. In the
// skewed fixtures one artist holds a tenth of the songs on each side, none with an ISRC, either all with
// slightly different titles or all with one title and lengths of their own. One library song in twenty
// (outside the group) is a copy of another.
Fixture makeFixture(int songCount, Skew skew) {
  std::mt19937 random(7);
  Fixture f;
  f.library.tracks.reserve(static_cast<size_t>(songCount));
  f.snapshot.reserve(static_cast<size_t>(songCount));
  const int artistCount = songCount / 12 + 1;
  const int skewCount = skewedGroupSize(songCount, skew);
  const bool oneTitle = skew == Skew::oneTitle;
  for (int i = 0; i < songCount; ++i) {
    const bool inSkew = i < skewCount;
    const std::string artist = inSkew ? kSkewedArtist
                                      : (i % 20 == 19 ? f.library.tracks.back().artist
                                                      : "Artist " + std::string(kWords[i % kWordCount]) +
                                                            " " + std::to_string(i % artistCount));
    // Every twentieth library song is a copy of the one before it (on the same album every other time).
    const bool copy = i % 20 == 19 && !inSkew;
    const std::string title = copy                 ? f.library.tracks.back().title
                              : inSkew && oneTitle ? kSharedTitle
                                                   : titleOf(random, i);
    const std::string album =
        copy && i % 40 == 39 ? f.library.tracks.back().album : "Album " + std::to_string(i / 12);
    const std::int64_t duration =
        copy                 ? f.library.tracks.back().durationMs + static_cast<std::int64_t>(random() % 5000)
        : inSkew && oneTitle ? oneTitleDurationMs(i, skewCount)
                             : 150000 + static_cast<std::int64_t>(random() % 200000);
    const int kind = inSkew ? 7 : static_cast<int>(random() % 10);
    const bool sharesISRC = kind < 4;
    const std::string isrc = "QZ" + std::to_string(10000000 + i);
    f.library.tracks.push_back(Track{.id = "t-" + std::to_string(i),
                                     .title = title,
                                     .artist = artist,
                                     .album = album,
                                     .albumArtist = artist,
                                     .durationMs = duration,
                                     .year = 2000,
                                     .genre = "Pop",
                                     .trackNumber = 1,
                                     .discNumber = 1,
                                     .isrc = sharesISRC ? std::optional<std::string>(isrc) : std::nullopt,
                                     .inLibrary = true});
    std::string otherTitle = title;
    std::string otherArtist = artist;
    std::int64_t otherDuration = duration + static_cast<std::int64_t>(random() % 3000);
    if ((kind >= 7 && kind < 9 && !inSkew) || (inSkew && !oneTitle)) otherTitle += "s";  // slightly different
    if (kind == 9) {
      otherTitle = titleOf(random, songCount + i);
      otherArtist = "Other " + std::to_string(i);
    }
    f.snapshot.push_back(
        PlatformTrackSnapshot{.nativeID = "sp-" + std::to_string(i),
                              .title = otherTitle,
                              .artist = otherArtist,
                              .album = album,
                              .albumArtist = otherArtist,
                              .durationMs = otherDuration,
                              .isrc = sharesISRC ? std::optional<std::string>(isrc) : std::nullopt,
                              .inLibrary = true});
  }
  std::shuffle(f.snapshot.begin(), f.snapshot.end(), random);
  return f;
}

const Fixture& fixture(const benchmark::State& state) {
  return fixtureFor<Fixture>(state, makeFixture);
}

// Each measured run starts with nothing normalised.
template <class Work>
void fromScratch(Work&& work) {
  forgetRememberedNormalizations();
  work();
}

// The distinct titles, artists and albums on both sides: what a match run has to normalise at least once.
void BM_NormalizeTexts(benchmark::State& state) {
  const Fixture& f = fixture(state);
  std::unordered_set<std::string> titles, artists;
  for (const Track& t : f.library.tracks) {
    titles.insert(t.title);
    titles.insert(t.album);
    artists.insert(t.artist);
  }
  for (const PlatformTrackSnapshot& s : f.snapshot) {
    titles.insert(s.title);
    titles.insert(s.album);
    artists.insert(s.artist);
  }
  for (auto _ : state) {
    fromScratch([&] {
      for (const std::string& title : titles)
        benchmark::DoNotOptimize(normalizeTitleUncached(title));
      for (const std::string& artist : artists)
        benchmark::DoNotOptimize(normalizeArtistUncached(artist));
    });
  }
  state.counters["texts"] = static_cast<double>(titles.size() + artists.size());
}

void BM_MatchThroughIndex(benchmark::State& state) {
  const Fixture& f = fixture(state);
  const TrackMatcher matcher(2000);
  std::size_t matched = 0;
  for (auto _ : state) {
    fromScratch([&] {
      const CandidateIndex index(f.snapshot, MusicPlatform::spotify);
      matched = 0;
      for (const Track& track : f.library.tracks)
        matched += matcher.bestMatch(track, index).has_value();
    });
  }
  state.counters["matched"] = static_cast<double>(matched);
}

void BM_DuplicateGroups(benchmark::State& state) {
  const Fixture& f = fixture(state);
  std::size_t groups = 0;
  for (auto _ : state) {
    fromScratch([&] { groups = TrackMatcher::duplicateGroups(f.library, 10000).size(); });
  }
  state.counters["groups"] = static_cast<double>(groups);
}

#define CASES ->ArgsProduct({{50000, 100000}, {0, 1, 2}})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_NormalizeTexts) CASES;
BENCHMARK(BM_MatchThroughIndex) CASES;
BENCHMARK(BM_DuplicateGroups) CASES;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const int kind : mervane::kSkewKinds) {
    const std::string label = mervane::skewLabel(kind);
    const std::string skew = "/" + std::to_string(kind);
    for (const char* size : {"50000", "100000"}) {
      const std::string args = std::string("/") + size + skew;
      reporter.printRatio(label + " " + size + ": match / normalisation", "BM_MatchThroughIndex" + args,
                          "BM_NormalizeTexts" + args, 20);
    }
  }
  reporter.printScalingTargets("normalise", "BM_NormalizeTexts", true);
  reporter.printScalingTargets("match", "BM_MatchThroughIndex");
  reporter.printScalingTargets("duplicates", "BM_DuplicateGroups");
  benchmark::Shutdown();
  return 0;
}
