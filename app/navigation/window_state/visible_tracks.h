#pragma once

#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "core/model/track.h"

namespace mervane {

// The songs of the library page for the navigator's search text, route and filters, in the order the page
// shows them. A non-empty query (spaces included) searches title, artist, album and ISRC of every song,
// ignoring case; without one the route picks the songs. The platform filter narrows All Songs and
// Favorites (search results there included). The pointers point into `model.index()` and stay valid while
// that index lives. Main thread.
std::vector<const Track*> visibleTracks(const AppModel& model, const Navigator& ui);

}  // namespace mervane
