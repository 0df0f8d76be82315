/*
 * Runs real file dialogs and answers them from within. Because a choose call blocks until its
 * dialog closes, each test first sets up a driver whose timer fires inside the dialog's event
 * loop, looks at the dialog and then accepts or rejects it. What the driver saw goes into local
 * variables that are checked after the call returns. The last folder lives in the application's
 * settings and so carries over from one dialog to the next, and between tests.
 */
#include "app/platform/file_dialogs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temporary_folder.h"

using namespace mervane;
using namespace mervane::test;

namespace MERVANE_TEST_FILE_ID {

// Acts on the next file dialog once it is shown modally, from the dialog's own event loop.
class DialogDriver {
 public:
  // Has to be created before the call that shows the dialog and to live until that call returns.
  // It acts once, so every dialog needs a driver of its own.
  explicit DialogDriver(std::function<void(QFileDialog&)> act) : act_(std::move(act)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      // Until the dialog is up there is no modal file dialog to act on; the timer simply tries
      // again.
      if (!dialog) return;
      // Stopped before acting, so that events handled during `act_` cannot start it a second time.
      poll_.stop();
      act_(*dialog);
    });
    // An interval of 0 fires on each pass of the event loop; nothing happens until a loop runs,
    // here the dialog's own.
    poll_.start(0);
  }

 private:
  std::function<void(QFileDialog&)> act_;
  QTimer poll_;
};

QString text(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

class FileDialogsTest : public ::testing::Test {
 protected:
  TemporaryFolder folder_{"mervane-file-dialogs"};
  FileDialogs dialogs_;
};

TEST_F(FileDialogsTest, SaveStartsWithTheSuggestedNameAndTheFileKeepsAnExtension) {
  // `typed` is the name entered in the dialog and `saved` the name that must come back.
  // "Backup.JSON" keeps its capitals, since only the comparison ignores case, while "Backup.txt"
  // gains ".json" behind the extension it has.
  const struct {
    DesktopServices::SaveDialog dialog;
    std::string typed;
    std::string saved;
  } cases[] = {
      {{.allowedExtensions = {}, .suggestedName = "Road Trip.csv"}, "Road Trip.csv", "Road Trip.csv"},
      {{.allowedExtensions = {}, .suggestedName = "Road Trip.csv"}, "Road Trip", "Road Trip.csv"},
      {{.allowedExtensions = {}, .suggestedName = "Road Trip.csv"}, "Road Trip.txt", "Road Trip.txt"},
      {{.allowedExtensions = {"json"}, .suggestedName = "Mervane-Library.json"}, "Backup", "Backup.json"},
      {{.allowedExtensions = {"json"}, .suggestedName = "Mervane-Library.json"},
       "Backup.JSON",
       "Backup.JSON"},
      {{.allowedExtensions = {"json"}, .suggestedName = "Mervane-Library.json"},
       "Backup.txt",
       "Backup.txt.json"},
  };
  for (const auto& c : cases) {
    QString offered;
    QString suffix;
    QStringList filters;
    DialogDriver driver([&](QFileDialog& dialog) {
      // `value(0)` gives an empty string for an empty list, so a missing suggestion fails the
      // comparison below instead of crashing here.
      offered = QFileInfo(dialog.selectedFiles().value(0)).fileName();
      suffix = dialog.defaultSuffix();
      filters = dialog.nameFilters();
      // A full path, so the result lies in the temporary folder wherever the dialog started.
      dialog.selectFile(text(folder_.path() / c.typed));
      // QFileDialog makes `accept` protected, while it is public in QDialog. The call is virtual,
      // so the file dialog's own checks still run.
      static_cast<QDialog&>(dialog).accept();
    });
    const std::optional<std::filesystem::path> chosen = dialogs_.chooseSaveLocation(c.dialog);
    EXPECT_EQ(offered.toStdString(), c.dialog.suggestedName) << c.typed;
    // Every suggested name here has an extension, so there is a default suffix even where no
    // extension is prescribed.
    EXPECT_FALSE(suffix.isEmpty()) << c.typed;
    if (!c.dialog.allowedExtensions.empty()) {
      EXPECT_THAT(filters.join(';').toStdString(), ::testing::HasSubstr("*.json")) << c.typed;
    }
    EXPECT_EQ(chosen, folder_.path() / c.saved) << c.typed;
  }
}

// The dialog offers the file's own kind first (every file after it where any file may be saved), and a
// suggested name of the file system's full 255 bytes, in any script, can be saved as offered.
TEST_F(FileDialogsTest, SaveOffersTheKindOfFileFirstAndSavesANameOfTheLongestLength) {
  // Builds a name by repeating a piece of several bytes, which the string constructor taking a
  // count and one char cannot do.
  const auto times = [](std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
      text += piece;
    return text;
  };
  // Three emoji of 4 bytes each and two joiners of 3 bytes each: 12 + 6 = 18.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";  // one character, 18 bytes
  // The long names in bytes: 250 + 5 = 255; 83 characters of 3 bytes plus 6 = 255; 13 families of
  // 18 bytes plus 15 plus 5 = 254.
  const struct {
    DesktopServices::SaveDialog dialog;
    QStringList filters;
  } cases[] = {
      {{.allowedExtensions = {},
        .suggestedName = std::string(250, 'W') + ".m3u8",
        .fileType = "M3U8 playlist"},
       {QStringLiteral("M3U8 playlist (*.m3u8)"), QStringLiteral("All Files (*)")}},
      {{.allowedExtensions = {}, .suggestedName = times("\u97F3", 83) + "ab.csv", .fileType = "CSV playlist"},
       {QStringLiteral("CSV playlist (*.csv)"), QStringLiteral("All Files (*)")}},
      {{.allowedExtensions = {},
        .suggestedName = times(family, 13) + std::string(15, 'x') + ".json",
        .fileType = "JSON playlist"},
       {QStringLiteral("JSON playlist (*.json)"), QStringLiteral("All Files (*)")}},
      {{.allowedExtensions = {"json"},
        .suggestedName = "Mervane-Library.json",
        .fileType = "Mervane library"},
       {QStringLiteral("Mervane library (*.json)")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog.suggestedName);
    // Guards the table itself: a longer name would fail because of the file system and say nothing
    // about the dialog.
    ASSERT_LE(c.dialog.suggestedName.size(), 255u);
    QStringList filters;
    QString selectedFilter;
    QString offered;
    bool saveEnabled = false;
    DialogDriver driver([&](QFileDialog& dialog) {
      filters = dialog.nameFilters();
      selectedFilter = dialog.selectedNameFilter();
      offered = QFileInfo(dialog.selectedFiles().value(0)).fileName();
      // The button is used instead of `accept`, because a dialog that dislikes the name disables
      // it, and that is what is being tested.
      QPushButton* save = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
      saveEnabled = save->isEnabled();
      // Clicking a disabled button does nothing and the dialog would stay open for good, so it is
      // rejected and the expectations below report the failure.
      if (saveEnabled)
        save->click();
      else
        dialog.reject();
    });
    const std::optional<std::filesystem::path> chosen = dialogs_.chooseSaveLocation(c.dialog);
    EXPECT_EQ(filters, c.filters);
    EXPECT_EQ(selectedFilter, c.filters.front());
    EXPECT_EQ(offered.toStdString(), c.dialog.suggestedName);
    EXPECT_TRUE(saveEnabled);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(chosen->filename().string(), c.dialog.suggestedName);
    // Writing the file shows that the file system takes the name too. The driver picks no folder,
    // so the file lands in the dialog's starting folder and is removed again.
    std::ofstream(*chosen) << "saved\n";
    EXPECT_TRUE(std::filesystem::is_regular_file(*chosen));
    std::filesystem::remove(*chosen);
  }
}

TEST_F(FileDialogsTest, OpenAsksForOneExistingFileOfTheOfferedKinds) {
  const std::filesystem::path file = folder_.path() / "mix.m3u8";
  // The dialog accepts existing files only, so the file must be on disk before it is selected.
  std::ofstream(file) << "#EXTM3U\n";
  const DesktopServices::OpenDialog request{.allowedExtensions = {"csv", "json", "m3u", "m3u8", "txt"},
                                            .prompt = "Import",
                                            .message = "Choose a playlist file."};
  // Starts as a mode the dialog must not have, so the check below cannot pass unless the driver
  // ran.
  QFileDialog::FileMode mode = QFileDialog::Directory;
  QString filters;
  QString prompt;
  QString title;
  DialogDriver driver([&](QFileDialog& dialog) {
    mode = dialog.fileMode();
    filters = dialog.nameFilters().join(';');
    prompt = dialog.labelText(QFileDialog::Accept);
    title = dialog.windowTitle();
    dialog.selectFile(text(file));
    static_cast<QDialog&>(dialog).accept();
  });
  EXPECT_EQ(dialogs_.chooseFileToOpen(request), file);
  EXPECT_EQ(mode, QFileDialog::ExistingFile);
  // Only the patterns are compared, in the order of the request, and not the words around them.
  EXPECT_THAT(filters.toStdString(), ::testing::HasSubstr("*.csv *.json *.m3u *.m3u8 *.txt"));
  EXPECT_EQ(prompt.toStdString(), "Import");
  EXPECT_EQ(title.toStdString(), "Choose a playlist file.");
}

// The first dialog opens in the music folder the user's folder settings name (the home folder while it
// does not exist); later ones where the last file was chosen, in either dialog, while that folder exists.
TEST_F(FileDialogsTest, DialogsStartInTheMusicFolderThenWhereTheLastFileWasChosen) {
  // Other tests here store a folder as well; without this the first step would start there.
  QSettings().remove(QStringLiteral("fileDialogs/lastFolder"));
  const std::filesystem::path home = QDir::homePath().toStdString();
  const std::filesystem::path music = home / "Tunes";
  // On Linux, Qt reads the user's folders from this file, which makes "Tunes" the music folder
  // although it does not exist yet.
  const std::filesystem::path userDirs =
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).toStdString() +
      "/user-dirs.dirs";
  std::filesystem::create_directories(userDirs.parent_path());
  std::ofstream(userDirs) << "XDG_MUSIC_DIR=\"$HOME/Tunes\"\n";
  const std::filesystem::path exports = folder_.path() / "Exports";
  std::filesystem::create_directories(exports);
  const std::filesystem::path playlist = folder_.path() / "Mixes" / "mix.m3u";
  std::filesystem::create_directories(playlist.parent_path());
  std::ofstream(playlist) << "#EXTM3U\n";

  // Each step: what is on disk before, the dialog, where it starts, the file chosen (none: cancelled).
  enum class Kind { save, open };
  // The steps build on each other. Cancelled ones leave the stored folder alone, so the music
  // folder is used until the save into "Exports". The open dialog then starts there and moves the
  // memory to "Mixes". Once "Mixes" is deleted, the last step falls back to the music folder.
  const struct {
    std::function<void()> before;
    Kind kind;
    std::filesystem::path starts;
    // For the save step the file need not exist, as the dialog only returns a path and writes
    // nothing.
    std::optional<std::filesystem::path> chosen;
  } steps[] = {
      {[] {}, Kind::open, home, std::nullopt},
      {[&] { std::filesystem::create_directories(music); }, Kind::save, music, std::nullopt},
      {[] {}, Kind::open, music, std::nullopt},
      {[] {}, Kind::save, music, exports / "Road Trip.csv"},
      {[] {}, Kind::open, exports, playlist},
      {[] {}, Kind::save, playlist.parent_path(), std::nullopt},
      {[&] { std::filesystem::remove_all(playlist.parent_path()); }, Kind::save, music, std::nullopt},
  };
  int step = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE(step++);
    // Changes the disk just before the dialog looks for its starting folder.
    s.before();
    std::filesystem::path started;
    DialogDriver driver([&](QFileDialog& dialog) {
      // Read before a file is selected, since selecting one by its full path can move the dialog
      // to another folder.
      started = dialog.directory().absolutePath().toStdString();
      if (!s.chosen) {
        dialog.reject();
        return;
      }
      dialog.selectFile(text(*s.chosen));
      static_cast<QDialog&>(dialog).accept();
    });
    const std::optional<std::filesystem::path> chosen =
        s.kind == Kind::save
            ? dialogs_.chooseSaveLocation({.allowedExtensions = {}, .suggestedName = "x.csv"})
            : dialogs_.chooseFileToOpen({});
    EXPECT_EQ(started, s.starts);
    EXPECT_EQ(chosen, s.chosen);
  }
  // The music setting and folder lie outside the temporary folder, so they are removed by hand to
  // keep them from affecting other tests.
  std::filesystem::remove(userDirs);
  std::filesystem::remove_all(music);
}

TEST_F(FileDialogsTest, CancellingEitherDialogGivesNothing) {
  {
    // The inner scopes end each driver before the next dialog gets its own.
    DialogDriver driver([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(dialogs_.chooseSaveLocation({.allowedExtensions = {}, .suggestedName = "x.csv"}), std::nullopt);
  }
  {
    DialogDriver driver([](QFileDialog& dialog) { dialog.reject(); });
    EXPECT_EQ(dialogs_.chooseFileToOpen({}), std::nullopt);
  }
}

}  // namespace MERVANE_TEST_FILE_ID
