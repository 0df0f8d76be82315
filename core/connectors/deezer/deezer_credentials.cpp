/*
 * Builds Deezer credentials from a pasted token and turns them into JSON and back; only make trims
 * the token, so decode gives back the texts that encode wrote.
 */
#include "core/connectors/deezer/deezer_credentials.h"

#include <utility>

#include "core/model/json.h"
#include "core/model/unicode_text.h"

namespace mervane {

DeezerCredentials DeezerCredentials::make(std::string_view accessToken, std::optional<std::string> userID,
                                          std::optional<std::string> userName) {
  // White space alone trims to an empty token, which isComplete() then reports as unusable.
  return DeezerCredentials{.accessToken = std::string(trimmingWhitespaceAndNewlines(accessToken)),
                           .userID = std::move(userID),
                           .userName = std::move(userName)};
}

void JsonCodec<DeezerCredentials>::encode(JsonWriter& w, const DeezerCredentials& credentials) {
  w.beginObject();
  w.field("accessToken", credentials.accessToken);
  w.optionalField("userID", credentials.userID);
  w.optionalField("userName", credentials.userName);
  w.endObject();
}

DeezerCredentials JsonCodec<DeezerCredentials>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  DeezerCredentials credentials{.accessToken = r.required<VerbatimText>("accessToken").text};
  // An absent id leaves the member at nullopt, which encode omits again, so absence survives a
  // round trip.
  if (auto userID = r.optionalValue<VerbatimText>("userID")) credentials.userID = std::move(userID->text);
  if (auto userName = r.optionalValue<VerbatimText>("userName"))
    credentials.userName = std::move(userName->text);
  return credentials;
}

}  // namespace mervane
