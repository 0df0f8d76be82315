// The chosen theme on every window the program opens, and the controls that must stay legible in it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/platform/file_dialogs.h"
#include "app/sheets/editors/track_editor_sheet.h"
#include "app/sheets/settings/settings_view.h"
#include "app/sheets/sign_in/platform_auth_sheet.h"
#include "app/sheets/sync/sync_preview_sheet.h"
#include "app/shell/presentations/confirmation_dialog.h"
#include "app/views/contrast.h"
#include "app/views/history/history_view.h"
#include "app/views/library/duplicates_header.h"
#include "app/views/library/library_view.h"
#include "core/engine/playlist_transfer.h"
#include "core/engine/track_matcher.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/sample_conflict.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// Checks that a theme chosen in the settings reaches the windows, dialogs and controls the program
// draws. A shared fixture starts every test without a stored choice and remembers the palette the
// system gave, against which a return to the system theme is measured. The tests switch themes
// through the settings window's segments, open windows through the navigator or the model, and
// then judge either their palettes or the pixels they draw. The enumerators' order matters: each
// value is cast to the index of its segment, so dark, being 2, clicks the third one.
enum class Theme { system, light, dark };

// Adds theme handling to the demo window: tests call `choose` and then look at what is open or
// open something new. The choice lives in QSettings and in the application-wide palette, both of
// which outlast a single window, so the fixture resets them around each test.
class AppearanceTest : public test::DemoWindowTest {
 protected:
  // The order matters: the stored choice is removed and the appearance applied before the palette
  // is noted, so `system_` cannot hold a theme left over from an earlier run. The base class sets
  // up the rest only after that.
  void SetUp() override {
    QSettings().remove(QStringLiteral("appearance"));
    application_->applyAppearance();
    system_ = QApplication::palette();
    test::DemoWindowTest::SetUp();
  }
  // Removes what `choose` or a test stored, so that later code reading the setting finds no
  // choice.
  void TearDown() override { QSettings().remove(QStringLiteral("appearance")); }

  // Chooses the theme the way a user does, with its segment in the settings window.
  void choose(Theme theme) { application_->settingsView().themeSegment(static_cast<int>(theme))->click(); }

  // The label of each kind of window the program opens, with its palette while it was open.
  struct Opened {
    std::string name;
    // A copy, because the window is closed, and may be gone, by the time the caller checks its
    // colours.
    QPalette palette;
  };

  // Opens each kind of top-level window in turn (a sheet, the error alert, a confirmation, the About box, a
  // menu, a combo box's pop-up, a tooltip and the file dialog), notes its palette and closes it again.
  std::vector<Opened> openEveryKindOfWindow() {
    // Windows are opened one after another, each closed before the next, since the sheet, the
    // alert and the confirmation are all looked up as the current presentation. Call it with
    // nothing presented.
    std::vector<Opened> opened;
    // A missing window fails the test here and is left out of the list, so the function carries on
    // with the other kinds and the caller's count comes out short as well.
    const auto note = [&](const std::string& name, QWidget* window) {
      EXPECT_NE(window, nullptr) << name;
      if (window == nullptr) return;
      // A child widget would take its palette from its parent and prove nothing about top-level
      // windows, so each entry has to be a window of its own.
      EXPECT_TRUE(window->isWindow()) << name;
      opened.push_back({name, window->palette()});
    };
    // Waits, up to the bound, until nothing is presented; without this the next lookup could find
    // the presentation that is just closing.
    const auto closed = [this] {
      return QTest::qWaitFor([this] { return presentations().current() == nullptr; }, kWaitBoundMs);
    };

    ui().newTrack();
    auto* sheet = presented<TrackEditorSheet>([] { return true; });
    note("sheet", sheet);
    if (sheet != nullptr) sheet->reject();
    EXPECT_TRUE(closed());

    model().setError("The service did not answer.");
    auto* alert = presented<ConfirmationDialog>([] { return true; });
    note("alert", alert);
    if (alert != nullptr) QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_TRUE(closed());

    // Needs at least one playlist in the demo library, as `at(0)` throws on an empty list. The
    // request only brings up the question, and Escape then leaves it.
    ui().setDeletePlaylistRequest(DeletePlaylistRequest::make(model().state().library->playlists.at(0)));
    auto* confirmation = presented<ConfirmationDialog>([] { return true; });
    note("confirmation", confirmation);
    if (confirmation != nullptr) QTest::keyClick(confirmation, Qt::Key_Escape);
    EXPECT_TRUE(closed());

    // The About box is reached through the application and closed directly, so `closed` has
    // nothing to wait for here.
    application_->showAbout();
    note("about", application_->aboutBox());
    if (application_->aboutBox() != nullptr) application_->aboutBox()->close();

    QMenu* menu = window().menuBar()->actions().front()->menu();
    // `popup` returns at once, where `exec` would block until the menu closed; hence the wait for
    // the menu to become visible before its palette is noted.
    menu->popup(window().mapToGlobal(QPoint(40, 40)));
    EXPECT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, kWaitBoundMs));
    note("menu", menu);
    menu->hide();

    QComboBox* combo = application_->settingsView().conflictPicker();
    application_->showSettingsWindow();
    combo->showPopup();
    // The list view sits inside a container that Qt makes a top-level window of its own, so the
    // pop-up's palette is read from the view's window and not from the combo box.
    note("combo pop-up", combo->view()->window());
    combo->hidePopup();
    application_->settingsWindow().close();

    QToolTip::showText(window().mapToGlobal(QPoint(60, 60)), QStringLiteral("A tip"), &window());
    QWidget* tip = nullptr;
    // Qt offers no accessor for the label behind QToolTip, so it is found among the top-level
    // widgets by its class name. The visibility test passes over a label that is hidden but not
    // yet deleted.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->inherits("QTipLabel") && top->isVisible()) tip = top;
    note("tooltip", tip);
    QToolTip::hideText();

    // The dialog runs its own loop; it is looked at and cancelled from inside that loop.
    QPointer<QWidget> dialog;
    // Must be queued before the call below, which does not return until the dialog closes. The
    // references it captures stay valid because it runs while that call is still on the stack.
    QTimer::singleShot(0, &window(), [&] {
      dialog = QApplication::activeModalWidget();
      // The cast gives null for a modal widget that is not a QFileDialog, which `note` then
      // reports as a failure.
      note("file dialog", qobject_cast<QFileDialog*>(dialog.data()));
      if (dialog) dialog->close();
    });
    // Closing the dialog counts as cancelling, so no file may come back.
    EXPECT_EQ(
        FileDialogs(&window()).chooseFileToOpen({.allowedExtensions = {"m3u8"}, .prompt = "", .message = ""}),
        std::nullopt);
    return opened;
  }

  QPalette system_;
};

// Lightness runs from 0 to 255. Both surfaces must lie below the middle and both text colours
// above it, so a palette that changed only its backgrounds, leaving dark text on dark, does not
// pass.
bool darkPalette(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128 &&
         palette.color(QPalette::Base).lightness() < 128 && palette.color(QPalette::Text).lightness() > 128 &&
         palette.color(QPalette::ButtonText).lightness() > 128;
}

// The mirror image of `darkPalette`. Both comparisons are strict, so a window lightness of exactly
// 128 satisfies neither, and no palette can satisfy both.
bool lightPalette(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() > 128 &&
         palette.color(QPalette::Base).lightness() > 128 && palette.color(QPalette::Text).lightness() < 128 &&
         palette.color(QPalette::ButtonText).lightness() < 128;
}

TEST_F(AppearanceTest, EveryWindowTheProgramOpensWearsTheChosenTheme) {
  struct Case {
    Theme theme;
    const char* label;
    // Decides whether one window's palette fits the case; the two fixed themes are judged by
    // lightness, the system's by comparison with `system_`.
    std::function<bool(const QPalette&)> wears;
    // Whether Qt is expected to be told to avoid the desktop's native dialogs: true for the fixed
    // themes, false when following the system.
    bool ownDialogs;
  };
  // Compares nine roles and not the whole palettes, so a difference in some other role does not
  // fail the case.
  const auto system = [this](const QPalette& palette) {
    for (const QPalette::ColorRole role :
         {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text, QPalette::Button,
          QPalette::ButtonText, QPalette::ToolTipBase, QPalette::ToolTipText, QPalette::Highlight})
      if (palette.color(role) != system_.color(role)) return false;
    return true;
  };
  // Dark after light and back to the system's, as a user may switch while the program runs.
  const std::vector<Case> cases = {
      {Theme::dark, "dark", &darkPalette, true},
      {Theme::light, "light", &lightPalette, true},
      {Theme::system, "system", system, false},
      {Theme::dark, "dark again", &darkPalette, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    choose(c.theme);
    // The program's own file dialog, not the desktop's, while a theme of its own is on.
    EXPECT_EQ(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs), c.ownDialogs);
    const std::vector<Opened> opened = openEveryKindOfWindow();
    // One for each kind: sheet, alert, confirmation, About box, menu, combo pop-up, tooltip and
    // file dialog. Without the count, the loop below would pass quietly over a window that never
    // opened.
    EXPECT_EQ(opened.size(), 8u);
    for (const Opened& window : opened)
      EXPECT_TRUE(c.wears(window.palette)) << window.name;
  }
}

// Builds a second application inside a block, so that its destruction at the closing brace can be
// observed: the palette and the dialog attribute belong to the whole process and would otherwise
// stay dark.
TEST_F(AppearanceTest, TheAppearanceLastsAsLongAsTheApplication) {
  {
    // Stored before the application is built, since the test expects the theme to be in force
    // straight after construction, with no segment clicked.
    QSettings().setValue(QStringLiteral("appearance"), QStringLiteral("dark"));
    MervaneApplication other(ApplicationSetup{.arguments = {"mervane"},
                                              .currentFolder = folder_.path(),
                                              .updateFeedConfigured = false,
                                              .makeUpdateController = nullptr,
                                              .desktopServices = desktop_,
                                              .clock = nullptr,
                                              .adjustModelOptions = &test::keepPlaybackOffline});
    EXPECT_TRUE(darkPalette(QApplication::palette()));
    EXPECT_TRUE(darkPalette(other.mainWindow().palette()));
  }
  // By now `other` is destroyed although the setting still says dark, so these checks concern the
  // application's end and not a changed choice.
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), system_.color(QPalette::Window));
  EXPECT_EQ(QApplication::palette().color(QPalette::Base), system_.color(QPalette::Base));
  EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
}

// How many pixels of the picture stand at least 1.5 : 1 against `background`.
int pixelsStandingOut(const QImage& picture, const QColor& background) {
  // Counts every pixel of the picture, the ratio of exactly 1.5 included; an empty picture gives
  // 0.
  int count = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (contrastRatio(picture.pixelColor(x, y), background) >= 1.5) ++count;
  return count;
}

TEST_F(AppearanceTest, CheckBoxesShowTheirBoxTickedAndUntickedInEitherTheme) {
  application_->showSettingsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&application_->settingsWindow(), kWaitBoundMs));
  // The same box is kept through both themes, so this also covers a control that is already
  // showing when the theme changes.
  QCheckBox& box = *application_->settingsView().scopeToggle(0);
  for (const Theme theme : {Theme::dark, Theme::light}) {
    choose(theme);
    SCOPED_TRACE(theme == Theme::dark ? "dark" : "light");
    QStyleOptionButton option;
    option.initFrom(&box);
    // The style says where the indicator lies within the check box, which keeps the label's text
    // out of the pictures and the counts.
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    const QColor window = box.palette().color(QPalette::Window);
    // For an indicator of 16 by 16 the area is 256 and the rim 2 × 32 = 64, so the empty box must
    // show at least 32 distinct pixels and the ticked one at least 128. Halves leave room for
    // rounded corners, soft edges and the tick itself.
    const int area = indicator.width() * indicator.height();
    const int rim = 2 * (indicator.width() + indicator.height());

    box.setChecked(false);
    const QImage unticked = box.grab(indicator).toImage();

    // The outline of the empty box is drawn in a colour that stands out from the window.
    EXPECT_GE(pixelsStandingOut(unticked, window), rim / 2);

    box.setChecked(true);
    const QImage ticked = box.grab(indicator).toImage();
    // The ticked box is filled, not only marked with a tick.
    EXPECT_GE(pixelsStandingOut(ticked, window), area / 2);
  }
}

// The colour that covers most of the face of a button picture (inside a margin of 4 pixels, clear of its
// frame): its fill, whatever its text.
QColor fillOf(const QImage& grabbed) {
  // A format without transparency makes each pixel an opaque colour, so equal colours fall under
  // one key in the map.
  const QImage picture = grabbed.convertToFormat(QImage::Format_RGB32);
  std::map<QRgb, int> counts;
  // A picture 8 pixels or less in width or height has nothing inside the margin; the map then
  // stays empty and the result is an invalid colour.
  for (int y = 4; y < picture.height() - 4; ++y)
    for (int x = 4; x < picture.width() - 4; ++x)
      ++counts[picture.pixel(x, y)];
  // On a tie the first entry wins, which in this ordered map is the lowest colour value, so the
  // result does not vary between runs.
  const auto most = std::max_element(counts.begin(), counts.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  return most == counts.end() ? QColor() : QColor::fromRgb(most->first);
}

// The straight-line distance in red, green and blue, from 0 to about 442 between black and white.
// Against the limit of 60 used below, greys 35 steps apart pass (about 60.6) and greys 34 apart do
// not (about 58.9).
double colourDistance(const QColor& a, const QColor& b) {
  return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}

// Every picker of segments the program shows, in each theme: the chosen segment is filled clearly apart from
// the others (in hue or in lightness), and every segment's text stands out of its fill.
TEST_F(AppearanceTest, EverySegmentedPickerShowsItsChosenSegmentInEveryTheme) {
  using Segments = std::vector<QAbstractButton*>;
  // One way to bring up a picker, and the way to leave it. `show` gives an empty list when a part
  // it needs is not there, which the loop below turns into a failure naming the picker.
  struct Picker {
    const char* name;
    // Shows the picker and gives its segments, one list per picker shown (the review has one per service).
    std::function<std::vector<Segments>()> show;
    std::function<void()> close;
  };
  // Sends Escape only when something is presented, then waits until it has gone, so the next
  // picker starts from a clear window.
  const auto closeSheet = [this] {
    if (presentations().current() != nullptr) QTest::keyClick(presentations().current(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([this] { return presentations().current() == nullptr; }, kWaitBoundMs));
  };
  const std::vector<Picker> pickers = {
      {"History",
       [this]() -> std::vector<Segments> {
         ui().navigate(Route::history());
         // Delivers the queued calls now, so that the page belonging to the new route exists
         // before it is looked up. The page is searched for on every visit because each visit to
         // the history makes a new one.
         QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
         auto* history = window().findChild<HistoryView*>();
         if (history == nullptr) return {};
         QWidget* tabs = history->findChild<QWidget*>(QStringLiteral("historyTabs"));
         if (tabs == nullptr) return {};
         const QList<QAbstractButton*> segments = tabs->findChildren<QAbstractButton*>();
         return {Segments(segments.begin(), segments.end())};
       },
       [this] { ui().navigate(Route::allSongs()); }},
      {"Settings theme",
       [this]() -> std::vector<Segments> {
         application_->showSettingsWindow();
         EXPECT_TRUE(QTest::qWaitForWindowExposed(&application_->settingsWindow(), kWaitBoundMs));
         SettingsView& settings = application_->settingsView();
         return {{settings.themeSegment(0), settings.themeSegment(1), settings.themeSegment(2)}};
       },
       [this] { application_->settingsWindow().close(); }},
      {"Duplicate Scope",
       [this]() -> std::vector<Segments> {
         // The header shows while the library has duplicates.
         if (model().duplicates().empty()) {
           // Invents a group from the first two songs, so the demo library needs at least two. It
           // goes into both duplicate lists, and as it stays in the model, later themes find it
           // and skip this step.
           const std::vector<const Track*>& songs = model().index().libraryTracks();
           const DuplicateGroup group{.id = "same",
                                      .keepID = songs.at(0)->id,
                                      .trackIDs = {songs.at(0)->id, songs.at(1)->id},
                                      .reason = "Same title",
                                      .kind = DuplicateKind::sameAlbum};
           model().setDuplicates({group});
           model().setSameAlbumDuplicates({group});
         }
         ui().navigate(Route::duplicates());
         QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
         auto* library = window().findChild<LibraryView*>();
         DuplicatesHeader* header = library != nullptr ? library->duplicatesHeader() : nullptr;
         if (header == nullptr) return {};
         const std::vector<QPushButton*> segments = header->scopeSegments();
         // Copied element by element, because a vector of QPushButton pointers does not convert to
         // a vector of QAbstractButton pointers.
         return {Segments(segments.begin(), segments.end())};
       },
       [this] { ui().navigate(Route::allSongs()); }},
      {"Destination Mode, Tidal wiped",
       [this]() -> std::vector<Segments> {
         model().prepareSyncPlan();
         SyncPreviewSheet* review = presented<SyncPreviewSheet>([this] { return model().isIdle(); });
         if (review == nullptr ||
             review->modeSegment(MusicPlatform::tidal, PlatformSyncMode::overwrite) == nullptr)
           return {};
         review->modeSegment(MusicPlatform::tidal, PlatformSyncMode::overwrite)->click();
         // The click changes the plan, so the sheet is asked for again instead of trusting the
         // earlier pointer. The condition holds once the model is idle and the plan has Tidal in
         // overwrite mode; a plan without Tidal keeps it false.
         review = presented<SyncPreviewSheet>([this] {
           if (!model().isIdle() || !model().syncPlan()) return false;
           for (const PlatformSyncPlan& target : model().syncPlan()->targetPlans)
             if (target.platform == MusicPlatform::tidal) return target.mode == PlatformSyncMode::overwrite;
           return false;
         });
         if (review == nullptr) return {};
         std::vector<Segments> modes;
         // Gives one list per service, so the check for exactly one chosen segment applies to each
         // service separately.
         for (const PlatformSyncPlan& target : review->livePlan().targetPlans) {
           Segments segments;
           for (const PlatformSyncMode mode : kAllPlatformSyncModes)
             segments.push_back(review->modeSegment(target.platform, mode));
           modes.push_back(segments);
         }
         return modes;
       },
       closeSheet},
      {"YouTube Music sign-in mode",
       [this]() -> std::vector<Segments> {
         ui().setAuthSheetRequest(PlatformAuthSheetRequest::make(MusicPlatform::youtubeMusic));
         auto* sheet = presented<PlatformAuthSheet>([] { return true; });
         if (sheet == nullptr) return {};
         return {{sheet->modeButton(YouTubeAuthMode::webSession), sheet->modeButton(YouTubeAuthMode::oauth)}};
       },
       closeSheet},
  };

  for (const Theme theme : {Theme::dark, Theme::light, Theme::system}) {
    choose(theme);
    for (const Picker& picker : pickers) {
      // A failure in the history under the dark theme reads "History, theme 2".
      SCOPED_TRACE(std::string(picker.name) + ", theme " + std::to_string(static_cast<int>(theme)));
      const std::vector<Segments> shown = picker.show();
      ASSERT_FALSE(shown.empty());
      for (const Segments& segments : shown) {
        // These checks go from size to null pointers to the number of checked segments, and stop
        // the test on failure: `isChecked` below needs real buttons, and the dereferenced search
        // needs one that is checked.
        ASSERT_GE(segments.size(), 2u);
        ASSERT_EQ(std::count(segments.begin(), segments.end(), nullptr), 0);
        ASSERT_EQ(std::count_if(segments.begin(), segments.end(),
                                [](const QAbstractButton* segment) { return segment->isChecked(); }),
                  1);
        const auto chosen =
            *std::find_if(segments.begin(), segments.end(),
                          [](const QAbstractButton* segment) { return segment->isChecked(); });
        const QColor chosenFill = fillOf(chosen->grab().toImage());
        for (QAbstractButton* segment : segments) {
          const QImage picture = segment->grab().toImage();
          // The same margin of 4 pixels that `fillOf` leaves, so text and fill are judged on the
          // same part of the button.
          const QRect face = picture.rect().adjusted(4, 4, -4, -4);
          // Done before the chosen segment is skipped, so its own text is checked too; only the
          // comparison of fills leaves it out.
          EXPECT_GE(test::drawnTextContrast(picture, face), 3.0) << segment->text().toStdString();
          if (segment == chosen) continue;
          const QColor fill = fillOf(picture);
          EXPECT_GE(colourDistance(chosenFill, fill), 60.0)
              << chosen->text().toStdString() << " " << chosenFill.name().toStdString() << " beside "
              << segment->text().toStdString() << " " << fill.name().toStdString();
        }
      }
      picker.close();
    }
  }
}

// What an open sheet shows as symbols: the picture of each label that shows one and the icon of each
// button, as drawn now.
std::vector<QImage> symbolsOf(QWidget& sheet) {
  // Labels come first, then buttons, each in the order the sheet holds them, so two openings of
  // the same sheet can be compared by position. Visibility is asked relative to the sheet, which
  // leaves out parts the sheet itself hides. A disabled button gives its disabled picture, as that
  // is what it draws.
  std::vector<QImage> pictures;
  for (QLabel* label : sheet.findChildren<QLabel*>())
    if (label->isVisibleTo(&sheet) && !label->pixmap().isNull())
      pictures.push_back(label->pixmap().toImage());
  for (QAbstractButton* button : sheet.findChildren<QAbstractButton*>())
    if (button->isVisibleTo(&sheet) && !button->icon().isNull())
      pictures.push_back(
          button->icon()
              .pixmap(button->iconSize(), button->isEnabled() ? QIcon::Normal : QIcon::Disabled)
              .toImage());
  return pictures;
}

// A theme chosen while a sheet is open (from the settings window, or the desktop's when it follows the
// system's) reaches the sheet's symbols at once: each sheet draws them as the same sheet opened afresh in
// that theme does, both ways round.
TEST_F(AppearanceTest, AnOpenSheetDrawsItsSymbolsInAThemeChosenWhileItIsOpen) {
  // Both references are used again at each opening, so nothing in the test may remove this song or
  // playlist from the library.
  const Track& song = *model().index().libraryTracks().front();
  const Playlist& playlist = *model().index().sortedPlaylists().front();
  const auto importPreview = [&] {
    // Two rows, one copied from a library song and one made up. The fields are joined without
    // quoting, so the first song's title, artist and album must contain no comma or quote.
    const std::string csv = "Title,Artist,Album\n" + song.title + "," + song.artist + "," + song.album +
                            "\nPaper Boats,Low Tide Choir,Harbour Songs\n";
    const TrackMatcher matcher(model().state().durationToleranceMs());
    return PlaylistTransfer::parseImport(csv, "Summer Roads.csv", *model().state().library, matcher);
  };
  const MergeConflict conflict = test::favoriteConflictWithSpotify();
  // Undoes the pretended sync by clearing the state that was set to show it, along with the last
  // report. No real run takes place.
  const auto stopRun = [this] {
    model().setIsSyncing(false);
    model().setSyncProgress(std::nullopt);
    model().setLastSyncReport(std::nullopt);
  };

  // Each sheet: what asks for it and what closes it (Escape unless given).
  struct Case {
    const char* name;
    std::function<void()> ask;
    // Left null, it is an empty function, which `close` below recognises and replaces with Escape.
    std::function<void()> close;
  };
  const std::vector<Case> sheets = {
      {"song editor", [&] { ui().editTrack(song); }, nullptr},
      {"playlist editor", [&] { ui().setPlaylistEditor(PlaylistEditorRequest::make(playlist)); }, nullptr},
      {"smart playlist editor",
       [&] { ui().setSmartPlaylistEditor(SmartPlaylistEditorRequest::make(std::nullopt)); }, nullptr},
      {"match picker",
       [&] { ui().setManualMatchRequest(ManualMatchPickerRequest::make(song, MusicPlatform::spotify)); },
       nullptr},
      {"playlist import", [&] { model().setPendingPlaylistImport(importPreview()); }, nullptr},
      {"add to playlist", [&] { ui().setAddToPlaylistRequest(AddToPlaylistRequest::make({song.id})); },
       nullptr},
      {"sign-in",
       [&] { ui().setAuthSheetRequest(PlatformAuthSheetRequest::make(MusicPlatform::youtubeMusic)); },
       nullptr},
      {"sync review", [&] { model().prepareSyncPlan(); }, nullptr},
      {"sync progress",
       [&] {
         model().setIsSyncing(true);
         model().setSyncProgress(
             SyncProgressUpdate(MusicPlatform::spotify, "Adding songs", "Artist - Title", 1, 4));
       },
       stopRun},
      {"conflicts", [&] { model().setConflicts({conflict}); }, [&] { model().setConflicts({}); }},
  };
  // Waits for the sheet and for the model to be idle, as the sync review has a plan to prepare,
  // then lets pending events run so the symbols are settled before they are pictured.
  const auto open = [&](const Case& sheet) -> QDialog* {
    sheet.ask();
    QDialog* shown = presented<QDialog>([this] { return model().isIdle(); });
    QCoreApplication::processEvents();
    return shown;
  };
  const auto close = [&](const Case& sheet, QDialog& shown) {
    if (sheet.close)
      sheet.close();
    else
      QTest::keyClick(&shown, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([this] { return presentations().current() == nullptr; }, kWaitBoundMs))
        << sheet.name;
  };

  for (const auto& [before, after] :
       {std::pair(Theme::dark, Theme::light), std::pair(Theme::light, Theme::dark)}) {
    for (const Case& sheet : sheets) {
      SCOPED_TRACE(std::string(sheet.name) + (after == Theme::light ? ", dark to light" : ", light to dark"));
      choose(before);
      QDialog* switched = open(sheet);
      ASSERT_NE(switched, nullptr);
      choose(after);
      QCoreApplication::processEvents();
      // The pictures are taken out before the sheet closes, since its widgets may not outlive it.
      const std::vector<QImage> followed = symbolsOf(*switched);
      close(sheet, *switched);

      // The theme is still `after`, so this sheet is drawn in it from the start and serves as the
      // reference.
      QDialog* fresh = open(sheet);
      ASSERT_NE(fresh, nullptr);
      const std::vector<QImage> expected = symbolsOf(*fresh);
      close(sheet, *fresh);

      // Equal counts are required first, because the loop indexes both lists by the length of
      // `expected`. The images are then compared by content, so a single pixel left in the old
      // theme's colour fails.
      ASSERT_EQ(followed.size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(followed[i] == expected[i]) << "symbol " << i << " of " << expected.size();
    }
  }
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
