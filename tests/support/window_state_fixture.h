#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "app/navigation/navigator/navigator.h"
#include "core/model/app_state.h"
#include "core/model/library_index.h"
#include "core/model/track.h"
#include "tests/support/app_model_fixture.h"

// A model holding a small library that the main window's derived values are tested against, and a
// navigator beside it. The model counts as ready to sync; nothing is read from or written to disk.
//
// Songs in display order (artist, then title):
//   t1 "Alpha Song" by Ann, album "First Album", ISRC USABC1200001, favourite, on Spotify and Tidal
//   t2 "Beta" by Bob, album "B", ISRC GBXYZ9900002, on Spotify
//   t3 "Gamma" by Cy, album "C", not in the library (only listed by playlist p1)
//   t4 "Delta Ray" by Dee, album "D", favourite, on Apple Music
// Playlists: p1 "Road Trip" [t3, t1]; p2 named only with spaces, empty.

namespace mervane::test {

class WindowStateTest : public AppModelTest {
 protected:
  WindowStateTest() : model_(makeModel()) {
    model_.setWorkspaceLoaded(true);
    model_.setBackupState(BackupState::demo);
    AppState state;
    state.library = sampleLibrary();
    model_.setIndex(LibraryIndex(state.library));
    model_.setState(std::move(state));
  }

  static MusicLibrary sampleLibrary() {
    const auto onPlatforms = [](Track track, std::initializer_list<MusicPlatform> platforms) {
      for (const MusicPlatform platform : platforms)
        track.platformRefs.insert_or_assign(
            platform, PlatformTrackRef{.platform = platform, .nativeID = "n-" + track.id});
      return track;
    };
    MusicLibrary library;
    library.tracks = {
        onPlatforms(Track{.id = "t1",
                          .title = "Alpha Song",
                          .artist = "Ann",
                          .album = "First Album",
                          .isrc = "USABC1200001",
                          .inLibrary = true,
                          .isFavorite = true},
                    {MusicPlatform::spotify, MusicPlatform::tidal}),
        onPlatforms(Track{.id = "t2",
                          .title = "Beta",
                          .artist = "Bob",
                          .album = "B",
                          .isrc = "GBXYZ9900002",
                          .inLibrary = true},
                    {MusicPlatform::spotify}),
        Track{.id = "t3", .title = "Gamma", .artist = "Cy", .album = "C"},
        onPlatforms(Track{.id = "t4",
                          .title = "Delta Ray",
                          .artist = "Dee",
                          .album = "D",
                          .inLibrary = true,
                          .isFavorite = true},
                    {MusicPlatform::appleMusic}),
    };
    library.playlists = {Playlist{.id = "p1", .name = "Road Trip", .trackIDs = {"t3", "t1"}},
                         Playlist{.id = "p2", .name = "   "}};
    return library;
  }

  void setMaster(std::optional<MusicPlatform> master) {
    AppState state = model_.state();
    state.masterPlatform = master;
    model_.setState(std::move(state));
  }

  void connect(std::initializer_list<MusicPlatform> platforms) {
    for (const MusicPlatform platform : platforms)
      model_.setConnectionState(platform, PlatformConnectionState::connected("someone"));
  }

  static DuplicateGroup group(std::string keepID, std::vector<std::string> trackIDs) {
    DuplicateGroup group;
    group.id = "g-" + keepID;
    group.keepID = std::move(keepID);
    group.trackIDs = std::move(trackIDs);
    return group;
  }

  static SmartPlaylist smartPlaylist(std::string id, std::string name) {
    SmartPlaylist smart;
    smart.id = std::move(id);
    smart.name = std::move(name);
    return smart;
  }

  static UnmatchedTrackReport unmatched(MusicPlatform platform, std::string trackID) {
    UnmatchedTrackReport report;
    report.platform = platform;
    report.trackID = std::move(trackID);
    return report;
  }

  static std::vector<std::string> idsOf(const std::vector<const Track*>& tracks) {
    std::vector<std::string> ids;
    for (const Track* track : tracks)
      ids.push_back(track->id);
    return ids;
  }

  AppModel& model_;
  Navigator ui_;
};

}  // namespace mervane::test
