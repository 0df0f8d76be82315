#include "core/connectors/youtubemusic/youtube_music_connector.h"

#include <utility>

#include "core/connectors/keychain_accounts.h"
#include "core/model/unicode_text.h"

namespace mervane {

YouTubeMusicConnector::YouTubeMusicConnector(KeychainStore keychain) : keychain_(std::move(keychain)) {}

void YouTubeMusicConnector::saveClientSecret(std::string_view secret) const {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(secret);
  if (trimmed.empty()) {
    keychain_.remove(kYouTubeOAuthClientSecretKeychainAccount);
    return;
  }
  keychain_.setString(trimmed, kYouTubeOAuthClientSecretKeychainAccount);
}

}  // namespace mervane
