/*
 * Converts full revisions, and the shorter records that describe them, to and from JSON. The two
 * codecs share every key but "library", so a key renamed in one has to be renamed in the other for
 * a revision to read as its info.
 */
#include "core/model/revision.h"

#include "core/model/json.h"

namespace mervane {

void JsonCodec<RevisionInfo>::encode(JsonWriter& w, const RevisionInfo& r) {
  w.beginObject();
  w.field("changes", r.changes);
  w.field("createdAt", r.createdAt);
  w.field("id", r.id);
  w.field("message", r.message);
  w.optionalField("parent", r.parent);
  w.endObject();
}

// Asks only for the keys it needs, so a full revision's library is not turned into a MusicLibrary
// here.
RevisionInfo JsonCodec<RevisionInfo>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  RevisionInfo info;
  info.changes = r.required<std::int64_t>("changes");
  info.createdAt = r.required<Date>("createdAt");
  info.id = r.required<std::string>("id");
  info.message = r.required<std::string>("message");
  info.parent = r.optionalValue<std::string>("parent");
  return info;
}

void JsonCodec<Revision>::encode(JsonWriter& w, const Revision& r) {
  w.beginObject();
  w.field("changes", r.changes);
  w.field("createdAt", r.createdAt);
  w.field("id", r.id);
  // Sits between "id" and "message" to keep the keys in alphabetical order.
  w.field("library", r.library);
  w.field("message", r.message);
  w.optionalField("parent", r.parent);
  w.endObject();
}

Revision JsonCodec<Revision>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  Revision revision;
  revision.changes = r.required<std::int64_t>("changes");
  revision.createdAt = r.required<Date>("createdAt");
  revision.id = r.required<std::string>("id");
  // The only step RevisionInfo's decoder lacks, and the one whose cost grows with the library.
  revision.library = r.required<MusicLibrary>("library");
  revision.message = r.required<std::string>("message");
  revision.parent = r.optionalValue<std::string>("parent");
  return revision;
}

}  // namespace mervane
