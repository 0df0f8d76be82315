#pragma once

#include <string>
#include <string_view>

#include "core/model/json_codec.h"

namespace mervane {

// The two values a Qobuz account is reached with, as the user pastes them and as the keychain keeps them:
// the application id ("X-App-Id") and the user's authentication token ("X-User-Auth-Token").
struct QobuzCredentials {
  std::string appID{};
  std::string userAuthToken{};

  // The record with both values trimmed of white space and line breaks at both ends.
  static QobuzCredentials make(std::string_view appID, std::string_view userAuthToken);

  // Both values are non-empty: only such a record is usable.
  bool isComplete() const { return !appID.empty() && !userAuthToken.empty(); }

  friend bool operator==(const QobuzCredentials&, const QobuzCredentials&) = default;
};

// JSON: exactly "appID" and "userAuthToken", both required texts, read as stored (nothing trimmed).
MERVANE_JSON_CODEC(QobuzCredentials);

}  // namespace mervane
