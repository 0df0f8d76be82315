/*
 * Prepares an isolated Demo program for taking pictures, composes pictures from grabbed widgets
 * and starts the program named on the command line. The constructor sets the environment,
 * workspace and screen before it makes the application objects, because those read them as they
 * start. A caller checks argumentsValid() first, then shows the window, changes what it wants,
 * settles the layout, grabs and saves. Programs register themselves during static initialisation,
 * and runScreenshotProgram() looks them up once main runs.
 */
#include "tests/screenshots/screenshot_program.h"

#include "tests/support/finish_hand_backs.h"
#include "tests/support/playback_fakes.h"

#include <stdlib.h>

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTest>
#include <iostream>
#include <map>
#include <string_view>

#include "app/views/symbol_icon.h"
#include "core/connectors/demo/demo_platform_store.h"
#include "tests/support/demo_workspace.h"
#include "tests/support/desktop_sized_screen.h"

namespace mervane::test {

namespace screenshot_setup {

// The Demo accounts, with the Apple Music account as the Music app reports it: every song under a
// persistent id, and the first song added to the library a second time (another persistent id).
DemoPlatformStore::Snapshots accountsWithMusicAppDuplicates() {
  DemoPlatformStore::Snapshots accounts = DemoPlatformStore::defaultSnapshots();
  PlatformSnapshot& apple = accounts.at(MusicPlatform::appleMusic);
  std::map<std::string, std::string> persistentIDs;
  for (std::size_t i = 0; i < apple.tracks.size(); ++i) {
    // The number is i + 1 in hexadecimal, padded to eight digits: the first song gets
    // 5E1D0C6A00000001, the tenth 5E1D0C6A0000000A.
    const QString id = QStringLiteral("5E1D0C6A%1").arg(i + 1, 8, 16, QLatin1Char('0')).toUpper();
    // The old id is noted before it is overwritten, since the playlists still refer to songs by
    // it.
    persistentIDs.emplace(apple.tracks[i].nativeID, id.toStdString());
    apple.tracks[i].nativeID = id.toStdString();
  }
  for (PlatformPlaylistSnapshot& playlist : apple.playlists) {
    // at() throws when a playlist names a song the account doesn't hold, rather than leaving an
    // old id behind.
    for (std::string& track : playlist.trackNativeIDs)
      track = persistentIDs.at(track);
  }
  // Copied after the playlists were renumbered, so no playlist holds the second copy. Its id ends
  // in FFFF, far above the numbers given out in the loop.
  PlatformTrackSnapshot copy = apple.tracks.front();
  copy.nativeID = "5E1D0C6A0000FFFF";
  copy.isFavorite = false;
  apple.tracks.push_back(std::move(copy));
  return accounts;
}

}  // namespace screenshot_setup

// With wrong arguments it returns early and leaves both application pointers null, so mervane()
// and window() must not be used then.
ScreenshotProgram::ScreenshotProgram(std::string name, int& argc, char** argv, ScreenshotSetup setup,
                                     std::function<void(AppModelOptions&)> adjustModelOptions)
    : name_(std::move(name)), home_(name_) {
  argumentsValid_ = argc == 2;
  if (!argumentsValid_) {
    std::cerr << "usage: " << name_ << " <folder>\n";
    return;
  }
  // Made absolute at once, so that saving doesn't depend on the current folder later.
  folder_ = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(folder_);
  const std::string root = home_.path().string();
  ::setenv("HOME", root.c_str(), 1);
  // The variable's own name serves as its folder name, which keeps data, cache and configuration
  // apart under the throw-away home.
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    ::setenv(variable, (root + "/" + variable).c_str(), 1);
  if (setup.musicAppDuplicates)
    writeDemoWorkspace(home_.path() / "Demo", screenshot_setup::accountsWithMusicAppDuplicates());
  else
    writeDemoWorkspace(home_.path() / "Demo");
  // Has to come before QApplication, which loads its platform plugin while it is constructed.
  useDesktopSizedOffscreenScreen(home_.path(), setup.screen.width(), setup.screen.height(), false);

  // QApplication keeps the reference to argc, so the caller's variable must outlive this object.
  application_ = std::make_unique<QApplication>(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Mervane"));
  QApplication::setApplicationName(QStringLiteral("Mervane"));
  useFallbackIconTheme();
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  mervane_ = std::make_unique<MervaneApplication>(
      ApplicationSetup{.arguments = {"mervane", "--demo-root", (home_.path() / "Demo").string()},
                       .currentFolder = home_.path(),
                       .updateFeedConfigured = false,
                       .makeUpdateController = nullptr,
                       .desktopServices = setup.desktopServices,
                       .clock = nullptr,
                       .adjustModelOptions = std::move(adjustModelOptions)});
}

ScreenshotProgram::~ScreenshotProgram() {
  // The program's windows and model go before the application object they were made under.
  mervane_.reset();
  test::finishHandBacks();
  application_.reset();
}

bool ScreenshotProgram::showDemoWindow(std::optional<QSize> size) {
  MainWindow& shown = window();
  mervane_->showMainWindow();
  if (size) shown.resize(*size);
  shown.activateWindow();
  // Two waits of up to kWaitBoundMs each, the second skipped when the window never becomes active.
  // Both process events, so the model's work can go on meanwhile.
  if (!QTest::qWaitForWindowActive(&shown, kWaitBoundMs) ||
      !QTest::qWaitFor([this] { return mervane_->model().isIdle(); }, kWaitBoundMs)) {
    fail("the window did not open");
    return false;
  }
  // The waits end as soon as their condition holds, when layout events may still be queued.
  settle();
  return true;
}

bool ScreenshotProgram::save(const QPixmap& picture, const std::string& fileName) const {
  const std::filesystem::path file = folder_ / fileName;
  // The format is given outright, so the file is a PNG whatever the extension of its name.
  if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG")) {
    fail("could not save " + file.string());
    return false;
  }
  std::cout << name_ << ": " << file.string() << "\n";
  return true;
}

int ScreenshotProgram::fail(const std::string& message) const {
  std::cerr << name_ << ": " << message << "\n";
  return 1;
}

QPixmap ScreenshotProgram::withPopup(QWidget& window, QWidget& popup) {
  QPixmap picture = window.grab();
  QPainter painter(&picture);
  // The popup is a window of its own, so its position is in screen coordinates: with the window at
  // (100, 50), a popup at (130, 90) is drawn at (30, 40). What reaches past the window is cut off.
  painter.drawPixmap(window.mapFromGlobal(popup.pos()), popup.grab());
  return picture;
}

QPixmap ScreenshotProgram::withSheet(QWidget& window, QWidget& sheet, int top) {
  // Sizing comes first, because the sheet's size decides where it is centred.
  sheet.adjustSize();
  QCoreApplication::sendPostedEvents();
  return withSheetAsItIs(window, sheet, top);
}

QPixmap ScreenshotProgram::withSheetAsItIs(QWidget& window, QWidget& sheet, int top) {
  QPixmap picture = window.grab();
  QPainter painter(&picture);
  // A sheet 400 wide in a window 1000 wide starts at x = 300.
  const QRect place(QPoint((window.width() - sheet.width()) / 2, top), sheet.size());
  painter.drawPixmap(place.topLeft(), sheet.grab());
  painter.setPen(window.palette().color(QPalette::Mid));
  // drawRect() paints one pixel beyond the rectangle's width and height, so growing it only at the
  // top and left puts the line just outside the sheet on all four sides.
  painter.drawRect(place.adjusted(-1, -1, 0, 0));
  return picture;
}

QPixmap ScreenshotProgram::screenPicture(const std::vector<QWidget*>& windows) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // At the screen's own pixels, where the desktop scales what is drawn.
  const qreal ratio = screen->devicePixelRatio();
  QPixmap picture(screen->geometry().size() * ratio);
  // From here the painter works in logical coordinates: at ratio 2 a 1920x1080 screen gives
  // 3840x2160 pixels, yet window positions are used unchanged.
  picture.setDevicePixelRatio(ratio);
  picture.fill(QColor(0x3c, 0x3f, 0x44));
  QPainter painter(&picture);
  // Lets windows be drawn at their global positions even when the screen doesn't start at (0, 0).
  painter.translate(-screen->geometry().topLeft());
  for (QWidget* window : windows) {
    if (!window->isVisible()) continue;
    painter.drawPixmap(window->geometry().topLeft(), window->grab());
    // A window over another (a sheet, a dialog) is set off by a hairline, as its frame would.
    if (window != windows.front()) {
      painter.setPen(window->palette().color(QPalette::Mid));
      painter.drawRect(window->geometry().adjusted(-1, -1, 0, 0));
    }
  }
  return picture;
}

// Timers and window-system events stay queued. The fixed number of rounds also ends when a layout
// keeps posting new events.
void ScreenshotProgram::settle() {
  // A relayout posts the next one up the widget tree (a label's new text reaches the toolbar only a few
  // rounds later), and one round delivers only the events posted before it started.
  for (int round = 0; round < kSettleRounds; ++round)
    QCoreApplication::sendPostedEvents();
}

namespace {

std::map<std::string, ScreenshotMain>& screenshotPrograms() {
  // Built on first use, because registrations run from static initialisers in other source files,
  // whose order isn't defined.
  static std::map<std::string, ScreenshotMain> programs;
  return programs;
}

}  // namespace

bool registerScreenshotProgram(const char* name, ScreenshotMain run) {
  // If a name is registered twice, the first entry stays.
  screenshotPrograms().emplace(name, run);
  return true;
}

int runScreenshotProgram(int argc, char** argv) {
  const auto found = argc >= 2 ? screenshotPrograms().find(argv[1]) : screenshotPrograms().end();
  if (found == screenshotPrograms().end()) {
    std::cerr << "usage: mervane_screenshots <program> <folder>; the programs:";
    for (const auto& [name, run] : screenshotPrograms())
      std::cerr << ' ' << name;
    std::cerr << '\n';
    return 2;
  }
  // Drops the executable's name: of three arguments two remain, the program's name and the folder,
  // as ScreenshotProgram expects. The local lives until the program returns, as QApplication
  // needs.
  int programArgc = argc - 1;
  return found->second(programArgc, argv + 1);
}

}  // namespace mervane::test
