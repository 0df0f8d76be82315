/*
 * Sets values on the demo window's model and navigator and checks which dialog they bring up, over
 * which window and with what text, and which values are still set once it closes. The dialogs
 * follow in a queued call, so a test sets its values, calls `settle()` and only then looks; values
 * set before the same `settle()` are judged together. The helpers that press, close or click
 * settle by themselves. Cases looped over inside one test share one window and one library, so
 * each has to clear what it set before the next begins. The last fixture runs the program's own
 * Linux desktop services against an opener program that fails.
 */
#include "app/shell/presentations/presentations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QTextLayout>
#include <QUrl>
#include <QWindow>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/linux_desktop_services.h"
#include "app/sheets/conflicts/conflict_sheet.h"
#include "app/sheets/connections/connections_view.h"
#include "app/sheets/editors/add_to_playlist_sheet.h"
#include "app/sheets/editors/playlist_editor_sheet.h"
#include "app/sheets/editors/track_editor_sheet.h"
#include "app/sheets/match/manual_match_picker_sheet.h"
#include "app/sheets/playlist_import/playlist_import_preview_sheet.h"
#include "app/sheets/sign_in/platform_auth_sheet.h"
#include "app/sheets/smart/smart_playlist_editor_sheet.h"
#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/sheets/sync/sync_progress_sheet.h"
#include "app/shell/presentations/confirmation_dialog.h"
#include "tests/support/broken_revision_folder.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/shown_text.h"
#include "tests/support/temporary_folder.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using test::shownText;

using Kind = Presentations::Kind;
using test::DemoWindowTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Whether the label shows every line of what it holds: laid out as it wraps, between words, no line is
// wider than the label, and the lines take no more height than it has.
bool showsEveryLine(const QLabel& label) {
  // The lines are laid out in the width inside the label's margins, which is what the text really
  // gets; the label's full width would let a line pass that is cut at the edge.
  const int width = label.contentsRect().width();
  QString text = label.text();
  // QTextLayout starts a new line at U+2028 and not at a newline character. Without this a message
  // of two short lines would be measured as one long one.
  text.replace(QLatin1Char('\n'), QChar::LineSeparator);
  QTextLayout layout(text, label.font());
  QTextOption option;
  // Word wrap does not break inside a word, so a word wider than the label gets a line whose
  // natural width exceeds `width`, and the loop below reports it.
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  bool fits = true;
  layout.beginLayout();
  // `createLine()` gives an invalid line once the text is used up, which ends the loop. Each line
  // needs its width before the next is made, because the next one starts where this one ends.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    fits = fits && line.naturalTextWidth() <= width;
  }
  layout.endLayout();
  // The height is asked for the full width, not the width inside the margins: `heightForWidth()`
  // takes the width of the whole label and allows for the margins itself.
  return fits && label.heightForWidth(label.width()) <= label.height();
}

// Shorthands for reading and working the dialog shown now. Each call asks the presentations
// afresh, since a settle may replace the dialog; a reference from `dialog()` or `sheet()` is good
// only until the next step that could close it. Both throw when the expected dialog is not there,
// so the test ends with a message instead of going on with a null pointer.
class PresentationsTest : public DemoWindowTest {
 protected:
  QDialog* current() { return presentations().current(); }
  std::optional<Kind> currentKind() { return presentations().currentKind(); }
  // The cast gives null when nothing is shown and also when a sheet is shown, so the one message
  // covers both. An alert over the match picker is not found here, because the picker stays
  // `current()`.
  ConfirmationDialog& dialog() {
    auto* shown = qobject_cast<ConfirmationDialog*>(current());
    if (shown == nullptr) throw std::runtime_error("no confirmation dialog is shown");
    return *shown;
  }
  // `Sheet` has to be a class with its own Q_OBJECT, as `qobject_cast` tells the sheets apart by
  // their meta-objects.
  template <class Sheet>
  Sheet& sheet() {
    auto* shown = qobject_cast<Sheet*>(current());
    if (shown == nullptr) throw std::runtime_error("the expected sheet is not shown");
    return *shown;
  }

  // Lets the presentations catch up with the values set so far.
  void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }
  // Needs a dialog to be shown. The key goes to `current()`, so while an alert stands over the
  // match picker it would reach the picker; the test of that case sends its keys to the alert
  // directly.
  void pressEscape() {
    QTest::keyClick(current(), Qt::Key_Escape);
    settle();
  }
  // The window's own close button.
  void closeWindow() {
    // `close()` only asks: a dialog may ignore the close event and stay, as the conflict sheet and
    // a running sync's progress sheet do. Callers check afterwards what is shown.
    current()->close();
    settle();
  }
  // Presses the first visible button with this text, searching all descendants of the dialog,
  // which includes an alert opened as a child of the match picker. A hidden button with the same
  // text is passed over. A failed check ends only this helper and not the test that called it.
  void click(const QString& text) {
    for (QPushButton* button : current()->findChildren<QPushButton*>()) {
      if (shownText(button->text()) == text.toStdString() && button->isVisible()) {
        ASSERT_TRUE(button->isEnabled()) << text.toStdString();
        button->click();
        settle();
        // Leaves the loop at once, because the click may have closed the dialog and deleted the
        // buttons the remaining pointers refer to.
        return;
      }
    }
    FAIL() << "no button " << text.toStdString();
  }
  // Text and role of each button of the dialog shown, in the order they were added.
  std::vector<std::pair<std::string, std::string>> buttons() {
    // A button without a role, such as the alert's OK, gives an empty second string, because the
    // property then converts to an empty text.
    std::vector<std::pair<std::string, std::string>> found;
    for (QPushButton* button : dialog().buttons())
      found.emplace_back(shownText(button->text()), button->property("role").toString().toStdString());
    return found;
  }

  // The number is a place in the present library and `at()` throws beyond its end. After songs are
  // removed the same number may mean another song, so tests that delete something copy the ids
  // they need beforehand.
  const Track& song(std::size_t i) { return *model().index().libraryTracks().at(i); }
  // Adds a playlist holding `trackIDs` to the working library as a new revision.
  void addPlaylist(const std::string& id, const std::string& name, std::vector<std::string> trackIDs) {
    // The playlist is added to a copy of the library, and the copy is then committed whole. It
    // lands at the end of the list of playlists.
    MusicLibrary library = model().state().library;
    library.playlists.push_back(Playlist{.id = id, .name = name, .trackIDs = std::move(trackIDs)});
    commitLibrary(std::move(library));
  }
  // The names of the values that ask for a presentation and are set now.
  std::set<std::string> valuesSet() {
    // The tests compare this whole set before and after a dialog closes, which is how they notice
    // a value cleared by mistake. A new value that asks for a dialog has to be noted here too, or
    // its loss would go unseen. The names are also the `value` texts of the cases below and must
    // be spelled alike.
    std::set<std::string> set;
    const auto note = [&set](bool holds, const char* name) {
      if (holds) set.insert(name);
    };
    note(ui().trackEditor().has_value(), "trackEditor");
    note(ui().playlistEditor().has_value(), "playlistEditor");
    note(ui().smartPlaylistEditor().has_value(), "smartPlaylistEditor");
    note(ui().manualMatchRequest().has_value(), "manualMatchRequest");
    note(model().pendingPlaylistImport().has_value(), "pendingPlaylistImport");
    note(ui().addToPlaylistRequest().has_value(), "addToPlaylistRequest");
    note(ui().authSheetRequest().has_value(), "authSheetRequest");
    note(model().syncPlan().has_value(), "syncPlan");
    note(model().isSyncing(), "isSyncing");
    note(model().lastSyncReport().has_value(), "lastSyncReport");
    note(!model().conflicts().empty(), "conflicts");
    note(model().error().has_value(), "error");
    note(ui().deleteTracksRequest().has_value(), "deleteTracksRequest");
    note(ui().deletePlaylistRequest().has_value(), "deletePlaylistRequest");
    note(ui().restoreRevisionRequest().has_value(), "restoreRevisionRequest");
    note(ui().confirmDeduplicate(), "confirmDeduplicate");
    note(ui().confirmAppleMusicDeduplicate(), "confirmAppleMusicDeduplicate");
    note(model().pendingRemovalWarning().has_value(), "pendingRemovalWarning");
    return set;
  }

  // A plan with an id and no target plans is enough to bring up the preview. Where Apply has to be
  // pressed, a test adds a target to it.
  static SyncPlan plan(const std::string& id) {
    SyncPlan plan;
    plan.id = id;
    return plan;
  }
  // Belongs to no song or playlist and offers no options to choose from, so the tests end it by
  // Cancel Import or by setting an empty list.
  static MergeConflict conflict(const std::string& id) {
    return MergeConflict{.id = id,
                         .trackID = std::nullopt,
                         .playlistID = std::nullopt,
                         .title = "Song " + id,
                         .reason = "Titles differ",
                         .options = {}};
  }
};

// Takes nine of the ten sheets through the same steps; the conflict sheet has its own test,
// because it does not close by its window button and its Escape clears more than one value. Each
// case opens the sheet while two later presentations are also wanted, closes it by Escape and
// compares the values left with those set before.
TEST_F(PresentationsTest, EachSheetOpensWithItsInputsAndEscapeClearsOnlyItsValue) {
  const Track first = song(0);
  const Playlist playlist = model().state().library->playlists.at(0);
  // `value` must be one of the names `valuesSet()` gives: it is erased from the expected set, and
  // a name spelled otherwise would erase nothing and fail the comparison.
  struct Case {
    const char* value;
    Kind kind;
    std::function<void()> set;
    // Checks what the sheet shown was given.
    std::function<void()> checkInputs;
    // Whether its Escape also clears the error (the plan review's Cancel does).
    bool clearsError = false;
  };
  const std::vector<Case> cases = {
      {"trackEditor", Kind::trackEditor, [&] { ui().editTrack(first); },
       [&] {
         // The id shows that the sheet holds the very request the navigator has, and the song that
         // its content arrived whole. The equal content alone would not tell this request from an
         // earlier one for the same song.
         const TrackEditorRequest& request = sheet<TrackEditorSheet>().request();
         EXPECT_EQ(request.id, ui().trackEditor()->id);
         EXPECT_EQ(request.track, first);
       }},
      {"playlistEditor", Kind::playlistEditor,
       [&] { ui().setPlaylistEditor(PlaylistEditorRequest::make(playlist)); },
       [&] {
         EXPECT_EQ(sheet<PlaylistEditorSheet>().request().id, ui().playlistEditor()->id);
         EXPECT_EQ(sheet<PlaylistEditorSheet>().request().playlist, playlist);
       }},
      {"smartPlaylistEditor", Kind::smartPlaylistEditor,
       [&] { ui().setSmartPlaylistEditor(SmartPlaylistEditorRequest::make(std::nullopt)); },
       [&] { EXPECT_EQ(sheet<SmartPlaylistEditorSheet>().request().id, ui().smartPlaylistEditor()->id); }},
      {"manualMatchRequest", Kind::manualMatchPicker,
       [&] { ui().setManualMatchRequest(ManualMatchPickerRequest::make(first, MusicPlatform::tidal)); },
       [&] {
         EXPECT_EQ(sheet<ManualMatchPickerSheet>().request().id, ui().manualMatchRequest()->id);
         EXPECT_EQ(sheet<ManualMatchPickerSheet>().request().platform, MusicPlatform::tidal);
       }},
      {"pendingPlaylistImport", Kind::playlistImportPreview,
       [&] { model().setPendingPlaylistImport(ImportedPlaylistPreview{.playlistName = "Road Trip"}); },
       [&] { EXPECT_EQ(sheet<PlaylistImportPreviewSheet>().preview(), *model().pendingPlaylistImport()); }},
      {"addToPlaylistRequest", Kind::addToPlaylist,
       [&] {
         // The third song comes before the second, and the check below compares in order, so a
         // sheet that sorted the ids or took them from the library's order would fail.
         ui().setAddToPlaylistRequest(AddToPlaylistRequest::make({song(2).id, song(1).id}));
       },
       [&] { EXPECT_THAT(sheet<AddToPlaylistSheet>().trackIDs(), ElementsAre(song(2).id, song(1).id)); }},
      {"authSheetRequest", Kind::platformAuth,
       [&] { ui().setAuthSheetRequest(PlatformAuthSheetRequest::make(MusicPlatform::deezer)); },
       [&] { EXPECT_EQ(sheet<PlatformAuthSheet>().platform(), MusicPlatform::deezer); }},
      {"syncPlan", Kind::syncPreview, [&] { model().setSyncPlan(plan("PLAN-1")); },
       [&] { EXPECT_EQ(sheet<SyncPreviewSheet>().plan().id, "PLAN-1"); }, true},
      {"lastSyncReport", Kind::syncProgress, [&] { model().setLastSyncReport(SyncExecutionReport{}); },
       [&] { EXPECT_TRUE(sheet<SyncProgressSheet>().doneButton().isVisible()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Two values of later presentations, which must wait and survive.
    model().setError("Later");
    ui().setConfirmDeduplicate(true);
    // Set last and still shown first. The one `settle()` that follows lets all three values be
    // seen together, so the choice has to come from the order of `Kind` and not from the order in
    // which they were set.
    c.set();
    settle();
    ASSERT_EQ(currentKind(), c.kind);
    EXPECT_TRUE(current()->isVisible());
    EXPECT_EQ(current()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(current()->parentWidget(), &window());
    c.checkInputs();
    // Only the match picker lets the alert show over it; under every other sheet it waits.
    EXPECT_EQ(presentations().alertOverPicker() != nullptr, c.kind == Kind::manualMatchPicker);

    // Taken while the sheet is still open. For the song editor the set is trackEditor, error and
    // confirmDeduplicate, and Escape must leave the last two; for the plan preview it must leave
    // confirmDeduplicate alone.
    std::set<std::string> expected = valuesSet();
    expected.erase(c.value);
    if (c.clearsError) expected.erase("error");
    // A QPointer turns null when its dialog is deleted, so the check after Escape holds whether
    // the closed dialog is already gone or only hidden.
    QPointer<QDialog> shown = current();
    pressEscape();
    EXPECT_EQ(valuesSet(), expected);
    EXPECT_TRUE(shown.isNull() || !shown->isVisible());
    EXPECT_EQ(currentKind(), c.clearsError ? Kind::deduplicate : Kind::errorAlert)
        << "the next presentation in line follows";
    // Matters for the match picker: its error was shown in an alert over it and now has the usual
    // alert over the main window, so the place over the picker must be empty again.
    EXPECT_EQ(presentations().alertOverPicker(), nullptr);
    // Takes away both waiting values without touching a dialog, which also shows that a
    // presentation no longer wanted closes by itself. The next case starts with nothing shown.
    model().setError(std::nullopt);
    ui().setConfirmDeduplicate(false);
    settle();
    EXPECT_EQ(currentKind(), std::nullopt);
  }
}

// The key has to come from the request and not from what it holds. If it were made of the song's
// id, the second request would count as the one already shown, and the first dialog would stay
// open with whatever had been typed in it.
TEST_F(PresentationsTest, ARequestWithTheSameContentOpensAFreshInstance) {
  const Track first = song(0);
  const std::vector<std::pair<const char*, std::function<void()>>> requests = {
      {"song editor", [&] { ui().editTrack(first); }},
      {"delete dialog",
       [&] { ui().setDeleteTracksRequest(DeleteTracksRequest::make({first.id}, std::nullopt)); }},
  };
  for (const auto& [name, request] : requests) {
    SCOPED_TRACE(name);
    request();
    settle();
    QPointer<QDialog> earlier = current();
    ASSERT_NE(earlier, nullptr);
    // A new dialog can be given the address of one just deleted, so comparing pointers would not
    // prove that it is new. The mark does: a fresh dialog does not carry this property.
    earlier->setProperty("earlier", true);
    request();
    settle();
    ASSERT_NE(current(), nullptr);
    EXPECT_FALSE(current()->property("earlier").toBool());
    EXPECT_TRUE(current()->isVisible());
    EXPECT_TRUE(earlier.isNull() || !earlier->isVisible());
    // The replaced dialog went without clearing the new request.
    EXPECT_EQ(valuesSet().size(), 1u);
    pressEscape();
    EXPECT_TRUE(valuesSet().empty());
  }
}

TEST_F(PresentationsTest, StartingAReviewedPlanSwapsThePreviewForTheProgressSheetWithNoAlertBetween) {
  std::vector<std::optional<Kind>> shown;
  // Notes what is shown at every change. An alert that came and went between two checks would be
  // in this list, while a look at `currentKind()` after settling would miss it.
  QObject::connect(&presentations(), &Presentations::currentChanged, &presentations(),
                   [&] { shown.push_back(presentations().currentKind()); });
  model().setError("Spotify is not reachable.");
  model().setSyncPlan(plan("PLAN-2"));
  settle();
  ASSERT_EQ(currentKind(), Kind::syncPreview);

  // As the model starts a plan: in one step.
  model().setSyncPlan(std::nullopt);
  // There must be no `settle()` between this and the line before. The plan would then be gone with
  // nothing running yet, the error would be the first value wanted, and the alert would show
  // between the two sheets.
  model().setIsSyncing(true);
  settle();
  EXPECT_THAT(shown, ElementsAre(Kind::syncPreview, Kind::syncProgress));

  // While it runs, neither Escape nor the close button closes the sheet, and Done waits.
  EXPECT_FALSE(sheet<SyncProgressSheet>().doneButton().isVisible());
  QDialog* progress = current();
  pressEscape();
  closeWindow();
  EXPECT_EQ(current(), progress);
  EXPECT_TRUE(progress->isVisible());

  // The run ends: the same sheet stays until it is closed, which drops the report; then the alert.
  model().setLastSyncReport(SyncExecutionReport{});
  // The report is already set when the run ends, so the progress sheet is wanted without a gap.
  // Both states also have to give the same key, or the sheet would be replaced by a fresh one
  // here.
  model().setIsSyncing(false);
  settle();
  EXPECT_EQ(current(), progress);
  click(QStringLiteral("Done"));
  EXPECT_FALSE(model().lastSyncReport().has_value());
  EXPECT_EQ(currentKind(), Kind::errorAlert);
  EXPECT_EQ(model().error(), "Spotify is not reachable.");
}

TEST_F(PresentationsTest, ApplyingAReviewedPlanClearsTheErrorRunsItAndClosesThePreview) {
  // A plan with something to do, so that it can be applied.
  const auto working = [this](const std::string& id) {
    PlatformSyncPlan target;
    target.platform = MusicPlatform::spotify;
    target.tracksToAddToLibrary = {song(0)};
    target.changes = {Change{.id = "c", .kind = Change::Kind::added, .title = song(0).title, .detail = ""}};
    SyncPlan made = plan(id);
    // One target plan, which the report at the end of the test answers with one platform result.
    made.targetPlans.push_back(std::move(target));
    return made;
  };
  // A plan reviewed against another library is refused: the preview closes and the refusal shows.
  SyncPlan stale = working("PLAN-STALE");
  // Text that does not match the library's own fingerprint. Apply then ends in the error checked
  // below instead of a run.
  stale.libraryFingerprint = "reviewed against another library";
  // An error from before, with a text of its own: the message found after Apply is thereby known
  // to be the refusal and not something left over.
  model().setError("Earlier failure");
  model().setSyncPlan(stale);
  settle();
  ASSERT_EQ(currentKind(), Kind::syncPreview);
  click(QStringLiteral("Apply to Demo"));
  EXPECT_FALSE(model().syncPlan().has_value());
  EXPECT_FALSE(model().isSyncing());
  EXPECT_EQ(currentKind(), Kind::errorAlert);
  EXPECT_EQ(
      model().error(),
      "Your working library changed while the preview was open. Close and re-open Review Sync to refresh "
      "the plan.");
  click(QStringLiteral("OK"));

  // A plan without a fingerprint runs at once and ends with its report.
  model().setError("Earlier failure");
  model().setSyncPlan(working("PLAN-RUN"));
  settle();
  click(QStringLiteral("Apply to Demo"));
  EXPECT_FALSE(model().error().has_value());
  // The error is gone as soon as Apply is clicked, but the report arrives only after the run has
  // gone through the event loop, so it has to be waited for.
  ASSERT_TRUE(QTest::qWaitFor([this] { return model().lastSyncReport().has_value(); }, kWaitBoundMs));
  // The wait ends the moment the report is set, and the queued update of the dialogs may not have
  // run by then.
  settle();
  EXPECT_EQ(currentKind(), Kind::syncProgress);
  EXPECT_EQ(model().lastSyncReport()->platformResults.size(), 1u);
}

// Three presentations are wanted at once, and the conflict sheet is the first in order. Its Escape
// gives up the whole import, so the conflicts, the warning and the error all go and nothing
// follows, although an alert and a removals dialog were waiting. The window's close button gives
// no such answer and leaves everything as it is.
TEST_F(PresentationsTest, TheConflictSheetStaysUntilItsConflictsAreGone) {
  model().setError("Earlier failure");
  model().setPendingRemovalWarning("Remove 3 songs?");
  model().setConflicts({conflict("1"), conflict("2")});
  settle();
  ASSERT_EQ(currentKind(), Kind::conflicts);
  QDialog* shown = current();
  closeWindow();
  EXPECT_EQ(current(), shown);
  EXPECT_TRUE(shown->isVisible());
  EXPECT_EQ(model().conflicts().size(), 2u);

  // Escape is the sheet's "Cancel Import".
  pressEscape();
  EXPECT_TRUE(model().conflicts().empty());
  EXPECT_FALSE(model().pendingRemovalWarning().has_value());
  EXPECT_FALSE(model().error().has_value()) << "the sheet's own Cancel Import drops the error too";
  EXPECT_EQ(model().status(), "Import cancelled");
  EXPECT_EQ(currentKind(), std::nullopt);
}

TEST_F(PresentationsTest, TheAlertShowsTheErrorAsWrittenWithOneOKButton) {
  // A label left to detect the format would take this for markup and show a bold x without the
  // tags. The alert therefore has to set its label to plain text, or an error that quotes a name
  // with angle brackets would come out changed.
  model().setError("<b>x</b>");
  settle();
  ASSERT_EQ(currentKind(), Kind::errorAlert);
  EXPECT_EQ(dialog().title(), QStringLiteral("Mervane Needs Your Attention"));
  EXPECT_EQ(dialog().message(), QStringLiteral("<b>x</b>"));
  EXPECT_EQ(dialog().messageLabel().textFormat(), Qt::PlainText);
  EXPECT_THAT(buttons(), ElementsAre(Pair("OK", "")));

  // A new error while it is shown changes its message in place.
  QDialog* shown = current();
  // The alert's key must not depend on the error's text, for a new key would close this dialog and
  // open another.
  model().setError("Second");
  settle();
  EXPECT_EQ(current(), shown);
  EXPECT_EQ(dialog().message(), QStringLiteral("Second"));
}

TEST_F(PresentationsTest, AFolderThatCouldNotBeShownIsInTheAlertToCopyUntilAnotherErrorReplacesIt) {
  model().setError("Plain");
  settle();
  ASSERT_EQ(currentKind(), Kind::errorAlert);
  EXPECT_EQ(dialog().copyableText(), QString());
  EXPECT_FALSE(dialog().copyButton()->isVisible());

  QDialog* shown = current();
  // With a reason set here, the fixture's desktop fails with it and still records the folder it
  // was asked for. The expected path further down is read from that record.
  desktop_->openFailure = "no file manager could be started";
  model().revealBackups();
  settle();
  EXPECT_EQ(current(), shown);
  ASSERT_FALSE(desktop_->revealedItems.empty());
  const std::string folder = desktop_->revealedItems.back().string();
  EXPECT_EQ(dialog().message().toStdString(),
            "Could not open the Backups folder: no file manager could be started.");
  EXPECT_EQ(dialog().copyableText().toStdString(), folder);
  ASSERT_TRUE(dialog().copyButton()->isVisible());
  QTest::mouseClick(dialog().copyButton(), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), folder);

  // This error has no folder. The text to copy has to go together with the message it belonged to,
  // or the alert would offer the Backups folder beside an error that has nothing to do with it.
  model().setError("Second");
  settle();
  EXPECT_EQ(current(), shown);
  EXPECT_EQ(dialog().copyableText(), QString());
  EXPECT_FALSE(dialog().copyButton()->isVisible());
}

// A name of the longest kind a song or playlist keeps is quoted by its start, so the alert still says why,
// and every text of the alert shows whole on the smallest screen the program is used on (1280 by 720).
TEST_F(PresentationsTest, AnAlertQuotesTheStartOfALongNameAndShowsEveryLineOnTheScreen) {
  const std::string longTitle(32767, 'x');
  const std::string longName(32767, 'y');
  desktop_->openFailure = "no web browser could be started";
  // The expected texts show the rule for long names: of 32,767 letters the first 100 are kept and
  // an ellipsis follows, inside the quotation marks. The rest of the sentence, with the reason,
  // stays whole.
  const struct {
    const char* name;
    std::function<void()> ask;
    std::string title;
    std::string message;
  } cases[] = {
      {"a song that could not be opened",
       [&] {
         model().openTrack(Track{.id = "long", .title = longTitle, .artist = "Nina"}, MusicPlatform::spotify);
       },
       "Mervane Needs Your Attention",
       "Could not open “" + std::string(100, 'x') + "…” on Spotify: no web browser could be started."},
      {"a playlist to delete",
       [&] {
         ui().setDeletePlaylistRequest(DeletePlaylistRequest::make(Playlist{.id = "long", .name = longName}));
       },
       "Delete playlist “" + std::string(100, 'y') + "…”?",
       "Songs remain in All Songs. Connected streaming services change only when you apply a sync plan."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.ask();
    settle();
    // The sizes checked below are the final ones only after the dialog is on the screen and its
    // pending layout events have run, hence the wait and then `processEvents()`.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(current(), kWaitBoundMs));
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog().title().toStdString(), c.title);
    EXPECT_EQ(dialog().message().toStdString(), c.message);
    // The reason is shown, on the message's last line.
    const QString shown = dialog().messageLabel().text().replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Compares the last 24 characters, for the song “rowser could be started.”, after turning the
    // label's line breaks back into spaces. A message cut at the end would fail even if its start
    // were right.
    EXPECT_TRUE(shown.endsWith(QString::fromStdString(c.message).right(24))) << shown.toStdString();
    for (const QLabel* label : dialog().findChildren<QLabel*>()) {
      if (label->isVisible()) {
        EXPECT_TRUE(showsEveryLine(*label)) << label->objectName().toStdString();
      }
    }
    EXPECT_LE(dialog().frameGeometry().height(), 720);
    EXPECT_EQ(dialog().width(), 380);
    // Only the song's alert has something to copy. The question about a playlist leaves this
    // empty, and the list of opened addresses is then not looked at.
    if (!dialog().copyableText().isEmpty()) {
      // The address to copy is shown by its start and copied whole.
      EXPECT_EQ(dialog().copyableText().toStdString(), desktop_->openedURLs.back());
      QTest::mouseClick(dialog().copyButton(), Qt::LeftButton);
      EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), desktop_->openedURLs.back());
    }
    // The error has to go before the next case, because the alert takes precedence over the
    // question about deleting a playlist and would be shown in its place.
    pressEscape();
  }
}

// Whether every visible part of the dialog lies inside it and every label is as tall as its lines need.
void expectEveryPartWholeInside(const ConfirmationDialog& dialog) {
  for (const QWidget* part : dialog.findChildren<QWidget*>()) {
    if (!part->isVisible()) continue;
    // A part may sit inside another part, and its own position is then relative to that one.
    // `mapTo()` gives the place within the dialog, so a nested part that sticks out is found as
    // well.
    const QRect placed(part->mapTo(&dialog, QPoint(0, 0)), part->size());
    EXPECT_TRUE(dialog.rect().contains(placed)) << part->objectName().toStdString() << " at " << placed.y()
                                                << "+" << placed.height() << " in " << dialog.height();
    if (const auto* label = qobject_cast<const QLabel*>(part)) {
      EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
      EXPECT_TRUE(showsEveryLine(*label)) << label->objectName().toStdString();
    }
  }
  EXPECT_LE(dialog.frameGeometry().height(), 720);
}

// Each kind of alert and confirmation with the longest texts it can be given, in both themes: the title, the
// message and the text to copy each show every line they keep, inside the dialog, on a 720-pixel screen.
// The message of a song that could not be opened is short enough to show whole, its reason last.
TEST_F(PresentationsTest, EveryAlertShowsEachOfItsLinesWholeWithTheLongestTexts) {
  // Builds a text that can wrap at its spaces. The phrase has 15 characters, so the loop adds it
  // 2,185 times to reach 32,775, and `resize()` cuts the last 8 to give exactly 32,767.
  std::string words;
  while (words.size() < 32767)
    words += "hotel midnight ";
  words.resize(32767);
  // The opposite of `words`: it has no space, so nothing allows a line to end between words, and
  // its letters are wide.
  const std::string word(32767, 'W');
  addPlaylist("long-playlist", words, {song(0).id});
  desktop_->openFailure = "no web browser could be started";
  // `messageWhole` is false for the three cases whose message is itself one of the long texts. In
  // the others the long text is in the title, is shortened before it is quoted, or is not there at
  // all.
  const struct {
    const char* name;
    std::function<void()> ask;
    // The message shown exactly as given.
    bool messageWhole;
  } cases[] = {
      {"a song with a title of 10,000 characters that could not be opened",
       [&] {
         model().openTrack(Track{.id = "long", .title = words.substr(0, 10000), .artist = "Nina Blue"},
                           MusicPlatform::youtubeMusic);
       },
       true},
      {"an error in many words", [&] { model().setError(words); }, false},
      {"an error in one word", [&] { model().setError(word); }, false},
      {"songs to remove from a playlist with a long name",
       [&] { ui().setDeleteTracksRequest(DeleteTracksRequest::make({song(0).id}, "long-playlist")); }, true},
      {"a playlist with a long name to delete",
       [&] { ui().setDeletePlaylistRequest(DeletePlaylistRequest::make(Playlist{.id = "x", .name = word})); },
       true},
      {"a version to restore", [&] { ui().setRestoreRevisionRequest(model().history().at(0)); }, true},
      {"duplicates to clean up", [&] { ui().setConfirmDeduplicate(true); }, true},
      {"duplicates to remove from Apple Music", [&] { ui().setConfirmAppleMusicDeduplicate(true); }, true},
      {"a long warning of removals", [&] { model().setPendingRemovalWarning(words); }, false},
  };
  for (const char* theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    // The theme is changed while the program runs: the setting is written first and
    // `applyAppearance()` then takes it up. The nine cases run in both themes, eighteen dialogs in
    // all.
    QSettings().setValue(QStringLiteral("appearance"), QString::fromLatin1(theme));
    application_->applyAppearance();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      c.ask();
      settle();
      ASSERT_NE(qobject_cast<ConfirmationDialog*>(current()), nullptr);
      ASSERT_TRUE(QTest::qWaitForWindowExposed(current(), kWaitBoundMs));
      QCoreApplication::processEvents();
      expectEveryPartWholeInside(dialog());
      if (c.messageWhole) {
        EXPECT_EQ(dialog().messageLabel().text(), dialog().message());
      }
      // A text cut to its lines holds the rest in its tooltip; one shown whole (its lines broken where they
      // end) has none.
      const auto letters = [](const QString& text) {
        // White space is left out of the comparison because the label may break a line where the
        // full text has a space: “a b” and “a”, newline, “b” both give “ab” and count as shown
        // whole.
        QString kept;
        for (const QChar letter : text)
          if (!letter.isSpace()) kept += letter;
        return kept;
      };
      for (const auto& [label, whole] : {std::pair{&dialog().titleLabel(), dialog().title()},
                                         std::pair{&dialog().messageLabel(), dialog().message()}}) {
        const bool cut = letters(label->text()) != letters(whole);
        EXPECT_EQ(label->toolTip().isEmpty(), !cut) << label->objectName().toStdString();
        if (cut) {
          // The tooltip may be shortened too. Without its last character it must be the beginning
          // of the full text, which is true of a text that ends in an ellipsis as well as of one
          // that is complete.
          EXPECT_TRUE(whole.startsWith(label->toolTip().chopped(1)));
        }
      }
      // Escape is each dialog's cancel, Cancel Import for the removals: the warning goes with it.
      pressEscape();
      ASSERT_EQ(current(), nullptr);
    }
  }
  // The setting is kept outside this window, so it is removed and the appearance applied again;
  // otherwise the dark theme would stay on for whatever runs next.
  QSettings().remove(QStringLiteral("appearance"));
  application_->applyAppearance();
}

// Where a dialog stands over the window it was raised in: centred over it (to a pixel) unless that would
// take it off the screen's free area, and frame and all, title bar first, within that area.
void expectCentredWithin(const QWidget& dialog, const QWidget& window) {
  const QRect area = window.screen()->availableGeometry();
  // The frame, title bar included, is what has to fit the screen. The centres below are taken from
  // the areas inside the frames, since a title bar would move the middle of each frame up.
  const QRect frame = dialog.frameGeometry();
  EXPECT_TRUE(area.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                    << frame.height();
  // The centre of a rectangle is a whole pixel, so one pixel of difference is allowed. Over a
  // window 900 wide at 0, whose centre is 449, a dialog 381 wide can stand at 259 or 260, with its
  // centre at 449 or 450.
  const QPoint off = dialog.geometry().center() - window.geometry().center();
  EXPECT_LE(std::abs(off.x()), 1) << dialog.metaObject()->className();
  EXPECT_LE(std::abs(off.y()), 1) << dialog.metaObject()->className();
}

// The first presentation after start and each one after, over a window whose geometry was set just before:
// every sheet and alert opens centred over the window that raised it, within the screen.
TEST_F(PresentationsTest, EverySheetAndAlertOpensCentredOverTheWindowThatRaisedIt) {
  const Track first = song(0);
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"match picker",
       [&] { ui().setManualMatchRequest(ManualMatchPickerRequest::make(first, MusicPlatform::spotify)); }},
      {"song editor", [&] { ui().editTrack(first); }},
      {"playlist editor", [&] { ui().setPlaylistEditor(PlaylistEditorRequest::make(std::nullopt)); }},
      {"smart playlist editor",
       [&] { ui().setSmartPlaylistEditor(SmartPlaylistEditorRequest::make(std::nullopt)); }},
      {"playlist import",
       [&] { model().setPendingPlaylistImport(ImportedPlaylistPreview{.playlistName = "Trip"}); }},
      {"add to playlist", [&] { ui().setAddToPlaylistRequest(AddToPlaylistRequest::make({first.id})); }},
      {"sign-in", [&] { ui().setAuthSheetRequest(PlatformAuthSheetRequest::make(MusicPlatform::spotify)); }},
      {"sync review", [&] { model().setSyncPlan(plan("PLAN-1")); }},
      {"sync finished", [&] { model().setLastSyncReport(SyncExecutionReport{}); }},
      {"alert", [&] { model().setError("Spotify did not answer."); }},
      {"delete question",
       [&] { ui().setDeleteTracksRequest(DeleteTracksRequest::make({first.id}, std::nullopt)); }},
  };
  // Two places within the screen's free area, near two of its corners, as small as the window can be.
  const QRect area = window().screen()->availableGeometry();
  // Takes the larger value in each direction, so the window is at least 900 by 560 and never below
  // its own minimum, which would keep it from taking the geometry set below.
  const QSize size = window().minimumSize().expandedTo(QSize(900, 560));
  // The first place lies just inside the upper left corner of the free area. The second is counted
  // back from the lower right one and leaves about 40 pixels at the right and 10 at the bottom.
  const QRect places[] = {QRect(area.topLeft() + QPoint(20, 30), size),
                          QRect(area.bottomRight() - QPoint(size.width() + 40, size.height() + 10), size)};
  int round = 0;
  for (const auto& [name, ask] : cases) {
    SCOPED_TRACE(name);
    // The window changes place for every case, so a dialog that opened where the one before it
    // stood would be off centre. The move comes directly before the request, with no turn of the
    // event loop between them.
    window().setGeometry(places[round++ % 2]);
    ask();
    settle();
    ASSERT_NE(current(), nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(current(), kWaitBoundMs));
    expectCentredWithin(*current(), window());
    pressEscape();
    // Clears an error a case may have left, so that no alert takes the place of the next case's
    // dialog.
    model().setError(std::nullopt);
    settle();
    ASSERT_EQ(current(), nullptr);
  }

  // An alert raised in the settings window opens over it.
  QWidget& settings = application_->settingsWindow();
  application_->showSettingsWindow();
  activate(settings);
  // Moved after it is shown and before the error is raised: the alert has to go by where the
  // window stands now, and not by where it first opened.
  settings.move(settings.pos() + QPoint(120, 40));
  model().setError("Could not save the settings.");
  settle();
  ASSERT_NE(current(), nullptr);
  ASSERT_EQ(current()->parentWidget(), &settings);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(current(), kWaitBoundMs));
  expectCentredWithin(*current(), settings);
  pressEscape();
  settings.close();
}

// An alert belongs to the window the user acted in: raised while the settings window is the active one, it
// opens over that window, which stays in front beneath it; otherwise, and once the settings window is
// closed, over the main window.
TEST_F(PresentationsTest, AnAlertRaisedInTheSettingsWindowOpensOverIt) {
  QWidget& settings = application_->settingsWindow();
  application_->showSettingsWindow();
  // Has to come before the error is set, because the window that is active at that moment decides
  // where the alert opens.
  activate(settings);
  // As a refused choice of Master does, at once.
  model().setError("Apple Music cannot be the Master here.");
  settle();
  ASSERT_EQ(currentKind(), Kind::errorAlert);
  EXPECT_EQ(current()->parentWidget(), &settings);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(current(), kWaitBoundMs));
  // The window system knows the dialog's owner by the transient parent, and this keeps the alert
  // in front of the settings window. Window handles exist only once the windows have been created,
  // which is why the check follows the wait.
  EXPECT_EQ(current()->windowHandle()->transientParent(), settings.windowHandle());
  EXPECT_EQ(current()->windowModality(), Qt::WindowModal);
  EXPECT_TRUE(settings.isVisible());
  click(QStringLiteral("OK"));
  EXPECT_FALSE(model().error().has_value());
  EXPECT_EQ(currentKind(), std::nullopt);

  settings.close();
  // The earlier error came from the settings window. With that one closed and the main window
  // active, the new error must not go by the origin noted for the last one.
  activate(window());
  model().setError("Spotify is not reachable.");
  settle();
  ASSERT_EQ(currentKind(), Kind::errorAlert);
  EXPECT_EQ(current()->parentWidget(), &window());
  click(QStringLiteral("OK"));
}

TEST_F(PresentationsTest, TheAlertWaitsForThePlanTheConflictsAndTheSignInSheet) {
  struct Case {
    const char* name;
    std::function<void()> open;
    std::function<void()> close;
  };
  const std::vector<Case> cases = {
      // (Its Cancel clears the error with the plan.)
      {"plan preview, dropped by the model", [&] { model().setSyncPlan(plan("PLAN-3")); },
       [&] {
         model().setSyncPlan(std::nullopt);
         settle();
       }},
      {"conflicts, resolved", [&] { model().setConflicts({conflict("1")}); },
       [&] {
         model().setConflicts({});
         settle();
       }},
      {"sign-in sheet, closed by Escape",
       [&] { ui().setAuthSheetRequest(PlatformAuthSheetRequest::make(MusicPlatform::spotify)); },
       [&] { pressEscape(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    settle();
    // Here the error arrives when the sheet is already open, the other way round from the test of
    // every sheet. A late error must not push the sheet aside either.
    model().setError("Failed while open");
    settle();
    EXPECT_NE(currentKind(), Kind::errorAlert);
    // Each `close` settles by itself, so the alert can be looked for right away.
    c.close();
    EXPECT_FALSE(model().syncPlan().has_value());
    EXPECT_EQ(currentKind(), Kind::errorAlert);
    click(QStringLiteral("OK"));
  }
}

// For the alert the window's close button counts as an answer and clears the error. The removals
// dialog differs: its close button leaves the warning set, and it comes back.
TEST_F(PresentationsTest, AnyWayOfClosingTheAlertClearsTheError) {
  const std::vector<std::pair<const char*, std::function<void()>>> closes = {
      {"OK", [&] { click(QStringLiteral("OK")); }},
      {"Escape", [&] { pressEscape(); }},
      {"close button", [&] { closeWindow(); }},
  };
  for (const auto& [name, close] : closes) {
    SCOPED_TRACE(name);
    model().setError("Something failed");
    settle();
    ASSERT_EQ(currentKind(), Kind::errorAlert);
    close();
    EXPECT_FALSE(model().error().has_value());
    EXPECT_EQ(currentKind(), std::nullopt);
  }
}

TEST_F(PresentationsTest, AnErrorWhileTheMatchPickerIsOpenShowsOverItAtOnceAndClosingItClearsTheError) {
  desktop_->openFailure = "no web browser could be started";
  const Track first = song(0);
  ui().setManualMatchRequest(ManualMatchPickerRequest::make(first, MusicPlatform::spotify));
  settle();
  ASSERT_EQ(currentKind(), Kind::manualMatchPicker);
  auto& picker = sheet<ManualMatchPickerSheet>();
  // The picker starts a search when it opens. The number of songs found is noted only after that
  // has ended, or a late result would look like a change made by the alert.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !picker.loading(); }, kWaitBoundMs));
  const QString query = picker.queryField().text();
  const std::size_t found = picker.candidates().size();
  // With nothing found, the later checks that the list is unchanged would hold for an emptied list
  // too.
  ASSERT_GT(found, 0u);

  // Asks anew at each call, because every round opens a fresh alert. It gives null when none is
  // shown, which the test checks before using it.
  const auto alert = [this]() -> ConfirmationDialog* {
    return qobject_cast<ConfirmationDialog*>(presentations().alertOverPicker());
  };
  // Only OK goes through a helper: `click()` finds it because the alert is a child of the picker,
  // the current dialog. The key and the close are sent to the alert itself, since `pressEscape()`
  // and `closeWindow()` would act on the picker underneath.
  const std::vector<std::pair<const char*, std::function<void()>>> closes = {
      {"OK", [&] { click(QStringLiteral("OK")); }},
      {"Escape",
       [&] {
         QTest::keyClick(alert(), Qt::Key_Escape);
         settle();
       }},
      {"close button",
       [&] {
         alert()->close();
         settle();
       }},
  };
  for (const auto& [name, close] : closes) {
    SCOPED_TRACE(name);
    click(QStringLiteral("Open Search in Spotify"));
    ASSERT_NE(alert(), nullptr);
    EXPECT_TRUE(alert()->isVisible());
    EXPECT_EQ(alert()->parentWidget(), &picker);
    EXPECT_EQ(alert()->windowModality(), Qt::WindowModal);
    EXPECT_EQ(alert()->title(), QStringLiteral("Mervane Needs Your Attention"));
    EXPECT_EQ(alert()->message().toStdString(),
              "Could not open “" + first.title + "” on Spotify: no web browser could be started.");
    std::vector<std::string> texts;
    for (QPushButton* button : alert()->buttons())
      texts.push_back(shownText(button->text()));
    EXPECT_THAT(texts, ElementsAre("OK"));
    EXPECT_EQ(current(), &picker);
    EXPECT_TRUE(picker.isVisible());
    // The address that did not open is there to copy.
    EXPECT_EQ(alert()->copyableText().toStdString(), desktop_->openedURLs.back());
    ASSERT_TRUE(alert()->copyButton()->isVisible());
    // Every round copies the same address, so without other text put there first the check would
    // pass on what the round before had left.
    QGuiApplication::clipboard()->setText(QStringLiteral("held before"));
    QTest::mouseClick(alert()->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), desktop_->openedURLs.back());
    EXPECT_TRUE(alert()->isVisible()) << "Copy closed the alert";

    QPointer<QDialog> shown = alert();
    close();
    EXPECT_FALSE(model().error().has_value());
    EXPECT_TRUE(shown.isNull() || !shown->isVisible());
    EXPECT_EQ(presentations().alertOverPicker(), nullptr);
    EXPECT_EQ(current(), &picker);
    EXPECT_TRUE(picker.isVisible());
    EXPECT_EQ(picker.queryField().text(), query);
    EXPECT_EQ(picker.candidates().size(), found);
  }

  // The picker still searches, and closing it brings no alert.
  const std::uint64_t ended = picker.endedSearches();
  click(QStringLiteral("Search"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return picker.endedSearches() > ended && !picker.loading(); }, kWaitBoundMs));
  EXPECT_EQ(picker.candidates().size(), found);
  // With no alert left, Escape reaches the picker. Its error went when the alert was closed, so
  // nothing follows.
  pressEscape();
  EXPECT_FALSE(ui().manualMatchRequest().has_value());
  EXPECT_EQ(currentKind(), std::nullopt);
  EXPECT_EQ(presentations().alertOverPicker(), nullptr);
}

TEST_F(PresentationsTest, WhenThePickerGoesUnderTheAlertTheUsualAlertTakesOver) {
  ui().setManualMatchRequest(ManualMatchPickerRequest::make(song(0), MusicPlatform::tidal));
  settle();
  model().setError("Spotify is not reachable.");
  settle();
  ASSERT_NE(presentations().alertOverPicker(), nullptr);
  QPointer<QDialog> over = presentations().alertOverPicker();

  // As when something else drops the request.
  ui().setManualMatchRequest(std::nullopt);
  // The picker closes and takes the alert over it along. That must not count as the user's OK: the
  // error has to stay set, or there would be nothing left for the usual alert to show.
  settle();
  ASSERT_EQ(currentKind(), Kind::errorAlert);
  EXPECT_EQ(dialog().message(), QStringLiteral("Spotify is not reachable."));
  EXPECT_EQ(presentations().alertOverPicker(), nullptr);
  EXPECT_TRUE(over.isNull() || !over->isVisible());
  EXPECT_EQ(model().error(), "Spotify is not reachable.");
  click(QStringLiteral("OK"));
  EXPECT_EQ(currentKind(), std::nullopt);
}

TEST_F(PresentationsTest, TheDeleteDialogNamesWhatGoesAndFromWhere) {
  addPlaylist("blank", "   ", {song(0).id});
  // With no request set there is nothing to count or name, and the title falls back to the bare
  // question.
  EXPECT_EQ(presentations().deleteTracksTitle(), "Delete?");
  struct Case {
    std::vector<std::string> ids;
    std::optional<std::string> playlist;
    std::string title;
    std::string button;
  };
  // The number is that of the ids as they stand in the request, so the same song twice gives “2
  // songs”. A playlist whose name is only spaces is called “Untitled Playlist”, and one the
  // library does not have is left out of the title.
  const std::vector<Case> cases = {
      {{song(0).id}, "blank", "Remove 1 song from “Untitled Playlist”?", "Remove"},
      {{song(0).id, song(0).id}, "blank", "Remove 2 songs from “Untitled Playlist”?", "Remove"},
      // The button follows the request, the title the library.
      {{song(0).id, song(1).id}, "vanished", "Delete 2 songs from Mervane?", "Remove"},
      {{song(0).id}, std::nullopt, "Delete 1 song from Mervane?", "Delete"},
      {{song(0).id, song(1).id, song(2).id}, std::nullopt, "Delete 3 songs from Mervane?", "Delete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ui().setDeleteTracksRequest(DeleteTracksRequest::make(c.ids, c.playlist));
    settle();
    EXPECT_EQ(presentations().deleteTracksTitle(), c.title);
    EXPECT_EQ(dialog().title().toStdString(), c.title);
    EXPECT_EQ(dialog().message().toStdString(),
              "You can undo this, and Backups & History keeps every earlier version. Connected streaming "
              "services change only when you apply a sync plan.");
    EXPECT_THAT(buttons(), ElementsAre(Pair("Cancel", "cancel"), Pair(c.button, "destructive")));
    const std::size_t songs = model().index().libraryTracks().size();
    click(QStringLiteral("Cancel"));
    EXPECT_FALSE(ui().deleteTracksRequest().has_value());
    EXPECT_EQ(model().index().libraryTracks().size(), songs) << "Cancel deletes nothing";
  }
}

TEST_F(PresentationsTest, ConfirmingADeleteRemovesExactlyTheRequestsIDsFromTheSelection) {
  // Ids are copied before anything is deleted, because `song(1)` would be another song once b has
  // left the library.
  const std::string a = song(0).id, b = song(1).id, c = song(2).id, d = song(3).id;
  addPlaylist("mix", "Mix", {a, b});

  // From a playlist: the songs stay in the library, yet leave the selection.
  ui().setSelection({a, b, d});
  ui().setDeleteTracksRequest(DeleteTracksRequest::make({a}, "mix"));
  settle();
  click(QStringLiteral("Remove"));
  // Only the ids in the request leave the selection: a, b and d less a gives b and d. Song b stays
  // selected although it is in the same playlist.
  EXPECT_EQ(ui().selection(), (std::set<std::string>{b, d}));
  EXPECT_THAT(model().index().playlist("mix")->trackIDs, ElementsAre(b));
  EXPECT_NE(model().index().track(a), nullptr);
  EXPECT_FALSE(ui().deleteTracksRequest().has_value());
  EXPECT_EQ(currentKind(), std::nullopt);

  // From the library.
  ui().setSelection({b, c, d});
  ui().setDeleteTracksRequest(DeleteTracksRequest::make({b, c}, std::nullopt));
  settle();
  click(QStringLiteral("Delete"));
  EXPECT_EQ(ui().selection(), (std::set<std::string>{d}));
  EXPECT_EQ(model().index().track(b), nullptr);
  EXPECT_EQ(model().index().track(c), nullptr);
  EXPECT_NE(model().index().track(d), nullptr);
}

// Return clicks the default button wherever the keyboard is: the alert's one OK, and a question's action
// while the keyboard rests on its Cancel.
TEST_F(PresentationsTest, ReturnPressesTheDefaultButtonOfEveryAlert) {
  const std::string a = song(0).id, b = song(1).id;
  addPlaylist("mix", "Mix", {a, b});
  const auto pressReturn = [this] {
    // Return goes to the widget that holds the keyboard, as it would for a user. Sent to the
    // dialog itself it would miss the case that matters, a focused Cancel that takes Return for
    // its own click.
    QWidget* focus = current()->focusWidget();
    QTest::keyClick(focus != nullptr ? focus : current(), Qt::Key_Return);
    settle();
  };
  struct Case {
    const char* label;
    std::function<void()> ask;
    std::string defaultButton;
    std::function<bool()> done;
  };
  // The cases build on each other: the second leaves the playlist with b alone and the third
  // deletes it, so that one has to come last. The third reads the playlist when it asks, not when
  // the list is built.
  const std::vector<Case> cases = {
      {"the alert", [&] { model().setError("Something failed"); }, "OK",
       [&] { return !model().error().has_value(); }},
      {"removing a song from a playlist",
       [&] { ui().setDeleteTracksRequest(DeleteTracksRequest::make({a}, "mix")); }, "Remove",
       [&] { return model().index().playlist("mix")->trackIDs == std::vector<std::string>{b}; }},
      {"deleting a playlist",
       [&] { ui().setDeletePlaylistRequest(DeletePlaylistRequest::make(*model().index().playlist("mix"))); },
       "Delete Playlist", [&] { return model().index().playlist("mix") == nullptr; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.ask();
    settle();
    ASSERT_NE(qobject_cast<ConfirmationDialog*>(current()), nullptr);
    ASSERT_NE(dialog().defaultButton(), nullptr);
    EXPECT_EQ(shownText(dialog().defaultButton()->text()), c.defaultButton);
    EXPECT_TRUE(dialog().defaultButton()->isDefault());
    pressReturn();
    EXPECT_TRUE(c.done());
    EXPECT_EQ(currentKind(), std::nullopt);
  }
}

// Gives the model two duplicate groups set by hand. The first song in each is the one to keep, so
// the same-album group has one extra copy and the cross-album group two, three in all; the titles
// checked below count these.
class PresentationsDuplicatesTest : public PresentationsTest {
 protected:
  void SetUp() override {
    PresentationsTest::SetUp();
    // A failed ASSERT in the base `SetUp()` returns only from that function. Without this check
    // the lines below would go on with a window that may not have been set up.
    if (HasFatalFailure()) return;
    sameAlbum_ = DuplicateGroup{.id = "same",
                                .keepID = song(0).id,
                                .trackIDs = {song(0).id, song(1).id},
                                .reason = "Same title",
                                .kind = DuplicateKind::sameAlbum};
    crossAlbum_ = DuplicateGroup{.id = "cross",
                                 .keepID = song(2).id,
                                 .trackIDs = {song(2).id, song(3).id, song(4).id},
                                 .reason = "Same title",
                                 .kind = DuplicateKind::crossAlbum};
    // The full list and the two lists by kind are set separately, so they have to agree: the first
    // holds both groups, the others one each. The scope chosen in the window decides which of them
    // is counted.
    model().setDuplicates({sameAlbum_, crossAlbum_});
    model().setSameAlbumDuplicates({sameAlbum_});
    model().setCrossAlbumDuplicates({crossAlbum_});
  }

  DuplicateGroup sameAlbum_;
  DuplicateGroup crossAlbum_;
};

TEST_F(PresentationsDuplicatesTest, EachDialogShowsItsTitleMessageAndButtonsAndItsCloseResetsOnlyItsValue) {
  const Playlist playlist = model().state().library->playlists.at(0);
  const RevisionInfo revision = model().history().at(0);
  // Asked from the model, because it depends on which of these songs the demo Apple Music library
  // holds. The expected title uses the singular when the answer is 1.
  const std::string amExtras = std::to_string(model().appleMusicExtraCount({sameAlbum_, crossAlbum_}));
  struct Case {
    const char* value;
    Kind kind;
    std::function<void()> set;
    std::string title;
    std::string message;
    std::vector<std::pair<std::string, std::string>> buttons;
  };
  const std::vector<Case> cases = {
      {"deletePlaylistRequest",
       Kind::deletePlaylist,
       [&] { ui().setDeletePlaylistRequest(DeletePlaylistRequest::make(playlist)); },
       "Delete playlist “" + playlist.displayName() + "”?",
       "Songs remain in All Songs. Connected streaming services change only when you apply a sync plan.",
       {{"Cancel", "cancel"}, {"Delete Playlist", "destructive"}}},
      {"restoreRevisionRequest",
       Kind::restoreRevision,
       [&] { ui().setRestoreRevisionRequest(revision); },
       "Restore this version?",
       "Mervane saves the restored working library as a new version so nothing is lost from History.",
       {{"Cancel", "cancel"}, {"Restore", ""}}},
      {"confirmDeduplicate",
       Kind::deduplicate,
       [&] { ui().setConfirmDeduplicate(true); },
       "Remove 3 duplicates from Mervane?",
       "Removes the copies marked Remove from Mervane's working library only, keeping favorites and "
       "playlists "
       "on the kept copy. Your Apple Music library is untouched.",
       {{"Cancel", "cancel"}, {"Clean Mervane Library", "destructive"}}},
      {"confirmAppleMusicDeduplicate",
       Kind::appleMusicDeduplicate,
       [&] { ui().setConfirmAppleMusicDeduplicate(true); },
       "Remove " + amExtras + (amExtras == "1" ? " duplicate" : " duplicates") + " from Apple Music?",
       // Demo's Apple Music is simulated: no backup is taken and the Music app is not asked.
       "Demo mode takes no backup first. The copies marked Remove leave the simulated Apple Music library "
       "and "
       "Mervane's working library, where any favorite mark and playlist membership moves onto the kept copy.",
       {{"Cancel", "cancel"}, {"Remove from Apple Music", "destructive"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The removals dialog is the last in order, so its warning waits behind each of the four
    // dialogs here. After Escape it must be the only value left, and its dialog the next one
    // shown.
    model().setPendingRemovalWarning("Waits behind");
    c.set();
    settle();
    ASSERT_EQ(currentKind(), c.kind);
    EXPECT_EQ(dialog().title().toStdString(), c.title);
    EXPECT_EQ(dialog().message().toStdString(), c.message);
    EXPECT_EQ(buttons(), c.buttons);
    const std::size_t songs = model().index().libraryTracks().size();
    pressEscape();
    EXPECT_EQ(valuesSet(), std::set<std::string>{"pendingRemovalWarning"});
    // Escape is a cancel, and the same number of songs shows that the question's action was not
    // carried out.
    EXPECT_EQ(model().index().libraryTracks().size(), songs);
    EXPECT_EQ(currentKind(), Kind::confirmRemovals);
    model().setPendingRemovalWarning(std::nullopt);
    settle();
  }
}

TEST_F(PresentationsDuplicatesTest, TheCleanUpCountsAndRemovesOnlyTheExtrasOfTheChosenScope) {
  ui().setDuplicateFilter(DuplicateFilter::sameAlbum);
  ui().setConfirmDeduplicate(true);
  settle();
  // The same-album group has two songs and keeps one, which leaves 1 to remove; the cross-album
  // group has three and keeps one, which gives the 2 below.
  EXPECT_EQ(dialog().title(), QStringLiteral("Remove 1 duplicate from Mervane?"));

  // The count follows the scope while the dialog is shown.
  ui().setDuplicateFilter(DuplicateFilter::crossAlbum);
  settle();
  EXPECT_EQ(dialog().title(), QStringLiteral("Remove 2 duplicates from Mervane?"));
  ui().setDuplicateFilter(DuplicateFilter::sameAlbum);
  settle();

  click(QStringLiteral("Clean Mervane Library"));
  EXPECT_FALSE(ui().confirmDeduplicate());
  EXPECT_EQ(currentKind(), std::nullopt);
  for (const DuplicateGroup& group : {sameAlbum_, crossAlbum_}) {
    for (const std::string& id : group.trackIDs) {
      // The one song that may go is the second of the same-album group. The first is the kept
      // copy, and all three songs of the cross-album group must still be there, its two extras
      // included, since they lie outside the chosen scope.
      const bool removed = id == sameAlbum_.trackIDs[1];
      EXPECT_EQ(model().index().track(id) == nullptr, removed) << id;
    }
  }
}

TEST_F(PresentationsDuplicatesTest, ASongThatIsACopyInTwoGroupsIsCountedOnce) {
  // The second song is a copy of the first and of the third.
  const DuplicateGroup alsoCopy{.id = "also",
                                .keepID = song(2).id,
                                .trackIDs = {song(2).id, song(1).id},
                                .reason = "Same title",
                                .kind = DuplicateKind::crossAlbum};
  // Both groups name the second song as their extra. Added up by group that would be 2, but only
  // one song can be removed, so the title, and the model's status after the clean-up, must say 1.
  model().setDuplicates({sameAlbum_, alsoCopy});
  ui().setDuplicateFilter(DuplicateFilter::all);
  ui().setConfirmDeduplicate(true);
  settle();
  EXPECT_EQ(dialog().title(), QStringLiteral("Remove 1 duplicate from Mervane?"));

  // Copied before the clean-up, for afterwards `song(1)` would no longer be the song that was
  // removed.
  const std::string ids[] = {song(0).id, song(1).id, song(2).id};
  click(QStringLiteral("Clean Mervane Library"));
  EXPECT_EQ(model().status(), "Remove 1 duplicate song from Mervane");
  EXPECT_NE(model().index().track(ids[0]), nullptr);
  EXPECT_EQ(model().index().track(ids[1]), nullptr);
  EXPECT_NE(model().index().track(ids[2]), nullptr);
}

TEST_F(PresentationsTest, TheRemovalsDialogFollowsTheConflictsAndShowsAgainWhileItsWarningHolds) {
  model().setPendingRemovalWarning("Import will remove 4 songs from Mervane.");
  model().setConflicts({conflict("1"), conflict("2")});
  settle();
  EXPECT_EQ(currentKind(), Kind::conflicts);

  model().setConflicts({});
  settle();
  ASSERT_EQ(currentKind(), Kind::confirmRemovals);
  EXPECT_EQ(dialog().title(), QStringLiteral("Confirm removals during import?"));
  EXPECT_EQ(dialog().message(), QStringLiteral("Import will remove 4 songs from Mervane."));
  EXPECT_THAT(buttons(),
              ElementsAre(Pair("Cancel Import", "cancel"), Pair("Import Removals", "destructive")));

  // Closing it by the window's button changes nothing, so it comes back.
  QPointer<QDialog> first = current();
  first->setProperty("earlier", true);
  // The close button gives no answer to the question, so the warning stays set and the next update
  // of the dialogs finds it wanted again. A fresh dialog opens, without the mark set above.
  closeWindow();
  ASSERT_EQ(currentKind(), Kind::confirmRemovals);
  EXPECT_FALSE(current()->property("earlier").toBool());
  EXPECT_TRUE(model().pendingRemovalWarning().has_value());

  // Escape is its Cancel Import, which leaves the error alone.
  model().setError("Spotify is not reachable.");
  // There is no `settle()` between the error and this key. The alert comes before the removals
  // dialog in order, so an update now would put the alert in its place, and Escape would close
  // that instead of cancelling the import.
  pressEscape();
  EXPECT_TRUE(model().conflicts().empty());
  EXPECT_FALSE(model().pendingRemovalWarning().has_value());
  EXPECT_EQ(model().status(), "Import cancelled");
  EXPECT_EQ(model().error(), "Spotify is not reachable.");
  EXPECT_EQ(currentKind(), Kind::errorAlert);
}

TEST_F(PresentationsTest, ASavedSongBecomesTheOnlySelection) {
  addPlaylist("mix", "Mix", {song(0).id});
  // A copy, because the saved song is looked for by its id after the save has changed the library.
  const Track edited = song(1);
  ui().setSelection({song(0).id, song(2).id});
  ui().editTrack(edited);
  settle();
  click(QStringLiteral("Save"));
  EXPECT_EQ(ui().selection(), std::set<std::string>{edited.id});
  EXPECT_FALSE(ui().trackEditor().has_value());

  // A new song on a playlist page joins that playlist and is selected alone.
  ui().navigate(Route::playlist("mix"));
  // The page has to be the playlist before the new song is asked for: the song joins the playlist
  // whose page the window was on.
  ui().newTrack();
  settle();
  sheet<TrackEditorSheet>().titleField().setText(QStringLiteral("Morning Light"));
  sheet<TrackEditorSheet>().artistField().setText(QStringLiteral("The Harbour Band"));
  const std::size_t songs = model().state().library->tracks.size();
  click(QStringLiteral("Save"));
  // Stops the test if nothing was added. The line below takes the last song for the new one, and
  // without this check that could be an old one.
  ASSERT_EQ(model().state().library->tracks.size(), songs + 1);
  const std::string added = model().state().library->tracks.back().id;
  EXPECT_EQ(ui().selection(), std::set<std::string>{added});
  EXPECT_THAT(model().index().playlist("mix")->trackIDs, ElementsAre(song(0).id, added));
  EXPECT_EQ(currentKind(), std::nullopt);
}

TEST_F(PresentationsTest, ARefusedSaveLeavesTheSelectionAndTheAlertShowsWhy) {
  // A library the model cannot commit: two songs share an id.
  MusicLibrary library = model().state().library;
  // No field of the editor is changed in this test. What gets the save refused is the second entry
  // with the same id in the library it would commit.
  library.tracks.push_back(library.tracks.front());
  commitLibrary(library);
  const std::set<std::string> selection = {song(1).id, song(2).id};
  ui().setSelection(selection);
  ui().editTrack(song(1));
  settle();
  click(QStringLiteral("Save"));
  // A successful save would have left song(1) as the only selection, so finding both songs still
  // selected shows that the refusal came before anything in the window was touched.
  EXPECT_EQ(ui().selection(), selection);
  ASSERT_EQ(currentKind(), Kind::errorAlert);
  EXPECT_EQ(dialog().message().toStdString(), *model().error());
  EXPECT_THAT(*model().error(), ::testing::HasSubstr("Duplicate track identifier"));
}

TEST_F(PresentationsTest, SavingAPlaylistMovesToIt) {
  addPlaylist("mix", "Mix", {song(0).id});
  const Playlist mix = *model().index().playlist("mix");
  struct Case {
    const char* name;
    Route from;
    std::set<std::string> selectionAfter;
  };
  const std::set<std::string> selection = {song(0).id};
  const std::vector<Case> cases = {
      {"from All Songs the selection goes with the route change", Route::allSongs(), {}},
      {"on the playlist itself the selection stays", Route::playlist("mix"), selection},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page comes first because a change of page drops the selection, which is what the first
    // case counts on after Save. Set before `navigate()`, the selection could be gone before the
    // editor opens.
    ui().navigate(c.from);
    ui().setSelection(selection);
    ui().setQuery("mix");
    ui().setPlaylistEditor(PlaylistEditorRequest::make(mix));
    settle();
    click(QStringLiteral("Save"));
    EXPECT_EQ(ui().route(), Route::playlist("mix"));
    EXPECT_EQ(ui().selection(), c.selectionAfter);
    EXPECT_EQ(ui().query(), "");
    EXPECT_FALSE(ui().playlistEditor().has_value());
  }

  // A new playlist: the window moves to it.
  ui().setPlaylistEditor(PlaylistEditorRequest::make(std::nullopt));
  settle();
  sheet<PlaylistEditorSheet>().nameField().setText(QStringLiteral("Road Trip"));
  click(QStringLiteral("Save"));
  // The new playlist is the last in the library. The check that follows rules out that this is
  // still “mix”, which would mean that nothing was added.
  const std::string created = model().state().library->playlists.back().id;
  EXPECT_NE(created, "mix");
  EXPECT_EQ(ui().route(), Route::playlist(created));
}

// A save shows at once: the window selects the song or moves to the playlist. When its write then fails,
// the model takes the save back and the window stands where it stood before: page, search and selection.
TEST_F(PresentationsTest, ASaveWhoseWriteFailsLeavesTheWindowAsItWas) {
  addPlaylist("mix", "Mix", {song(0).id});
  const Playlist mix = *model().index().playlist("mix");
  const struct {
    const char* name;
    std::function<void()> open;
  } cases[] = {
      {"an edited song",
       [&] {
         ui().navigate(Route::allSongs());
         ui().setSelection({song(0).id, song(2).id});
         ui().editTrack(song(1));
       }},
      {"a new song on a playlist page",
       [&] {
         ui().navigate(Route::playlist("mix"));
         ui().setSelection({song(0).id});
         ui().newTrack();
         // The editor opens only when the dialogs are updated, so its fields cannot be filled
         // before this.
         settle();
         sheet<TrackEditorSheet>().titleField().setText(QStringLiteral("Morning Light"));
         sheet<TrackEditorSheet>().artistField().setText(QStringLiteral("The Harbour Band"));
       }},
      {"an updated playlist",
       [&] {
         // The case with the most to bring back: saving from All Songs moves to the playlist and
         // empties both the search and the selection, and after the failed write all three must be
         // as they were.
         ui().navigate(Route::allSongs());
         ui().setSelection({song(0).id});
         ui().setQuery("mix");
         ui().setPlaylistEditor(PlaylistEditorRequest::make(mix));
       }},
      {"a new playlist",
       [&] {
         ui().navigate(Route::allSongs());
         ui().setSelection({song(1).id});
         ui().setPlaylistEditor(PlaylistEditorRequest::make(std::nullopt));
         settle();
         sheet<PlaylistEditorSheet>().nameField().setText(QStringLiteral("Road Trip"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    settle();
    const Route route = ui().route();
    const std::string query = ui().query();
    const std::set<std::string> selection = ui().selection();
    const MusicLibrary before = model().state().library;
    // Made after the editor is open and the state to return to has been noted, directly before
    // Save. It lives to the end of this round, past the wait below, so the write runs while the
    // folder is broken.
    test::BrokenRevisionFolder broken(root_);
    click(QStringLiteral("Save"));
    // Checked before the write has had time to fail. Saving an edited song changes only the
    // selection and saving a playlist changes the page, so either one is enough.
    EXPECT_TRUE(ui().route() != route || ui().selection() != selection) << "the window moves at once";

    // The write fails some time after Save has returned, and only then are the library and the
    // window put back. Once the model is idle, `settle()` brings the alert.
    ASSERT_TRUE(QTest::qWaitFor([this] { return model().isIdle(); }, kWaitBoundMs));
    settle();
    EXPECT_TRUE(model().error().has_value());
    EXPECT_EQ(model().state().library, before);
    EXPECT_EQ(ui().route(), route);
    EXPECT_EQ(ui().query(), query);
    EXPECT_EQ(ui().selection(), selection);
    EXPECT_EQ(currentKind(), Kind::errorAlert);
    model().setError(std::nullopt);
    settle();
  }
}

// Stands in for Qt's own opening of a folder, which only starts the desktop's opener program and so seems to
// succeed whatever that program then does: records every folder that reaches it.
class QtFolderOpening : public QObject {
  Q_OBJECT

 public:
  std::vector<std::string> received;

 public Q_SLOTS:
  // Qt calls this by its name, given as text to `setUrlHandler()`. It has to stay a slot taking
  // one QUrl; a new name would still compile and the folders would no longer arrive here.
  void handle(const QUrl& url) { received.push_back(url.toLocalFile().toStdString()); }
};

// An opener program that starts and cannot open a folder, as xdg-open without a handler of folders does.
struct FailingOpenerProgram {
  // The members below are ready before this body runs, so the folder exists when the script is
  // written. The stream is a temporary and closes at the end of its statement, before the file is
  // made executable; a program still open for writing could not be started.
  FailingOpenerProgram() {
    std::ofstream(program) << "#!/bin/sh\nexit 4\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  }
  // Declared ahead of `program`, because members are initialised in the order of declaration and
  // the program's path is made from this one.
  test::TemporaryFolder folder{"mervane-opener"};
  std::filesystem::path program = folder.path() / "xdg-open";
};

// The Demo window over the program's own desktop services, on a desktop with no file manager on the bus
// whose opener program cannot open folders.
class ShowInFilesTest : protected FailingOpenerProgram, public DemoWindowTest {
 protected:
  // The opener program is the first base class, so its script is on the disk and its path known
  // before the window is built with options that use it.
  ShowInFilesTest()
      : DemoWindowTest(nullptr, [opener = program.string()](AppModelOptions& options) {
          test::keepPlaybackOffline(options);
          // The connection is given a name under which none was opened, so it is not connected and
          // calls over the bus fail. That leaves the opener program, which fails as well.
          options.desktopServices = std::make_shared<LinuxDesktopServices>(
              QDBusConnection(QStringLiteral("no-bus")), AddressOpener(opener));
        }) {
    // Local addresses handed to Qt for opening go to `qtOpening_` from here on, so an attempt to
    // open the folder that way is recorded and starts nothing.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &qtOpening_, "handle");
  }
  // The handler is registered for the whole program, while `qtOpening_` is a member about to be
  // destroyed. Left in place, it would be called on an object that no longer exists.
  ~ShowInFilesTest() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

  QtFolderOpening qtOpening_;
};

TEST_F(ShowInFilesTest, EachShowInFilesThatCannotOpenTheFolderSaysSoWithTheFolderToCopy) {
  const std::string backups = (model().rootURL() / "Backups").string();
  QWidget& settings = application_->settingsWindow();
  const struct {
    const char* road;
    QWidget* window;
    std::function<void()> press;
  } roads[] = {
      {"Connections", &window(),
       [&] {
         ui().navigate(Route::connections());
         // The new page is built by a queued call, so this has to run before the page can be
         // found. This fixture does not have the `settle()` of the other one.
         QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
         auto* page = window().findChild<ConnectionsView*>();
         ASSERT_NE(page, nullptr);
         page->showInFilesButton()->click();
       }},
      {"File menu", &window(), [&] { menus().action(MenuCommand::showBackups).trigger(); }},
      {"Settings", &settings, [&] { application_->settingsView().showInFilesButton()->click(); }},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.road);
    if (road.window == &settings) application_->showSettingsWindow();
    // The window has to be the active one when the button or menu entry is used, because the alert
    // opens over the window the error was raised in.
    activate(*road.window);
    road.press();
    // Waits for the error as well as the dialog: the failure is known only after the opener
    // program has run and ended.
    auto* alert = presented<ConfirmationDialog>([this] { return model().error().has_value(); });
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->message().toStdString(),
              "Could not open the Backups folder: no file manager could be started.");
    EXPECT_EQ(alert->copyableText().toStdString(), backups);
    ASSERT_TRUE(alert->copyButton()->isVisible());
    // All three roads copy the same folder, so other text is put there first to show that this
    // round's click did the copying.
    QGuiApplication::clipboard()->setText(QStringLiteral("held before"));
    QTest::mouseClick(alert->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), backups);
    EXPECT_EQ(alert->parentWidget(), road.window);
    EXPECT_TRUE(road.window->isVisible());
    alert->button(QStringLiteral("OK"))->click();
    EXPECT_FALSE(model().error().has_value());
    // The click clears the error at once, but the dialog leaves `current()` a turn of the event
    // loop later. Waiting for that keeps the next road from finding this alert in place of its
    // own.
    ASSERT_TRUE(QTest::qWaitFor([this] { return presentations().current() == nullptr; }, kWaitBoundMs));
  }
  EXPECT_THAT(qtOpening_.received, IsEmpty()) << "Qt's opening was taken for the opener's success";
  settings.close();
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane

#include "presentations_test.moc"
