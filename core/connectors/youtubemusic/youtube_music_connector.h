#pragma once

#include <string_view>

#include "core/connectors/keychain_store.h"

namespace mervane {

// The YouTube Music connector's credential operations, over the keychain service the app chose. Copies
// share the keychain backend; every operation blocks its caller and may be made from any thread.
class YouTubeMusicConnector {
 public:
  explicit YouTubeMusicConnector(KeychainStore keychain);

  const KeychainStore& keychain() const { return keychain_; }

  // Stores the Google OAuth client secret, trimmed of white space and line breaks, as UTF-8 text under
  // "youtube.oauth.client_secret"; a secret that is blank after trimming deletes that item instead (a
  // refused delete is ignored). A refused write throws the keychain store's MervaneError.
  void saveClientSecret(std::string_view secret) const;

 private:
  KeychainStore keychain_;
};

}  // namespace mervane
