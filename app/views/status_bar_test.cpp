/*
 * Checks the bar inside a whole Demo window, from changes in the model to what the widgets show.
 * The tests change the model, call settle() so that the window's queued calls run, and then look
 * at visibility, texts, tooltips and drawn pixels. The first fixture covers connection states, the
 * spinner and the status line. The second adds worker pools the test can block, which keeps an
 * import running for as long as the test needs to cancel it and start another.
 */
#include "app/views/status_bar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/model/app_model.h"
#include "app/sheets/playlist_import/playlist_import_preview_sheet.h"
#include "app/shell/main_window.h"
#include "app/views/named_colors.h"
#include "app/views/spinner.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/held_worker.h"
#include "tests/support/shown_text.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

class StatusBarTest : public test::DemoWindowTest {
 protected:
  StatusBar& bar() { return *window().findChild<StatusBar*>(QStringLiteral("statusBar")); }
  // Runs what the window queued for the end of the event-loop turn.
  static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }
  // The bar names each pair after the platform's raw value; a missing pair would be a null
  // dereference here, not a failed expectation.
  QWidget& pair(MusicPlatform platform) {
    return *bar().findChild<QWidget*>(QString::fromLatin1(rawValue(platform).data()));
  }
  // The colour drawn at the centre of the service's dot.
  QColor dotColor(MusicPlatform platform) {
    // Grabs the whole bar, so the dot is seen over the bar's real background and its translucent
    // grey comes out blended.
    const QImage picture = bar().grab().toImage();
    // The dot is the first child created in the pair, ahead of the code label.
    const QWidget& dot = *pair(platform).findChildren<QWidget*>().front();
    // The grab is in device pixels while widget positions are logical: at a ratio of 2, the point
    // (20, 15) is read at (40, 30).
    return picture.pixelColor(dot.mapTo(&bar(), dot.rect().center()) * picture.devicePixelRatio());
  }
  QPalette::ColorRole codeRole(MusicPlatform platform) {
    return pair(platform).findChild<QLabel*>()->foregroundRole();
  }
};

TEST_F(StatusBarTest, DotsAndTipsTellEachServicesConnectionState) {
  EXPECT_EQ(bar().height(), StatusBar::kHeight);
  EXPECT_EQ(StatusBar::kHeight, 30);
  // Drops the states the Demo window started with. YouTube Music gets none afterwards and so
  // stands for the "Unknown" case.
  model().setConnectionStates({});
  model().setConnectionState(MusicPlatform::spotify, PlatformConnectionState::connected("listener"));
  // An empty account name leaves the label at plain "Connected", without brackets.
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
  // Deezer's dot is the reference for every service that is not connected; the saturation bound
  // makes sure that it is a grey at all, or the comparisons below would prove little.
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
    // Counts as work until the end of the block, so the spinner has to go again after it.
    const AppModel::BusyScope busy(model());
    settle();
    EXPECT_TRUE(spinner.isVisible());
  }
  settle();
  EXPECT_FALSE(spinner.isVisible());
  // A sync counts nothing in busyDepth.
  model().setIsSyncing(true);
  settle();
  // Shows that the sync flag alone keeps the spinner visible.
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

// The Demo window over worker pools of its own, whose one I/O worker a test can hold so that a playlist file
// stays unread until it lets go.
class StatusBarImportTest : public test::DemoWindowTest {
 protected:
  // The pools are made before the base class is built, because its constructor needs them for the
  // model's options; the member pools_ is initialised only after the base.
  StatusBarImportTest() : StatusBarImportTest(std::make_shared<WorkerPools>()) {}
  explicit StatusBarImportTest(std::shared_ptr<WorkerPools> pools)
      : DemoWindowTest(nullptr,
                       [pools](AppModelOptions& options) {
                         // Passing an options function of its own, the fixture asks for offline
                         // playback itself.
                         test::keepPlaybackOffline(options);
                         options.workerPools = pools;
                       }),
        pools_(std::move(pools)) {}

  StatusBar& bar() { return *window().findChild<StatusBar*>(QStringLiteral("statusBar")); }
  static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }

  void writeFile(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before an
    // import opens it.
    std::ofstream(folder_.path() / name, std::ios::binary) << text;
  }

  std::shared_ptr<WorkerPools> pools_;
};

TEST_F(StatusBarImportTest, CancelWhileAPlaylistFileIsReadStopsItAndFreesTheWindowForTheNextImportOrSync) {
  std::string big = "Title,Artist\n";
  for (int i = 0; i < 5000; ++i)
    big += "Song " + std::to_string(i) + ",Band\n";
  writeFile("First.csv", big);
  writeFile("Second.csv", "Title,Artist\nOther,Band\n");
  // A recognisable status from before the import, which must return both after Cancel and after
  // the second import.
  model().setStatus("Earlier news");
  settle();
  QPushButton& cancel = bar().cancelImportButton();
  EXPECT_FALSE(cancel.isVisible());
  QPushButton& reviewSync = *window().findChild<QPushButton*>(QStringLiteral("reviewSync"));
  // Enabled beforehand, so that the disabled state during the import can be put down to the
  // import.
  ASSERT_TRUE(reviewSync.isEnabled());
  int previews = 0;
  const QMetaObject::Connection counting =
      QObject::connect(&model(), &AppModel::pendingPlaylistImportChanged, &bar(), [&] {
        // The signal may also report that the pending import was cleared; only changes that leave
        // one in place count as previews.
        if (model().pendingPlaylistImport()) ++previews;
      });

  // Its parse waits behind the held worker: it is still running for as long as the test looks.
  test::HeldWorker held(pools_->io());
  // The faked desktop answers the open dialog with this file.
  desktop_->fileToOpen = folder_.path() / "First.csv";
  model().beginPlaylistFileImport();
  settle();
  ASSERT_GT(model().busyDepth(), 0);
  EXPECT_TRUE(cancel.isVisible());
  EXPECT_TRUE(bar().findChild<SpinnerView*>()->isVisible());
  EXPECT_EQ(bar().findChild<QLabel*>(QStringLiteral("statusLine"))->toolTip().toStdString(),
            "Reading playlist file First.csv…");
  // The button's last pixel row must lie within 0 to 29, the rows of a bar 30 high.
  EXPECT_LE(cancel.mapTo(&bar(), cancel.rect().bottomRight()).y(), StatusBar::kHeight - 1);
  EXPECT_FALSE(reviewSync.isEnabled());

  QTest::mouseClick(&cancel, Qt::LeftButton);
  settle();
  // The worker is still held here, so Cancel has to free the window without waiting for the read
  // to finish.
  EXPECT_EQ(model().busyDepth(), 0) << "still busy after Cancel";
  EXPECT_FALSE(cancel.isVisible());
  EXPECT_FALSE(bar().findChild<SpinnerView*>()->isVisible());
  EXPECT_EQ(model().status(), "Earlier news");
  EXPECT_TRUE(reviewSync.isEnabled()) << "a sync is still held back";

  desktop_->fileToOpen = folder_.path() / "Second.csv";
  model().beginPlaylistFileImport();
  // One dialog for each import: the second opens although the first file's job still sits on the
  // worker.
  EXPECT_EQ(desktop_->openDialogs.size(), 2u) << "the next import was refused";
  // Only now can the worker go on, which gives the cancelled job its chance to deliver a late
  // result alongside the second import.
  held.letGo();
  auto* sheet = presented<PlaylistImportPreviewSheet>([this] { return model().isIdle(); });
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->preview().playlistName, "Second");
  // The second file accounts for the single preview; a result from First.csv would make it two.
  EXPECT_EQ(previews, 1) << "the cancelled file came back";
  EXPECT_EQ(model().error(), std::nullopt);
  // Dismissing the preview must also bring back the earlier status.
  sheet->cancelButton().click();
  settle();
  EXPECT_EQ(model().status(), "Earlier news");
  QObject::disconnect(counting);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
