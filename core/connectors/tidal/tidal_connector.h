#pragma once

#include <boost/json/object.hpp>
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
#include "core/model/date.h"

namespace mervane {

// The connector of Tidal, over its JSON:API (version 2) on behalf of the user's own developer application:
// the user enters its Client ID and signs in with the OAuth authorization-code flow with PKCE (no client
// secret), or pastes an access token. The token bundle lives in the keychain under "tidal.oauth" and is read
// afresh by every operation. Copies share the rate limiter (one API request every 200 ms), the HTTP client
// and the keychain; every operation may run on any thread, blocks it, and ends with CancellationError when
// its `stop` is requested during a wait or a request (except where a member says otherwise).
class TidalConnector final : public MusicPlatformConnector {
 public:
  static constexpr std::string_view kKeychainAccount = kTidalOAuthKeychainAccount;
  static constexpr std::uint16_t kLoopbackPort = 43823;
  static constexpr std::string_view kRedirectURI = "http://127.0.0.1:43823/callback";
  static constexpr std::string_view kScopes =
      "user.read collection.read collection.write playlists.read playlists.write";
  static constexpr std::string_view kAuthorizationBaseURL = "https://login.tidal.com";
  static constexpr std::string_view kTokenBaseURL = "https://auth.tidal.com";
  static constexpr std::string_view kAPIBaseURL = "https://openapi.tidal.com";
  // A song's public link: this prefix followed by its id.
  static constexpr std::string_view kTrackLinkPrefix = "https://tidal.com/track/";
  // Five API requests a second at most (200,000,000 ns apart), across all copies of one connector.
  static constexpr double kRequestsPerSecond = 5;

  // Where and how the connector reaches the service. The defaults are the real service, the process's
  // shared HTTP client, the system clock and a new limiter of five requests a second.
  struct Environment {
    // Authorization page ("/authorize"), token endpoint ("/v1/oauth2/token") and API ("/v2/..."), each
    // with its scheme.
    std::string authorizationBaseURL{kAuthorizationBaseURL};
    std::string tokenBaseURL{kTokenBaseURL};
    std::string apiBaseURL{kAPIBaseURL};
    std::shared_ptr<HttpClient> httpClient = sharedHttpClient();
    OAuthTokenKeeper::Clock clock = &now;
    std::shared_ptr<RequestRateLimiter> rateLimiter =
        std::make_shared<RequestRateLimiter>(kRequestsPerSecond);
    // The port of 127.0.0.1 the browser sign-in listens on; the redirect address is built from it.
    std::uint16_t loopbackPort = kLoopbackPort;
    // The most pages a read follows in one list before it gives up on the account.
    std::size_t maxPages = ListingReader::kDefaultMaxPages;
    // A read that takes in more songs, playlists, playlist entries and the resources they name than this
    // fails.
    std::size_t maxEntries = ListingReader::kDefaultMaxEntries;
    // The most bytes of text (ids, names, titles, addresses) a read keeps before it fails.
    std::size_t maxKeptBytes = ListingReader::kDefaultMaxKeptBytes;
  };

  // The connector of the real service; fails only when the process's shared HTTP client cannot be made.
  explicit TidalConnector(KeychainStore keychain);
  TidalConnector(KeychainStore keychain, Environment environment);

  MusicPlatform platform() const override { return MusicPlatform::tidal; }
  const KeychainStore& keychain() const { return keychain_; }
  const std::shared_ptr<RequestRateLimiter>& rateLimiter() const { return rateLimiter_; }

  // From the stored bundle alone, without any request: connected (the settings' account name, else "Tidal")
  // when one is stored, whatever its expiry; otherwise needsSetup "Add Tidal Client ID & Sign In" when the
  // settings' Client ID is empty (untrimmed, so blanks count as an id), else disconnected. Never throws.
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;

  // The account as one snapshot: the user, then the track collection, then the playlists the user owns,
  // each with its items; every list is read to its end through its "links.next". The members of the
  // collection and of a playlist, in order and repeats included, are the "tracks" entries of the replies'
  // "data"; their resources, and the artists and albums these name, come from "included" of any reply of
  // the read. Each song once, a collection entry (in the library and a favourite) winning over a playlist
  // one; an entry without a readable track is left out alone. Fails with the user lookup's errors, with
  // CancellationError when stopped, and with IncompleteReadError when any list cannot be read whole (a
  // failed request, an unreadable reply, a link that cannot be followed or repeats, more than the page
  // bound, an account or playlist id that forms no address), ReadBoundError past the environment's
  // maxEntries.
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;

  // Free-text catalogue search: the query, as typed, sent as one path segment; the first `limit` tracks
  // (none for a negative limit) in the service's order, in the library and not favourites, with their
  // artists and albums from the reply's "included". "", "." and ".." give none without a request; an
  // unreadable reply gives none; request errors pass through.
  std::vector<PlatformTrackSnapshot> searchCandidates(const std::string& query, std::int64_t limit,
                                                      const PlatformSettings& settings,
                                                      std::stop_token stop) const override;

  // The song's copy in the catalogue: by its ISRC when it has one (any failure of that lookup is dropped,
  // cancellation included), then by "<display artist> <display title>" (10 candidates, errors thrown); the
  // first that the matcher accepts, in the library and favourite as the song is.
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;

  // Apply: looks the user up and, when the plan names another account, stops before any write with
  // "Connected Tidal account (<name>) does not match the reviewed plan/backup account. Re-review the plan
  // first."; matches the plan's songs (own reference, cache, search); adds the songs to add and to favourite
  // to the track collection, 20 a request; runs the playlist operations in plan order (a replaced playlist
  // gets only the songs it does not hold yet, counted from its listed entries, repeats included), a
  // playlist's songs appended in order 50 a request, a refused request ending that playlist's appends; reads
  // the account back and reports "Completed". Songs it cannot remove and writes that failed without ending
  // the run are reported in `warnings`. Failures of the user lookup, a search, a collection add or a playlist
  // creation end the run unchanged, and so does a stop (also one that surfaces inside a write whose failure
  // is otherwise tolerated).
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;

  // Browser sign-in on 127.0.0.1:43823 (the environment's loopback port). A client id that is blank once
  // trimmed fails with "Enter your Tidal Developer App Client ID first." before anything else happens; then
  // a keyring that could not store the tokens fails it before the listener starts, as
  // KeychainStore::checkCanStore() does. Exchanges the code for tokens, stores the bundle (before the user is
  // looked up, so a failed lookup leaves it stored) and returns the signed-in user. `openURL` gets the
  // authorization URL once the listener is ready. Fails with the sign-in texts, "Tidal token exchange
  // failed: ...", the lookup's errors, or the listener's, passed through.
  SignedInAccount startOAuthSignIn(const std::string& clientID, const URLOpener& openURL,
                                   std::stop_token stop) const;

  // Stores a pasted access token, trimmed, as a bundle without refresh token that expires in 24 h (it is
  // never renewed). Fails with "Enter a valid Tidal OAuth access token." when nothing is left, with
  // "Credentials must not contain line breaks." when it holds CR, LF or NUL, and with the keychain's errors.
  void saveAccessToken(const std::string& token) const;

  // Deletes the stored bundle; the Client ID in the settings stays. Fails as
  // KeychainStore::removeCredentials() when the keyring refuses.
  void disconnect() const;

  // The signed-in user from GET "/v2/users/me": "data.id" and, as display name, "data.attributes.username"
  // when it is a text (even an empty one), else "firstName", else the id. Fails with "Could not read Tidal
  // user profile." when the reply has no text "data.id", or with the request's errors.
  SignedInAccount fetchCurrentUser(const PlatformSettings& settings, std::stop_token stop) const;

  // The access token to send, refreshed when it expires within 90 s or `forceRefresh` is set (see
  // OAuthTokenKeeper::validAccessToken); "Tidal is not signed in. Open Connections & Master to sign in."
  // without a stored bundle.
  std::string validAccessToken(const PlatformSettings& settings, bool forceRefresh,
                               std::stop_token stop) const;

  // The one path to the API. Sends `method` to `url` (a complete address on the API base) with the bearer
  // token, "Accept: application/vnd.api+json" and, when given, `jsonBody` as compact JSON with the same
  // Content-Type, after a turn on the rate limiter, and returns the body of a 2xx reply. A 401 is sent once
  // more after a forced refresh; nothing else is retried. Failures: ServiceStatusError "Tidal API error (HTTP
  // <status>): " + the first 220 characters of the body (nothing when it is not UTF-8; a redirect's target
  // for a redirect), the token errors,
  // and the HTTP client's errors (a reply beyond 16 MB among them).
  std::string apiRequest(std::string_view method, const std::string& url,
                         const std::optional<boost::json::value>& jsonBody, const PlatformSettings& settings,
                         std::stop_token stop) const;

  // One JSON:API track resource as a snapshot with the given flags: nothing without a non-empty text "id",
  // an object "attributes" and a text "attributes.title". Its "type" is not looked at. Its link is the
  // public track link with the id as one encoded path segment. The artist is "artistName", else the joined
  // names of an "artists" attribute; the album "albumTitle"; both empty otherwise (the relationships are
  // not looked at here).
  static std::optional<PlatformTrackSnapshot> parseTidalTrack(const boost::json::object& resource,
                                                              bool inLibrary, bool isFavorite);

  // Milliseconds of an ISO 8601 time duration ("PT3M25.5S" gives 205500): 0 without a text or without the
  // leading "PT". Each "H", "M" or "S" adds the number before it (ASCII digits with at most one "." or ","
  // as decimal sign; any other number counts 0) and repeated units add up; other characters are passed
  // over, digits after the last unit do not count. Rounded to the nearest millisecond; totals beyond the
  // 64-bit range give its largest value. Never fails.
  static std::int64_t parseISO8601DurationMs(std::optional<std::string_view> duration);

 private:
  // API base + `prefix` + the id as one encoded path segment + `suffix`; MervaneError "Invalid Tidal
  // identifier." for "", "." and "..".
  std::string idURL(std::string_view prefix, std::string_view id, std::string_view suffix) const;
  // A reader of this connector's lists, bounded by the environment's page bound.
  ListingReader listingReader(std::stop_token stop) const;
  // Reads the relationship listing at `firstURL` (named `list` in errors) to its end: `each` gets the id of
  // every "tracks" entry of "data", in order and repeats included; `onPage` (when set) sees every page first.
  void readTrackEntries(const ListingReader& reader, std::string_view list, const std::string& firstURL,
                        const PlatformSettings& settings, std::stop_token stop,
                        const std::function<void(const ListingReader::Page& page)>& onPage,
                        const std::function<void(std::string id)>& each) const;

  KeychainStore keychain_;
  std::string authorizationBaseURL_;
  std::string apiBaseURL_;
  std::shared_ptr<HttpClient> httpClient_;
  std::shared_ptr<RequestRateLimiter> rateLimiter_;
  OAuthTokenKeeper::Clock clock_;
  OAuthTokenKeeper tokens_;
  std::uint16_t loopbackPort_;
  std::size_t maxPages_;
  std::size_t maxEntries_;
  std::size_t maxKeptBytes_;
  ServiceRequestLoop requests_;
};

}  // namespace mervane
