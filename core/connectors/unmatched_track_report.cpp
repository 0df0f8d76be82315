/*
 * Builds the identifier of an unmatched-song report and converts the report to and from JSON. The
 * encoder and decoder use the same six keys, so a key renamed in one must be renamed in the other
 * for reports to survive a round trip.
 */
#include "core/connectors/unmatched_track_report.h"

#include "core/model/json.h"

namespace mervane {

std::string UnmatchedTrackReport::id() const {
  std::string text(rawValue(platform));
  text += "::";
  text += trackID;
  return text;
}

void JsonCodec<UnmatchedTrackReport>::encode(JsonWriter& w, const UnmatchedTrackReport& r) {
  w.beginObject();
  // Keys go out in alphabetical order, not in the order of the struct's fields; the unit test
  // compares the exact text.
  w.field("album", r.album);
  w.field("artist", r.artist);
  w.field("platform", r.platform);
  w.field("reason", r.reason);
  w.field("title", r.title);
  w.field("trackID", r.trackID);
  w.endObject();
}

UnmatchedTrackReport JsonCodec<UnmatchedTrackReport>::decode(const JsonValue& json) {
  // A missing key or an unknown platform ends in a JsonDecodeError, so no partly filled report is
  // returned.
  const JsonObjectReader r(json, name());
  UnmatchedTrackReport report;
  report.album = r.required<std::string>("album");
  report.artist = r.required<std::string>("artist");
  report.platform = r.required<MusicPlatform>("platform");
  report.reason = r.required<std::string>("reason");
  report.title = r.required<std::string>("title");
  report.trackID = r.required<std::string>("trackID");
  return report;
}

}  // namespace mervane
