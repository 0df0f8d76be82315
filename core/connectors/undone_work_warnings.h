#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/sync_plan.h"

// The `warnings` lines an apply adds for work its service does not let it do and for writes that failed
// without ending the run, so that neither reads as success. Each kind gives one line, and only when its count
// is not 0. `serviceName` is the service's display name ("Tidal", "Qobuz", "Deezer").
namespace mervane {

// Work a plan asks for that the connector cannot carry out.
struct UndoneWork {
  std::size_t wipeTracks = 0;              // songs of an overwrite's wipe left in place
  std::size_t tracksToRemove = 0;          // songs to remove from the library left in place
  std::size_t tracksToUnfavorite = 0;      // songs still favourites
  std::size_t playlistsKeepingTracks = 0;  // replaced playlists still holding songs the plan no longer lists
};

// The first three counts of `plan`: its wipe songs (when it wipes songs), its songs to remove and to
// unfavourite. `playlistsKeepingTracks` is left 0: only the apply knows it.
UndoneWork undoneWorkOf(const PlatformSyncPlan& plan);

// Writes that failed and were not counted as done.
struct FailedWrites {
  std::size_t playlistDeletions = 0;
  std::size_t playlistUpdates = 0;
  std::size_t playlistAdds = 0;  // playlists that songs could not be added to
};

// The lines for `undone`, then for `failed`, in the order of the fields.
std::vector<std::string> undoneWorkWarnings(std::string_view serviceName, const UndoneWork& undone,
                                            const FailedWrites& failed);

}  // namespace mervane
