#pragma once

#include <string_view>

// The account names under which the connectors keep their keychain items, and what each item holds.

namespace mervane {

// AppleMusicAPICredentials as JSON.
inline constexpr std::string_view kAppleMusicAPIKeychainAccount = "applemusic.api";
// OAuthTokenBundle as JSON.
inline constexpr std::string_view kSpotifyOAuthKeychainAccount = "spotify.oauth";
// OAuthTokenBundle of the Google sign-in as JSON.
inline constexpr std::string_view kYouTubeOAuthKeychainAccount = "youtube.oauth";
// The Google OAuth client secret as UTF-8 text.
inline constexpr std::string_view kYouTubeOAuthClientSecretKeychainAccount = "youtube.oauth.client_secret";
// YouTubeWebSessionCredentials as JSON.
inline constexpr std::string_view kYouTubeWebSessionKeychainAccount = "youtube.websession";
// OAuthTokenBundle as JSON.
inline constexpr std::string_view kTidalOAuthKeychainAccount = "tidal.oauth";
// DeezerCredentials as JSON.
inline constexpr std::string_view kDeezerOAuthKeychainAccount = "deezer.oauth";
// QobuzCredentials as JSON.
inline constexpr std::string_view kQobuzCredentialsKeychainAccount = "qobuz.credentials";

}  // namespace mervane
