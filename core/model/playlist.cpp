/*
 * Works out a playlist's display name and converts the playlist to and from JSON. The JSON carries
 * the name as stored, while displayName trims it anew on each call and leaves the record
 * unchanged.
 */
#include "core/model/playlist.h"

#include "core/model/json.h"
#include "core/model/text_bounds.h"
#include "core/model/unicode_text.h"

namespace mervane {

std::string Playlist::displayName() const {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(name);
  // The chosen view is copied into a string the caller owns: "  Mix " gives "Mix".
  return std::string(trimmed.empty() ? std::string_view("Untitled Playlist") : trimmed);
}

void JsonCodec<Playlist>::encode(JsonWriter& w, const Playlist& p) {
  w.beginObject();
  w.optionalField("artworkURL", p.artworkURL);
  w.field("id", p.id);
  w.optionalField("isCollaborative", p.isCollaborative);
  w.optionalField("isPublic", p.isPublic);
  w.field("name", p.name);
  w.field("platformIDs", p.platformIDs);
  w.field("summary", p.summary);
  w.field("trackIDs", p.trackIDs);
  w.optionalField("updatedAt", p.updatedAt);
  w.endObject();
}

Playlist JsonCodec<Playlist>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  Playlist p;
  p.artworkURL = r.optionalValue<std::string>("artworkURL");
  p.id = r.required<std::string>("id");
  // Kept optional, so that a flag the JSON leaves out is not taken for false.
  p.isCollaborative = r.optionalValue<bool>("isCollaborative");
  p.isPublic = r.optionalValue<bool>("isPublic");
  p.name = r.required<std::string>("name");
  p.platformIDs = r.valueOr<PlatformMap<std::string>>("platformIDs", {});
  p.summary = r.valueOr<std::string>("summary", {});
  p.trackIDs = r.valueOr<std::vector<std::string>>("trackIDs", {});
  p.updatedAt = r.optionalValue<Date>("updatedAt");
  // Only these three texts are cut; the ids stay whole, because a shortened one would no longer
  // match its song or playlist.
  StoredTextBound::apply(p.name);
  StoredTextBound::apply(p.summary);
  StoredTextBound::apply(p.artworkURL);
  return p;
}

}  // namespace mervane
