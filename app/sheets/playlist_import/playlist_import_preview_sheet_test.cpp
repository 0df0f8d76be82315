#include "app/sheets/playlist_import/playlist_import_preview_sheet.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/presentations/presentations.h"
#include "app/views/inline_error.h"
#include "app/views/named_colors.h"
#include "app/views/sheet_header.h"
#include "app/views/window_placement.h"
#include "tests/support/broken_revision_folder.h"
#include "tests/support/demo_window_fixture.h"
#include "tests/support/sheet_room.h"

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The sheet as the Demo window presents it for a preview the test puts into the model.
class PlaylistImportPreviewSheetTest : public test::DemoWindowTest {
 protected:
  PlaylistImportPreviewSheet& show(ImportedPlaylistPreview preview) {
    model().setPendingPlaylistImport(std::move(preview));
    return shown();
  }
  PlaylistImportPreviewSheet& shown() {
    auto* sheet = presented<PlaylistImportPreviewSheet>([] { return true; });
    if (sheet == nullptr) throw std::runtime_error("the import preview is not shown");
    return *sheet;
  }
  // Whether a sheet is still up once the window's queued reactions have run.
  bool sheetShown() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    return presentations().current() != nullptr && presentations().current()->isVisible();
  }
  void retype(QLineEdit& field, const QString& text) { field.setText(text); }
  const Track& song(std::size_t i) { return model().state().library->tracks.at(i); }
  std::size_t playlistCount() { return model().state().library->playlists.size(); }

  static ImportedTrackPreview item(const std::string& title, const std::string& artist,
                                   const std::string& album,
                                   std::optional<std::string> matched = std::nullopt) {
    return ImportedTrackPreview{.entry = {.title = title, .artist = artist, .album = album},
                                .matchedTrackID = std::move(matched)};
  }
  // "Road Trip" with a description, one item matched to the first library song and two new songs.
  ImportedPlaylistPreview roadTrip() {
    return ImportedPlaylistPreview{
        .format = PlaylistTransferFormat::csv,
        .playlistName = "Road Trip",
        .summary = "Long drive",
        .items = {item(song(0).title, song(0).artist, song(0).album, song(0).id),
                  item("Harbour Lights", "The Pilots", "Coastline"), item("Night Drive", "Neon Fields", "")}};
  }
};

TEST_F(PlaylistImportPreviewSheetTest, HeaderNamesTheFormatAndCountsTheEntriesInPlainDigits) {
  ImportedPlaylistPreview large{.playlistName = "Big"};
  for (int i = 0; i < 1250; ++i)
    large.items.push_back(item("Song " + std::to_string(i), "Band", "",
                               i < 1000 ? std::optional<std::string>(song(0).id) : std::nullopt));
  const struct {
    PlaylistTransferFormat format;
    const char* title;
  } cases[] = {{PlaylistTransferFormat::csv, "Import CSV Playlist"},
               {PlaylistTransferFormat::m3u8, "Import M3U8 Playlist"},
               {PlaylistTransferFormat::json, "Import JSON Playlist"}};
  for (const auto& c : cases) {
    large.format = c.format;
    PlaylistImportPreviewSheet& sheet = show(large);
    EXPECT_EQ(sheet.header().titleLabel()->text().toStdString(), c.title);
    // The window test runs in US English, where a grouped count would read "1,250".
    EXPECT_EQ(sheet.header().subtitleLabel()->text().toStdString(),
              "1250 tracks found · 1000 already in library · 250 new song(s) will be added.")
        << c.title;
    sheet.cancelButton().click();
    ASSERT_FALSE(sheetShown()) << c.title;
  }
}

// Every entry is a row in file order, read from the preview through the list's model.
TEST_F(PlaylistImportPreviewSheetTest, ListsEveryEntryWithItsStatus) {
  ImportedPlaylistPreview preview = roadTrip();
  preview.items.push_back(item("  ", "", " \n"));
  preview.items.push_back(item("Tide", " The Pilots ", " "));
  PlaylistImportPreviewSheet& sheet = show(preview);
  EXPECT_EQ(sheet.width(), 580);
  EXPECT_EQ(sheet.itemList().height(), 260);
  EXPECT_EQ(sheet.itemList().model(), &sheet.rows());
  const QAbstractItemModel& rows = *sheet.itemList().model();
  ASSERT_EQ(rows.rowCount(), 5);
  std::vector<std::vector<std::string>> shown;
  for (int row = 0; row < rows.rowCount(); ++row) {
    const QModelIndex at = rows.index(row, 0);
    shown.push_back({at.data(Qt::DisplayRole).toString().toStdString(),
                     at.data(ImportedTrackRows::kDetailRole).toString().toStdString(),
                     at.data(ImportedTrackRows::kStatusRole).toString().toStdString(),
                     at.data(ImportedTrackRows::kMatchedRole).toBool() ? "matched" : "new"});
  }
  EXPECT_THAT(shown, ElementsAre(ElementsAre(song(0).title, song(0).artist + " · " + song(0).album, "Matched",
                                             "matched"),
                                 ElementsAre("Harbour Lights", "The Pilots · Coastline", "New Song", "new"),
                                 // No album: the artist alone.
                                 ElementsAre("Night Drive", "Neon Fields", "New Song", "new"),
                                 // The artist and a not empty album as stored, white space and all.
                                 ElementsAre("Untitled Track", " ·  \n", "New Song", "new"),
                                 ElementsAre("Tide", " The Pilots  ·  ", "New Song", "new")));
  EXPECT_FALSE(rows.flags(rows.index(0, 0)).testFlag(Qt::ItemIsSelectable));
}

// A matched entry draws its symbol and its status in green, a new song its symbol in the accent colour and
// its status in the secondary colour.
TEST_F(PlaylistImportPreviewSheetTest, RowsDrawTheirStatusInItsColour) {
  PlaylistImportPreviewSheet& sheet = show(roadTrip());
  QListView& list = sheet.itemList();
  const QImage drawn = list.viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  const QPalette palette = list.viewport()->palette();
  const QColor base = palette.color(QPalette::Base);
  const auto distance = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  };
  // The mean colour of what `row` draws in the symbol's column or in the status's (its trailing quarter):
  // the pixels at least half as far from the background as the farthest one.
  const auto ink = [&](int row, bool symbolColumn) {
    const QRect rect = list.visualRect(list.model()->index(row, 0));
    const double scale = double(drawn.width()) / list.viewport()->width();
    std::vector<QColor> pixels;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
      for (int x = symbolColumn ? rect.left() : rect.right() - rect.width() / 4;
           x <= (symbolColumn ? rect.left() + 40 : rect.right()); ++x)
        pixels.push_back(drawn.pixelColor(int(x * scale), int(y * scale)));
    }
    int farthest = 0;
    for (const QColor& pixel : pixels)
      farthest = std::max(farthest, distance(pixel, base));
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (const QColor& pixel : pixels) {
      if (distance(pixel, base) * 2 < farthest) continue;
      r += pixel.red();
      g += pixel.green();
      b += pixel.blue();
      ++n;
    }
    return n == 0 ? base : QColor(int(r / n), int(g / n), int(b / n));
  };
  const QColor green = NamedColors::green();
  const QColor accent = palette.color(QPalette::Highlight);
  // Small text blends into the background, so its colour is told by its tint: green, or a neutral grey.
  const auto greenish = [](const QColor& c) { return c.green() - std::max(c.red(), c.blue()) > 30; };
  const auto grey = [](const QColor& c) {
    return std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) < 16;
  };
  const QColor matchedSymbol = ink(0, true);
  const QColor newSymbol = ink(1, true);
  EXPECT_LT(distance(matchedSymbol, green), distance(matchedSymbol, accent))
      << matchedSymbol.name().toStdString();
  EXPECT_LT(distance(newSymbol, accent), distance(newSymbol, green)) << newSymbol.name().toStdString();
  EXPECT_TRUE(greenish(ink(0, false))) << ink(0, false).name().toStdString();
  EXPECT_TRUE(grey(ink(1, false))) << ink(1, false).name().toStdString();
}

TEST_F(PlaylistImportPreviewSheetTest, FieldsStartFromTheFileAndABlankNameDisablesImport) {
  PlaylistImportPreviewSheet& sheet = show(roadTrip());
  EXPECT_EQ(sheet.focusWidget(), &sheet.nameField()) << "the keyboard starts in the name field";
  EXPECT_EQ(sheet.nameField().text().toStdString(), "Road Trip");
  EXPECT_EQ(sheet.descriptionField().text().toStdString(), "Long drive");
  EXPECT_EQ(sheet.nameField().placeholderText().toStdString(), "Name");
  EXPECT_EQ(sheet.descriptionField().placeholderText().toStdString(), "Optional");
  EXPECT_TRUE(sheet.importButton().isEnabled());
  EXPECT_EQ(sheet.importButton().text().toStdString(), "Import Playlist");
  EXPECT_EQ(sheet.cancelButton().text().toStdString(), "Cancel");

  const std::size_t before = playlistCount();
  const struct {
    QString name;
    bool enabled;
  } cases[] = {{QString(), false},
               {QStringLiteral("   "), false},
               {QStringLiteral("\t\n"), false},
               {QStringLiteral(" x "), true},
               {QStringLiteral("Mix"), true}};
  for (const auto& c : cases) {
    retype(sheet.nameField(), c.name);
    EXPECT_EQ(sheet.importButton().isEnabled(), c.enabled) << c.name.toStdString();
  }
  // Return in the name field does nothing while the name is blank.
  retype(sheet.nameField(), QStringLiteral("  "));
  sheet.nameField().setFocus();
  QTest::keyClick(&sheet.nameField(), Qt::Key_Return);
  EXPECT_TRUE(sheetShown());
  EXPECT_EQ(playlistCount(), before);
  EXPECT_TRUE(model().pendingPlaylistImport().has_value());
}

TEST_F(PlaylistImportPreviewSheetTest, ShowsThePreviewsNotesOnlyWhenItHasAny) {
  EXPECT_EQ(show(roadTrip()).notesLabel(), nullptr);
  shown().cancelButton().click();
  ASSERT_FALSE(sheetShown());

  ImportedPlaylistPreview noted = roadTrip();
  noted.notes = {"2 texts were longer than 32,767 characters and were shortened.", "Second note."};
  QLabel* notes = show(noted).notesLabel();
  ASSERT_NE(notes, nullptr);
  EXPECT_TRUE(notes->isVisible());
  EXPECT_EQ(notes->textFormat(), Qt::PlainText);
  EXPECT_EQ(notes->text().toStdString(),
            "2 texts were longer than 32,767 characters and were shortened.\nSecond note.");
}

// A desktop's larger text scales all a sheet draws: a 1280 × 720 screen holds 1024 × 576 of the sheet's own
// units at 1.25 times the text and 853 × 480 at 1.5 times. On each the preview fits with four entries whole
// in view, its fields and buttons in view, no text cut mid-letter and no empty band under its subtitle; the
// entry list is the one part that scrolls. A file's notes take their room from the list.
TEST_F(PlaylistImportPreviewSheetTest, AtEveryTextSizeFourEntriesShowAndOnlyTheListScrolls) {
  ImportedPlaylistPreview preview = roadTrip();
  for (int i = 0; i < 40; ++i)
    preview.items.push_back(item("Song " + std::to_string(i), "Band", "Album"));
  const std::pair<const char*, QRect> scales[] = {
      {"1x", QRect(0, 0, 1280, 720)}, {"1.25x", QRect(0, 0, 1024, 576)}, {"1.5x", QRect(0, 0, 853, 480)}};
  for (const bool noted : {false, true}) {
    preview.notes.clear();
    if (noted) preview.notes = {"2 texts were longer than 32,767 characters and were shortened."};
    PlaylistImportPreviewSheet& sheet = show(preview);
    for (const auto& [scale, area] : scales) {
      SCOPED_TRACE(std::string(scale) + (noted ? " with notes" : ""));
      sheet.setScreenArea(area);
      QCoreApplication::sendPostedEvents();
      EXPECT_LE(sheet.width(), area.width());
      EXPECT_LE(sheet.height(), area.height() - kTitleBarRoom);
      const QListView& list = sheet.itemList();
      ASSERT_TRUE(test::wholeIn(*list.viewport(), sheet));
      int whole = 0;
      for (int row = 0; row < list.model()->rowCount(); ++row)
        if (list.viewport()->rect().contains(list.visualRect(list.model()->index(row, 0)))) ++whole;
      EXPECT_GE(whole, 4);
      EXPECT_THAT(test::nestedVerticalScrollers(sheet), IsEmpty());
      EXPECT_LE(test::roomUnderSubtitle(sheet), 16);
      EXPECT_THAT(test::cutLabels(sheet), IsEmpty());
      for (const QWidget* part : std::initializer_list<const QWidget*>{
               &sheet.header(), &sheet.nameField(), &sheet.descriptionField(), &sheet.cancelButton(),
               &sheet.importButton()})
        EXPECT_TRUE(test::wholeIn(*part, sheet)) << part->metaObject()->className();
    }
    // On a large screen again the list has its full height.
    sheet.setScreenArea(QRect(0, 0, 1920, 1080));
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(sheet.itemList().height(), 260);
    sheet.cancelButton().click();
    ASSERT_FALSE(sheetShown());
  }
}

// A file can name its playlist or describe it at any length: a field left as it started imports the file's
// text whole, and a text pasted beyond the field's limit is refused with a message.
TEST_F(PlaylistImportPreviewSheetTest, TextsLongerThanAFieldHoldsImportWholeUnlessEditedBeyondTheLimit) {
  std::string kLong;
  for (std::size_t i = 0; i < 40000; ++i)
    kLong.push_back(static_cast<char>('0' + i % 10));
  struct Case {
    const char* name;
    std::string ImportedPlaylistPreview::*text;
    EditorTextField& (PlaylistImportPreviewSheet::*field)() const;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"name", &ImportedPlaylistPreview::playlistName, &PlaylistImportPreviewSheet::nameField,
       "Playlist Name is longer than 32,767 characters."},
      {"description", &ImportedPlaylistPreview::summary, &PlaylistImportPreviewSheet::descriptionField,
       "Description is longer than 32,767 characters."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImportedPlaylistPreview preview = roadTrip();
    preview.*c.text = kLong;
    PlaylistImportPreviewSheet& sheet = show(preview);
    EditorTextField& field = (sheet.*c.field)();
    EXPECT_EQ(sheet.inlineError(), nullptr);

    // Pasted over the whole text: refused, and Return does nothing.
    QGuiApplication::clipboard()->setText(QString::fromStdString("Pasted " + kLong));
    field.selectAll();
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field.text().size(), EditorTextField::kMostCharacters + 1);
    ASSERT_NE(sheet.inlineError(), nullptr);
    EXPECT_EQ(sheet.inlineError()->messageLabel()->text().toStdString(), c.message);
    EXPECT_FALSE(sheet.importButton().isEnabled());
    QTest::keyClick(&field, Qt::Key_Return);
    EXPECT_TRUE(sheetShown());

    // Back as it started: the file's text goes in whole.
    retype(field, QString::fromStdString(kLong));
    EXPECT_EQ(sheet.inlineError(), nullptr);
    ASSERT_TRUE(sheet.importButton().isEnabled());
    QTest::keyClick(&field, Qt::Key_Return);
    ASSERT_FALSE(sheetShown());
    const Playlist& added = model().state().library->playlists.back();
    EXPECT_EQ(added.name, preview.playlistName);
    EXPECT_EQ(added.summary, preview.summary);
  }
}

// Imported from All Songs with songs selected and a search typed: the new playlist shows, with neither.
TEST_F(PlaylistImportPreviewSheetTest, ImportAddsThePlaylistWithTrimmedTextsAndShowsIt) {
  ui().navigate(Route::allSongs());
  ui().setSelection({song(0).id, song(1).id});
  ui().setQuery("night");
  const std::size_t songs = model().state().library->tracks.size();
  PlaylistImportPreviewSheet& sheet = show(roadTrip());
  retype(sheet.nameField(), QStringLiteral("\n  Summer  Mix\t "));
  retype(sheet.descriptionField(), QStringLiteral("   "));
  sheet.nameField().setFocus();
  QTest::keyClick(&sheet.nameField(), Qt::Key_Return);

  EXPECT_FALSE(sheetShown());
  EXPECT_FALSE(model().pendingPlaylistImport().has_value());
  const Playlist& added = model().state().library->playlists.back();
  EXPECT_EQ(added.name, "Summer  Mix");
  EXPECT_EQ(added.summary, "");
  ASSERT_EQ(added.trackIDs.size(), 3u);
  EXPECT_EQ(added.trackIDs[0], song(0).id);
  EXPECT_EQ(model().state().library->tracks.size(), songs + 2);
  EXPECT_EQ(ui().route(), Route::playlist(added.id));
  EXPECT_THAT(ui().selection(), IsEmpty());
  EXPECT_EQ(ui().query(), "");
}

TEST_F(PlaylistImportPreviewSheetTest, ADescriptionKeepsItsInnerTextAndTheFileItselfStaysAsRead) {
  const ImportedPlaylistPreview preview = roadTrip();
  PlaylistImportPreviewSheet& sheet = show(preview);
  retype(sheet.nameField(), QStringLiteral("Other"));
  retype(sheet.descriptionField(), QStringLiteral("\n  for the  coast \n"));
  EXPECT_EQ(sheet.preview(), preview);
  EXPECT_EQ(model().pendingPlaylistImport(), preview);
  retype(sheet.nameField(), QStringLiteral("Road Trip"));
  sheet.importButton().click();
  EXPECT_EQ(model().state().library->playlists.back().name, "Road Trip");
  EXPECT_EQ(model().state().library->playlists.back().summary, "for the  coast");
}

TEST_F(PlaylistImportPreviewSheetTest, EscapeDropsThePreviewAndImportsNothing) {
  ui().navigate(Route::allSongs());
  const MusicLibrary before = *model().state().library;
  PlaylistImportPreviewSheet& sheet = show(roadTrip());
  QTest::keyClick(&sheet.nameField(), Qt::Key_Escape);
  EXPECT_FALSE(sheetShown());
  EXPECT_FALSE(model().pendingPlaylistImport().has_value());
  EXPECT_EQ(*model().state().library, before);
  EXPECT_EQ(ui().route(), Route::allSongs());
}

// The model refuses the edit: the preview is gone all the same, the sheet closes and the page stays.
TEST_F(PlaylistImportPreviewSheetTest, AFailedImportClosesWithoutMoving) {
  ui().navigate(Route::allSongs());
  ui().setQuery("night");
  const std::size_t before = playlistCount();
  PlaylistImportPreviewSheet& sheet = show(roadTrip());
  const QPointer<PlaylistImportPreviewSheet> closing(&sheet);
  model().setWorkspaceLoaded(false);
  sheet.importButton().click();
  model().setWorkspaceLoaded(true);
  EXPECT_TRUE(closing.isNull() || !closing->isVisible());

  EXPECT_EQ(model().error(), "Workspace is not open.");
  EXPECT_FALSE(model().pendingPlaylistImport().has_value());
  // The model's error takes the sheet's place.
  EXPECT_TRUE(QTest::qWaitFor(
      [this] { return presentations().currentKind() == Presentations::Kind::errorAlert; }, kWaitBoundMs));
  EXPECT_EQ(playlistCount(), before);
  EXPECT_EQ(ui().route(), Route::allSongs());
  EXPECT_EQ(ui().query(), "night");
  model().setError(std::nullopt);
}

// The new playlist shows at once; when the import's write then fails, the import goes and the window is
// back on the page it left, with its search and selection.
TEST_F(PlaylistImportPreviewSheetTest, AnImportWhoseWriteFailsReturnsToThePageItLeft) {
  ui().navigate(Route::allSongs());
  ui().setSelection({song(0).id, song(1).id});
  ui().setQuery("night");
  const MusicLibrary before = *model().state().library;
  PlaylistImportPreviewSheet& sheet = show(roadTrip());
  test::BrokenRevisionFolder broken(root_);
  sheet.importButton().click();
  ASSERT_EQ(playlistCount(), before.playlists.size() + 1);
  EXPECT_EQ(ui().route(), Route::playlist(model().state().library->playlists.back().id));

  ASSERT_TRUE(QTest::qWaitFor([this] { return model().isIdle(); }, kWaitBoundMs));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  EXPECT_TRUE(model().error().has_value());
  EXPECT_EQ(*model().state().library, before);
  EXPECT_EQ(ui().route(), Route::allSongs());
  EXPECT_EQ(ui().query(), "night");
  EXPECT_EQ(ui().selection(), (std::set<std::string>{song(0).id, song(1).id}));
  model().setError(std::nullopt);
}

// From a real CSV file chosen in the open dialog: one line names a song of the Demo library. While it is
// previewed the status says so; cancelled, the status says again what it said before.
TEST_F(PlaylistImportPreviewSheetTest, ShowsAChosenCsvFile) {
  const std::filesystem::path file = folder_.path() / "Weekend.csv";
  {
    std::ofstream out(file, std::ios::binary);
    out << "Title,Artist,Album\n"
        << song(0).title << "," << song(0).artist << "," << song(0).album << "\n"
        << "Paper Boats,Low Tide Choir,\n";
  }
  desktop_->fileToOpen = file;
  model().setStatus("Ready");
  model().beginPlaylistFileImport();
  PlaylistImportPreviewSheet& sheet = shown();
  EXPECT_EQ(model().status(), "Previewing import from Weekend.csv");
  EXPECT_EQ(sheet.header().titleLabel()->text().toStdString(), "Import CSV Playlist");
  EXPECT_EQ(sheet.header().subtitleLabel()->text().toStdString(),
            "2 tracks found · 1 already in library · 1 new song(s) will be added.");
  EXPECT_EQ(sheet.nameField().text().toStdString(), "Weekend");
  const QAbstractItemModel& rows = *sheet.itemList().model();
  ASSERT_EQ(rows.rowCount(), 2);
  EXPECT_EQ(rows.index(0, 0).data(ImportedTrackRows::kStatusRole).toString().toStdString(), "Matched");
  EXPECT_EQ(rows.index(1, 0).data(ImportedTrackRows::kStatusRole).toString().toStdString(), "New Song");
  EXPECT_EQ(rows.index(1, 0).data(ImportedTrackRows::kDetailRole).toString().toStdString(), "Low Tide Choir");
  sheet.cancelButton().click();
  EXPECT_FALSE(sheetShown());
  EXPECT_EQ(model().status(), "Ready");
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
