#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QUndoStack>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/engine/playlist_transfer.h"
#include "core/model/atomic_file.h"
#include "core/model/json.h"
#include "core/model/vault.h"
#include "tests/support/app_model_fixture.h"
#include "tests/support/vault_fixtures.h"

using namespace mervane;
using namespace mervane::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace MERVANE_TEST_FILE_ID {

unsigned modeOf(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
}

class AppModelFiles : public AppModelTest {
 protected:
  AppModelFiles() { std::filesystem::create_directories(out_); }

  // A model over a workspace whose library has songs t-0, t-1, t-2, the playlist "pl-road" (t-2, a song
  // that is gone, t-0) and the blank-named "pl-blank" (t-1).
  AppModel& openModel() {
    const Vault vault(root_);
    AppState saved;
    saved.library = libraryOf(3);
    saved.library.edit().playlists = {
        Playlist{.id = "pl-road",
                 .name = "  Road Trip \n",
                 .summary = "Long drive",
                 .trackIDs = {"t-2", "gone", "t-0"}},
        Playlist{.id = "pl-blank", .name = " \t", .summary = "", .trackIDs = {"t-1"}}};
    saved.revisionHead = vault.commit(saved.library, "Import", MusicLibrary{}, std::nullopt).id;
    vault.save(saved);
    AppModel& model = makeModel();
    model.bootstrap();
    EXPECT_TRUE(model.workspaceLoaded());
    return model;
  }

  std::vector<Track> songs(const AppModel& model, const std::vector<std::string>& ids) const {
    std::vector<Track> found;
    for (const std::string& id : ids)
      found.push_back(*model.index().track(id));
    return found;
  }

  std::filesystem::path out_ = temporary_.path() / "Exports";
};

TEST_F(AppModelFiles, ExportsTheLibraryPrettyAndReplacesAnExistingFileInOneStep) {
  AppModel& model = openModel();
  const std::filesystem::path target = out_ / "Mervane-Library.json";
  writeText(target, "older export");
  const ino_t before = inodeOf(target);
  desktop_->saveLocation = target;

  model.exportLibraryJSON();

  ASSERT_EQ(desktop_->saveDialogs.size(), 1u);
  EXPECT_THAT(desktop_->saveDialogs[0].allowedExtensions, ElementsAre("json"));
  EXPECT_EQ(desktop_->saveDialogs[0].suggestedName, "Mervane-Library.json");
  const std::string written = readFile(target);
  EXPECT_EQ(written, JSON::encode(*model.state().library, true));
  EXPECT_THAT(written, StartsWith("{\n"));
  EXPECT_EQ(JSON::decode<MusicLibrary>(written), model.state().library);
  EXPECT_NE(inodeOf(target), before) << "a new file renamed over the old one";
  EXPECT_THAT(entryNames(out_), ElementsAre("Mervane-Library.json")) << "no temporary file left";
  EXPECT_EQ(model.status(), "Exported library to Mervane-Library.json");
  EXPECT_EQ(model.error(), std::nullopt);
}

TEST_F(AppModelFiles, ExportsGetTheUsersUsualPermissionsWhileTheWorkspaceStaysPrivate) {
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
  for (const auto& entry : std::filesystem::directory_iterator(root_)) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(modeOf(entry.path()), 0600U) << entry.path();
    }
  }
  ::umask(saved);
}

TEST_F(AppModelFiles, RevealsTheBackupsFolderOnlyOnceTheWorkspaceIsOpen) {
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

  desktop_->openFailure = "no file manager could be started";
  model.revealBackups();
  EXPECT_EQ(model.error(), "Could not open the Backups folder: no file manager could be started.");
  EXPECT_EQ(model.status(), status);
}

TEST_F(AppModelFiles, ExportsAPlaylistUnderItsTrimmedNameWithTheSongsThatExist) {
  AppModel& model = openModel();
  const Playlist road = *model.index().playlist("pl-road");
  const Playlist blank = *model.index().playlist("pl-blank");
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
  desktop_->saveLocation = std::nullopt;
  model.exportTracks(picked, " Smart ", PlaylistTransferFormat::csv);
  EXPECT_EQ(desktop_->saveDialogs.at(0).suggestedName, " Smart .csv");
}

TEST_F(AppModelFiles, CancelledDialogsChangeAndShowNothing) {
  AppModel& model = openModel();
  desktop_->saveLocation = std::nullopt;
  desktop_->fileToOpen = std::nullopt;
  SignalLog log(model);
  model.exportLibraryJSON();
  model.exportPlaylist(*model.index().playlist("pl-road"), PlaylistTransferFormat::csv);
  model.exportTracks({}, "x", PlaylistTransferFormat::json);
  model.beginPlaylistFileImport();
  EXPECT_EQ(desktop_->saveDialogs.size(), 3u);
  EXPECT_EQ(desktop_->openDialogs.size(), 1u);
  EXPECT_THAT(log.names(), IsEmpty());
  EXPECT_THAT(entryNames(out_), IsEmpty());
}

TEST_F(AppModelFiles, AFailedExportSetsTheErrorAndLeavesTheStatus) {
  AppModel& model = openModel();
  writeText(out_ / "not-a-folder", "");
  desktop_->saveLocation = out_ / "not-a-folder" / "file.json";
  const std::function<void()> exports[] = {
      [&] { model.exportLibraryJSON(); },
      [&] { model.exportPlaylist(*model.index().playlist("pl-road"), PlaylistTransferFormat::m3u8); },
      [&] { model.exportTracks({}, "x", PlaylistTransferFormat::csv); },
  };
  for (const auto& run : exports) {
    model.setError(std::nullopt);
    SignalLog log(model);
    run();
    ASSERT_TRUE(model.error().has_value());
    EXPECT_THAT(*model.error(), StartsWith("Export failed: "));
    EXPECT_THAT(*model.error(), HasSubstr("not-a-folder"));
    EXPECT_EQ(log.count("statusChanged"), 0);
  }
  EXPECT_EQ(model.status(), "Ready");
}

TEST_F(AppModelFiles, ImportPreviewMatchesTheLibraryAndAFailureKeepsTheEarlierPreview) {
  AppModel& model = openModel();
  const std::filesystem::path file = out_ / "Road Trip.csv";
  writeText(file, "Title,Artist,Album,DurationMs\nTitle t-0,Artist,Album,200000\nNew Song,New Band,,1000\n");
  desktop_->fileToOpen = file;

  model.beginPlaylistFileImport();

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

  writeText(out_ / "empty.csv", "Title,Artist\n");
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
    ASSERT_TRUE(model.error().has_value()) << c.file;
    EXPECT_THAT(*model.error(), StartsWith(c.error)) << c.file;
    EXPECT_GT(model.error()->size(), std::string("Import failed: ").size()) << c.file;
    EXPECT_EQ(model.pendingPlaylistImport(), preview) << c.file;
    EXPECT_EQ(model.status(), "Previewing import from Road Trip.csv") << c.file;
  }
}

TEST_F(AppModelFiles, ConfirmingAnImportIsOneUndoableEditAndAlwaysClearsThePreview) {
  AppModel& model = openModel();
  QUndoStack undo;
  model.setUndoManager(&undo);
  const std::filesystem::path file = out_ / "Road Trip.csv";
  writeText(file, "Title,Artist,Album,DurationMs\nTitle t-0,Artist,Album,200000\nNew Song,New Band,,1000\n");
  desktop_->fileToOpen = file;
  model.beginPlaylistFileImport();
  ASSERT_TRUE(model.pendingPlaylistImport().has_value());
  const MusicLibrary before = model.state().library;
  const std::size_t revisions = model.history().size();

  const std::optional<std::string> created = model.confirmPlaylistImport(*model.pendingPlaylistImport());

  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(model.pendingPlaylistImport(), std::nullopt);
  const Playlist* imported = model.index().playlist(*created);
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(imported->name, "Road Trip");
  ASSERT_EQ(imported->trackIDs.size(), 2u);
  EXPECT_EQ(imported->trackIDs[0], "t-0");
  EXPECT_EQ(model.index().track(imported->trackIDs[1])->title, "New Song");
  EXPECT_EQ(model.state().library->tracks.size(), before.tracks.size() + 1);
  EXPECT_EQ(model.status(), "Import playlist “Road Trip”");
  waitForIdle(model);
  ASSERT_EQ(model.history().size(), revisions + 1);
  EXPECT_EQ(Vault(root_).revision(*model.state().revisionHead).message, "Import playlist “Road Trip”");
  EXPECT_EQ(undo.count(), 1);
  EXPECT_EQ(undo.undoText(), "Import playlist “Road Trip”");

  undo.undo();
  EXPECT_EQ(model.state().library, before.validated()) << "the song that was gone is dropped on every commit";
  EXPECT_EQ(model.status(), "Import playlist “Road Trip”");

  // A refused edit discards the preview too and gives no id.
  AppModel& closed = makeModel();
  ImportedPlaylistPreview preview;
  preview.playlistName = "Mix";
  preview.items.push_back(ImportedTrackPreview{.entry = {.title = "Song", .artist = "Band"}});
  closed.setPendingPlaylistImport(preview);
  EXPECT_EQ(closed.confirmPlaylistImport(preview), std::nullopt);
  EXPECT_EQ(closed.pendingPlaylistImport(), std::nullopt);
  EXPECT_EQ(closed.error(), "Workspace is not open.");
}

}  // namespace MERVANE_TEST_FILE_ID
