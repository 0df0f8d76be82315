// Encode, decode, fingerprint and index build of a synthetic library, beside a bare Boost.JSON parse and
// serialize of the same bytes. Prints the ratios that matter at the end:
//   decode / bare parse, encode / bare serialize, and the 100,000 / 50,000 cost of fingerprint and index.
// scripts/run passes --benchmark_repetitions=5 so the ratios are taken between medians.
#include <benchmark/benchmark.h>
#include <boost/json.hpp>

#include <cstdio>
#include <map>
#include <string>

#include "bench/ratio_reporter.h"
#include "bench/synthetic_library.h"
#include "core/model/json.h"
#include "core/model/library_index.h"
#include "core/model/music_library.h"

namespace {

using namespace mervane;

// Each library is generated on the first request for its size and then kept until the program
// ends, so the benchmarks of one size measure the same songs. The find comes first because emplace
// alone would generate a library even for a size already held. Adding a second size leaves earlier
// references valid, since a std::map does not move its elements.
const MusicLibrary& fixture(int songCount) {
  static std::map<int, MusicLibrary> libraries;
  auto found = libraries.find(songCount);
  if (found == libraries.end()) found = libraries.emplace(songCount, syntheticLibrary(songCount)).first;
  return found->second;
}

// The text is encoded once per size, so the full decode and the bare parse read identical bytes
// and their ratio compares like with like.
const std::string& encoded(int songCount) {
  static std::map<int, std::string> texts;
  auto found = texts.find(songCount);
  if (found == texts.end()) found = texts.emplace(songCount, JSON::encode(fixture(songCount), false)).first;
  return found->second;
}

void BM_Encode(benchmark::State& state) {
  const MusicLibrary& library = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(JSON::encode(library, false));
  // Asked for after the loop, so the extra encode that a first call makes is not timed.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encoded(state.range(0)).size()));
}

void BM_BareSerialize(benchmark::State& state) {
  // Parsed ahead of the loop: only the serialize is timed, on the same content BM_Encode writes.
  const boost::json::value document = boost::json::parse(encoded(static_cast<int>(state.range(0))));
  for (auto _ : state)
    benchmark::DoNotOptimize(boost::json::serialize(document));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(encoded(state.range(0)).size()));
}

void BM_Decode(benchmark::State& state) {
  const std::string& bytes = encoded(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(JSON::decode<MusicLibrary>(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_BareParse(benchmark::State& state) {
  const std::string& bytes = encoded(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(boost::json::parse(bytes));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_Fingerprint(benchmark::State& state) {
  const MusicLibrary& library = fixture(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(library.fingerprint());
}

void BM_IndexBuild(benchmark::State& state) {
  // The library is copied once, before timing; each round shares it through the pointer.
  const auto library = std::make_shared<const MusicLibrary>(fixture(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    LibraryIndex index(library);
    // Asking for the sorted songs inside the loop counts the sort whether it happens at
    // construction or on first use. Destroying the index is timed too, as it goes out of scope
    // each round.
    benchmark::DoNotOptimize(index.sortedTracks().data());
  }
}

// The sizes become part of the run names, as in "BM_Decode/50000". The names in main spell them
// out, so change both together.
#define SIZES ->Arg(50000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Encode) SIZES;
BENCHMARK(BM_BareSerialize) SIZES;
BENCHMARK(BM_Decode) SIZES;
BENCHMARK(BM_BareParse) SIZES;
BENCHMARK(BM_Fingerprint) SIZES;
BENCHMARK(BM_IndexBuild) SIZES;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  mervane::RatioReporter reporter;
  // The ratios below are read from this reporter, so the runs must come first.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* size : {"50000", "100000"}) {
    const std::string s = std::string("/") + size;
    reporter.printRatio(std::string(size) + " songs: decode/bare parse", "BM_Decode" + s, "BM_BareParse" + s,
                        2);
    reporter.printRatio(std::string(size) + " songs: encode/bare serialize", "BM_Encode" + s,
                        "BM_BareSerialize" + s, 2);
  }
  // For twice the songs, linear work gives a ratio of 2, an n log n sort about 2.13 and quadratic
  // work 4, so 2.3 admits the first two.
  reporter.printRatio("100000/50000: fingerprint", "BM_Fingerprint/100000", "BM_Fingerprint/50000", 2.3);
  reporter.printRatio("100000/50000: index build", "BM_IndexBuild/100000", "BM_IndexBuild/50000", 2.3);
  benchmark::Shutdown();
  return 0;
}
