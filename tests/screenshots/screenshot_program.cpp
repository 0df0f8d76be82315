#include "tests/screenshots/screenshot_program.h"

#include <stdlib.h>

#include <QCoreApplication>
#include <QLocale>
#include <QPainter>
#include <QPalette>
#include <QRect>
#include <QTest>
#include <iostream>

#include "app/views/symbol_icon.h"
#include "tests/support/demo_workspace.h"
#include "tests/support/desktop_sized_screen.h"

namespace mervane::test {

ScreenshotProgram::ScreenshotProgram(std::string name, int& argc, char** argv)
    : name_(std::move(name)), home_(name_) {
  argumentsValid_ = argc == 2;
  if (!argumentsValid_) {
    std::cerr << "usage: " << name_ << " <folder>\n";
    return;
  }
  folder_ = std::filesystem::absolute(argv[1]);
  std::filesystem::create_directories(folder_);
  const std::string root = home_.path().string();
  ::setenv("HOME", root.c_str(), 1);
  for (const char* variable : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    ::setenv(variable, (root + "/" + variable).c_str(), 1);
  writeDemoWorkspace(home_.path() / "Demo");
  useDesktopSizedOffscreenScreen(home_.path());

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
                       .desktopServices = nullptr});
}

ScreenshotProgram::~ScreenshotProgram() {
  // The program's windows and model go before the application object they were made under.
  mervane_.reset();
  application_.reset();
}

bool ScreenshotProgram::showDemoWindow(std::optional<QSize> size) {
  MainWindow& shown = window();
  mervane_->showMainWindow();
  if (size) shown.resize(*size);
  shown.activateWindow();
  if (!QTest::qWaitForWindowActive(&shown, kWaitBoundMs) ||
      !QTest::qWaitFor([this] { return mervane_->model().isIdle(); }, kWaitBoundMs)) {
    fail("the window did not open");
    return false;
  }
  settle();
  return true;
}

bool ScreenshotProgram::save(const QPixmap& picture, const std::string& fileName) const {
  const std::filesystem::path file = folder_ / fileName;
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
  painter.drawPixmap(window.mapFromGlobal(popup.pos()), popup.grab());
  return picture;
}

QPixmap ScreenshotProgram::withSheet(QWidget& window, QWidget& sheet, int top) {
  sheet.adjustSize();
  QCoreApplication::sendPostedEvents();
  QPixmap picture = window.grab();
  QPainter painter(&picture);
  const QRect place(QPoint((window.width() - sheet.width()) / 2, top), sheet.size());
  painter.drawPixmap(place.topLeft(), sheet.grab());
  painter.setPen(window.palette().color(QPalette::Mid));
  painter.drawRect(place.adjusted(-1, -1, 0, 0));
  return picture;
}

void ScreenshotProgram::settle() {
  QCoreApplication::sendPostedEvents();
}

}  // namespace mervane::test
