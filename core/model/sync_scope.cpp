/*
 * Converts a sync scope to and from a JSON object of three flags.
 */
#include "core/model/sync_scope.h"

#include "core/model/json.h"

namespace mervane {

void JsonCodec<SyncScope>::encode(JsonWriter& w, const SyncScope& scope) {
  w.beginObject();
  w.field("favorites", scope.favorites);
  w.field("libraryTracks", scope.libraryTracks);
  w.field("playlists", scope.playlists);
  w.endObject();
}

SyncScope JsonCodec<SyncScope>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  SyncScope scope;
  // A missing flag is not read as the struct's default of false, which would quietly leave that
  // part out.
  scope.favorites = r.required<bool>("favorites");
  scope.libraryTracks = r.required<bool>("libraryTracks");
  scope.playlists = r.required<bool>("playlists");
  return scope;
}

}  // namespace mervane
