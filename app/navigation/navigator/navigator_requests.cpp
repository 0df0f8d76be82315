/*
 * Builds the request records, each stamped with a new random UUID. The arguments are taken by
 * value and moved into the record, so a request owns its data and later changes to the caller's
 * track, playlist or id list do not reach it.
 */
#include "app/navigation/navigator/navigator_requests.h"

#include <utility>

#include "core/model/uuid.h"

namespace mervane {

TrackEditorRequest TrackEditorRequest::make(std::optional<Track> track,
                                            std::optional<std::string> targetPlaylistID) {
  // Designated initializers must follow the order in which the struct declares its fields, so
  // reordering the fields means changing this line too. The same holds for the other `make`
  // functions.
  return {.id = randomUUID(), .track = std::move(track), .targetPlaylistID = std::move(targetPlaylistID)};
}

PlaylistEditorRequest PlaylistEditorRequest::make(std::optional<Playlist> playlist) {
  return {.id = randomUUID(), .playlist = std::move(playlist)};
}

SmartPlaylistEditorRequest SmartPlaylistEditorRequest::make(std::optional<SmartPlaylist> smartPlaylist) {
  return {.id = randomUUID(), .smartPlaylist = std::move(smartPlaylist)};
}

ManualMatchPickerRequest ManualMatchPickerRequest::make(Track track, MusicPlatform platform) {
  return {.id = randomUUID(), .track = std::move(track), .platform = platform};
}

AddToPlaylistRequest AddToPlaylistRequest::make(std::vector<std::string> trackIDs) {
  return {.id = randomUUID(), .trackIDs = std::move(trackIDs)};
}

DeleteTracksRequest DeleteTracksRequest::make(std::vector<std::string> trackIDs,
                                              std::optional<std::string> fromPlaylistID) {
  return {.id = randomUUID(), .trackIDs = std::move(trackIDs), .fromPlaylistID = std::move(fromPlaylistID)};
}

DeletePlaylistRequest DeletePlaylistRequest::make(Playlist playlist) {
  // The whole playlist is stored, not just its id, so the dialog can describe it without a lookup.
  return {.id = randomUUID(), .playlist = std::move(playlist)};
}

PlatformAuthSheetRequest PlatformAuthSheetRequest::make(MusicPlatform platform) {
  return {.id = randomUUID(), .platform = platform};
}

}  // namespace mervane
