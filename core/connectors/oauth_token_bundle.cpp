/*
 * Decides when an access token is due for renewal and turns a token bundle into JSON and back.
 * Decoding throws when a required member is missing or a member has the wrong type, so a caller
 * gets a complete bundle or none.
 */
#include "core/connectors/oauth_token_bundle.h"

#include <optional>
#include <string>
#include <utility>

#include "core/model/json.h"

namespace mervane {

namespace {

constexpr std::chrono::seconds kExpiryMargin{90};

}  // namespace

bool OAuthTokenBundle::isExpiredOrExpiringSoon() const {
  return isExpiredOrExpiringSoon(now());
}

bool OAuthTokenBundle::isExpiredOrExpiringSoon(Date currentTime) const {
  // The bound is inclusive: with an expiry of 12:00:00, the answer turns true at 11:58:30 exactly.
  return currentTime + kExpiryMargin >= expiresAt;
}

void JsonCodec<OAuthTokenBundle>::encode(JsonWriter& w, const OAuthTokenBundle& bundle) {
  w.beginObject();
  w.field("accessToken", bundle.accessToken);
  w.field("expiresAt", bundle.expiresAt);
  w.optionalField("refreshToken", bundle.refreshToken);
  w.optionalField("scope", bundle.scope);
  w.field("tokenType", bundle.tokenType);
  w.endObject();
}

OAuthTokenBundle JsonCodec<OAuthTokenBundle>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  OAuthTokenBundle bundle;
  bundle.accessToken = r.required<VerbatimText>("accessToken").text;
  bundle.expiresAt = r.required<Date>("expiresAt");
  // A missing or null member skips the assignment, which leaves the field as the empty optional it
  // started as.
  if (auto refreshToken = r.optionalValue<VerbatimText>("refreshToken")) {
    bundle.refreshToken = std::move(refreshToken->text);
  }
  if (auto scope = r.optionalValue<VerbatimText>("scope")) bundle.scope = std::move(scope->text);
  bundle.tokenType = r.required<VerbatimText>("tokenType").text;
  return bundle;
}

}  // namespace mervane
