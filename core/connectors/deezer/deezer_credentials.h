#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/json_codec.h"

namespace mervane {

// The pasted Deezer access token and the account it was found to belong to, as the keychain keeps them.
struct DeezerCredentials {
  std::string accessToken{};
  std::optional<std::string> userID{};
  std::optional<std::string> userName{};

  // The record with the token trimmed of white space and line breaks at both ends; the rest as given.
  static DeezerCredentials make(std::string_view accessToken,
                                std::optional<std::string> userID = std::nullopt,
                                std::optional<std::string> userName = std::nullopt);

  // The token is non-empty: only such a record is usable.
  bool isComplete() const { return !accessToken.empty(); }

  friend bool operator==(const DeezerCredentials&, const DeezerCredentials&) = default;
};

// JSON: "accessToken" (a required text), "userID" and "userName" (written only when present; missing or
// null read as absent); read as stored, nothing trimmed.
MERVANE_JSON_CODEC(DeezerCredentials);

}  // namespace mervane
