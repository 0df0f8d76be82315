#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>
#include <functional>
#include <string>
#include <vector>

#include "app/sheets/conflicts/conflict_sheet.h"
#include "app/sheets/match/manual_match_picker_sheet.h"
#include "app/sheets/playlist_import/playlist_import_preview_sheet.h"
#include "app/sheets/sheet.h"
#include "app/sheets/sync/sync_progress_sheet.h"
#include "tests/support/demo_window_fixture.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// A name of 5,000 letters without a space, as a song, playlist or service may carry one.
const std::string kWord(5000, 'W');

// The sheets that show song and playlist names, each presented by the Demo window for model values that
// hold the long name.
class LongWordsTest : public test::DemoWindowTest {
 protected:
  struct Case {
    const char* label;
    int width;
    std::function<void()> show;
    std::function<void()> close;
  };

  // Where a label or button does not fit the room the sheet gives it, with the sheet's inset of 24.
  static std::vector<std::string> overflows(const Sheet& sheet) {
    std::vector<std::string> found;
    const QRect room = sheet.rect().adjusted(24, 0, -24, 0);
    for (const QWidget* widget : sheet.findChildren<QWidget*>()) {
      if (!widget->isVisibleTo(&sheet) || widget->width() == 0) continue;
      const bool label = qobject_cast<const QLabel*>(widget) != nullptr;
      const bool button = qobject_cast<const QAbstractButton*>(widget) != nullptr;
      if (!label && !button) continue;
      const QString name = widget->objectName().isEmpty()
                               ? QString::fromLatin1(widget->metaObject()->className())
                               : widget->objectName();
      const QRect at(widget->mapTo(&sheet, QPoint(0, 0)), widget->size());
      if (at.left() < room.left() || at.right() > room.right())
        found.push_back(name.toStdString() + " reaches outside the sheet");
      // Nor may it reach under the edge of a list it scrolls in, where it would be hidden.
      for (const QWidget* up = widget->parentWidget(); up != nullptr && up != &sheet;
           up = up->parentWidget()) {
        const auto* list = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
        if (list == nullptr || list->viewport() != up) continue;
        const QRect shown(up->mapTo(&sheet, QPoint(0, 0)), up->size());
        if (at.left() < shown.left() || at.right() > shown.right())
          found.push_back(name.toStdString() + " reaches outside its list");
      }
      // A label cut at its edge on purpose (one line, its size policy ignored) asks for no room.
      if (label && widget->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored &&
          widget->minimumSizeHint().width() > widget->width())
        found.push_back(name.toStdString() + " needs more width than it has");
    }
    return found;
  }
};

TEST_F(LongWordsTest, AnUnbrokenNameKeepsEverySheetInsideItsWidthWithItsButtonsInView) {
  const std::string longName = kWord;
  Track song = model().state().library->tracks.at(0);
  song.title = longName;
  song.artist = longName;
  const Case cases[] = {
      {"match picker", ManualMatchPickerSheet::kWidth,
       [&] { ui().setManualMatchRequest(ManualMatchPickerRequest::make(song, MusicPlatform::spotify)); },
       [&] { ui().setManualMatchRequest(std::nullopt); }},
      {"conflicts", ConflictSheet::kWidth,
       [&] {
         model().setConflicts({MergeConflict{
             .id = "c1",
             .trackID = song.id,
             .playlistID = std::nullopt,
             .title = longName,
             .reason = longName,
             .options = {ConflictOption{.id = "a", .sourceLabel = "Spotify", .summary = longName},
                         ConflictOption{.id = "b", .sourceLabel = "Deezer", .summary = "Short"}}}});
       },
       [&] { model().setConflicts({}); }},
      {"sync report", SyncProgressSheet::kWidth,
       [&] {
         model().setLastSyncReport(SyncExecutionReport{
             .platformResults = {
                 PlatformSyncExecutionResult{
                     .platform = MusicPlatform::spotify,
                     .warnings = {"Could not add “" + longName + "” to “" + longName + "”."}},
                 PlatformSyncExecutionResult{.platform = MusicPlatform::deezer,
                                             .succeeded = false,
                                             .errorMessage = "Playlist “" + longName + "” was refused."}}});
       },
       [&] { model().setLastSyncReport(std::nullopt); }},
      {"import preview", PlaylistImportPreviewSheet::kWidth,
       [&] {
         model().setPendingPlaylistImport(ImportedPlaylistPreview{
             .format = PlaylistTransferFormat::csv,
             .playlistName = longName,
             .items = {
                 ImportedTrackPreview{.entry = {.title = longName, .artist = longName, .album = longName}}}});
       },
       [&] { model().setPendingPlaylistImport(std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    c.show();
    // Shown with whatever it looks up (the picker's search) in place and laid out.
    auto* sheet = presented<Sheet>([this] { return model().isIdle(); });
    ASSERT_NE(sheet, nullptr);
    for (int round = 0; round < 4; ++round)
      QCoreApplication::processEvents();
    EXPECT_EQ(sheet->width(), c.width);
    EXPECT_LE(sheet->height(), sheet->screenArea().height());
    EXPECT_EQ(overflows(*sheet), std::vector<std::string>{});
    std::vector<QAbstractButton*> buttons;
    for (QAbstractButton* button : {sheet->cancellingButton(), sheet->confirmingButton()})
      if (button != nullptr && button->isVisibleTo(sheet)) buttons.push_back(button);
    ASSERT_FALSE(buttons.empty());
    for (const QAbstractButton* button : buttons) {
      const QRect at(button->mapTo(sheet, QPoint(0, 0)), button->size());
      EXPECT_TRUE(sheet->rect().contains(at)) << button->text().toStdString();
    }
    c.close();
    ASSERT_TRUE(QTest::qWaitFor([this] { return presentations().current() == nullptr; }, kWaitBoundMs));
  }
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
