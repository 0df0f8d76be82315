// The chosen theme on every window the program opens, and the controls that must stay legible in it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/platform/file_dialogs.h"
#include "app/sheets/editors/track_editor_sheet.h"
#include "app/shell/presentations/confirmation_dialog.h"
#include "app/views/contrast.h"
#include "app/views/history/history_view.h"
#include "tests/support/demo_window_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

enum class Theme { system, light, dark };

class AppearanceTest : public test::DemoWindowTest {
 protected:
  void SetUp() override {
    QSettings().remove(QStringLiteral("appearance"));
    application_->applyAppearance();
    system_ = QApplication::palette();
    test::DemoWindowTest::SetUp();
  }
  void TearDown() override { QSettings().remove(QStringLiteral("appearance")); }

  // Chooses the theme the way a user does, with its segment in the settings window.
  void choose(Theme theme) { application_->settingsView().themeSegment(static_cast<int>(theme))->click(); }

  // The label of each kind of window the program opens, with its palette while it was open.
  struct Opened {
    std::string name;
    QPalette palette;
  };

  // Opens each kind of top-level window in turn (a sheet, the error alert, a confirmation, the About box, a
  // menu, a combo box's pop-up, a tooltip and the file dialog), notes its palette and closes it again.
  std::vector<Opened> openEveryKindOfWindow() {
    std::vector<Opened> opened;
    const auto note = [&](const std::string& name, QWidget* window) {
      EXPECT_NE(window, nullptr) << name;
      if (window == nullptr) return;
      EXPECT_TRUE(window->isWindow()) << name;
      opened.push_back({name, window->palette()});
    };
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

    ui().setDeletePlaylistRequest(DeletePlaylistRequest::make(model().state().library->playlists.at(0)));
    auto* confirmation = presented<ConfirmationDialog>([] { return true; });
    note("confirmation", confirmation);
    if (confirmation != nullptr) QTest::keyClick(confirmation, Qt::Key_Escape);
    EXPECT_TRUE(closed());

    application_->showAbout();
    note("about", application_->aboutBox());
    if (application_->aboutBox() != nullptr) application_->aboutBox()->close();

    QMenu* menu = window().menuBar()->actions().front()->menu();
    menu->popup(window().mapToGlobal(QPoint(40, 40)));
    EXPECT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, kWaitBoundMs));
    note("menu", menu);
    menu->hide();

    QComboBox* combo = application_->settingsView().conflictPicker();
    application_->showSettingsWindow();
    combo->showPopup();
    note("combo pop-up", combo->view()->window());
    combo->hidePopup();
    application_->settingsWindow().close();

    QToolTip::showText(window().mapToGlobal(QPoint(60, 60)), QStringLiteral("A tip"), &window());
    QWidget* tip = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->inherits("QTipLabel") && top->isVisible()) tip = top;
    note("tooltip", tip);
    QToolTip::hideText();

    // The dialog runs its own loop; it is looked at and cancelled from inside that loop.
    QPointer<QWidget> dialog;
    QTimer::singleShot(0, &window(), [&] {
      dialog = QApplication::activeModalWidget();
      note("file dialog", qobject_cast<QFileDialog*>(dialog.data()));
      if (dialog) dialog->close();
    });
    EXPECT_EQ(
        FileDialogs(&window()).chooseFileToOpen({.allowedExtensions = {"m3u8"}, .prompt = "", .message = ""}),
        std::nullopt);
    return opened;
  }

  QPalette system_;
};

bool darkPalette(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() < 128 &&
         palette.color(QPalette::Base).lightness() < 128 && palette.color(QPalette::Text).lightness() > 128 &&
         palette.color(QPalette::ButtonText).lightness() > 128;
}

bool lightPalette(const QPalette& palette) {
  return palette.color(QPalette::Window).lightness() > 128 &&
         palette.color(QPalette::Base).lightness() > 128 && palette.color(QPalette::Text).lightness() < 128 &&
         palette.color(QPalette::ButtonText).lightness() < 128;
}

TEST_F(AppearanceTest, EveryWindowTheProgramOpensWearsTheChosenTheme) {
  struct Case {
    Theme theme;
    const char* label;
    std::function<bool(const QPalette&)> wears;
    bool ownDialogs;
  };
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
    EXPECT_EQ(opened.size(), 8u);
    for (const Opened& window : opened)
      EXPECT_TRUE(c.wears(window.palette)) << window.name;
  }
}

TEST_F(AppearanceTest, TheAppearanceLastsAsLongAsTheApplication) {
  {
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
  EXPECT_EQ(QApplication::palette().color(QPalette::Window), system_.color(QPalette::Window));
  EXPECT_EQ(QApplication::palette().color(QPalette::Base), system_.color(QPalette::Base));
  EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs));
}

// How many pixels of the picture stand at least 1.5 : 1 against `background`.
int pixelsStandingOut(const QImage& picture, const QColor& background) {
  int count = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (contrastRatio(picture.pixelColor(x, y), background) >= 1.5) ++count;
  return count;
}

// The mean colour of the picture inside a margin of 4 pixels (the face of a button, less its frame).
QColor faceOf(const QImage& picture) {
  double r = 0, g = 0, b = 0;
  int count = 0;
  for (int y = 4; y < picture.height() - 4; ++y) {
    for (int x = 4; x < picture.width() - 4; ++x) {
      const QColor pixel = picture.pixelColor(x, y);
      r += pixel.red();
      g += pixel.green();
      b += pixel.blue();
      ++count;
    }
  }
  if (count == 0) return {};
  return QColor(qRound(r / count), qRound(g / count), qRound(b / count));
}

TEST_F(AppearanceTest, CheckBoxesShowTheirBoxTickedAndUntickedInEitherTheme) {
  application_->showSettingsWindow();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&application_->settingsWindow(), kWaitBoundMs));
  QCheckBox& box = *application_->settingsView().scopeToggle(0);
  for (const Theme theme : {Theme::dark, Theme::light}) {
    choose(theme);
    SCOPED_TRACE(theme == Theme::dark ? "dark" : "light");
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    const QColor window = box.palette().color(QPalette::Window);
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

TEST_F(AppearanceTest, TheHistoryPickerShowsItsChosenSegmentInEveryTheme) {
  ui().navigate(Route::history());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  auto* history = window().findChild<HistoryView*>();
  ASSERT_NE(history, nullptr);
  QWidget* picker = history->findChild<QWidget*>(QStringLiteral("historyTabs"));
  ASSERT_NE(picker, nullptr);
  const QList<QAbstractButton*> segments = picker->findChildren<QAbstractButton*>();
  ASSERT_EQ(segments.size(), 2);
  for (const Theme theme : {Theme::dark, Theme::light, Theme::system}) {
    choose(theme);
    SCOPED_TRACE(static_cast<int>(theme));
    // The same segment, chosen and then not: its face changes colour clearly (in hue or in lightness).
    segments[0]->click();
    const QColor chosen = faceOf(segments[0]->grab().toImage());
    segments[1]->click();
    const QColor other = faceOf(segments[0]->grab().toImage());
    const double distance =
        std::hypot(chosen.red() - other.red(), chosen.green() - other.green(), chosen.blue() - other.blue());
    EXPECT_GE(distance, 60.0) << qPrintable(chosen.name()) << " " << qPrintable(other.name());
  }
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
