/*
 * Normalises a track reference's ISRC and converts the reference to and from JSON. Decoding does
 * not normalise, so an ISRC keeps its spelling until a caller passes the record through
 * normalized. The two codec methods name the same keys and have to change together for written
 * records to read back.
 */
#include "core/model/platform_track_ref.h"

#include "core/model/json.h"
#include "core/model/text_bounds.h"
#include "core/model/unicode_text.h"

namespace mervane {

std::optional<std::string> normalizedISRC(const std::optional<std::string>& isrc) {
  if (!isrc) return std::nullopt;
  // For example, " usabc1234567 " becomes "USABC1234567".
  return uppercased(trimmingWhitespaceAndNewlines(*isrc));
}

PlatformTrackRef PlatformTrackRef::normalized(PlatformTrackRef fields) {
  fields.isrc = normalizedISRC(fields.isrc);
  return fields;
}

void JsonCodec<PlatformTrackRef>::encode(JsonWriter& w, const PlatformTrackRef& ref) {
  // Keys go out in alphabetical order; a new one needs its sorted place to keep that.
  w.beginObject();
  w.field("album", ref.album);
  w.field("artist", ref.artist);
  w.field("confidence", ref.confidence);
  w.field("durationMs", ref.durationMs);
  w.field("inLibrary", ref.inLibrary);
  w.field("isFavorite", ref.isFavorite);
  w.optionalField("isrc", ref.isrc);
  w.field("matchedAt", ref.matchedAt);
  w.field("nativeID", ref.nativeID);
  w.field("platform", ref.platform);
  w.field("title", ref.title);
  w.optionalField("uri", ref.uri);
  w.endObject();
}

PlatformTrackRef JsonCodec<PlatformTrackRef>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  PlatformTrackRef ref;
  ref.album = r.required<std::string>("album");
  ref.artist = r.required<std::string>("artist");
  ref.confidence = r.required<MatchConfidence>("confidence");
  ref.durationMs = r.required<std::int64_t>("durationMs");
  ref.inLibrary = r.required<bool>("inLibrary");
  ref.isFavorite = r.required<bool>("isFavorite");
  ref.isrc = r.optionalValue<std::string>("isrc");
  ref.matchedAt = r.required<Date>("matchedAt");
  ref.nativeID = r.required<std::string>("nativeID");
  ref.platform = r.required<MusicPlatform>("platform");
  ref.title = r.required<std::string>("title");
  ref.uri = r.optionalValue<std::string>("uri");
  // nativeID is not among the texts cut, since a shortened id would no longer name the same song.
  // The bound is kept per thread, so one living on another thread has no effect here.
  for (std::string* text : {&ref.title, &ref.artist, &ref.album})
    StoredTextBound::apply(*text);
  for (std::optional<std::string>* text : {&ref.uri, &ref.isrc})
    StoredTextBound::apply(*text);
  return ref;
}

}  // namespace mervane
