// Canonical composition of texts that are one run of combining marks against plain texts of the same size:
// toNFC of 200 KB and 1 MB of U+0301 U+0316 pairs (two classes alternating, which composition has to put
// in order) and of plain accented text; the import of a CSV file whose one title is 1 MB of such pairs
// against one whose title is 1 MB of plain text; the matcher's folding of a title of 64 KB (32,767
// characters) of pairs against a plain one. Prints the time of the marks over that of the plain text for
// each (for toNFC the same at both sizes, as both are linear; for the import, target <= 3) and how the
// time of the pairs grows from 200 KB to 1 MB (linear: 5.12).
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "bench/ratio_reporter.h"
#include "core/engine/imported_playlist_preview.h"
#include "core/engine/match_text.h"
#include "core/model/unicode_text.h"

namespace {

using namespace mervane;

enum Text { pairs, plain };

// About `bytes` bytes: "e" and U+0301 U+0316 pairs, or plain text with a composed letter now and then.
std::string textOf(Text kind, std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 16);
  if (kind == pairs) {
    text = "e";
    while (text.size() < bytes)
      text += "\u0301\u0316";
  } else {
    while (text.size() < bytes)
      text += "Caf\u00E9 au lait, ";
  }
  return text;
}

void BM_ToNFC(benchmark::State& state) {
  const std::string text =
      textOf(static_cast<Text>(state.range(1)), static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(toNFC(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ImportCSVTitle(benchmark::State& state) {
  const std::string csv = "Title,Artist\n" + textOf(static_cast<Text>(state.range(1)), 1 << 20) + ",Band\n";
  const TrackMatcher matcher(2000);
  for (auto _ : state) {
    forgetRememberedNormalizations();
    benchmark::DoNotOptimize(PlaylistTransfer::parseImport(csv, "marks.csv", {}, matcher));
  }
}

void BM_FoldTitle(benchmark::State& state) {
  const std::string title = textOf(static_cast<Text>(state.range(1)), 65'534);
  for (auto _ : state)
    benchmark::DoNotOptimize(normalizeTitleUncached(title));
}

BENCHMARK(BM_ToNFC)->ArgsProduct({{200 << 10, 1 << 20}, {pairs, plain}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportCSVTitle)->ArgsProduct({{1 << 20}, {pairs, plain}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FoldTitle)->ArgsProduct({{32767}, {pairs, plain}})->Unit(benchmark::kMillisecond);

void printRatio(const RatioReporter& reporter, const std::string& label, const std::string& marks,
                const std::string& plainText, std::optional<double> limit = std::nullopt) {
  const auto ratio = reporter.ratio(marks, plainText);
  if (!ratio) return;
  if (limit) {
    printTarget(label + " marks / plain", *ratio, *limit);
  } else {
    std::printf("%s marks / plain %.2f\n", label.c_str(), *ratio);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatio(reporter, "toNFC 200 KB", "BM_ToNFC/204800/0", "BM_ToNFC/204800/1");
  printRatio(reporter, "toNFC 1 MB", "BM_ToNFC/1048576/0", "BM_ToNFC/1048576/1");
  printRatio(reporter, "import of a 1 MB title", "BM_ImportCSVTitle/1048576/0", "BM_ImportCSVTitle/1048576/1",
             3);
  printRatio(reporter, "matcher folding of a 32,767-character title", "BM_FoldTitle/32767/0",
             "BM_FoldTitle/32767/1");
  if (const auto growth = reporter.ratio("BM_ToNFC/1048576/0", "BM_ToNFC/204800/0")) {
    std::printf("toNFC growth 1 MB / 200 KB of pairs %.2f (linear: 5.12)\n", *growth);
  }
  benchmark::Shutdown();
  return 0;
}
