#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/model/json_codec.h"

namespace mervane {

// A YouTube Music browser session copied by the user from a signed-in browser, as kept in the keychain.
struct YouTubeWebSessionCredentials {
  std::string cookieHeader;  // the whole cookie request header of a signed-in page request
  std::string authUser;      // the index of the signed-in Google account in the browser, as text
  std::optional<std::string> visitorData;

  YouTubeWebSessionCredentials() = default;
  // Keeps the cookie header and the account index trimmed of white space and line breaks; an account index
  // that is empty after trimming becomes "0". The visitor data is kept unchanged.
  YouTubeWebSessionCredentials(std::string_view cookieHeader, std::string_view authUser,
                               std::optional<std::string> visitorData);

  // The session cookie the browser-session requests sign themselves with: the value of the first
  // "__Secure-3PAPISID" cookie, else of the first "SAPISID", else of the first "__Secure-1PAPISID" (names
  // matched exactly); absent when there is none.
  std::optional<std::string> sapisid() const;
  // The cookie header is non-empty and holds a session cookie.
  bool isComplete() const;

  friend bool operator==(const YouTubeWebSessionCredentials&, const YouTubeWebSessionCredentials&) = default;
};

// JSON: "cookieHeader" and "authUser" are required, "visitorData" is left out when absent; read as stored.
MERVANE_JSON_CODEC(YouTubeWebSessionCredentials);

}  // namespace mervane
