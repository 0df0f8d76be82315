#pragma once

#include <optional>
#include <string>

#include "core/model/date.h"
#include "core/model/json_codec.h"

namespace mervane {

// The tokens of one OAuth sign-in, as kept in the keychain.
struct OAuthTokenBundle {
  std::string accessToken;
  std::optional<std::string> refreshToken;
  Date expiresAt;
  std::string tokenType;  // as the service reported it, normally "Bearer"
  std::optional<std::string> scope;

  // True when the access token has expired or expires within the next 90 seconds.
  bool isExpiredOrExpiringSoon() const;
  // The same, taking `currentTime` as the current time.
  bool isExpiredOrExpiringSoon(Date currentTime) const;

  friend bool operator==(const OAuthTokenBundle&, const OAuthTokenBundle&) = default;
};

// JSON: "accessToken", "expiresAt" and "tokenType" are required; "refreshToken" and "scope" are left out
// when absent, and a missing or null one reads as absent. Texts are read byte for byte.
MERVANE_JSON_CODEC(OAuthTokenBundle);

}  // namespace mervane
