// The smart playlist editor on a 50,000- and a 100,000-song library, in one run: one keystroke in a rule's
// text field, the rules as edited evaluated over the whole library and the new count shown, as the event loop
// delivers it. The rule is "Genre contains" with one rule of "Match All Rules" beside it, so the text is
// tested against every song. The line at the end gives the growth from 50,000 to 100,000 songs.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator_requests.h"
#include "app/sheets/smart/smart_playlist_editor_sheet.h"
#include "bench/offscreen_arguments.h"
#include "bench/ratio_reporter.h"
#include "bench/size_fixtures.h"
#include "bench/synthetic_library.h"
#include "core/engine/smart_playlist.h"

namespace {

using namespace mervane;
namespace fs = std::filesystem;

constexpr int kSizes[] = {50000, 100000};
constexpr double kMinSeconds = 1;
constexpr int kRepetitions = 9;

// Songs of 2000 or later whose genre contains the text typed: the text rule comes first.
SmartPlaylist edited() {
  SmartPlaylistRule genre;
  genre.id = "rule-genre";
  genre.field = SmartRuleField::genre;
  genre.textValue = "P";
  SmartPlaylistRule recent;
  recent.id = "rule-recent";
  recent.field = SmartRuleField::yearMin;
  recent.intValue = 2000;
  SmartPlaylist smart;
  smart.id = "smart-edited";
  smart.name = "Recent Pop";
  smart.rules = {genre, recent};
  return smart;
}

// One turn of the event loop: the queued count and the repaint it asks for.
void settle() {
  QCoreApplication::processEvents();
}

void press(QWidget& widget, Qt::Key key, const QString& text) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(&widget, &down);
  QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QCoreApplication::sendEvent(&widget, &up);
}

struct Fixture {
  fs::path root;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<SmartPlaylistEditorSheet> sheet;
  // The songs the rules select: every synthetic song is Pop, so those of 2000 or later.
  std::int64_t expectedCount = 0;

  explicit Fixture(int songCount) {
    char folder[] = "/tmp/mervane-smart-editor-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) std::abort();
    root = folder;
    AppModelOptions options;
    options.root = root / "Workspace";
    options.artworkCacheFolder = root / "Artwork";
    model = std::make_unique<AppModel>(std::move(options));
    MusicLibrary library = syntheticLibrary(songCount);
    for (const Track& track : library.tracks)
      expectedCount += track.year.value_or(0) >= 2000 ? 1 : 0;
    model->setIndex(LibraryIndex(library));
    AppState state;
    state.library = std::move(library);
    model->setState(std::move(state));
    sheet = std::make_unique<SmartPlaylistEditorSheet>(SmartPlaylistEditorRequest::make(edited()), *model);
    sheet->show();
    settle();
  }
  ~Fixture() {
    sheet.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    model.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

Fixture& fixtureOf(const benchmark::State& state) {
  return bench::SizeFixtures<Fixture>::of(state);
}

// Each iteration is one keystroke, typing "o" after "P" or taking it away again, so every count is of
// the same library under the same kind of rule.
void BM_RuleKeystroke(benchmark::State& state) {
  Fixture& f = fixtureOf(state);
  QLineEdit& field = f.sheet->ruleRows().at(0)->textField();
  field.setFocus();
  field.end(false);
  for (auto _ : state) {
    // A repetition may start where the last one left the text.
    if (field.text() == QStringLiteral("Po")) {
      press(field, Qt::Key_Backspace, QString());
    } else {
      press(field, Qt::Key_O, QStringLiteral("o"));
    }
    settle();
  }
  const QString expected =
      QStringLiteral("Matches ") + groupedNumber(f.expectedCount) + QStringLiteral(" song(s)");
  if (f.sheet->countLabel().text() != expected) std::abort();
}

BENCHMARK(BM_RuleKeystroke)
    ->Arg(kSizes[0])
    ->Arg(kSizes[1])
    ->MinTime(kMinSeconds)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Drawn nowhere: the sheet is measured without a display.
  OffscreenArguments arguments(argc, argv);
  QApplication application(arguments.count(), arguments.values());
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto run = [](int songs) {
    return repeatedRunName("BM_RuleKeystroke", songs, kMinSeconds, kRepetitions);
  };
  reporter.printRatio("BM_RuleKeystroke 100000/50000", run(kSizes[1]), run(kSizes[0]), 2.3);
  bench::SizeFixtures<Fixture>::clear();  // the sheets and models go while the application object still
                                          // exists
  benchmark::Shutdown();
  return 0;
}
