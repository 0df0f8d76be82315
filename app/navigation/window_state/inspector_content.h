#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "core/engine/smart_playlist.h"
#include "core/model/playlist.h"
#include "core/model/track.h"

namespace mervane {

// What the inspector pane describes, chosen afresh on each build. The pointers point into `model.index()`
// and stay valid while that index lives.
struct InspectorContent {
  enum class Kind { noSelection, singleTrack, multipleTracks, playlistSummary, smartPlaylistSummary };

  Kind kind = Kind::noSelection;
  // The selected songs the library has: those on the page in page order, then the others in the
  // selection's order. One song for a single song, two or more for several, none otherwise.
  std::vector<const Track*> tracks{};
  // Several songs: the routed playlist's id when there is no search (the songs are then removed from it
  // rather than deleted); none otherwise.
  std::optional<std::string> fromPlaylistID{};
  // The playlist summary's playlist.
  const Playlist* playlist = nullptr;
  // The smart playlist summary's smart playlist, as stored.
  std::optional<SmartPlaylist> smartPlaylist{};
};

// The inspector's content for the navigator's selection and route. `page` gives the songs of the library
// page in the order it shows them; it is asked only when two or more selected songs exist. The search text
// only decides `fromPlaylistID`.
InspectorContent inspectorContent(const AppModel& model, const Navigator& ui,
                                  const std::function<std::vector<const Track*>()>& page);

}  // namespace mervane
