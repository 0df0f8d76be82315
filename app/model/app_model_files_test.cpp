/*
 * Tests the model's library, song and playlist exports, its playlist file import and the revealing
 * of the backups folder, against real files in a temporary folder. The fixture saves a small
 * workspace and opens a model over it, while desktop_ supplies the answers to file dialogs and
 * records what each dialog was asked. Import tests occupy the I/O worker with a HeldWorker, so
 * that they can look at the model, cancel or destroy it before the parse starts, then let the
 * worker go and wait for the model to be idle. Process read counts show whether a file's content
 * was really read.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QThreadPool>
#include <QTimer>
#include <QUndoStack>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/engine/playlist_transfer.h"
#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/raw_value_enum.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/held_worker.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace MERVANE_TEST_FILE_ID {

// Drops the file type bits and keeps the permission, set-id and sticky bits. If stat fails, the
// test fails and the result is 0, as info starts out zeroed.
unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  // Binary mode keeps the bytes as given, and truncation lets a test write over an earlier file.
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

// The bytes this process has asked the system to read so far, by all its threads.
std::optional<std::uint64_t> bytesReadByProcess() {
  // Linux lists the counts as lines such as "rchar: 12345". The rchar count includes reads served
  // from the page cache, so a file the test has just written still counts when it is read again.
  // Without the file or the key the result is nullopt.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return std::nullopt;
}

// Opens the named pipe for writing and closes it again whenever a reader waits to open it, until destroyed:
// a reader that blocks on the pipe reads an empty file instead of hanging the test.
class PipeWriterOnDemand {
 public:
  explicit PipeWriterOnDemand(std::filesystem::path pipe)
      : thread_([pipe = std::move(pipe)](const std::stop_token& stop) {
          while (!stop.stop_requested()) {
            // Without a reader, a non-blocking open for writing fails at once instead of waiting,
            // so the loop can notice a stop request. When a reader is there the open succeeds, and
            // closing the end straight away gives that reader an end of file.
            const int end = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (end >= 0) ::close(end);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}

 private:
  // Its destructor requests the stop and joins, so the thread has finished before the pipe's
  // folder can be removed.
  std::jthread thread_;
};

// A CSV file of `songs` songs, about 220 bytes each: the first is the workspace's song t-0, the rest are
// new.
std::string largeCSV(int songs) {
  // The row for t-0 counts as one of the songs, so the loop starts at 1: largeCSV(1000) adds "Song
  // 1" to "Song 999".
  std::ostringstream text;
  text << "Title,Artist,Album,DurationMs\nTitle t-0,Artist,Album,200000\n";
  const std::string album(180, 'a');
  for (int i = 1; i < songs; ++i)
    text << "Song " << i << ",Band " << i % 97 << "," << album << ",200000\n";
  return text.str();
}

// Adds to the shared model fixture a folder for exported and imported files and a workspace with
// awkward playlists: one refers to a song that does not exist, the other has a name of blanks.
class AppModelFiles : public AppModelTest {
 protected:
  // Members are initialized before this body runs, so out_ already has its path here.
  AppModelFiles() { std::filesystem::create_directories(out_); }

  // A model over a workspace whose library has songs t-0, t-1, t-2, the playlist "pl-road" (t-2, a song
  // that is gone, t-0) and the blank-named "pl-blank" (t-1).
  AppModel& openModel() {
    saveWorkspace();
    AppModel& model = makeModel();
    model.bootstrap();
    EXPECT_TRUE(model.workspaceLoaded());
    return model;
  }

  // Writes the workspace without opening a model, for tests that build the model themselves.
  void saveWorkspace() const {
    const Vault vault(root_);
    AppState saved;
    saved.library = libraryOf(3);
    // The unknown id "gone" is stored on purpose, so that exports have a song to skip and the
    // first later commit has one to drop.
    saved.library.edit().playlists = {
        Playlist{.id = "pl-road",
                 .name = "  Road Trip \n",
                 .summary = "Long drive",
                 .trackIDs = {"t-2", "gone", "t-0"}},
        Playlist{.id = "pl-blank", .name = " \t", .summary = "", .trackIDs = {"t-1"}}};
    // The commit has to come before the save, because the saved state carries the id of that
    // revision as its head.
    saved.revisionHead = vault.commit(saved.library, "Import", MusicLibrary{}, std::nullopt).id;
    vault.save(saved);
  }

  // Returns the songs in the order of the ids, whatever their order in the library. Each id must
  // exist, as the lookup is dereferenced unchecked.
  std::vector<Track> songs(const AppModel& model, const std::vector<std::string>& ids) const {
    std::vector<Track> found;
    for (const std::string& id : ids)
      found.push_back(*model.index().track(id));
    return found;
  }

  // Holds just what a test puts or exports here, so its listing shows whether an export left
  // anything else behind.
  std::filesystem::path out_ = temporary_.path() / "Exports";
};

TEST_F(AppModelFiles, ExportsTheLibraryPrettyAndReplacesAnExistingFileInOneStep) {
  AppModel& model = openModel();
  const std::filesystem::path target = out_ / "Mervane-Library.json";
  writeText(target, "older export");
  // A write into the existing file would keep its inode, so a changed number afterwards tells a
  // replacement from an overwrite.
  const ino_t before = inodeOf(target);
  desktop_->saveLocation = target;

  model.exportLibraryJSON();

  ASSERT_EQ(desktop_->saveDialogs.size(), 1u);
  EXPECT_THAT(desktop_->saveDialogs[0].allowedExtensions, ElementsAre("json"));
  EXPECT_EQ(desktop_->saveDialogs[0].suggestedName, "Mervane-Library.json");
  const std::string written = readFile(target);
  EXPECT_EQ(written, JSON::encode(*model.state().library, true));
  // The line break after the brace shows the indented form, and decoding below shows that nothing
  // was lost in it.
  EXPECT_THAT(written, StartsWith("{\n"));
  EXPECT_EQ(JSON::decode<MusicLibrary>(written), model.state().library);
  EXPECT_NE(inodeOf(target), before) << "a new file renamed over the old one";
  EXPECT_THAT(entryNames(out_), ElementsAre("Mervane-Library.json")) << "no temporary file left";
  EXPECT_EQ(model.status(), "Exported library to Mervane-Library.json");
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelFiles, ExportsGetTheUsersUsualPermissionsWhileTheWorkspaceStaysPrivate) {
  // Fixes the mask so that the expected mode does not depend on who runs the test: 0666 without
  // the bits of 022 is 0644. The mask belongs to the whole process, which is why it is put back at
  // the end.
  const mode_t saved = ::umask(022);
  AppModel& model = openModel();
  const Playlist road = *model.index().playlist("pl-road");
  const std::vector<std::pair<std::string, std::function<void()>>> exports = {
      {"library.json", [&] { model.exportLibraryJSON(); }},
      {"road.m3u8", [&] { model.exportPlaylist(road, PlaylistTransferFormat::m3u8); }},
      {"songs.csv", [&] { model.exportTracks(songs(model, {"t-1"}), "Songs", PlaylistTransferFormat::csv); }},
  };
  for (const auto& [name, run] : exports) {
    desktop_->saveLocation = out_ / name;
    run();
    EXPECT_EQ(modeOf(out_ / name), 0644U) << name;
  }
  EXPECT_EQ(model.error(), std::nullopt);
  // Looks at the files directly in the workspace folder, not in its subfolders. They must stay at
  // 0600 even though the mask would allow others to read them.
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(modeOf(entry.path()), 0600U) << entry.path();
    }
  }
  ::umask(saved);
}

TEST_F(AppModelFiles, RevealsTheBackupsFolderOnlyOnceTheWorkspaceIsOpen) {
  // This model has not been bootstrapped, so it has no workspace whose backups could be shown.
  AppModel& closed = makeModel();
  closed.revealBackups();
  EXPECT_THAT(desktop_->revealedItems, IsEmpty());
  destroyModel(closed);

  AppModel& model = openModel();
  const std::string status = model.status();
  model.revealBackups();
  EXPECT_THAT(desktop_->revealedItems, ElementsAre(root_ / "Backups"));
  EXPECT_EQ(model.status(), status);
  EXPECT_EQ(model.error(), std::nullopt);

  // The desktop now reports a failure but still records the folder it was asked for. The model
  // must put the reason into its error and offer the path as the error's address, without touching
  // the status.
  desktop_->openFailure = "no file manager could be started";
  model.revealBackups();
  EXPECT_EQ(model.error(), "Could not open the Backups folder: no file manager could be started.");
  ASSERT_THAT(desktop_->revealedItems, ::testing::Not(::testing::IsEmpty()));
  EXPECT_EQ(model.errorAddress(), desktop_->revealedItems.back().string()) << "the folder to open by hand";
  EXPECT_EQ(model.status(), status);
}

TEST_F(AppModelFiles, ExportsAPlaylistUnderItsTrimmedNameWithTheSongsThatExist) {
  AppModel& model = openModel();
  const Playlist road = *model.index().playlist("pl-road");
  const Playlist blank = *model.index().playlist("pl-blank");
  // The playlist holds t-2, "gone" and t-0, so an export must keep the playlist's order and leave
  // out the middle entry.
  const std::vector<Track> roadSongs = songs(model, {"t-2", "t-0"});
  const struct {
    const Playlist* playlist;
    PlaylistTransferFormat format;
    std::string fileName;
    std::function<void(const std::string&)> check;
  } cases[] = {
      {&road, PlaylistTransferFormat::csv, "Road Trip.csv",
       [&](const std::string& bytes) { EXPECT_EQ(bytes, PlaylistTransfer::exportCSV(roadSongs)); }},
      {&road, PlaylistTransferFormat::m3u8, "Road Trip.m3u8",
       [&](const std::string& bytes) {
         EXPECT_EQ(bytes, PlaylistTransfer::exportM3U8("Road Trip", "Long drive", roadSongs));
       }},
      {&road, PlaylistTransferFormat::json, "Road Trip.json",
       [&](const std::string& bytes) {
         // The bundle is decoded and checked by field, which leaves the layout of the JSON open,
         // whereas the CSV and M3U8 cases compare whole texts.
         const auto bundle = JSON::decode<PortablePlaylistBundle>(bytes);
         EXPECT_EQ(bundle.summary, "Long drive");
         ASSERT_EQ(bundle.tracks.size(), 2u);
         EXPECT_EQ(bundle.tracks[0].title, "Title t-2");
         EXPECT_EQ(bundle.tracks[1].title, "Title t-0");
       }},
      {&blank, PlaylistTransferFormat::m3u8, "Untitled Playlist.m3u8",
       [&](const std::string& bytes) { EXPECT_THAT(bytes, HasSubstr("#PLAYLIST:Untitled Playlist\n")); }},
  };
  for (const auto& c : cases) {
    desktop_->saveDialogs.clear();
    // The chosen name differs from the suggested one, so the status below can pass only if it
    // reports the file the user picked.
    desktop_->saveLocation = out_ / ("chosen-" + c.fileName);
    model.exportPlaylist(*c.playlist, c.format);
    ASSERT_EQ(desktop_->saveDialogs.size(), 1u) << c.fileName;
    EXPECT_EQ(desktop_->saveDialogs[0].suggestedName, c.fileName);
    EXPECT_THAT(desktop_->saveDialogs[0].allowedExtensions, IsEmpty()) << c.fileName;
    c.check(readFile(*desktop_->saveLocation));
    EXPECT_EQ(model.status(), "Exported playlist to chosen-" + c.fileName);
  }
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelFiles, ExportsAListOfSongsUnderTheGivenNameWithAnEmptySummary) {
  AppModel& model = openModel();
  // The order differs from the library's, so an export that sorted the songs or walked the library
  // instead would fail.
  const std::vector<Track> picked = songs(model, {"t-1", "t-0", "t-2"});
  const struct {
    PlaylistTransferFormat format;
    std::string fileName;
    std::function<void(const std::string&)> check;
  } cases[] = {
      {PlaylistTransferFormat::csv, "x.csv",
       [&](const std::string& bytes) { EXPECT_EQ(bytes, PlaylistTransfer::exportCSV(picked)); }},
      {PlaylistTransferFormat::m3u8, "x.m3u8",
       [&](const std::string& bytes) { EXPECT_EQ(bytes, PlaylistTransfer::exportM3U8("x", "", picked)); }},
      {PlaylistTransferFormat::json, "x.json",
       [&](const std::string& bytes) {
         const auto bundle = JSON::decode<PortablePlaylistBundle>(bytes);
         EXPECT_EQ(bundle.name, "x");
         EXPECT_EQ(bundle.summary, "");
         ASSERT_EQ(bundle.tracks.size(), 3u);
         EXPECT_EQ(bundle.tracks[0].title, "Title t-1");
       }},
  };
  for (const auto& c : cases) {
    desktop_->saveDialogs.clear();
    desktop_->saveLocation = out_ / c.fileName;
    model.exportTracks(picked, "x", c.format);
    ASSERT_EQ(desktop_->saveDialogs.size(), 1u);
    EXPECT_EQ(desktop_->saveDialogs[0].suggestedName, c.fileName);
    c.check(readFile(out_ / c.fileName));
    EXPECT_EQ(model.status(), "Exported 3 tracks to " + c.fileName);
  }
  // The given name is used as it is.
  desktop_->saveDialogs.clear();
  // The dialog is recorded even when it gives no location, which is enough to check the suggested
  // name without writing a file.
  desktop_->saveLocation = std::nullopt;
  model.exportTracks(picked, " Smart ", PlaylistTransferFormat::csv);
  EXPECT_EQ(desktop_->saveDialogs.at(0).suggestedName, " Smart .csv");
}

// A name too long for a file name is offered cut to the file system's 255 bytes between two characters, the
// extension kept, and the file the dialog then gives is written; the dialog names the format's kind of file.
TEST_F(AppModelFiles, ExportOffersANameTheFileSystemTakesUnderTheFormatsKindOfFile) {
  // The room for a name is 255 bytes less the extension: 250 for ".m3u8" and ".json", 251 for
  // ".csv". The cases below sit on both sides of these limits.
  AppModel& model = openModel();
  const auto times = [](std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
      text += piece;
    return text;
  };
  // 1667 times 6 bytes is 10,002, cut to an even 10,000.
  const std::string hotels = times("hotel ", 1667).substr(0, 10000);
  // One character of 18 bytes: a family of three joined by zero-width joiners.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
  const std::string cjk = "\u97F3";        // 3 bytes
  const std::string accented = "e\u0301";  // one character of 3 bytes
  constexpr PlaylistTransferFormat m3u8 = PlaylistTransferFormat::m3u8;
  constexpr PlaylistTransferFormat csv = PlaylistTransferFormat::csv;
  constexpr PlaylistTransferFormat json = PlaylistTransferFormat::json;
  // In three-byte characters 83 make 249 bytes and an 84th would make 252, past either limit; with
  // ".csv" two more letters fit, giving 251. The family takes 18 bytes, so 13 make 234, which 16
  // letters fill to 250, while 14 would make 252. The single character with 300 accents does not
  // fit at all and is cut inside: 1 byte plus 124 accents of 2 bytes is 249, and one more accent
  // would make 251.
  const struct {
    const char* label;
    std::string name;
    PlaylistTransferFormat format;
    // The whole suggested name with its extension. Besides being cut, a name loses what a file
    // name cannot hold: the slash becomes a dash and the line break a space.
    std::string offered;
  } cases[] = {
      {"ASCII, 10,000 characters", hotels, m3u8, hotels.substr(0, 250) + ".m3u8"},
      {"ASCII at the limit", std::string(250, 'W'), m3u8, std::string(250, 'W') + ".m3u8"},
      {"ASCII one past the limit", std::string(251, 'W'), m3u8, std::string(250, 'W') + ".m3u8"},
      {"ASCII at the limit of a shorter extension", std::string(251, 'W'), csv,
       std::string(251, 'W') + ".csv"},
      {"CJK, 10,000 characters", times(cjk, 10000), m3u8, times(cjk, 83) + ".m3u8"},
      {"CJK at the limit", times(cjk, 83) + "ab", csv, times(cjk, 83) + "ab.csv"},
      {"CJK one past the limit", times(cjk, 83) + "abc", csv, times(cjk, 83) + "ab.csv"},
      {"emoji, 600 characters", times(family, 600), json, times(family, 13) + ".json"},
      {"emoji at the limit", times(family, 13) + std::string(16, 'x'), m3u8,
       times(family, 13) + std::string(16, 'x') + ".m3u8"},
      {"emoji one past the limit", times(family, 14), m3u8, times(family, 13) + ".m3u8"},
      {"letters with accents", times(accented, 5000), m3u8, times(accented, 83) + ".m3u8"},
      {"one character longer than the room", "a" + times("\u0301", 300), m3u8,
       "a" + times("\u0301", 124) + ".m3u8"},
      {"a slash and a line break", "AC/DC\nLive", json, "AC-DC Live.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    desktop_->saveDialogs.clear();
    desktop_->saveLocation = out_ / c.offered;
    // The id makes the model find the songs of pl-road, while the name comes from this temporary
    // playlist, so no library edit is needed for each case.
    model.exportPlaylist(Playlist{.id = "pl-road", .name = c.name}, c.format);
    ASSERT_EQ(desktop_->saveDialogs.size(), 1u);
    const DesktopServices::SaveDialog& dialog = desktop_->saveDialogs[0];
    EXPECT_EQ(dialog.suggestedName, c.offered);
    EXPECT_LE(dialog.suggestedName.size(), 255u);
    EXPECT_EQ(dialog.fileType, std::string(rawValue(c.format)) + " playlist");
    EXPECT_EQ(model.error(), std::nullopt);
    // The export really wrote under the offered name, which proves that the file system accepts it
    // and not just that it has the right length.
    EXPECT_TRUE(std::filesystem::is_regular_file(out_ / c.offered));
    EXPECT_EQ(model.status(), "Exported playlist to " + c.offered);
  }
  // The songs of a smart playlist are offered the same way.
  desktop_->saveDialogs.clear();
  desktop_->saveLocation = std::nullopt;
  model.exportTracks(songs(model, {"t-0"}), times(cjk, 10000), csv);
  EXPECT_EQ(desktop_->saveDialogs.at(0).suggestedName, times(cjk, 83) + ".csv");
  EXPECT_EQ(desktop_->saveDialogs.at(0).fileType, "CSV playlist");
  model.exportLibraryJSON();
  EXPECT_EQ(desktop_->saveDialogs.at(1).fileType, "Mervane library");
}

TEST_F(AppModelFiles, CancelledDialogsChangeAndShowNothing) {
  AppModel& model = openModel();
  desktop_->saveLocation = std::nullopt;
  desktop_->fileToOpen = std::nullopt;
  // Starts listening after the model has opened, so that the signals of opening it are not
  // counted.
  SignalLog log(model);
  model.exportLibraryJSON();
  model.exportPlaylist(*model.index().playlist("pl-road"), PlaylistTransferFormat::csv);
  model.exportTracks({}, "x", PlaylistTransferFormat::json);
  model.beginPlaylistFileImport();
  // Each call got as far as its dialog, so the silence checked next comes from the cancellation
  // and not from an earlier return.
  EXPECT_EQ(desktop_->saveDialogs.size(), 3u);
  EXPECT_EQ(desktop_->openDialogs.size(), 1u);
  EXPECT_THAT(log.names(), IsEmpty());
  EXPECT_THAT(entryNames(out_), IsEmpty());
}

TEST_F(AppModelFiles, AFailedExportSetsTheErrorAndLeavesTheStatus) {
  AppModel& model = openModel();
  writeText(out_ / "not-a-folder", "");
  // The parent of the target is a regular file, so no file can be created under it and the write
  // must fail whatever rights the user has.
  desktop_->saveLocation = out_ / "not-a-folder" / "file.json";
  const std::function<void()> exports[] = {
      [&] { model.exportLibraryJSON(); },
      [&] { model.exportPlaylist(*model.index().playlist("pl-road"), PlaylistTransferFormat::m3u8); },
      [&] { model.exportTracks({}, "x", PlaylistTransferFormat::csv); },
  };
  for (const auto& run : exports) {
    // Cleared before each run, so that the error found afterwards comes from this export and not
    // from the one before.
    model.setError(std::nullopt);
    SignalLog log(model);
    run();
    ASSERT_TRUE(model.error().has_value());
    EXPECT_THAT(*model.error(), StartsWith("Export failed: "));
    EXPECT_THAT(*model.error(), HasSubstr("not-a-folder"));
    EXPECT_EQ(log.count("statusChanged"), 0);
  }
  // The status is still the one from opening the workspace, after three failures.
  EXPECT_EQ(model.status(), "Ready");
}

TEST_F(AppModelFiles, ImportPreviewMatchesTheLibraryAndAFailureKeepsTheEarlierPreview) {
  AppModel& model = openModel();
  const std::filesystem::path file = out_ / "Road Trip.csv";
  // The first row is the library's t-0, so it must be matched to that id. The second resembles no
  // song there and must stay unmatched.
  writeText(file, "Title,Artist,Album,DurationMs\nTitle t-0,Artist,Album,200000\nNew Song,New Band,,1000\n");
  desktop_->fileToOpen = file;

  model.beginPlaylistFileImport();
  waitForIdle(model);

  ASSERT_EQ(desktop_->openDialogs.size(), 1u);
  EXPECT_THAT(desktop_->openDialogs[0].allowedExtensions, ElementsAre("csv", "json", "m3u", "m3u8", "txt"));
  EXPECT_EQ(desktop_->openDialogs[0].prompt, "Import");
  EXPECT_EQ(desktop_->openDialogs[0].message,
            "Choose a CSV, M3U8, or JSON playlist file to preview and import.");
  ASSERT_TRUE(model.pendingPlaylistImport().has_value());
  const ImportedPlaylistPreview preview = *model.pendingPlaylistImport();
  EXPECT_EQ(preview.playlistName, "Road Trip");
  EXPECT_EQ(preview.format, PlaylistTransferFormat::csv);
  ASSERT_EQ(preview.items.size(), 2u);
  EXPECT_EQ(preview.items[0].matchedTrackID, "t-0");
  EXPECT_EQ(preview.items[1].matchedTrackID, std::nullopt);
  EXPECT_EQ(model.status(), "Previewing import from Road Trip.csv");
  EXPECT_EQ(model.error(), std::nullopt);

  // Has a header but no songs, so it is read without trouble and fails in the parse.
  writeText(out_ / "empty.csv", "Title,Artist\n");
  // The first two fail at the reading, one for want of a file and the other for being a folder,
  // the last at the parse. Each must leave the preview from above pending and its text in the
  // status.
  const struct {
    std::filesystem::path file;
    std::string error;
  } failures[] = {
      {out_ / "missing.csv", "Import failed: "},
      {out_, "Import failed: "},
      {out_ / "empty.csv", "Import failed: No tracks were found in empty.csv."},
  };
  for (const auto& c : failures) {
    model.setError(std::nullopt);
    desktop_->fileToOpen = c.file;
    model.beginPlaylistFileImport();
    waitForIdle(model);
    ASSERT_TRUE(model.error().has_value()) << c.file;
    EXPECT_THAT(*model.error(), StartsWith(c.error)) << c.file;
    // There must be a reason after the prefix, whatever its wording.
    EXPECT_GT(model.error()->size(), std::string("Import failed: ").size()) << c.file;
    EXPECT_EQ(model.pendingPlaylistImport(), preview) << c.file;
    EXPECT_EQ(model.status(), "Previewing import from Road Trip.csv") << c.file;
  }
}

// A preview dropped without an import takes its status with it: the status goes back to what it said before
// the preview (before the first of two previews), unless something else has said something since.
TEST_F(AppModelFiles, ADroppedPreviewGivesBackTheStatusItReplaced) {
  AppModel& model = openModel();
  writeText(out_ / "Road Trip.csv", "Title,Artist\nNew Song,New Band\n");
  writeText(out_ / "Other.csv", "Title,Artist\nOther Song,Other Band\n");
  // A failed ASSERT here leaves just this lambda, not the test around it, which would go on to its
  // own checks.
  const auto preview = [&](const char* file) {
    desktop_->fileToOpen = out_ / file;
    model.beginPlaylistFileImport();
    waitForIdle(model);
    ASSERT_TRUE(model.pendingPlaylistImport().has_value()) << file;
    EXPECT_EQ(model.status(), std::string("Previewing import from ") + file);
  };
  // Each case runs its step while the first preview is pending. After two previews the status must
  // go back past both to "Earlier news", while a status set in between must survive.
  const struct {
    const char* label;
    std::function<void()> between;
    std::string after;
  } cases[] = {
      {"one preview", [] {}, "Earlier news"},
      {"a preview replacing another", [&] { preview("Other.csv"); }, "Earlier news"},
      {"newer news", [&] { model.setStatus("Newer news"); }, "Newer news"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    model.setStatus("Earlier news");
    preview("Road Trip.csv");
    c.between();
    model.setPendingPlaylistImport(std::nullopt);
    EXPECT_EQ(model.status(), c.after);
    // Nothing is held for a later preview set by hand.
    model.setStatus("Later");
    model.setPendingPlaylistImport(ImportedPlaylistPreview{});
    model.setPendingPlaylistImport(std::nullopt);
    EXPECT_EQ(model.status(), "Later");
  }
  // An imported preview leaves the edit's name.
  model.setStatus("Earlier news");
  preview("Road Trip.csv");
  // The preview is confirmed instead of dropped, so "Earlier news" must not come back over the
  // name of the edit.
  ASSERT_TRUE(model.confirmPlaylistImport(*model.pendingPlaylistImport()).has_value());
  EXPECT_EQ(model.status(), "Import playlist “Road Trip”");
}

TEST_F(AppModelFiles, ImportRefusesAPipeADeviceAFolderOrAHugeFileWithoutReadingIt) {
  AppModel& model = openModel();
  // Work left over from opening the workspace could read files of its own and add to the read
  // counts compared below.
  waitForIdle(model);
  const std::filesystem::path pipe = out_ / "pipe.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Should the import open the pipe after all, this lets it see an empty file, and the test fails
  // on the message instead of hanging.
  const PipeWriterOnDemand writer(pipe);
  // The device is reached through a link with a playlist extension, so neither the name nor the
  // link itself gives it away.
  std::filesystem::create_symlink("/dev/null", out_ / "device.m3u");
  std::filesystem::create_directory(out_ / "folder.json");
  // 1.5 GB of nothing: sparse, it takes no room on disk.
  const std::filesystem::path huge = out_ / "huge.csv";
  std::ofstream(huge, std::ios::binary) << "Title,Artist\n";
  // 3 shifted left by 29 is 1,610,612,736 bytes, far above the limit of 64 MB.
  std::filesystem::resize_file(huge, std::uintmax_t{3} << 29);

  const struct {
    std::filesystem::path file;
    std::string error;
  } cases[] = {
      {pipe, "Import failed: The file pipe.csv is not a regular file and cannot be imported as a playlist."},
      {out_ / "device.m3u",
       "Import failed: The file device.m3u is not a regular file and cannot be imported as a playlist."},
      {out_ / "folder.json",
       "Import failed: The file folder.json is not a regular file and cannot be imported as a playlist."},
      {huge, "Import failed: The file huge.csv is larger than 64 MB and cannot be imported as a playlist."},
  };
  for (const auto& c : cases) {
    model.setError(std::nullopt);
    desktop_->fileToOpen = c.file;
    const std::optional<std::uint64_t> readBefore = bytesReadByProcess();
    ASSERT_TRUE(readBefore.has_value()) << "the system tells no read counts";
    model.beginPlaylistFileImport();
    waitForIdle(model);
    EXPECT_EQ(model.error(), c.error);
    // The count covers the whole process, so it need not stay still. One MiB leaves room for other
    // reads, yet is far less than reading the huge file would take.
    EXPECT_LT(*bytesReadByProcess() - *readBefore, std::uint64_t{1} << 20) << c.file;
    EXPECT_EQ(model.pendingPlaylistImport(), std::nullopt) << c.file;
    EXPECT_EQ(model.busyDepth(), 0) << c.file;
  }
}

TEST_F(AppModelFiles, ImportParsesOnAWorkerWhileTheEventLoopRunsAndRefusesASecondMeanwhile) {
  AppModel& model = openModel();
  waitForIdle(model);
  constexpr int kSongs = 100'000;
  const std::filesystem::path big = out_ / "Big Mix.csv";
  writeText(big, largeCSV(kSongs));
  // Makes sure that the file is big enough for its parse to be real work, yet it stays below the
  // limit for imports.
  ASSERT_GT(std::filesystem::file_size(big), std::uintmax_t{20'000'000});
  writeText(out_ / "other.csv", "Title,Artist\nOther,Band\n");
  desktop_->fileToOpen = big;

  // The parse cannot start before the event loop has turned once.
  HeldWorker held(pools_->io());
  int ticks = 0;
  QTimer ticker;
  // With an interval of 0 the timer fires on each turn of the event loop, so the ticks count how
  // often the loop ran.
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    ++ticks;
    held.letGo();
  });
  std::optional<int> ticksAtPreview;
  // Notes the count at the moment the preview arrives. The worker is let go by a tick, so a
  // preview that came without the loop turning would show 0 or nothing at all.
  QObject::connect(&model, &AppModel::pendingPlaylistImportChanged, [&] { ticksAtPreview = ticks; });
  ticker.start();

  model.beginPlaylistFileImport();
  EXPECT_EQ(model.pendingPlaylistImport(), std::nullopt) << "parsed before the call returned";
  EXPECT_GT(model.busyDepth(), 0);

  // A different file is on offer, so a second import that got through would also show in the
  // preview's name.
  desktop_->fileToOpen = out_ / "other.csv";
  model.beginPlaylistFileImport();
  // The busy check comes before the dialog, so the user is not even asked for a file.
  EXPECT_EQ(desktop_->openDialogs.size(), 1u) << "a second import while one runs";

  waitForIdle(model);
  ticker.stop();
  ASSERT_TRUE(ticksAtPreview.has_value());
  EXPECT_GE(*ticksAtPreview, 1);
  ASSERT_TRUE(model.pendingPlaylistImport().has_value());
  const ImportedPlaylistPreview& preview = *model.pendingPlaylistImport();
  EXPECT_EQ(preview.playlistName, "Big Mix");
  ASSERT_EQ(preview.items.size(), static_cast<std::size_t>(kSongs));
  EXPECT_EQ(preview.items.front().matchedTrackID, "t-0");
  // Only the first row is a song of the workspace; the other 99,999 are new.
  EXPECT_EQ(preview.matchedCount(), 1);
  // Rows are numbered from 1 after the row for t-0, so the last of 100,000 is "Song 99999".
  EXPECT_EQ(preview.items.back().entry.title, "Song " + std::to_string(kSongs - 1));
  EXPECT_EQ(model.status(), "Previewing import from Big Mix.csv");
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.busyDepth(), 0);
}

TEST_F(AppModelFiles, CancellingAFileBeingParsedFreesTheModelForTheNextImportAndDropsItsResult) {
  AppModel& model = openModel();
  waitForIdle(model);
  writeText(out_ / "First.csv", largeCSV(1000));
  writeText(out_ / "Second.csv", "Title,Artist\nTitle t-1,Artist\n");
  // The first parse waits behind the held worker, and the second behind the first.
  HeldWorker held(pools_->io());
  const SignalLog signals(model);

  desktop_->fileToOpen = out_ / "First.csv";
  model.beginPlaylistFileImport();
  ASSERT_GT(model.busyDepth(), 0);
  model.cancelPlaylistFileImport();
  // The worker is still held here, so the model was freed by the cancellation itself and not by
  // the parse coming to an end.
  EXPECT_EQ(model.busyDepth(), 0) << "still busy after Cancel";
  model.cancelPlaylistFileImport();  // nothing more to cancel
  EXPECT_EQ(model.busyDepth(), 0);

  desktop_->fileToOpen = out_ / "Second.csv";
  model.beginPlaylistFileImport();
  EXPECT_EQ(desktop_->openDialogs.size(), 2u) << "the next import was refused";
  EXPECT_GT(model.busyDepth(), 0);
  // Both parses can run now. The first is already cancelled, so its result must be dropped even
  // though the model is reading another file by then.
  held.letGo();
  waitForIdle(model);

  ASSERT_TRUE(model.pendingPlaylistImport().has_value());
  EXPECT_EQ(model.pendingPlaylistImport()->playlistName, "Second");
  ASSERT_EQ(model.pendingPlaylistImport()->items.size(), 1u);
  EXPECT_EQ(model.pendingPlaylistImport()->items.front().matchedTrackID, "t-1");
  // One change for the second file. A second signal would mean that the cancelled one had set a
  // preview too, even if it was replaced afterwards.
  EXPECT_EQ(signals.count("pendingPlaylistImportChanged"), 1) << "the cancelled file came back";
  EXPECT_EQ(model.status(), "Previewing import from Second.csv");
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.busyDepth(), 0);
}

// A cancelled import does not go on reading and parsing its file on the worker, so that the imports a user
// starts and cancels one after the other never pile up.
TEST_F(AppModelFiles, ACancelledImportStopsItsWorkOnTheWorker) {
  AppModel& model = openModel();
  waitForIdle(model);
  const std::filesystem::path big = out_ / "Big Mix.csv";
  writeText(big, largeCSV(100'000));
  ASSERT_GT(std::filesystem::file_size(big), std::uintmax_t{20'000'000});
  desktop_->fileToOpen = big;
  const std::optional<std::uint64_t> readBefore = bytesReadByProcess();
  ASSERT_TRUE(readBefore.has_value()) << "the system tells no read counts";
  {
    // The worker stays held to the end of this block, so the import is cancelled before its work
    // has begun.
    HeldWorker held(pools_->io());
    model.beginPlaylistFileImport();
    ASSERT_TRUE(model.playlistFileImportRunning());
    model.cancelPlaylistFileImport();
  }
  // The worker must be finished before the bytes are counted, or a read still under way could be
  // missed.
  pools_->waitForDone();
  waitForIdle(model);
  // The file has more than 20,000,000 bytes, so staying under 1 MiB shows that it was not read
  // through.
  EXPECT_LT(*bytesReadByProcess() - *readBefore, std::uint64_t{1} << 20) << "the cancelled file was read";
  EXPECT_EQ(model.pendingPlaylistImport(), std::nullopt);
  EXPECT_EQ(model.error(), std::nullopt);
  EXPECT_EQ(model.busyDepth(), 0);
}

// While a file is read the status names it and the model tells that an import can be cancelled, from
// before it counts as busy until after it no longer does; what the status said before comes back however
// the reading ends, unless something else has said something since.
TEST_F(AppModelFiles, AFileBeingReadIsNamedInTheStatusAndCancellableForAsLongAsItCountsAsBusy) {
  AppModel& model = openModel();
  waitForIdle(model);
  writeText(out_ / "Mix.csv", "Title,Artist\nTitle t-1,Artist\n");
  writeText(out_ / "empty.csv", "Title,Artist\n");
  // Receives one entry for each change of the busy depth, such as "1 running", with the running
  // flag as it was at that very moment.
  std::vector<std::string> seen;
  // The context of the connection. It is declared after the vector and so destroyed before it,
  // which ends the connection while the lambda's references are still good.
  const QObject watching;
  QObject::connect(&model, &AppModel::busyDepthChanged, &watching, [&] {
    seen.push_back(std::to_string(model.busyDepth()) +
                   (model.playlistFileImportRunning() ? " running" : " idle"));
  });
  // The first two cases end the reading while the worker is held. The other two let the worker go,
  // so that the parse itself ends it, once in failure and once in a preview.
  const struct {
    const char* label;
    const char* file;
    std::function<void(HeldWorker&)> end;
    std::string status;
  } cases[] = {
      {"cancelled", "Mix.csv", [&](HeldWorker&) { model.cancelPlaylistFileImport(); }, "Earlier news"},
      {"cancelled after newer news", "Mix.csv",
       [&](HeldWorker&) {
         model.setStatus("Newer news");
         model.cancelPlaylistFileImport();
       },
       "Newer news"},
      {"failed", "empty.csv", [&](HeldWorker& held) { held.letGo(); }, "Earlier news"},
      {"previewed", "Mix.csv", [&](HeldWorker& held) { held.letGo(); }, "Previewing import from Mix.csv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Has to come before the status is set: dropping a preview left by the case before can put an
    // older text back.
    model.setPendingPlaylistImport(std::nullopt);
    model.setStatus("Earlier news");
    seen.clear();
    {
      HeldWorker held(pools_->io());
      desktop_->fileToOpen = out_ / c.file;
      model.beginPlaylistFileImport();
      // The import call returns at its first wait, so the flag and the status can be checked here
      // while the worker is still held.
      EXPECT_TRUE(model.playlistFileImportRunning());
      EXPECT_EQ(model.status(), std::string("Reading playlist file ") + c.file + "…");
      c.end(held);
    }
    waitForIdle(model);
    EXPECT_FALSE(model.playlistFileImportRunning());
    EXPECT_EQ(model.status(), c.status);
    // The import is recorded before the depth rises to 1 and taken out before it falls to 0.
    // Listeners therefore see neither a busy model without something to cancel nor an idle one
    // that still claims to run.
    EXPECT_THAT(seen, ElementsAre("1 running", "0 idle"));
  }
}

TEST_F(AppModelFiles, AModelClosedWhileAFileIsParsedIsLeftAlone) {
  saveWorkspace();
  // Owned by the test and not by the fixture, so that it can be destroyed in the middle of the
  // import.
  auto model = std::make_unique<AppModel>(options());
  model->bootstrap();
  ASSERT_TRUE(model->workspaceLoaded());
  waitForIdle(*model);
  writeText(out_ / "Mix.csv", "Title,Artist\nTitle t-0,Artist\n");
  desktop_->fileToOpen = out_ / "Mix.csv";
  HeldWorker held(pools_->io());

  model->beginPlaylistFileImport();
  ASSERT_GT(model->busyDepth(), 0);
  // The model goes while its coroutine is waiting for the held worker. The coroutine must notice
  // this on waking and return without using a member.
  model.reset();
  held.letGo();

  // The parse ends and hands back to a coroutine whose model is gone.
  pools_->waitForDone();
  // The worker's result reaches the coroutine through this thread's event queue, so it is
  // delivered by hand here. Deferred deletions are not part of an ordinary round and need a call
  // of their own.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(desktop_->openDialogs.size(), 1u);
}

TEST_F(AppModelFiles, ConfirmingAnImportIsOneUndoableEditAndAlwaysClearsThePreview) {
  AppModel& model = openModel();
  QUndoStack undo;
  model.setUndoManager(&undo);
  const std::filesystem::path file = out_ / "Road Trip.csv";
  writeText(file, "Title,Artist,Album,DurationMs\nTitle t-0,Artist,Album,200000\nNew Song,New Band,,1000\n");
  desktop_->fileToOpen = file;
  model.beginPlaylistFileImport();
  waitForIdle(model);
  ASSERT_TRUE(model.pendingPlaylistImport().has_value());
  // A copy of the library, to compare with after the undo. It still contains the unknown id
  // "gone", as nothing has been committed since the workspace was opened.
  const MusicLibrary before = model.state().library;
  const std::size_t revisions = model.history().size();

  // The reference leads into the pending preview, which the call clears, so the model may clear it
  // only when it no longer needs it.
  const std::optional<std::string> created = model.confirmPlaylistImport(*model.pendingPlaylistImport());

  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(model.pendingPlaylistImport(), std::nullopt);
  const Playlist* imported = model.index().playlist(*created);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->name, "Road Trip");
  ASSERT_EQ(imported->trackIDs.size(), 2u);
  // The matched row refers to the song the library already has. The other row had to be added, so
  // the library grows by one song and not two.
  EXPECT_EQ(imported->trackIDs[0], "t-0");
  EXPECT_EQ(model.index().track(imported->trackIDs[1])->title, "New Song");
  EXPECT_EQ(model.state().library->tracks.size(), before.tracks.size() + 1);
  EXPECT_EQ(model.status(), "Import playlist “Road Trip”");
  waitForIdle(model);
  // Checked once the model is idle. The whole import, new song and playlist together, makes a
  // single revision.
  ASSERT_EQ(model.history().size(), revisions + 1);
  // Read through a vault of its own, which shows that the revision reached the disk and not just
  // the model's memory.
  EXPECT_EQ(Vault(root_).revision(*model.state().revisionHead).message, "Import playlist “Road Trip”");
  EXPECT_EQ(undo.count(), 1);
  EXPECT_EQ(undo.undoText(), "Import playlist “Road Trip”");

  undo.undo();
  EXPECT_EQ(model.state().library, before.validated()) << "the song that was gone is dropped on every commit";
  EXPECT_EQ(model.status(), "Undone: Import playlist “Road Trip”");

  // A refused edit discards the preview too and gives no id.
  AppModel& closed = makeModel();
  // A preview made by hand serves here, as the second model has no workspace open and thus no
  // library to match a file against.
  ImportedPlaylistPreview preview;
  preview.playlistName = "Mix";
  preview.items.push_back(ImportedTrackPreview{.entry = {.title = "Song", .artist = "Band"}});
  closed.setPendingPlaylistImport(preview);
  // The edit is refused, so there is no id to return, but the preview must be gone all the same
  // and the error must tell why.
  EXPECT_EQ(closed.confirmPlaylistImport(preview), std::nullopt);
  EXPECT_EQ(closed.pendingPlaylistImport(), std::nullopt);
  EXPECT_EQ(closed.error(), "Workspace is not open.");
}

}  // namespace MERVANE_TEST_FILE_ID
