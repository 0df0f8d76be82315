/*
 * Chooses what the inspector describes: the selected songs the library still has come first, and
 * the routed playlist or smart playlist is used only when there are none. A first pass over the
 * selection finds out whether there are none, one or several such songs. Only for several is the
 * page's song list requested and the full ordered list built.
 */
#include "app/navigation/window_state/inspector_content.h"

#include <string_view>

#include <boost/unordered/unordered_flat_set.hpp>

namespace mervane {

namespace {

std::vector<const Track*> selectedTracks(const LibraryIndex& index, const std::set<std::string>& selection,
                                         const std::vector<const Track*>& page) {
  std::vector<const Track*> tracks;
  // The ids not met on the page yet: a song the page shows twice (a playlist that lists it twice) is taken
  // once, and what is left after the page comes in the selection's order.
  boost::unordered_flat_set<std::string_view, std::hash<std::string_view>> pending;
  pending.reserve(selection.size());
  for (const std::string& id : selection)
    pending.insert(id);
  tracks.reserve(selection.size());
  for (const Track* track : page) {
    // Erasing succeeds once per id, so a page of t3, t1, t3 with t1 and t3 selected gives t3, t1.
    if (pending.erase(track->id) != 0) tracks.push_back(track);
    // Ends the walk as soon as every selected id has been met, so the rest of a long page is not
    // visited.
    if (pending.empty()) return tracks;
  }
  for (const std::string& id : selection) {
    if (!pending.contains(id)) continue;
    // An id that the library no longer has yields null and is dropped here.
    if (const Track* track = index.track(id)) tracks.push_back(track);
  }
  return tracks;
}

}  // namespace

InspectorContent inspectorContent(const AppModel& model, const Navigator& ui,
                                  const std::function<std::vector<const Track*>()>& page) {
  const LibraryIndex& index = model.index();
  InspectorContent content;
  const std::set<std::string>& selection = ui.selection();
  std::size_t found = 0;
  // Stops at the second existing song, since two already settle the kind; a large selection is not
  // looked up in full here.
  for (auto id = selection.begin(); id != selection.end() && found < 2; ++id)
    if (const Track* track = index.track(*id)) {
      ++found;
      content.tracks.push_back(track);
    }
  // Replaces the two songs gathered so far, which are in selection order and may not be all of
  // them.
  if (found == 2) content.tracks = selectedTracks(index, selection, page());
  const Route& route = ui.route();
  if (content.tracks.size() >= 2) {
    content.kind = InspectorContent::Kind::multipleTracks;
    if (route.kind() == Route::Kind::playlist && ui.query().empty()) content.fromPlaylistID = route.id();
    return content;
  }
  if (content.tracks.size() == 1) {
    content.kind = InspectorContent::Kind::singleTrack;
    return content;
  }
  if (route.kind() == Route::Kind::playlist) {
    // The assignment is the test: a playlist that is gone gives null, and the kind stays
    // noSelection.
    if ((content.playlist = index.playlist(route.id())))
      content.kind = InspectorContent::Kind::playlistSummary;
    return content;
  }
  if (route.kind() == Route::Kind::smartPlaylist) {
    if ((content.smartPlaylist = model.smartPlaylist(route.id())))
      content.kind = InspectorContent::Kind::smartPlaylistSummary;
  }
  return content;
}

}  // namespace mervane
