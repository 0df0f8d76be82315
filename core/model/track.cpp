/*
 * Derives display text and presence checks from a track's stored fields, and maps a track to and
 * from JSON. The stored texts keep their raw form: trimming works on a copy at display time, and
 * the ISRC is normalised only by Track::normalized, which decoding does not call. Encoding and
 * decoding spell the same keys separately, so a new field has to be added to both.
 */
#include "core/model/track.h"

#include <cinttypes>
#include <cstdio>

#include "core/model/json.h"
#include "core/model/text_bounds.h"
#include "core/model/unicode_text.h"

namespace mervane {

Track Track::normalized(Track fields) {
  fields.isrc = normalizedISRC(fields.isrc);
  return fields;
}

namespace {

// The trimmed view points into the caller's text or the placeholder, so the result is copied into
// a string of its own.
std::string trimmedOr(std::string_view text, std::string_view placeholder) {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(text);
  return std::string(trimmed.empty() ? placeholder : trimmed);
}

}  // namespace

std::string Track::displayArtist() const {
  return trimmedOr(artist, "Unknown Artist");
}

std::string Track::displayTitle() const {
  return trimmedOr(title, "Untitled Track");
}

std::string Track::formattedDuration() const {
  if (durationMs <= 0) return "--:--";
  char buffer[32];
  // Whole-number division drops fractions: 215432 ms gives 215432 / 60000 = 3 minutes and 215 % 60
  // = 35 seconds, "3:35". Even the largest 64-bit duration needs just 15 digits of minutes, which
  // fits the buffer.
  std::snprintf(buffer, sizeof buffer, "%" PRId64 ":%02d", durationMs / 60000,
                static_cast<int>((durationMs / 1000) % 60));
  return buffer;
}

bool Track::isPresent(MusicPlatform on) const {
  const auto found = platformRefs.find(on);
  return found != platformRefs.end() && !found->second.nativeID.empty();
}

bool isValidApplePersistentID(std::string_view text) {
  if (text.size() != 16) return false;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

void JsonCodec<Track>::encode(JsonWriter& w, const Track& t) {
  w.beginObject();
  w.field("album", t.album);
  w.field("albumArtist", t.albumArtist);
  w.field("artist", t.artist);
  w.optionalField("dateAdded", t.dateAdded);
  w.optionalField("discNumber", t.discNumber);
  w.field("durationMs", t.durationMs);
  w.field("genre", t.genre);
  w.field("id", t.id);
  w.field("inLibrary", t.inLibrary);
  w.field("isFavorite", t.isFavorite);
  w.optionalField("isrc", t.isrc);
  w.field("platformRefs", t.platformRefs);
  w.field("title", t.title);
  w.optionalField("trackNumber", t.trackNumber);
  w.optionalField("year", t.year);
  w.endObject();
}

Track JsonCodec<Track>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  Track t;
  t.album = r.required<std::string>("album");
  t.albumArtist = r.required<std::string>("albumArtist");
  t.artist = r.required<std::string>("artist");
  t.dateAdded = r.optionalValue<Date>("dateAdded");
  t.discNumber = r.optionalValue<std::int64_t>("discNumber");
  t.durationMs = r.required<std::int64_t>("durationMs");
  t.genre = r.required<std::string>("genre");
  t.id = r.required<std::string>("id");
  t.inLibrary = r.required<bool>("inLibrary");
  t.isFavorite = r.required<bool>("isFavorite");
  t.isrc = r.optionalValue<std::string>("isrc");
  t.platformRefs = r.required<PlatformMap<PlatformTrackRef>>("platformRefs");
  t.title = r.required<std::string>("title");
  t.trackNumber = r.optionalValue<std::int64_t>("trackNumber");
  t.year = r.optionalValue<std::int64_t>("year");
  // The id is not in this list, so it stays whole whatever the bound. The optional ISRC needs a
  // call of its own.
  for (std::string* text : {&t.title, &t.artist, &t.album, &t.albumArtist, &t.genre})
    StoredTextBound::apply(*text);
  StoredTextBound::apply(t.isrc);
  return t;
}

}  // namespace mervane
