#include "core/connectors/oauth_token_bundle.h"

#include "core/model/json.h"

namespace mervane {

namespace {

constexpr std::chrono::seconds kExpiryMargin{90};

}  // namespace

bool OAuthTokenBundle::isExpiredOrExpiringSoon() const { return now() + kExpiryMargin >= expiresAt; }

void JsonCodec<OAuthTokenBundle>::encode(JsonWriter& w, const OAuthTokenBundle& bundle) {
  w.beginObject();
  w.field("accessToken", bundle.accessToken);
  w.field("expiresAt", bundle.expiresAt);
  w.optionalField("refreshToken", bundle.refreshToken);
  w.optionalField("scope", bundle.scope);
  w.field("tokenType", bundle.tokenType);
  w.endObject();
}

OAuthTokenBundle JsonCodec<OAuthTokenBundle>::decode(const boost::json::value& json) {
  const JsonObjectReader r(json, name());
  OAuthTokenBundle bundle;
  bundle.accessToken = r.required<std::string>("accessToken");
  bundle.expiresAt = r.required<Date>("expiresAt");
  bundle.refreshToken = r.optionalValue<std::string>("refreshToken");
  bundle.scope = r.optionalValue<std::string>("scope");
  bundle.tokenType = r.required<std::string>("tokenType");
  return bundle;
}

}  // namespace mervane
