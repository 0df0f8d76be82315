#include "app/views/status_bar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <string>

#include "app/model/app_model.h"
#include "app/shell/main_window.h"
#include "app/views/named_colors.h"
#include "app/views/spinner.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/shown_text.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

class StatusBarTest : public test::DemoWindowTest {
 protected:
  StatusBar& bar() { return *window().findChild<StatusBar*>(QStringLiteral("statusBar")); }
  // Runs what the window queued for the end of the event-loop turn.
  static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }
  QWidget& pair(MusicPlatform platform) {
    return *bar().findChild<QWidget*>(QString::fromLatin1(rawValue(platform).data()));
  }
  // The colour drawn at the centre of the service's dot.
  QColor dotColor(MusicPlatform platform) {
    const QImage picture = bar().grab().toImage();
    const QWidget& dot = *pair(platform).findChildren<QWidget*>().front();
    return picture.pixelColor(dot.mapTo(&bar(), dot.rect().center()) * picture.devicePixelRatio());
  }
  QPalette::ColorRole codeRole(MusicPlatform platform) {
    return pair(platform).findChild<QLabel*>()->foregroundRole();
  }
};

TEST_F(StatusBarTest, DotsAndTipsTellEachServicesConnectionState) {
  EXPECT_EQ(bar().height(), StatusBar::kHeight);
  EXPECT_EQ(StatusBar::kHeight, 30);
  model().setConnectionStates({});
  model().setConnectionState(MusicPlatform::spotify, PlatformConnectionState::connected("listener"));
  model().setConnectionState(MusicPlatform::appleMusic, PlatformConnectionState::connected(""));
  model().setConnectionState(MusicPlatform::tidal, PlatformConnectionState::error("Token expired"));
  model().setConnectionState(MusicPlatform::qobuz, PlatformConnectionState::needsSetup("Add an app ID"));
  model().setConnectionState(MusicPlatform::deezer, PlatformConnectionState::disconnected());
  settle();

  const struct {
    MusicPlatform platform;
    const char* code;
    const char* toolTip;
    bool connected;
  } cases[] = {
      {MusicPlatform::appleMusic, "AM", "Apple Music: Connected", true},
      {MusicPlatform::spotify, "SP", "Spotify: Connected (listener)", true},
      {MusicPlatform::youtubeMusic, "YT", "YouTube Music: Unknown", false},
      {MusicPlatform::tidal, "TD", "Tidal: Error: Token expired", false},
      {MusicPlatform::qobuz, "QB", "Qobuz: Add an app ID", false},
      {MusicPlatform::deezer, "DZ", "Deezer: Not connected", false},
  };
  const QColor grey = dotColor(MusicPlatform::deezer);
  EXPECT_LT(grey.saturation(), 40) << grey.name().toStdString();
  for (const auto& c : cases) {
    EXPECT_EQ(pair(c.platform).toolTip().toStdString(), c.toolTip);
    EXPECT_EQ(test::shownText(pair(c.platform).findChild<QLabel*>()->text()), c.code);
    // Unknown, set-up, error and disconnected look the same: only the tip tells them apart.
    EXPECT_EQ(dotColor(c.platform), c.connected ? NamedColors::green() : grey) << c.code;
    EXPECT_EQ(codeRole(c.platform), c.connected ? QPalette::WindowText : QPalette::PlaceholderText) << c.code;
  }
}

TEST_F(StatusBarTest, TheSpinnerShowsWhileWorkOrASyncRunsAndTheStatusIsNamed) {
  SpinnerView& spinner = *bar().findChild<SpinnerView*>();
  settle();
  EXPECT_FALSE(spinner.isVisible());
  {
    const AppModel::BusyScope busy(model());
    settle();
    EXPECT_TRUE(spinner.isVisible());
  }
  settle();
  EXPECT_FALSE(spinner.isVisible());
  // A sync counts nothing in busyDepth.
  model().setIsSyncing(true);
  settle();
  EXPECT_EQ(model().busyDepth(), 0);
  EXPECT_TRUE(spinner.isVisible());
  model().setIsSyncing(false);
  settle();
  EXPECT_FALSE(spinner.isVisible());

  model().setStatus("Ready");
  settle();
  const QLabel& status = *bar().findChild<QLabel*>(QStringLiteral("statusLine"));
  EXPECT_EQ(status.accessibleName(), QStringLiteral("Status: Ready"));
  EXPECT_EQ(status.toolTip(), QStringLiteral("Ready"));
  EXPECT_EQ(status.text(), QStringLiteral("Ready"));
  EXPECT_EQ(bar().height(), StatusBar::kHeight);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
