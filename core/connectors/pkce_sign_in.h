#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace mervane {

// The account a sign-in or a user lookup found: the service's id for it and the name to show.
struct SignedInAccount {
  std::string accountID;
  std::string displayName;

  friend bool operator==(const SignedInAccount&, const SignedInAccount&) = default;
};

// Opens a URL in the user's browser; may be called from any thread.
using URLOpener = std::function<void(const std::string& url)>;

// The service's own texts for the ways a browser sign-in fails.
struct PKCESignInTexts {
  // The client id is empty once trimmed.
  std::string missingClientID;
  // The authorization URL builder gave no URL.
  std::string cannotBuildURL;
  // Followed by the redirect's error description, or by its error when there is no description.
  std::string failedPrefix;
  // The redirect carries another state, or no code or an empty one.
  std::string stateMismatch;
};

// What the authorization URL of one sign-in is made of.
struct PKCEAuthorizationRequest {
  std::string clientID;  // trimmed
  std::string redirectURI;
  std::string codeChallenge;
  std::string state;
};

// Builds a service's authorization URL with its own items in its own order; absent when no URL can be made.
using AuthorizationURLBuilder = std::function<std::optional<std::string>(const PKCEAuthorizationRequest&)>;

// What a completed browser sign-in hands to the code exchange.
struct PKCEAuthorizationGrant {
  std::string clientID;  // trimmed
  std::string redirectURI;
  std::string code;
  std::string codeVerifier;
};

// The browser part of an OAuth authorization-code sign-in with PKCE, the same for every service. Trims
// blanks and line breaks from both ends of `clientID` and fails with `texts.missingClientID` when nothing
// is left (no listener, no browser); makes a PKCE pair and a state (a random UUID, upper-case, without "-");
// builds the authorization URL for the redirect address "http://127.0.0.1:<port>/callback"; listens there
// for up to 180 s and calls `openURL` once, with that URL, when the listener is ready; then checks the
// redirect: an error fails with `texts.failedPrefix` + its description (or the error), a different state
// or a missing or empty code with `texts.stateMismatch`. Errors of the PKCE generator and of the listener
// (time limit, listener failure, CancellationError when `stop` is requested) pass through unchanged. The
// listener lives only for the call. Blocks the calling thread.
PKCEAuthorizationGrant runPKCESignIn(std::string_view clientID, std::uint16_t port,
                                     const AuthorizationURLBuilder& buildURL, const PKCESignInTexts& texts,
                                     const URLOpener& openURL, std::stop_token stop);

}  // namespace mervane
