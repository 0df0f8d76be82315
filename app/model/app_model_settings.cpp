/*
 * Changes the user's settings in the model's state and saves them. Each setter checks its guard,
 * edits the state or a copy of one platform's settings, announces the change and ends with
 * persistState. Choices that steer a sync are refused while work is running, whereas the tolerance
 * and the account configuration need only a loaded workspace. The YouTube client secret goes to
 * the keyring instead of the state.
 */
#include <algorithm>
#include <exception>
#include <optional>
#include <string>

#include "app/model/app_model.h"
#include "app/words/platform_words.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

std::string trimmedSetting(const std::string& text) {
  return std::string(trimmingWhitespaceAndNewlines(text));
}

}  // namespace

// Callers return silently when this is false, so a refused change leaves no error or status
// behind.
bool AppModel::settingsUnlocked() const {
  return workspaceLoaded_ && busyDepth_ <= 0 && !isSyncing_;
}

// An empty platform clears the Master and leaves the platform settings alone. In Demo mode Apple
// Music is accepted without the Music app.
void AppModel::setMasterPlatform(std::optional<MusicPlatform> platform) {
  if (!settingsUnlocked()) return;
  // The Master's library is read at every import and sync; Apple Music's lives in the Music app.
  if (platform == MusicPlatform::appleMusic && !demo_ && !musicAppAvailable()) {
    setError(std::string("Apple Music cannot be the Master here: the Music app is not available on ") +
             kThisComputer + ", so its library cannot be read. Choose another service as the Master.");
    return;
  }
  state_.masterPlatform = platform;
  Q_EMIT stateChanged();
  if (platform) {
    PlatformSettings settings = state_.settings(*platform);
    // Only the new Master is moved to merge; a former Master keeps its mode, and setSyncMode can
    // change the new one's afterwards.
    settings.syncMode = PlatformSyncMode::merge;
    setPlatformSettings(*platform, std::move(settings));
    setStatus(std::string(displayName(*platform)) + " set as Master library");
  } else {
    setStatus("Master library cleared (manual conflict mode)");
  }
  persistState();
}

void AppModel::setSyncMode(PlatformSyncMode mode, MusicPlatform platform) {
  if (!settingsUnlocked()) return;
  PlatformSettings settings = state_.settings(platform);
  settings.syncMode = mode;
  setPlatformSettings(platform, std::move(settings));
  setStatus(std::string(displayName(platform)) + " set to " + std::string(displayName(mode)));
  persistState();
}

void AppModel::setPlatformEnabled(bool enabled, MusicPlatform platform) {
  if (!settingsUnlocked()) return;
  PlatformSettings settings = state_.settings(platform);
  settings.enabled = enabled;
  setPlatformSettings(platform, std::move(settings));
  persistState();
}

void AppModel::setConflictPolicy(ConflictPolicy policy) {
  if (!settingsUnlocked()) return;
  state_.conflictPolicy = policy;
  Q_EMIT stateChanged();
  persistState();
}

void AppModel::setSyncScope(SyncScope scope) {
  if (!settingsUnlocked()) return;
  state_.syncScope = scope;
  Q_EMIT stateChanged();
  persistState();
}

void AppModel::setDurationTolerance(std::int64_t seconds) {
  if (!workspaceLoaded_) return;
  // Out-of-range values are pulled to the nearest limit instead of being refused: with limits of 2
  // and 20, 0 is stored as 2 and 21 as 20.
  state_.durationToleranceSeconds =
      std::clamp(seconds, AppState::kLeastToleranceSeconds, AppState::kGreatestToleranceSeconds);
  Q_EMIT stateChanged();
  persistState();
}

void AppModel::updateSpotifyClientID(const std::string& clientID) {
  if (!workspaceLoaded_) return;
  PlatformSettings settings = state_.settings(MusicPlatform::spotify);
  settings.spotifyClientID = trimmedSetting(clientID);
  setPlatformSettings(MusicPlatform::spotify, std::move(settings));
  persistState();
}

void AppModel::updateYouTubeConfig(YouTubeAuthMode authMode, const std::string& clientID,
                                   const std::string& clientSecret) {
  if (std::optional<std::string> failure = storeYouTubeConfig(authMode, clientID, clientSecret))
    setError(std::move(*failure));
}

// Returns the keyring's failure text for the caller to show; an empty result means success or that
// no workspace is loaded.
std::optional<std::string> AppModel::storeYouTubeConfig(YouTubeAuthMode authMode, const std::string& clientID,
                                                        const std::string& clientSecret,
                                                        bool keepConfigOnRefusedDelete) {
  if (!workspaceLoaded_) return std::nullopt;
  std::optional<std::string> failure;
  try {
    // The secret goes first, because whether the rest may be saved depends on how this ends.
    youtubeCredentials().saveClientSecret(clientSecret);
  } catch (...) {
    failure = describeFailure(std::current_exception());
    // A blank secret asks for the stored one to go: while the keyring keeps it, nothing else changes.
    if (trimmingWhitespaceAndNewlines(clientSecret).empty() && !keepConfigOnRefusedDelete) return failure;
    // Otherwise (a refused new secret, or a sign-in) the mode and client id are still worth keeping.
  }
  PlatformSettings settings = state_.settings(MusicPlatform::youtubeMusic);
  settings.youtubeAuthMode = authMode;
  settings.youtubeClientID = trimmedSetting(clientID);
  setPlatformSettings(MusicPlatform::youtubeMusic, std::move(settings));
  persistState();
  // A failure can be returned although the mode and client id were saved, so callers must not read
  // it as nothing having changed.
  return failure;
}

void AppModel::updateAppleMusicWebAPI(bool enabled, const std::string& storefront) {
  if (!workspaceLoaded_) return;
  PlatformSettings settings = state_.settings(MusicPlatform::appleMusic);
  settings.appleMusicUseWebAPI = enabled;
  // The storefront is stored trimmed and in lower case, so "  GB " becomes "gb"; blank text is
  // stored as empty.
  settings.appleMusicStorefront = lowercased(trimmingWhitespaceAndNewlines(storefront));
  setPlatformSettings(MusicPlatform::appleMusic, std::move(settings));
  persistState();
}

}  // namespace mervane
