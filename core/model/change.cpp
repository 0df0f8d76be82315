/*
 * Converts a Change to and from a JSON object of four required keys, written in alphabetical
 * order. "kind" travels as the enum's raw value, so rewording a display text also changes the
 * stored form.
 */
#include "core/model/change.h"

#include "core/model/json.h"

namespace mervane {

void JsonCodec<Change>::encode(JsonWriter& w, const Change& c) {
  w.beginObject();
  w.field("detail", c.detail);
  w.field("id", c.id);
  w.field("kind", c.kind);
  w.field("title", c.title);
  w.endObject();
}

Change JsonCodec<Change>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  Change c;
  c.detail = r.required<std::string>("detail");
  c.id = r.required<std::string>("id");
  c.kind = r.required<Change::Kind>("kind");
  c.title = r.required<std::string>("title");
  return c;
}

}  // namespace mervane
