// The versions tab of the history page over 10,000 and 20,000 library versions, one every five hours over
// years (thousands of days, each its own section), none expanded: the page built, switched to its versions,
// shown offscreen at 900x700, laid out (the list's pass over every row) and painted. The line at the end
// gives the growth from 10,000 to 20,000 versions.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QScrollBar>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/history/history_list.h"
#include "app/views/history/history_view.h"
#include "app/views/history/version_rows.h"
#include "bench/offscreen_arguments.h"
#include "bench/ratio_reporter.h"
#include "bench/size_fixtures.h"
#include "tests/fakes/in_memory_keychain_backend.h"

namespace {

using namespace mervane;
namespace fs = std::filesystem;

constexpr int kSizes[] = {10000, 20000};
constexpr double kMinSeconds = 1;
constexpr int kRepetitions = 9;
constexpr auto kSpacing = std::chrono::hours(5);
// The model's clock: a fixed moment, so the newest versions fall on "Today" and "Yesterday" on every run.
const Date kNow = Date(std::chrono::seconds(1'800'000'000));

// 64 lower-case hexadecimal digits, distinct for every `n`.
std::string revisionID(std::uint64_t n) {
  std::string id;
  std::uint64_t x = n + 1;
  for (int part = 0; part < 4; ++part) {
    // splitmix64: scattered digits, like the hashes real ids are.
    x += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = x;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(z));
    id += digits;
  }
  return id;
}

// Newest first, each the child of the next one, one every kSpacing back from shortly before kNow.
std::vector<RevisionInfo> syntheticHistory(int count) {
  std::vector<RevisionInfo> history(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    RevisionInfo& revision = history[static_cast<std::size_t>(i)];
    revision.id = revisionID(static_cast<std::uint64_t>(i));
    if (i + 1 < count) revision.parent = revisionID(static_cast<std::uint64_t>(i + 1));
    revision.createdAt = kNow - std::chrono::minutes(7) - i * kSpacing;
    revision.message = "Edit";
    revision.changes = (i * 37) % 250;
  }
  return history;
}

// The posted events (the layout the list asks for, the first paint) and the pages handed to deleteLater,
// dealt with as the program's own loop would.
void settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Fixture {
  fs::path root;
  std::unique_ptr<AppModel> model;
  Navigator ui;

  explicit Fixture(int revisionCount) {
    char folder[] = "/tmp/mervane-history-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    root = folder;
    AppModelOptions options;
    options.root = root / "Workspace";
    options.artworkCacheFolder = root / "Artwork";
    options.keychainBackend = std::make_shared<InMemoryKeychainBackend>();
    options.clock = [] { return kNow; };
    model = std::make_unique<AppModel>(std::move(options));
    model->setHistory(syntheticHistory(revisionCount));
  }
  ~Fixture() {
    settle();
    model.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Fixture& fixtureOf(const benchmark::State& state) {
  return bench::SizeFixtures<Fixture>::of(state);
}

// Every revision has its row and nothing else is built (no revision is expanded), and the list was laid
// out: it scrolls.
void checkShownRows(const HistoryView& page, std::size_t revisions) {
  const VersionRows* rows = page.versionRows();
  if (rows == nullptr || page.list() == nullptr) std::abort();
  if (page.list()->verticalScrollBar()->maximum() <= 0) std::abort();
  std::size_t revisionRows = 0;
  for (int row = 0; row < rows->rowCount(); ++row) {
    const VersionRows::Kind kind = rows->kind(row);
    if (kind == VersionRows::Kind::revision)
      ++revisionRows;
    else if (kind != VersionRows::Kind::day)
      std::abort();
  }
  if (revisionRows != revisions) std::abort();
}

void BM_VersionsTab(benchmark::State& state) {
  Fixture& f = fixtureOf(state);
  if (!f.ui.expandedRevisions().empty()) std::abort();
  std::unique_ptr<HistoryView> page;
  std::size_t rows = 0;
  for (auto _ : state) {
    page = std::make_unique<HistoryView>(*f.model, f.ui);
    page->resize(900, 700);
    page->setTab(HistoryView::Tab::versions);
    // Showing lays the list out at its size (the pass over every row), and the first paint follows.
    page->show();
    settle();
    state.PauseTiming();
    checkShownRows(*page, f.model->history().size());
    rows = static_cast<std::size_t>(page->versionRows()->rowCount());
    page.reset();
    settle();
    state.ResumeTiming();
  }
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_VersionsTab)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->MinTime(kMinSeconds)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Drawn nowhere: the page is measured without a display.
  OffscreenArguments arguments(argc, argv);
  QApplication application(arguments.count(), arguments.values());
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto run = [](int revisions) {
    return repeatedRunName("BM_VersionsTab", revisions, kMinSeconds, kRepetitions);
  };
  reporter.printRatio("BM_VersionsTab 20000/10000", run(kSizes[1]), run(kSizes[0]), 2.3);
  bench::SizeFixtures<Fixture>::clear();  // the models go while the application object still exists
  benchmark::Shutdown();
  return 0;
}
