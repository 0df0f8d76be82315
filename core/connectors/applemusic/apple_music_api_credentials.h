#pragma once

#include <string>
#include <string_view>

#include "core/model/json_codec.h"

namespace mervane {

// The two tokens of the Apple Music Web API, as kept in the keychain.
struct AppleMusicAPICredentials {
  std::string developerToken;
  std::string musicUserToken;

  AppleMusicAPICredentials() = default;
  // Keeps both tokens trimmed of white space and line breaks.
  AppleMusicAPICredentials(std::string_view developerToken, std::string_view musicUserToken);

  // Both tokens are non-empty.
  bool isComplete() const;

  friend bool operator==(const AppleMusicAPICredentials&, const AppleMusicAPICredentials&) = default;
};

// JSON: "developerToken" and "musicUserToken", both required; read as stored, without trimming.
MERVANE_JSON_CODEC(AppleMusicAPICredentials);

}  // namespace mervane
