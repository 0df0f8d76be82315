/*
 * Builds the credentials from pasted text and converts them to and from JSON. Only make trims;
 * encode and decode pass both values on as they stand.
 */
#include "core/connectors/qobuz/qobuz_credentials.h"

#include "core/model/json.h"
#include "core/model/unicode_text.h"

namespace mervane {

QobuzCredentials QobuzCredentials::make(std::string_view appID, std::string_view userAuthToken) {
  // Each trimmed value is copied into a string the record owns. Input of nothing but white space
  // becomes empty, so isComplete is then false.
  return QobuzCredentials{.appID = std::string(trimmingWhitespaceAndNewlines(appID)),
                          .userAuthToken = std::string(trimmingWhitespaceAndNewlines(userAuthToken))};
}

void JsonCodec<QobuzCredentials>::encode(JsonWriter& w, const QobuzCredentials& credentials) {
  w.beginObject();
  // The keys must match those decode asks for, or stored records can no longer be read.
  w.field("appID", credentials.appID);
  w.field("userAuthToken", credentials.userAuthToken);
  w.endObject();
}

QobuzCredentials JsonCodec<QobuzCredentials>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  return QobuzCredentials{.appID = r.required<VerbatimText>("appID").text,
                          .userAuthToken = r.required<VerbatimText>("userAuthToken").text};
}

}  // namespace mervane
