// The window tests' main: HOME and the XDG folders point at a fresh temporary folder before the
// QApplication exists, so that no test reads or writes the user's settings, workspace or caches. The
// offscreen screen is a common desktop's, 1920 × 1080, unless the program is built with
// MERVANE_TEST_SCREEN_WIDTH and MERVANE_TEST_SCREEN_HEIGHT.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLocale>
#include <filesystem>
#include <string>

#include "tests/support/desktop_sized_screen.h"
#include "tests/support/finish_hand_backs.h"
#include "tests/support/temporary_folder.h"

#ifndef MERVANE_TEST_SCREEN_WIDTH
#define MERVANE_TEST_SCREEN_WIDTH 1920
#define MERVANE_TEST_SCREEN_HEIGHT 1080
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests (as the build does) needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  const mervane::test::TemporaryFolder home("mervane-shell-home");
  const std::string root = home.path().string();
  ::setenv("HOME", root.c_str(), 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    ::setenv(name, (root + "/" + name).c_str(), 1);
  mervane::test::useDesktopSizedOffscreenScreen(home.path(), MERVANE_TEST_SCREEN_WIDTH,
                                                MERVANE_TEST_SCREEN_HEIGHT);
  int result = 0;
  {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Mervane"));
    QApplication::setApplicationName(QStringLiteral("Mervane"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    result = RUN_ALL_TESTS();
    mervane::test::finishHandBacks();
  }
  return result;
}
