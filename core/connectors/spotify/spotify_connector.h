#pragma once

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/connectors/http_client.h"
#include "core/connectors/keychain_accounts.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/listing_reader.h"
#include "core/connectors/music_platform_connector.h"
#include "core/connectors/oauth_token_keeper.h"
#include "core/connectors/pkce_sign_in.h"
#include "core/connectors/request_rate_limiter.h"
#include "core/connectors/service_request_loop.h"
#include "core/connectors/song_collection.h"
#include "core/model/date.h"

namespace mervane {

// The connector of Spotify, over the Spotify Web API on behalf of the user's own developer application: the
// user enters its Client ID and signs in with the OAuth authorization-code flow with PKCE, so no client
// secret is held. The token bundle lives in the keychain under "spotify.oauth" and is read afresh by every
// operation. Copies share the rate limiter, the HTTP client and the keychain; every operation may run on any
// thread, blocks it, and ends with CancellationError when its `stop` is requested during a wait or a request.
class SpotifyConnector final : public MusicPlatformConnector {
 public:
  static constexpr std::string_view kKeychainAccount = kSpotifyOAuthKeychainAccount;
  static constexpr std::uint16_t kLoopbackPort = 43821;
  static constexpr std::string_view kRedirectURI = "http://127.0.0.1:43821/callback";
  static constexpr std::string_view kAccountsBaseURL = "https://accounts.spotify.com";
  static constexpr std::string_view kWebAPIBaseURL = "https://api.spotify.com";
  // Six Web API requests a second at most, across all copies of one connector.
  static constexpr double kRequestsPerSecond = 6;

  // The seven scopes the sign-in asks for, joined by one blank.
  static const std::string& scopes();

  // Sleeps the given nanoseconds; false when it ended early because `stop` was requested.
  using Sleeper = RequestRateLimiter::Sleeper;

  // Where and how the connector reaches the service. The defaults are the real service, the process's
  // shared HTTP client, the system clock, a real cancellable sleep and a new limiter of six requests a
  // second.
  struct Environment {
    // OAuth server ("/authorize", "/api/token") and Web API base ("/v1/..."), scheme included.
    std::string accountsBaseURL{kAccountsBaseURL};
    std::string webAPIBaseURL{kWebAPIBaseURL};
    std::shared_ptr<HttpClient> httpClient = sharedHttpClient();
    OAuthTokenKeeper::Clock clock = &now;
    Sleeper sleeper = &RequestRateLimiter::sleepUnlessStopped;
    std::shared_ptr<RequestRateLimiter> rateLimiter =
        std::make_shared<RequestRateLimiter>(kRequestsPerSecond);
    // The port of 127.0.0.1 the browser sign-in listens on; the redirect address is built from it.
    std::uint16_t loopbackPort = kLoopbackPort;
    // The most pages a read follows in one list before it fails.
    std::size_t maxPages = ListingReader::kDefaultMaxPages;
    // The most songs, playlists and playlist entries a read takes in before it fails.
    std::size_t maxEntries = ListingReader::kDefaultMaxEntries;
    // The most bytes of text (ids, names, titles, addresses) a read keeps before it fails.
    std::size_t maxKeptBytes = ListingReader::kDefaultMaxKeptBytes;
  };

  // The connector of the real service; fails only when the process's shared HTTP client cannot be made.
  explicit SpotifyConnector(KeychainStore keychain);
  SpotifyConnector(KeychainStore keychain, Environment environment);

  MusicPlatform platform() const override { return MusicPlatform::spotify; }
  const KeychainStore& keychain() const { return keychain_; }
  const std::shared_ptr<RequestRateLimiter>& rateLimiter() const { return rateLimiter_; }

  // From the stored bundle alone, without any request: connected (the settings' account name, else
  // "Spotify") when one is stored; otherwise needsSetup "Add Spotify Client ID & Sign In" when the settings'
  // Client ID is empty (untrimmed, so blanks count as an id), else disconnected. Never throws.
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;

  // The account as one snapshot, read whole or not at all: the user, then Liked Songs ("/v1/me/tracks", 50
  // a page; each song in the library and a favourite, with its date added), then every listed playlist
  // ("/v1/me/playlists", 50 a page) with its songs (100 a page; on a first failure read again from the
  // "/items" endpoint). Each list is followed by its "next" links to its end; an entry that is not an
  // object, or lacks a readable track (local files and episodes included) or a usable id and a name, is
  // skipped alone; a playlist listing local files or episodes is marked as holding unread items. Each song
  // once, in the order first met, a liked entry winning over a playlist one. A followed playlist whose songs
  // the service refuses (a 4xx reply other than 401 and 429) is listed with no songs. Any other failure of a
  // list (a request error, a page that is not a JSON object, an "items" that is not a list, a "next" that
  // cannot be followed or repeats, more pages than the environment's maxPages) throws IncompleteReadError,
  // and more songs, playlists and playlist entries than its maxEntries throw ReadBoundError;
  // the user lookup's errors and CancellationError pass through.
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;

  // Free-text catalogue search ("/v1/search", type "track"), the query unchanged and the limit clamped to
  // 1...20; at most that many results, however many the reply lists, in the library and not favourites. An
  // unreadable reply gives no results; request errors pass through.
  std::vector<PlatformTrackSnapshot> searchCandidates(const std::string& query, std::int64_t limit,
                                                      const PlatformSettings& settings,
                                                      std::stop_token stop) const override;

  // The song's copy in the catalogue through up to three searches, the first that the matcher accepts
  // winning: "isrc:<ISRC>" (5 results, only with a non-empty ISRC), then "track:<normalised title>
  // artist:<normalised artist>" (10), then "<display artist> <display title>" (10). Request errors end it.
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;
  // Apply: checks the signed-in account against the plan's (exact text; "Connected Spotify account (<display
  // name>) does not match the reviewed plan/backup account. Re-review the plan first."), matches the plan's
  // songs (own reference, cache, search), removes (merge) or wipes (overwrite) Liked Songs, saves the songs
  // to add and to favourite as Liked Songs 50 a request, carries out the playlist operations in plan order
  // (items 100 a request), reads the account back and reports "Completed". A replaced playlist is read
  // first: when it lists local files or episodes, only its details are sent and its songs stay as they
  // are, with the warning "Spotify playlist “<name>” holds local files or episodes; its songs were left
  // unchanged.". Request errors end the run unchanged; what was written before stays. A replaced playlist
  // that cannot be read whole after the run has written ends it with what failed and that the changes made
  // before stand, not with the reading message that nothing was changed.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;

  // Browser sign-in on 127.0.0.1:43821 (the environment's loopback port). A keyring that could not store the
  // tokens fails it before the listener starts, as KeychainStore::checkCanStore() does. Exchanges the code
  // for tokens, stores the bundle (before the user is looked up, so a failed lookup leaves it stored) and
  // returns the signed-in user. `openURL` gets the authorization URL once the listener is ready. Fails with
  // the service's sign-in texts, the token endpoint failure "Spotify token exchange failed: ...", the
  // lookup's errors, or the listener's, passed through.
  SignedInAccount startOAuthSignIn(const std::string& clientID, const URLOpener& openURL,
                                   std::stop_token stop) const;

  // Deletes the stored bundle; the service is not told. Fails as KeychainStore::removeCredentials() when the
  // keyring refuses.
  void disconnect() const;

  // The signed-in user from GET "/v1/me": its "id" and, as display name, its "display_name" when that is a
  // non-empty text, else the id. Fails with "Could not read Spotify user profile." when the reply has no
  // text "id", or with the request's errors.
  SignedInAccount fetchCurrentUser(const PlatformSettings& settings, std::stop_token stop) const;

  // The access token to send, refreshed when it expires within 90 s or `forceRefresh` is set (see
  // OAuthTokenKeeper::validAccessToken); "Spotify is not signed in. Open Connections & Master to sign in."
  // without a stored bundle.
  std::string validAccessToken(const PlatformSettings& settings, bool forceRefresh,
                               std::stop_token stop) const;

  // The one path to the Web API, through the connector's request loop. Sends `method` to `url` (a complete
  // address on the Web API base) with the bearer token and, when given, `jsonBody` as compact JSON, one
  // attempt after another, each after a turn on the rate limiter, and returns the body of the first 2xx
  // reply. A 401 is retried once after a forced refresh; a 429 waits its "Retry-After" (up to four times)
  // and 502, 503 and 504 wait 1, 2 and 4 s (up to three times, within the same four); so at most six
  // requests go out. Failures: ServiceStatusError "Spotify session expired. Sign in again in Connections &
  // Master." (a second 401) or "Spotify API error (HTTP <status>): " + the first 240 characters of the body
  // (any other failed status; a redirect gives its target in place of the body, see replyDetail);
  // MervaneError rateLimitedMessage (a wait of more than 60 s asked); the token errors, and the HTTP
  // client's errors.
  std::string apiRequest(std::string_view method, const std::string& url,
                         const std::optional<boost::json::value>& jsonBody, const PlatformSettings& settings,
                         std::stop_token stop) const;

  // What a 429 reply's "Retry-After" asks for: a wait, or, when it asks for more than 60 s, no wait and the
  // seconds asked (truncated toward zero; values beyond the 64-bit range give its largest value).
  struct RetryAfterWait {
    std::uint64_t nanoseconds = 0;
    std::optional<std::int64_t> refusedSeconds;

    friend bool operator==(const RetryAfterWait&, const RetryAfterWait&) = default;
  };
  // After an optional leading "+", the whole text must be a decimal floating-point number (or "inf",
  // "nan"); anything else, blanks around a number and dates included, waits 2.5 s, and an absent header
  // counts as "2". A number waits itself clamped to 1...60 s (NaN as 60) plus 0.5 s.
  static RetryAfterWait retryAfterWait(const std::optional<std::string>& retryAfter);
  // The failure of a call whose 429 asked for a wait of `seconds` (more than 60): "Spotify rate-limited
  // requests for <the wait in words, see waitInWords> (<seconds> seconds). Try again once that time has
  // passed.", the figure given only beside a rounded wait ("about ...").
  static std::string rateLimitedMessage(std::int64_t seconds);

  // One track object of a Web API reply as a snapshot with the given flags and no date added; nothing for a
  // local file, a non-track item ("type" other than "track"), or an object without a non-empty text "id"
  // and a text "name".
  static std::optional<PlatformTrackSnapshot> parseSpotifyTrack(const boost::json::object& object,
                                                                bool inLibrary, bool isFavorite);

 private:
  // Creates a playlist through POST "/v1/me/playlists", or, when that fails, "/v1/users/<userID>/playlists",
  // and returns its id; MervaneError "Spotify did not return a playlist ID for “<name>”." when the reply
  // has no non-empty text "id".
  std::string createSpotifyPlaylist(const std::string& userID, const std::string& name,
                                    const std::string& summary, bool isPublic, bool isCollaborative,
                                    const PlatformSettings& settings, std::stop_token stop) const;
  // Web API base + "/v1/playlists/" + the id as one path segment + `suffix`; throws MervaneError "Invalid
  // Spotify identifier." for "", "." and "..".
  std::string playlistURL(std::string_view playlistID, std::string_view suffix) const;
  // What one playlist holds: its songs in playlist order, repeats kept (a record only for those `known`
  // lacks), and whether it also lists local files or episodes, which are left out of the songs.
  struct PlaylistItems {
    PlaylistSongs songs;
    bool holdsUnreadItems = false;
  };
  // The items of one playlist through `reader` as the list `list`: from "/tracks", or, when that read
  // fails short of the reader's bound, again from the first page of "/items".
  PlaylistItems fetchPlaylistTracks(const ListingReader& reader, std::string_view list,
                                    const std::string& playlistID, const PlatformSettings& settings,
                                    const SongCollection& known, std::stop_token stop) const;
  // Reads the list `list` from `firstURL` by its "next" links, handing `each` every entry of its "items".
  void readList(const ListingReader& reader, std::string_view list, const std::string& firstURL,
                const PlatformSettings& settings, std::stop_token stop,
                const ListingReader::EachEntry& each) const;
  // One catalogue search: the first `limit` (at least 1) parsed results, however many the reply lists, or
  // nothing when the reply is unreadable.
  std::vector<PlatformTrackSnapshot> search(const std::string& query, std::int64_t limit,
                                            const PlatformSettings& settings, std::stop_token stop) const;

  KeychainStore keychain_;
  std::string accountsBaseURL_;
  std::string webAPIBaseURL_;
  std::shared_ptr<HttpClient> httpClient_;
  std::shared_ptr<RequestRateLimiter> rateLimiter_;
  OAuthTokenKeeper::Clock clock_;
  OAuthTokenKeeper tokens_;
  ServiceRequestLoop requests_;
  std::uint16_t loopbackPort_;
  std::size_t maxPages_;
  std::size_t maxEntries_;
  std::size_t maxKeptBytes_;
};

}  // namespace mervane
