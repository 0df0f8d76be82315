/*
 * Runs the browser part of a sign-in in a fixed order: check the client id, make the secrets,
 * build the URL, wait for the redirect, check it. Only the challenge goes into the authorization
 * request; the verifier stays here until the grant hands it to the code exchange. Each failure
 * ends the call with an exception, so a returned grant has a non-empty code.
 */
#include "core/connectors/pkce_sign_in.h"

#include <utility>

#include "core/connectors/oauth_loopback_server.h"
#include "core/connectors/pkce_pair.h"
#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"
#include "core/model/uuid.h"

namespace mervane {

namespace {

constexpr double kCallbackTimeoutSeconds = 180;

// A UUID's 36 characters less its four hyphens leave 32.
std::string newState() {
  std::string state = randomUUID();
  std::erase(state, '-');
  return state;
}

}  // namespace

PKCEAuthorizationGrant runPKCESignIn(std::string_view clientID, std::uint16_t port,
                                     const AuthorizationURLBuilder& buildURL, const PKCESignInTexts& texts,
                                     const URLOpener& openURL, std::stop_token stop) {
  const std::string trimmedID(trimmingWhitespaceAndNewlines(clientID));
  if (trimmedID.empty()) throw MervaneError(texts.missingClientID);

  const PKCEPair pkce;
  const std::string state = newState();
  // Created before the URL because it supplies the redirect address that the URL must carry.
  OAuthLoopbackServer listener(port, "/callback");
  const std::optional<std::string> url =
      buildURL(PKCEAuthorizationRequest{.clientID = trimmedID,
                                        .redirectURI = listener.redirectURI(),
                                        .codeChallenge = pkce.challenge(),
                                        .state = state});
  if (!url) throw MervaneError(texts.cannotBuildURL);

  // The browser is opened from the callback, once the listener is ready; opened earlier, a quick
  // redirect could find nothing listening.
  const OAuthCallbackResult callback = listener.waitForCallback(
      state, kCallbackTimeoutSeconds, [&] { openURL(*url); }, std::move(stop));
  if (callback.error)
    throw MervaneError(texts.failedPrefix + callback.errorDescription.value_or(*callback.error));
  // The state ties the redirect to this call, so a code that arrives with another one is not used.
  if (callback.state != state || !callback.code || callback.code->empty()) {
    throw MervaneError(texts.stateMismatch);
  }
  return PKCEAuthorizationGrant{.clientID = trimmedID,
                                .redirectURI = listener.redirectURI(),
                                .code = *callback.code,
                                .codeVerifier = pkce.verifier()};
}

}  // namespace mervane
