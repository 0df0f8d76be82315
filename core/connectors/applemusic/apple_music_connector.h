#pragma once

#include <cstddef>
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
#include "core/connectors/applemusic/music_app_duplicate_remover.h"
#include "core/connectors/http_client.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/listing_reader.h"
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
// terminated. Failures are MervaneError, the runner's launch failure as std::system_error, or the HTTP
// client's HttpTransportError.
class AppleMusicConnector final : public MusicPlatformConnector, public MusicAppDuplicateRemover {
 public:
  using Clock = std::function<Date()>;

  static constexpr std::string_view kDefaultScriptRunnerPath = "/usr/bin/osascript";
  static constexpr std::string_view kDefaultWebAPIBaseURL = "https://api.music.apple.com";
  // Web API requests are spaced 166,666,666 ns apart.
  static constexpr double kWebAPIRequestsPerSecond = 6;

  // `scriptRunnerPath` is run with "-l", "JavaScript", "-" and a script on its standard input;
  // `mediaLibraryReader` is tried first for reads; `clock` stamps snapshots and match references;
  // `webAPIBaseURL` (scheme included, "/v1/..." follows it), `httpClient` and `rateLimiter` carry the Web
  // API requests; a library read of more than `maxEntries` songs, playlists and playlist entries fails.
  // The defaults are the system's, the real service, the process's shared HTTP client, a new limiter of six
  // requests a second and the listing reader's bound.
  explicit AppleMusicConnector(KeychainStore keychain,
                               std::string scriptRunnerPath = std::string(kDefaultScriptRunnerPath),
                               std::shared_ptr<const MediaLibraryReader> mediaLibraryReader =
                                   std::make_shared<SystemMediaLibraryReader>(),
                               Clock clock = &now,
                               std::string webAPIBaseURL = std::string(kDefaultWebAPIBaseURL),
                               std::shared_ptr<HttpClient> httpClient = sharedHttpClient(),
                               std::shared_ptr<RequestRateLimiter> rateLimiter =
                                   std::make_shared<RequestRateLimiter>(kWebAPIRequestsPerSecond),
                               std::size_t maxEntries = ListingReader::kDefaultMaxEntries);

  // Whether the Music app keeps a list of its own under this name ("Library", "Music", "Downloaded",
  // "Favorite Songs", "Favourite Songs" in any letter case): the library read passes over user playlists
  // so named, so one made under such a name would never read back.
  static bool isReservedPlaylistName(std::string_view name);

  MusicPlatform platform() const override { return MusicPlatform::appleMusic; }
  const KeychainStore& keychain() const { return keychain_; }
  const std::shared_ptr<RequestRateLimiter>& rateLimiter() const { return rateLimiter_; }

  // Whether complete Web API credentials are stored; false when the item is missing or unreadable.
  bool hasWebAPICredentials() const;
  // Stores the credentials, replacing earlier ones. Throws MervaneError "Enter both an Apple Music
  // Developer Token and a Music User Token." when a token is empty, "Credentials must not contain line
  // breaks." when a token holds CR, LF or NUL (nothing is stored then), or the keychain's write error.
  void saveWebAPICredentials(const AppleMusicAPICredentials& credentials) const;
  // Deletes the stored credentials, if any. Fails as KeychainStore::removeCredentials() when the keyring
  // refuses; the credentials are then left as they were.
  void clearWebAPICredentials() const;

  // Whether this computer has the Music app at all: the media-library reader is present, or the script runner
  // is an executable file. Where neither is, nothing of the Music app can be read or written. Cheap: nothing
  // is opened or run.
  bool musicAppAvailable() const;

  // Without the Music app (see musicAppAvailable()): needsSetup "The Music app is not available on this
  // computer", or "Cloud API tokens saved; the Music app is not available on this computer" when the Web API
  // is switched on with complete credentials; the library cannot be read either way. Otherwise, with the Web
  // API switched on and complete credentials stored: connected "Apple Music (Cloud API + Mac)" without
  // touching anything; else the number of songs, from the media-library reader or else the count script, as
  // connected "Music.app (<count for the user's locale> songs)"; when both fail (cancellation included),
  // needsSetup "Allow Music.app access in System Settings > Privacy".
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;

  // The local library through the media-library reader, or, when that fails for any reason but the
  // library's size, through the reading script (whose failure is then the error). A library of more songs,
  // playlists and playlist entries than the connector's bound fails with ReadBoundError. `settings` is not
  // consulted.
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;

  // Songs for manual matching. With the Web API usable (switched on in `settings`, complete credentials
  // in the keychain, read at each call) the catalogue's answer for the trimmed query, at most
  // min(max(limit, 1), 20) songs; when it is empty or the Web API is not usable, the library songs whose
  // lower-cased "title artist album" holds every blank-separated word of the query, at most max(limit, 1).
  // A blank query gives [] at once. The catalogue's errors end the search; there is no fallback then.
  std::vector<PlatformTrackSnapshot> searchCandidates(const std::string& query, std::int64_t limit,
                                                      const PlatformSettings& settings,
                                                      std::stop_token stop) const override;
  // The library's copy of the song when the matcher finds one there (no request then), else the
  // catalogue's match when the Web API is usable, else nothing.
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;
  // Carries out the plan on the Music app and, with the Web API usable, on the catalogue: reads the
  // library, refuses a plan reviewed on another library ("Connected Apple Music account (Music.app on this
  // computer) does not match the reviewed plan/backup account. Re-review the plan first."), wipes (overwrite
  // only: the playlists and favourite marks the plan lists, never songs), matches the songs to add locally
  // and then in the catalogue, adds catalogue songs 25 ids a request, sets and clears favourites, runs the
  // playlist operations and reads the library again. Songs are never removed. A playlist to make under a
  // reserved name is not made; a warning names it instead. A replaced playlist's members that are not songs
  // of the Music app library are left out of the new playlist, and a warning gives their count and the
  // playlist's name. A failed write ends the run with its error; what was written stays written.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;

  // The Web API calls. Each first waits for its turn on the rate limiter (CancellationError when stopped
  // there), sends only the two credential headers (and "Content-Type" with the rating body), follows no
  // redirect, and lets the HTTP client's transport errors through. Ids placed into an address that are
  // "", "." or ".." throw MervaneError "Invalid Apple Music identifier." without a request. The storefront
  // is lower-cased, "us" when empty.

  // The catalogue's match for a library song: by ISRC when the song has one, then by artist and title.
  std::optional<PlatformTrackRef> searchAppleMusicCatalog(const Track& track,
                                                          const AppleMusicAPICredentials& credentials,
                                                          std::string_view storefront,
                                                          const TrackMatcher& matcher,
                                                          std::stop_token stop) const;
  // One catalogue GET of `url`; its first `most` songs in the reply's order, however many it lists (from
  // "data" or "results"."songs"."data"; songs without an id or a name are skipped). 401 and 403 throw
  // "Apple Music Cloud API credentials expired or unauthorized (HTTP <status>).", 429 "Apple Music Cloud API
  // rate limited (HTTP 429). Try again shortly."; any other failure status or an unreadable body gives [].
  std::vector<PlatformTrackSnapshot> fetchAppleMusicCatalogCandidates(
      const std::string& url, const AppleMusicAPICredentials& credentials, std::size_t most,
      std::stop_token stop) const;
  // Adds the catalogue songs to the user's library in one request; a status outside 200 to 299 throws
  // "Apple Music Web API rejected adding catalog songs (HTTP <status>)." (a redirect adds ", redirected to
  // <target>" after the status).
  void addCatalogSongsToAppleMusicLibrary(const std::vector<std::string>& songIDs,
                                          const AppleMusicAPICredentials& credentials,
                                          std::stop_token stop) const;
  // Rates the catalogue song 1 (PUT) or removes its rating (DELETE); a status outside 200 to 299 throws
  // "Apple Music Web API rating failed (HTTP <status>)." (a redirect as above).
  void setAppleMusicWebRating(std::string_view songID, bool favorited,
                              const AppleMusicAPICredentials& credentials, std::stop_token stop) const;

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
                                                    std::stop_token stop) const override;

 private:
  std::optional<std::int64_t> songCountViaMediaLibrary() const;
  std::int64_t songCountViaScript(std::stop_token stop) const;
  PlatformSnapshot fetchSnapshotViaMediaLibrary() const;
  PlatformSnapshot fetchSnapshotViaScript(std::stop_token stop) const;
  // Counts the songs, playlists and playlist entries of one library read against the bound.
  ListingReader entryCounter() const;
  // The reference to a song of the Music app that the matcher chose: no link and no ISRC, the song's own
  // library and favourite flags.
  static PlatformTrackRef localMatchReference(const CandidateMatch& match, Date matchedAt);
  // The stored credentials when the settings switch the Web API on and both tokens are set.
  std::optional<AppleMusicAPICredentials> usableWebAPICredentials(const PlatformSettings& settings) const;
  // The base followed by "/v1/catalog/<storefront>/<leaf>"; absent when it cannot be formed.
  std::optional<std::string> catalogURL(std::string_view storefront, std::string_view leaf) const;
  HttpResponse sendWebAPIRequest(HttpRequest request, const AppleMusicAPICredentials& credentials,
                                 std::stop_token stop) const;

  KeychainStore keychain_;
  std::shared_ptr<RequestRateLimiter> rateLimiter_;
  std::string scriptRunnerPath_;
  std::shared_ptr<const MediaLibraryReader> mediaLibraryReader_;
  Clock clock_;
  std::string webAPIBaseURL_;
  std::shared_ptr<HttpClient> httpClient_;
  std::size_t maxEntries_;
};

}  // namespace mervane
