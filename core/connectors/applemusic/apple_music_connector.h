#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/connectors/applemusic/apple_music_api_credentials.h"
#include "core/connectors/applemusic/apple_music_duplicate_removal.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/music_platform_connector.h"
#include "core/connectors/request_rate_limiter.h"
#include "core/model/date.h"
#include "core/platform/media_library_reader.h"
#include "core/platform/system_media_library_reader.h"

namespace mervane {

// The connector of Apple Music: the Music app on this computer, read through the system's media-library
// reader or else a script, and written through scripts that the script runner (osascript) runs as child
// processes; with the optional Web API whose two tokens live in the keychain. The connector holds no state
// but its seams; copies share the rate limiter and the media-library reader. Every operation blocks its
// calling thread; a script run ends with CancellationError when `stop` is requested, and its child is
// terminated. Failures are MervaneError, or the runner's launch failure as std::system_error.
class AppleMusicConnector final : public MusicPlatformConnector {
 public:
  using Clock = std::function<Date()>;

  static constexpr std::string_view kDefaultScriptRunnerPath = "/usr/bin/osascript";
  // Web API requests are spaced 166,666,666 ns apart.
  static constexpr double kWebAPIRequestsPerSecond = 6;

  // `scriptRunnerPath` is run with "-l", "JavaScript", "-" and a script on its standard input;
  // `mediaLibraryReader` is tried first for reads; `clock` stamps snapshots. The defaults are the
  // system's.
  explicit AppleMusicConnector(KeychainStore keychain,
                               std::string scriptRunnerPath = std::string(kDefaultScriptRunnerPath),
                               std::shared_ptr<const MediaLibraryReader> mediaLibraryReader =
                                   std::make_shared<SystemMediaLibraryReader>(),
                               Clock clock = &now);

  MusicPlatform platform() const override { return MusicPlatform::appleMusic; }
  const KeychainStore& keychain() const { return keychain_; }
  const std::shared_ptr<RequestRateLimiter>& rateLimiter() const { return rateLimiter_; }

  // Whether complete Web API credentials are stored; false when the item is missing or unreadable.
  bool hasWebAPICredentials() const;
  // Stores the credentials, replacing earlier ones. Throws MervaneError "Enter both an Apple Music
  // Developer Token and a Music User Token." when a token is empty, "Credentials must not contain line
  // breaks." when a token holds CR, LF or NUL (nothing is stored then), or the keychain's write error.
  void saveWebAPICredentials(const AppleMusicAPICredentials& credentials) const;
  // Deletes the stored credentials, if any. Never fails.
  void clearWebAPICredentials() const;

  // With the Web API switched on and complete credentials stored: connected "Apple Music (Cloud API +
  // Mac)" without touching anything. Otherwise the number of songs, from the media-library reader or else
  // the count script, as connected "Music.app (<count for the user's locale> songs)"; when both fail
  // (cancellation included), needsSetup "Allow Music.app access in System Settings > Privacy".
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;

  // The local library through the media-library reader, or, when that fails for any reason, through the
  // reading script (whose failure is then the error). `settings` is not consulted.
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;

  // Catalogue search and apply go through the Web API, which this connector does not reach yet: both
  // throw MervaneError "Apple Music search and sync are not available yet.".
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;

  // Runs one script and returns its standard output as UTF-8 text trimmed of white space and line breaks
  // (empty when it is not UTF-8). A non-zero exit throws MervaneError "Music.app automation failed: "
  // followed by the trimmed standard error, or by "Unknown Music.app JXA error" when that is empty. The
  // runner's own errors (launch failure, "Subprocess timed out after <n>s.", CancellationError) pass
  // through.
  std::string runJXA(std::string_view script, double timeoutSeconds, std::stop_token stop) const;

  // Deletes the regular user playlists with this persistent id (smart, Genius and folder playlists stay;
  // none found is no error). Throws MervaneError "Invalid Apple Music playlist identifier." without running
  // anything when the id is not 16 hex digits.
  void deleteMusicAppPlaylist(std::string_view persistentID, std::stop_token stop) const;
  // Sets or clears the favourite mark of the library songs with these ids and returns how many were found.
  // Ids that are not 16 hex digits are dropped; with none left nothing runs and the result is 0. Output that
  // is not an integer counts as 0.
  std::int64_t batchSetMusicAppFavorites(const std::vector<std::string>& persistentIDs, bool favorited,
                                         std::stop_token stop) const;
  // Makes a user playlist with exactly this name holding the listed library songs in order (ids that are not
  // 16 hex digits or not found are left out, repeats stay) and returns its persistent id as printed.
  std::string createMusicAppPlaylist(const std::string& name,
                                     const std::vector<std::string>& trackPersistentIDs,
                                     std::stop_token stop) const;

  // Deletes each item's extra copy from the Music app after moving its favourite mark and its memberships
  // in regular user playlists to the kept copy, in one script run. Items whose ids are not both 16 hex
  // digits, or are equal, are dropped; with none left nothing runs and the report is empty. Throws
  // MervaneError "Could not encode duplicate removal request." when a text is not UTF-8, and "Unexpected
  // response from Music.app while removing duplicates." when the reply is not a JSON object.
  AppleMusicDuplicateRemovalReport removeDuplicates(const std::vector<AppleMusicDuplicateRemovalItem>& items,
                                                    std::stop_token stop) const;

 private:
  std::optional<std::int64_t> songCountViaMediaLibrary() const;
  std::int64_t songCountViaScript(std::stop_token stop) const;
  PlatformSnapshot fetchSnapshotViaMediaLibrary() const;
  PlatformSnapshot fetchSnapshotViaScript(std::stop_token stop) const;

  KeychainStore keychain_;
  std::shared_ptr<RequestRateLimiter> rateLimiter_;
  std::string scriptRunnerPath_;
  std::shared_ptr<const MediaLibraryReader> mediaLibraryReader_;
  Clock clock_;
};

}  // namespace mervane
