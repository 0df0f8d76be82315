/*
 * Drives the match picker with real key and mouse events, first over a workspace whose Spotify
 * answers as scripted, then in the Demo window. Showing the sheet starts a search, so a test
 * scripts the answer before it opens the picker, waits for the outcome with settle, and then reads
 * the rows, the page on show and what the model stored. Where the order of events matters, a Gate
 * holds a search open until the test lets it end. The fixture owns the sheets and destroys them
 * before the model they refer to.
 */
#include "app/sheets/match/manual_match_picker_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/presentations/presentations.h"
#include "app/views/elided_label.h"
#include "app/views/empty_state_view.h"
#include "app/views/inline_error.h"
#include "app/views/inspector/inspector_view.h"
#include "app/views/named_colors.h"
#include "app/views/sheet_header.h"
#include "app/views/window_placement.h"
#include "core/model/mervane_error.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/shown_text.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::Gate;
using test::shownText;
using test::waitUntil;
using ::testing::ElementsAre;
using Results = ManualMatchPickerSheet::Results;
using Search = test::ScriptedConnector::Script<std::vector<PlatformTrackSnapshot>>;

std::string str(const QString& text) {
  return text.toStdString();
}

// The song that candidates are graded against: 180000 ms long, with an ISRC and no link to
// Spotify. A test that wants an exact ID match has to add the link itself.
Track nightOwlsSong() {
  return Track{.id = "t-1",
               .title = "Blue Sky",
               .artist = "The Night Owls",
               .album = "Skies",
               .durationMs = 180000,
               .isrc = "USABC2400001",
               .inLibrary = true};
}

// Artist, album and default length equal those of nightOwlsSong, so a candidate titled "Blue Sky"
// differs from the song in nothing but its missing ISRC. Tests vary one thing at a time from
// there.
PlatformTrackSnapshot candidate(std::string nativeID, std::string title, std::int64_t durationMs = 180000) {
  return PlatformTrackSnapshot{.nativeID = std::move(nativeID),
                               .uri = std::nullopt,
                               .title = std::move(title),
                               .artist = "The Night Owls",
                               .album = "Skies",
                               .durationMs = durationMs};
}

// With a gate the search stays running until the test opens it; without one it ends unaided.
Search found(std::vector<PlatformTrackSnapshot> candidates, std::shared_ptr<Gate> gate = nullptr) {
  return Search{
      .value = std::move(candidates), .failure = nullptr, .gate = std::move(gate), .ignoresStop = false};
}

// The message should reach the sheet's inline error word for word.
Search failing(const std::string& message) {
  return Search{.value = std::nullopt,
                .failure = std::make_exception_ptr(MervaneError(message)),
                .gate = nullptr,
                .ignoresStop = false};
}

// Reads the text as drawn, which equals the candidate's title just as long as it fits the row; use
// short titles with this helper.
std::vector<std::string> rowTitles(const ManualMatchPickerSheet& sheet) {
  std::vector<std::string> titles;
  for (const MatchCandidateRow* row : sheet.rows())
    titles.push_back(str(row->titleLabel().text()));
  return titles;
}

// The picker over a normal workspace whose Spotify answers searches as each test scripts it (nothing found
// unless scripted).
class ManualMatchPicker : public test::AppModelTest {
 protected:
  void SetUp() override {
    MusicLibrary library;
    library.tracks.push_back(nightOwlsSong());
    model_ = &openWorkspace(std::move(library));
  }

  // The order matters: each sheet holds a reference to the model, so the sheets go first.
  // Deletions that Qt has put off are then carried out by hand, as no event loop runs here to do
  // so, and the base fixture ends last.
  void TearDown() override {
    sheets_.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    test::AppModelTest::TearDown();
  }

  test::ScriptedConnector& spotify() const { return scripted(MusicPlatform::spotify); }

  // A picker for the song, not shown yet.
  ManualMatchPickerSheet& make(Track track = nightOwlsSong(),
                               MusicPlatform platform = MusicPlatform::spotify) {
    // Held by pointer, so the returned reference stays valid when the vector grows for another
    // picker.
    sheets_.push_back(std::make_unique<ManualMatchPickerSheet>(
        ManualMatchPickerRequest::make(std::move(track), platform), *model_));
    return *sheets_.back();
  }

  // A picker shown, its first search ended.
  ManualMatchPickerSheet& opened(Track track = nightOwlsSong()) {
    ManualMatchPickerSheet& sheet = make(std::move(track));
    sheet.open();
    // EXPECT and not ASSERT, because a fatal GoogleTest assertion needs a function that returns
    // void.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    settle(sheet);
    return sheet;
  }

  // Waits until every search started has ended and its outcome reached the sheet.
  void settle(const ManualMatchPickerSheet& sheet) {
    // Two steps: first the service and the model come to rest, then the queued events are
    // delivered, since the sheet may get its outcome through one of them. A search held at a
    // closed gate still counts as running, so open the gate before calling this.
    EXPECT_TRUE(waitUntil([&] { return spotify().running() == 0 && model_->isIdle(); }));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    (void)sheet;
  }

  // Shows that a search has started and is being held. Without this wait a test could script the
  // next answer before the earlier search had taken its own.
  static void waitAtGate(const Gate& gate, int waiting) {
    EXPECT_TRUE(waitUntil([&] { return gate.waiting() == waiting; }));
  }

  // Goes through key events as a user would, so the field sends its textChanged signals and the
  // Search button follows.
  static void retype(QLineEdit& field, const QString& text) {
    field.selectAll();
    QTest::keyClick(&field, Qt::Key_Backspace);
    QTest::keyClicks(&field, text);
  }

  AppModel& model() const { return *model_; }

  AppModel* model_ = nullptr;
  std::vector<std::unique_ptr<ManualMatchPickerSheet>> sheets_;
};

TEST_F(ManualMatchPicker, OpensWithTheSongsArtistAndTitleAndSearchesForThemWhenShown) {
  struct Case {
    std::string artist;
    std::string title;
    std::string query;
    std::string subtitle;
  };
  const std::vector<Case> cases = {
      {" The Night Owls\n", "\tBlue Sky ", "The Night Owls Blue Sky",
       "Searching for “The Night Owls – Blue Sky”. Pinning a match saves it to your library and Match Cache "
       "for future syncs."},
      {"", " \n", "Unknown Artist Untitled Track",
       "Searching for “Unknown Artist – Untitled Track”. Pinning a match saves it to your library and Match "
       "Cache for future syncs."},
  };
  for (const Case& c : cases) {
    Track song = nightOwlsSong();
    song.artist = c.artist;
    song.title = c.title;
    // The cases share one connector and its list of queries grows, so the counts are compared with
    // the number before this case.
    const std::size_t before = spotify().searchQueries().size();
    ManualMatchPickerSheet& sheet = make(song);
    EXPECT_EQ(str(sheet.header().titleLabel()->text()), "Pick Spotify Match");
    EXPECT_EQ(str(sheet.header().subtitleLabel()->text()), c.subtitle);
    EXPECT_EQ(str(sheet.queryField().text()), "") << "nothing before it shows";
    EXPECT_EQ(spotify().searchQueries().size(), before);

    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    settle(sheet);
    EXPECT_EQ(str(sheet.queryField().text()), c.query);
    // One showing makes exactly one search.
    ASSERT_EQ(spotify().searchQueries().size(), before + 1);
    EXPECT_EQ(spotify().searchQueries().back(), c.query);
    EXPECT_EQ(sheet.width(), ManualMatchPickerSheet::kWidth);
    EXPECT_EQ(sheet.resultsArea().height(), ManualMatchPickerSheet::kResultsHeight);
    EXPECT_EQ(shownText(sheet.openSearchButton().text()), "Open Search in Spotify");
  }
}

// Nothing is scripted, so the search succeeds with an empty list. That must not read as a failure:
// no error is set and the empty page is on show.
TEST_F(ManualMatchPicker, NothingFoundShowsTheEmptyStateWithoutAnError) {
  ManualMatchPickerSheet& sheet = opened();
  EXPECT_EQ(sheet.results(), Results::empty);
  EXPECT_EQ(sheet.resultsArea().currentWidget(), &sheet.emptyState());
  EXPECT_EQ(sheet.inlineError(), nullptr);
  std::vector<std::string> texts;
  // Labels without text are skipped, so the comparison covers the words alone.
  for (const QLabel* label : sheet.emptyState().findChildren<QLabel*>())
    if (!label->text().isEmpty()) texts.push_back(str(label->text()));
  EXPECT_THAT(texts, ElementsAre("No Candidates Found",
                                 "Try shortening the query or removing edition/remaster words."));
}

TEST_F(ManualMatchPicker, ABlankQueryDisablesSearchAndReturnThenKeepsTheResults) {
  spotify().scriptSearch(found({candidate("sp-1", "Blue Sky")}));
  ManualMatchPickerSheet& sheet = opened();
  ASSERT_THAT(rowTitles(sheet), ElementsAre("Blue Sky"));
  EXPECT_TRUE(sheet.searchButton().isEnabled());

  // Three spaces are trimmed to nothing. The button goes off, and Return reaches runSearch, which
  // gives up before it changes any state; the one query on record is still that of the first
  // showing.
  retype(sheet.queryField(), QStringLiteral("   "));
  EXPECT_FALSE(sheet.searchButton().isEnabled());
  QTest::keyClick(&sheet.queryField(), Qt::Key_Return);
  settle(sheet);
  EXPECT_EQ(spotify().searchQueries().size(), 1u);
  EXPECT_THAT(rowTitles(sheet), ElementsAre("Blue Sky"));
  EXPECT_EQ(sheet.results(), Results::candidates);
  EXPECT_TRUE(sheet.isVisible()) << "Return confirms nothing in the picker";

  // Return searches the trimmed query.
  spotify().scriptSearch(found({candidate("sp-2", "Blue Sky (Live)")}));
  retype(sheet.queryField(), QStringLiteral("  blue sky live "));
  QTest::keyClick(&sheet.queryField(), Qt::Key_Return);
  settle(sheet);
  // The spaces around the second query are gone, while those between its words remain.
  EXPECT_THAT(spotify().searchQueries(), ElementsAre("The Night Owls Blue Sky", "blue sky live"));
  EXPECT_THAT(rowTitles(sheet), ElementsAre("Blue Sky (Live)"));
}

TEST_F(ManualMatchPicker, RowsShowLengthISRCAndHowWellEachMatchesTheSong) {
  Track song = nightOwlsSong();
  // Links the song to "sp-own", so that the candidate with that ID is an exact match although its
  // title and length differ.
  song.platformRefs[MusicPlatform::spotify] = PlatformTrackRef{.platform = MusicPlatform::spotify,
                                                               .nativeID = "sp-own",
                                                               .uri = std::nullopt,
                                                               .title = "Blue Sky",
                                                               .artist = "The Night Owls",
                                                               .album = "Skies",
                                                               .durationMs = 180000,
                                                               .isrc = std::nullopt};
  struct Row {
    PlatformTrackSnapshot candidate;
    std::optional<std::string> duration;
    std::optional<std::string> isrc;
    std::string artistLine;
    std::string label;
  };
  // Changes a copy of the candidate. An ISRC of "" and one of nullopt are different inputs here,
  // and neither may produce a label.
  auto with = [](PlatformTrackSnapshot c, std::optional<std::string> isrc, std::string album = "Skies") {
    c.isrc = std::move(isrc);
    c.album = std::move(album);
    return c;
  };
  // The lengths cover the edges of durationText: 0 has no label, 59999 is rounded down to "0:59"
  // and 3600000 stays "60:00". The ISRC differs from the song's in letter case alone and still
  // matches. The last three rows share the song's title, so their length decides: an hour is no
  // match, 15 s over is fuzzy and an equal length is high.
  const std::vector<Row> rows = {
      {with(candidate("sp-own", "Something Else", 0), std::nullopt), std::nullopt, std::nullopt,
       "The Night Owls · Skies", "Exact ID"},
      {with(candidate("sp-isrc", "Other Name", 61000), "usabc2400001", ""), "1:01", "ISRC usabc2400001",
       "The Night Owls", "ISRC Match"},
      {with(candidate("sp-empty-isrc", "Zzz Qq", 59999), ""), "0:59", std::nullopt, "The Night Owls · Skies",
       "Manual Pick"},
      {with(candidate("sp-long", "Blue Sky", 3600000), std::nullopt), "60:00", std::nullopt,
       "The Night Owls · Skies", "Manual Pick"},
      {with(candidate("sp-fuzzy", "Blue Sky", 195000), std::nullopt), "3:15", std::nullopt,
       "The Night Owls · Skies", "Fuzzy Match"},
      {with(candidate("sp-same", "Blue Sky", 180000), std::nullopt), "3:00", std::nullopt,
       "The Night Owls · Skies", "High Match"},
  };
  std::vector<PlatformTrackSnapshot> candidates;
  for (const Row& row : rows)
    candidates.push_back(row.candidate);
  spotify().scriptSearch(found(candidates));

  ManualMatchPickerSheet& sheet = opened(song);
  ASSERT_EQ(sheet.results(), Results::candidates);
  EXPECT_EQ(sheet.resultsArea().currentWidget(), &sheet.candidateList());
  ASSERT_EQ(sheet.rows().size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& want = rows[i];
    const MatchCandidateRow& row = *sheet.rows()[i];
    const std::string name = want.candidate.nativeID;
    EXPECT_EQ(str(row.titleLabel().text()), want.candidate.title) << name;
    EXPECT_EQ(str(row.artistLabel().text()), want.artistLine) << name;
    // Turns a missing label into nullopt, so that a label with empty text would not pass for a
    // missing one.
    EXPECT_EQ(row.durationLabel() ? std::optional(str(row.durationLabel()->text())) : std::nullopt,
              want.duration)
        << name;
    EXPECT_EQ(row.isrcLabel() ? std::optional(str(row.isrcLabel()->text())) : std::nullopt, want.isrc)
        << name;
    EXPECT_EQ(str(row.matchLabel().text()), want.label) << name;
    // Asks for the colour by the label's own foreground role, since the row changes both the role
    // and the palette for a match. Reading one fixed role would miss a label that was coloured but
    // never switched.
    const QColor colour = row.matchLabel().palette().color(row.matchLabel().foregroundRole());
    if (want.label == "Manual Pick") {
      EXPECT_EQ(colour, row.palette().color(QPalette::PlaceholderText)) << name;
    } else {
      EXPECT_EQ(colour, NamedColors::green()) << name;
    }
    EXPECT_TRUE(row.pinButton().isEnabled()) << name << ": every candidate can be pinned";
    EXPECT_EQ(shownText(row.pinButton().text()), "Pin Match");
  }
}

// Titles too long for a row keep their start and their end, so that two that differ only at the end (an
// edition, a remaster) still read apart; the whole title is the tooltip.
TEST_F(ManualMatchPicker, LongTitlesKeepTheirStartAndEndOnOneLineWithTheWholeTitleAsTooltip) {
  // Twenty-four guests make the title far wider than a sheet of 600 can show, so both rows have to
  // shorten it.
  std::string guests = "Blue Sky (feat. ";
  for (int i = 0; i < 24; ++i)
    guests += "Guest Singer " + std::to_string(i) + ", ";
  guests += "Last Guest)";
  const std::string remastered = guests + " (Remastered)";
  spotify().scriptSearch(found({candidate("sp-1", guests), candidate("sp-2", remastered)}));

  ManualMatchPickerSheet& sheet = opened();
  ASSERT_EQ(sheet.rows().size(), 2u);
  std::vector<std::string> shown;
  for (const MatchCandidateRow* row : sheet.rows()) {
    const ElidedLabel& title = row->titleLabel();
    // 0x2026 is the character "…", which marks the part left out.
    EXPECT_TRUE(title.text().contains(QChar(0x2026))) << str(title.text());
    EXPECT_TRUE(title.text().startsWith(QStringLiteral("Blue Sky (feat. Guest Singer 0")))
        << str(title.text());
    // Measures the shortened text in the label's own font, to prove that it fits and is not merely
    // cut off at the edge.
    EXPECT_LE(title.fontMetrics().horizontalAdvance(title.text()), title.contentsRect().width());
    EXPECT_FALSE(title.text().contains(QLatin1Char('\n')));
    shown.push_back(str(title.text()));
  }
  // The ends must survive, as they alone tell the two titles apart.
  EXPECT_TRUE(QString::fromStdString(shown[0]).endsWith(QStringLiteral("Last Guest)"))) << shown[0];
  EXPECT_TRUE(QString::fromStdString(shown[1]).endsWith(QStringLiteral("(Remastered)"))) << shown[1];
  EXPECT_EQ(str(sheet.rows()[0]->titleLabel().toolTip()), guests);
  EXPECT_EQ(str(sheet.rows()[1]->titleLabel().toolTip()), remastered);
}

// On a screen too short for the sheet, the results give up what it lacks, down to their least height.
TEST_F(ManualMatchPicker, OnAShortScreenTheResultsGiveWaySoTheSheetFits) {
  // No value is given for the middle height, because the exact result depends on how much the rest
  // of the sheet needs. For that case the test asks for a height strictly between the two limits
  // and a sheet that fills the room exactly.
  const struct {
    int screenHeight;
    std::optional<int> results;
  } cases[] = {
      {1080, ManualMatchPickerSheet::kResultsHeight},
      {480, std::nullopt},
      {240, ManualMatchPickerSheet::kLeastResultsHeight},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screenHeight);
    ManualMatchPickerSheet& sheet = make();
    // Must come before open(), since the results are fitted to the area as the sheet becomes
    // visible.
    sheet.setScreenArea(QRect(0, 0, 1280, c.screenHeight));
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    settle(sheet);
    const int results = sheet.resultsArea().height();
    if (c.results) {
      EXPECT_EQ(results, *c.results);
    } else {
      EXPECT_GT(results, ManualMatchPickerSheet::kLeastResultsHeight);
      EXPECT_LT(results, ManualMatchPickerSheet::kResultsHeight);
      EXPECT_EQ(sheet.height(), c.screenHeight - kTitleBarRoom) << "as tall as the area leaves it";
    }
    // At their least height the results cannot give way further, so there, and only there, the
    // sheet may be taller than the room.
    EXPECT_TRUE(c.results == ManualMatchPickerSheet::kLeastResultsHeight ||
                sheet.height() <= c.screenHeight - kTitleBarRoom);
    sheet.reject();
  }
}

// The 12 stands for AppModel::kMatchCandidateLimit and has to change with it. The connector hands
// over all 1000, so the cut is the sheet's own work, and it must keep the order found.
TEST_F(ManualMatchPicker, ASearchHandingOverAThousandCandidatesShowsTheFirstTwelve) {
  std::vector<PlatformTrackSnapshot> many;
  std::vector<std::string> firstTitles;
  for (int i = 0; i < 1000; ++i) {
    many.push_back(candidate("sp-" + std::to_string(i), "Blue Sky " + std::to_string(i)));
    if (i < 12) firstTitles.push_back(many.back().title);
  }
  spotify().scriptSearch(found(many));
  ManualMatchPickerSheet& sheet = opened();
  EXPECT_EQ(sheet.results(), Results::candidates);
  EXPECT_EQ(rowTitles(sheet), firstTitles);
  EXPECT_EQ(sheet.candidates().size(), 12u);
  // Counts the widgets really in the list, since rows() alone would not show rows built and then
  // forgotten.
  EXPECT_EQ(sheet.candidateList().widget()->findChildren<MatchCandidateRow*>().size(), 12);
}

TEST_F(ManualMatchPicker, LabelsUseTheStoredDurationToleranceOfAtLeastOneSecond) {
  // 2.5 s longer than the song: beyond twice a 1 s tolerance (fuzzy), within twice 2 s (high).
  spotify().scriptSearch(found({candidate("sp-1", "Blue Sky", 182500)}));
  struct Case {
    std::int64_t seconds;
    std::string label;
  };
  // A tolerance set in memory can be anything; none may overflow on its way to milliseconds.
  for (const Case& c : {Case{0, "Fuzzy Match"}, Case{1, "Fuzzy Match"}, Case{2, "High Match"},
                        Case{std::numeric_limits<std::int64_t>::min(), "Fuzzy Match"},
                        Case{std::numeric_limits<std::int64_t>::max(), "High Match"}}) {
    // Set before the picker opens, because the rows are graded once, when they are built. The
    // candidate is 2500 ms over: at 1 s the bound is 2000, so it is fuzzy; at 2 s it is 4000, so
    // it is high. Zero and the lowest number must act like 1 s.
    AppState state = model().state();
    state.durationToleranceSeconds = c.seconds;
    model().setState(std::move(state));
    // A new picker for each case; the one script above answers all their searches.
    ManualMatchPickerSheet& sheet = opened();
    ASSERT_EQ(sheet.rows().size(), 1u);
    EXPECT_EQ(str(sheet.rows()[0]->matchLabel().text()), c.label) << c.seconds << " s";
  }
}

// Starts from a list with two rows, so the test can tell that a failure removes earlier results
// and does not just leave an empty list empty.
TEST_F(ManualMatchPicker, AFailedSearchEmptiesTheListAndShowsItsErrorAlone) {
  spotify().scriptSearch(found({candidate("sp-1", "Blue Sky"), candidate("sp-2", "Blue Sky (Live)")}));
  ManualMatchPickerSheet& sheet = opened();
  ASSERT_EQ(sheet.rows().size(), 2u);

  spotify().scriptSearch(failing("Spotify answered 503 Service Unavailable."));
  QTest::mouseClick(&sheet.searchButton(), Qt::LeftButton);
  settle(sheet);
  EXPECT_EQ(sheet.candidates().size(), 0u);
  EXPECT_EQ(sheet.results(), Results::failed);
  // Not also "No Candidates Found" with its advice to shorten the query.
  EXPECT_FALSE(sheet.emptyState().isVisible());
  // The page for a failed search holds no label, so the error is the only text about the outcome.
  EXPECT_TRUE(sheet.resultsArea().currentWidget()->findChildren<QLabel*>().isEmpty());
  ASSERT_NE(sheet.inlineError(), nullptr);
  EXPECT_TRUE(sheet.inlineError()->isVisible());
  EXPECT_EQ(str(sheet.inlineError()->messageLabel()->text()), "Spotify answered 503 Service Unavailable.");
  // Together with the next check this places the error between the search row and the results.
  EXPECT_LT(sheet.inlineError()->geometry().bottom(), sheet.resultsArea().geometry().top());
  EXPECT_GT(sheet.inlineError()->geometry().top(), sheet.queryField().mapTo(&sheet, QPoint(0, 0)).y());

  // The next search clears the error when it starts.
  auto gate = std::make_shared<Gate>();
  // The gate keeps this search running, so the state at its start can be seen.
  spotify().scriptSearch(found({candidate("sp-3", "Blue Sky")}, gate));
  QTest::mouseClick(&sheet.searchButton(), Qt::LeftButton);
  // Needs no wait: runSearch updates the page and the error before the click returns.
  EXPECT_EQ(sheet.inlineError(), nullptr);
  EXPECT_EQ(sheet.results(), Results::searching);
  gate->open();
  settle(sheet);
  EXPECT_THAT(rowTitles(sheet), ElementsAre("Blue Sky"));
}

// Runs both orders in which two overlapping searches can end. In each the rows must come from the
// second, and the first may change neither the rows nor the loading state.
TEST_F(ManualMatchPicker, OnlyTheLatestOfTwoSearchesWritesItsOutcome) {
  struct Case {
    std::string name;
    bool firstAnswersFirst;
  };
  for (const Case& c : {Case{"first answers last", false}, Case{"first answers first", true}}) {
    auto firstGate = std::make_shared<Gate>();
    auto secondGate = std::make_shared<Gate>();
    spotify().scriptSearch(found({candidate("sp-old", "For The First Query")}, firstGate));
    ManualMatchPickerSheet& sheet = make();
    sheet.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    // The first search must have taken its script before the second is set below.
    waitAtGate(*firstGate, 1);
    EXPECT_TRUE(sheet.loading()) << c.name;
    // The searching page has no accessor, so it is found as the parent of its label.
    EXPECT_EQ(sheet.resultsArea().currentWidget(), sheet.searchingLabel().parentWidget()) << c.name;
    EXPECT_EQ(str(sheet.searchingLabel().text()), "Searching Spotify…");
    EXPECT_FALSE(sheet.searchButton().isEnabled()) << c.name << ": no second search by the button";

    // Return still searches while the first search runs.
    spotify().scriptSearch(found({candidate("sp-new", "For The Second Query")}, secondGate));
    retype(sheet.queryField(), QStringLiteral("second query"));
    // The button is off while a search runs, which leaves Return as the way to start another.
    QTest::keyClick(&sheet.queryField(), Qt::Key_Return);
    waitAtGate(*secondGate, 1);

    if (c.firstAnswersFirst) {
      firstGate->open();
      // endedSearches counts dropped outcomes too, so it is the sign that the first answer arrived
      // although nothing on the sheet changed.
      EXPECT_TRUE(waitUntil([&] { return sheet.endedSearches() == 1; })) << c.name;
      EXPECT_TRUE(sheet.loading()) << c.name << ": still waiting for the latest search";
      EXPECT_TRUE(sheet.candidates().empty()) << c.name;
      secondGate->open();
    } else {
      // Here the latest search fills the rows first, and the older answer arrives afterwards; the
      // check after settle shows that it did not replace them.
      secondGate->open();
      EXPECT_TRUE(waitUntil([&] { return !sheet.loading(); })) << c.name;
      EXPECT_THAT(rowTitles(sheet), ElementsAre("For The Second Query")) << c.name;
      firstGate->open();
    }
    settle(sheet);
    EXPECT_FALSE(sheet.loading()) << c.name;
    EXPECT_THAT(rowTitles(sheet), ElementsAre("For The Second Query")) << c.name;
    sheet.done(QDialog::Rejected);
  }
}

// Closing only hides the sheet, as the fixture still owns it. The test then destroys it while its
// search waits at the gate, so the outcome comes back to a sheet that no longer exists.
TEST_F(ManualMatchPicker, ASearchEndingAfterTheSheetIsGoneIsDropped) {
  auto gate = std::make_shared<Gate>();
  spotify().scriptSearch(found({candidate("sp-1", "Blue Sky")}, gate));
  ManualMatchPickerSheet& sheet = make();
  sheet.open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
  waitAtGate(*gate, 1);
  QTest::mouseClick(&sheet.closeButton(), Qt::LeftButton);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Rejected);
  // From here on `sheet` refers to a destroyed object and must not be used.
  sheets_.clear();

  gate->open();
  // The same condition as in settle, written out because settle takes a sheet.
  EXPECT_TRUE(waitUntil([&] { return spotify().running() == 0 && model().isIdle(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(spotify().searchQueries().size(), 1u) << "the search was not started again";
}

// Clicks the second row and not the first, to show that each button pins the candidate of its own
// row.
TEST_F(ManualMatchPicker, PinMatchPinsTheCandidateAndCloses) {
  spotify().scriptSearch(found({candidate("sp-1", "Blue Sky (Live)"), candidate("sp-2", "Blue Sky")}));
  ManualMatchPickerSheet& sheet = opened();
  ASSERT_EQ(sheet.rows().size(), 2u);
  EXPECT_FALSE(model().index().track("t-1")->platformRefs.contains(MusicPlatform::spotify))
      << "nothing stored before the pin";

  QTest::mouseClick(&sheet.rows()[1]->pinButton(), Qt::LeftButton);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
  // Looked up again after the pin, so the check reads the track as the model now has it.
  const Track* pinned = model().index().track("t-1");
  ASSERT_NE(pinned, nullptr);
  ASSERT_TRUE(pinned->platformRefs.contains(MusicPlatform::spotify));
  EXPECT_EQ(pinned->platformRefs.at(MusicPlatform::spotify).nativeID, "sp-2");
}

// Tells the two ways of leaving the results apart: opening the service's search leaves the sheet
// up with its rows, while Escape rejects it. Neither may store a link.
TEST_F(ManualMatchPicker, OpenSearchKeepsTheSheetAndItsResultsWhileEscapeClosesItWithoutPinning) {
  spotify().scriptSearch(found({candidate("sp-1", "Blue Sky")}));
  ManualMatchPickerSheet& sheet = opened();
  QTest::mouseClick(&sheet.openSearchButton(), Qt::LeftButton);
  ASSERT_EQ(desktop_->openedURLs.size(), 1u);
  EXPECT_THAT(desktop_->openedURLs[0], ::testing::HasSubstr("spotify"));
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_THAT(rowTitles(sheet), ElementsAre("Blue Sky"));

  // Sent to the query field, which has the focus when the sheet opens, so the key has to get from
  // there to the sheet.
  QTest::keyClick(&sheet.queryField(), Qt::Key_Escape);
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Rejected);
  EXPECT_FALSE(model().index().track("t-1")->platformRefs.contains(MusicPlatform::spotify));
}

// The picker as the Demo window presents it.
class DemoManualMatchPicker : public test::DemoWindowTest {};

TEST_F(DemoManualMatchPicker, MatchInTheInspectorSearchesTheDemoServiceAndAPinBecomesTheSongsExactLink) {
  const std::vector<Track>& songs = model().state().library->tracks;
  const auto unlinked = std::find_if(songs.begin(), songs.end(), [](const Track& song) {
    return song.inLibrary && !song.isPresent(MusicPlatform::spotify);
  });
  ASSERT_NE(unlinked, songs.end()) << "the Demo library has a song missing from Spotify";
  // A copy, because the pin below changes the library that `songs` refers to.
  const Track song = *unlinked;
  ui().setSelection({song.id});
  // Finds the row anew on each call and gives null while there is none, so the waits below can
  // poll it even if the inspector replaces its widgets.
  const auto spotifyRow = [this]() -> QWidget* {
    auto* inspector = window().findChild<InspectorView*>();
    return inspector ? inspector->findChild<QWidget*>(QStringLiteral("presence.spotify")) : nullptr;
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return spotifyRow() && spotifyRow()->findChild<QPushButton*>("match"); },
                              kWaitBoundMs));
  spotifyRow()->findChild<QPushButton*>("match")->click();

  auto* sheet = presented<ManualMatchPickerSheet>([] { return true; });
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->loading(); }, kWaitBoundMs));
  EXPECT_EQ(str(sheet->queryField().text()), song.displayArtist() + " " + song.displayTitle());
  ASSERT_FALSE(sheet->rows().empty());
  // Copied before the click, since the sheet and its candidates may be gone once it closes.
  const std::string picked = sheet->candidates().back().nativeID;
  // Turns null if the window deletes the sheet, which the plain pointer could not tell.
  QPointer<ManualMatchPickerSheet> held(sheet);

  QTest::mouseClick(&sheet->rows().back()->pinButton(), Qt::LeftButton);
  // Closing the sheet must also take back the request that presented it.
  EXPECT_EQ(ui().manualMatchRequest(), std::nullopt);
  // Either end will do: the sheet is deleted, or it is still there but hidden.
  ASSERT_TRUE(QTest::qWaitFor([&] { return held.isNull() || !held->isVisible(); }, kWaitBoundMs));
  const Track* pinned = model().index().track(song.id);
  ASSERT_NE(pinned, nullptr);
  ASSERT_TRUE(pinned->platformRefs.contains(MusicPlatform::spotify));
  EXPECT_EQ(pinned->platformRefs.at(MusicPlatform::spotify).nativeID, picked);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        QWidget* row = spotifyRow();
        auto* status = row ? row->findChild<ElidedLabel*>("status") : nullptr;
        // Compares the full text, as the label may show a shortened one in a narrow inspector.
        return status && status->fullText() == QStringLiteral("Exact ID");
      },
      kWaitBoundMs));

  // Opened again, the pinned candidate reads as the song's own link.
  ui().setManualMatchRequest(ManualMatchPickerRequest::make(*pinned, MusicPlatform::spotify));
  // The pointer is set anew, because the first sheet may already be deleted.
  sheet = presented<ManualMatchPickerSheet>([] { return true; });
  ASSERT_NE(sheet, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->loading(); }, kWaitBoundMs));
  bool exact = false;
  // Rows and candidates share one order, so the index pairs each label with its ID. `exact` stays
  // false if the pinned candidate is not found again, which fails the test as well.
  for (std::size_t i = 0; i < sheet->rows().size(); ++i) {
    if (sheet->candidates()[i].nativeID == picked)
      exact = str(sheet->rows()[i]->matchLabel().text()) == "Exact ID";
  }
  EXPECT_TRUE(exact);
  // Escape has to withdraw the request just as pinning did.
  QTest::keyClick(sheet, Qt::Key_Escape);
  EXPECT_EQ(ui().manualMatchRequest(), std::nullopt);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
