#pragma once

#include <boost/json/object.hpp>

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
#include "core/connectors/youtubemusic/youtube_web_session_credentials.h"
#include "core/model/date.h"

namespace mervane {

// The connector of YouTube Music. It works in one of two modes, chosen afresh on every call from the
// settings' `youtubeAuthMode`: a browser session the user pastes (a Cookie header and an account index),
// used on the web client's own API with a signature per request, or the user's own Google OAuth client on
// the Data API. Credentials live in the keychain and are read afresh by every operation. Copies share the
// rate limiter (250 ms between requests), the HTTP client and the keychain; every operation may run on any
// thread, blocks it, and ends with CancellationError when its `stop` is requested during a wait or a request.
class YouTubeMusicConnector final : public MusicPlatformConnector {
 public:
  static constexpr std::string_view kOAuthKeychainAccount = kYouTubeOAuthKeychainAccount;
  static constexpr std::string_view kOAuthClientSecretAccount = kYouTubeOAuthClientSecretKeychainAccount;
  static constexpr std::string_view kWebSessionKeychainAccount = kYouTubeWebSessionKeychainAccount;
  static constexpr std::uint16_t kLoopbackPort = 43822;
  static constexpr std::string_view kRedirectURI = "http://127.0.0.1:43822/callback";
  // Scheme and host of the web client, without a path or a trailing "/".
  static constexpr std::string_view kWebClientOrigin = "https://music.youtube.com";
  // Google's authorization server ("/o/oauth2/v2/auth"), token server ("/token") and the Data API
  // ("/youtube/v3/..."), scheme included.
  static constexpr std::string_view kGoogleAuthorizationBaseURL = "https://accounts.google.com";
  static constexpr std::string_view kGoogleTokenBaseURL = "https://oauth2.googleapis.com";
  static constexpr std::string_view kDataAPIBaseURL = "https://www.googleapis.com";
  // The one scope the sign-in asks for: access to the user's YouTube account.
  static constexpr std::string_view kYouTubeScope = "https://www.googleapis.com/auth/youtube";
  // Four requests a second at most (250,000,000 ns apart), across all copies of one connector.
  static constexpr double kRequestsPerSecond = 4;

  // Sleeps the given nanoseconds; false when it ended early because `stop` was requested.
  using Sleeper = RequestRateLimiter::Sleeper;
  using Clock = std::function<Date()>;

  // Where and how the connector reaches the service. The defaults are the real web client, the process's
  // shared HTTP client, the system clock, a real cancellable sleep and a new limiter of four requests a
  // second.
  struct Environment {
    // Signed as the requests' origin, sent as Origin, X-Origin and the base of Referer and of the API
    // address, and the base of the songs' watch addresses; scheme included.
    std::string webClientOrigin{kWebClientOrigin};
    std::string googleAuthorizationBaseURL{kGoogleAuthorizationBaseURL};
    std::string googleTokenBaseURL{kGoogleTokenBaseURL};
    std::string dataAPIBaseURL{kDataAPIBaseURL};
    std::shared_ptr<HttpClient> httpClient = sharedHttpClient();
    Clock clock = &now;
    Sleeper sleeper = &RequestRateLimiter::sleepUnlessStopped;
    std::shared_ptr<RequestRateLimiter> rateLimiter =
        std::make_shared<RequestRateLimiter>(kRequestsPerSecond);
    // The port of 127.0.0.1 the browser sign-in listens on; the redirect address is built from it.
    std::uint16_t loopbackPort = kLoopbackPort;
    // The most pages one list of a read may have; a longer list fails the read.
    std::size_t maxPages = ListingReader::kDefaultMaxPages;
    // The most songs, playlists and playlist entries a read may take in; more fail the read.
    std::size_t maxEntries = ListingReader::kDefaultMaxEntries;
    // The most bytes of text (ids, names, titles, addresses) a read keeps before it fails.
    std::size_t maxKeptBytes = ListingReader::kDefaultMaxKeptBytes;
  };

  // The connector of the real service; fails only when the process's shared HTTP client cannot be made.
  explicit YouTubeMusicConnector(KeychainStore keychain);
  YouTubeMusicConnector(KeychainStore keychain, Environment environment);

  MusicPlatform platform() const override { return MusicPlatform::youtubeMusic; }
  const KeychainStore& keychain() const { return keychain_; }
  const std::shared_ptr<RequestRateLimiter>& rateLimiter() const { return rateLimiter_; }
  const std::string& webClientOrigin() const { return webClientOrigin_; }

  // Stores the Google OAuth client secret, trimmed of white space and line breaks, as UTF-8 text under
  // "youtube.oauth.client_secret"; a secret that is blank after trimming deletes that item instead. A
  // refused write throws the keychain store's MervaneError, a refused delete fails as
  // KeychainStore::removeCredentials(); the stored secret is then left as it was.
  void saveClientSecret(std::string_view secret) const;
  // The stored client secret as stored; "" when none is stored or it is not UTF-8.
  std::string storedClientSecret() const;

  // Stores the browser session as compact JSON under "youtube.websession". Refuses, storing nothing and
  // keeping an earlier session, a cookie header or account index holding CR, LF or NUL ("Credentials must
  // not contain line breaks."), and a session whose cookie header is empty or holds no session cookie
  // ("Cookie header must include SAPISID or __Secure-3PAPISID from <web client host>."). A refused write
  // throws the keychain store's MervaneError.
  void saveWebSession(const YouTubeWebSessionCredentials& session) const;

  // Deletes the Google token bundle and the browser session, whatever the mode; the client secret stays.
  // Fails as KeychainStore::removeCredentials() at the first item the keyring refuses to delete.
  void disconnect() const;

  // From the keychain alone, without a request or a limiter turn. Browser-session mode: connected (the
  // settings' account name, else "YouTube Music (Web Session)") when a session with a non-empty cookie
  // header and a session cookie is stored, else needsSetup "Paste YouTube Music Cookie or Switch to OAuth".
  // OAuth mode: connected (the account name, else "YouTube Music (OAuth)") when a token bundle is stored,
  // whatever its expiry, else needsSetup "Add Google OAuth Client ID & Sign In". Never throws.
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;

  // Reads the account whole or fails. Browser-session mode: without a usable stored session fails with the
  // transport's not-configured message before any request; then the liked songs ("FEmusic_liked_videos";
  // in the library and favourites), the library playlists ("FEmusic_liked_playlists") and each playlist's
  // songs, every list followed by its continuation tokens to its end (a playlist by its song shelf's
  // alone; a playlist whose first page has no song shelf is empty). Each song once, in the order first
  // met: a liked record wins, then the first playlist that lists it (a playlist-only song is neither in the
  // library nor a favourite). The account id is "ytm-session-" + the stored account index, the account
  // name the settings' one, else "YouTube Music (Session)".
  // OAuth mode: without stored Google tokens fails with "Google OAuth is not connected. Open Connections &
  // Master to sign in." before any request; then reads the Data API: the channel (a failed lookup gives ""
  // and "YouTube Music"), the liked videos that are music (category "10" or a channel ending " - Topic"; in
  // the library and favourites), and the channel's own playlists with all their items (every video, neither
  // in the library nor a favourite, duration 0), each song once with a liked record winning, each list
  // followed by its page tokens. A playlist is the program's own when its description holds "Mervane" in
  // any letter case; its summary is the description without the closing "Synced by Mervane" line that the
  // apply writes after a summary.
  // In both modes any failure of a list's page (a request that fails after its resends, a reply that is
  // not a JSON object or carries an error object, a list member that is not a list) throws
  // IncompleteReadError "YouTube Music could not be read completely: <list>: <reason>. Nothing was changed;
  // try again.", a token met twice "YouTube Music repeated a page of <list>; reading stopped.", and a list of
  // more than the environment's `maxPages` pages "YouTube Music listed more than <n> pages of <list>;
  // reading stopped."; <list> is "liked songs", "playlists" or "the songs of playlist “<name>”". A read of
  // more than `maxEntries` songs, playlists and playlist entries throws ReadBoundError. Entries that cannot
  // be read are skipped alone. A stop request ends the read with CancellationError.
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;

  // The catalogue's copy of one library song, searched as "<artist> <title>" (trimmed; "Unknown Artist" and
  // "Untitled Track" for blank ones) with one request: the web client's song search in browser-session
  // mode, the Data API's music video search (8 results) in OAuth mode. The matcher picks among the song
  // rows or videos; the reference carries the candidate's texts and duration, no ISRC, the watch address of
  // its video id, is in the library, and is a favourite when the library song is. Nothing when no
  // candidate is good enough or, in OAuth mode, when the reply is not a readable list. Request errors are
  // thrown unchanged.
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;

  // Free-text search for the manual match picker. A query blank once trimmed gives [] without a request.
  // Browser-session mode: the first max(1, limit) song rows, each video id once. OAuth mode: asks the Data
  // API for limit held within 1...20 music videos and returns at most that many readable ones, however many
  // the reply lists ([] for a reply that is not a readable list). Request errors are thrown unchanged.
  std::vector<PlatformTrackSnapshot> searchCandidates(const std::string& query, std::int64_t limit,
                                                      const PlatformSettings& settings,
                                                      std::stop_token stop) const override;

  // Carries out the plan. First the account check: a non-empty `expectedAccountID` must equal the live
  // account (OAuth: the channel id of one lookup, whose failure ends the apply; browser session:
  // "ytm-session-" + the stored account index) unless that is "", and, in a browser session, where the
  // index alone names no account, the plan's `expectedAccountName` must equal the settings' account name
  // when both are known; else "Connected YouTube Music account (<name>) does not match the reviewed
  // plan/backup account. Re-review the plan first." before any other request. Then: matching (favourites,
  // library adds, playlist songs; reference, cache, search); in overwrite mode unliking the wipe songs and
  // deleting the wipe playlists, in merge mode unliking the songs to remove or unfavourite; liking the
  // matched favourites; a warning counting the library adds that are not favourites (YouTube Music keeps no
  // library apart from likes and playlists); the playlist operations, where a create or a replacement makes a
  // new private playlist (a replacement then deletes the old one; a failure there leaves the old one and adds
  // a warning line) whose description marks it as the program's own: the library playlist's summary, cut
  // where the service's 5000 bytes need it, then a blank line and "Synced by Mervane" (that line alone for
  // an empty summary, the summary alone when it already holds "Mervane"); the closing read. Every other
  // failed write ends the apply with its error.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;

  // The writes of an apply; each picks its form by the settings' mode and throws the transports' errors
  // unchanged.
  // Likes or unlikes one video: "like/like" or "like/removelike" in browser-session mode, POST
  // "videos/rate" with rating "like" or "none" (no body) on the Data API.
  void setLikeState(const std::string& videoID, bool liked, const PlatformSettings& settings,
                    std::stop_token stop) const;
  // Deletes one playlist: "playlist/delete" with the id without a leading "VL" in browser-session mode,
  // DELETE "playlists?id=" with the id unchanged on the Data API.
  void deletePlaylist(const std::string& playlistID, const PlatformSettings& settings,
                      std::stop_token stop) const;
  // Creates a private playlist holding `videoIDs` in order and returns its id. Browser session: one
  // "playlist/create" with the first 100 ids, then "browse/edit_playlist" batches of 100 addressed without
  // "VL"; returns the id as the service answered it. Data API: the playlist, then one item per id. A reply
  // without a non-empty id fails with "YouTube Music did not return a playlist ID for “<name>”." or
  // "YouTube API did not return a playlist ID for “<name>”."; a stop between follow-up requests throws
  // CancellationError, leaving the partial playlist.
  std::string createPlaylist(const std::string& name, const std::string& summary,
                             const std::vector<std::string>& videoIDs, const PlatformSettings& settings,
                             std::stop_token stop) const;

  // The Authorization value of a browser-session request: "SAPISIDHASH <timestamp>_" followed by the SHA-1,
  // in 40 lower-case hexadecimal digits, of "<timestamp> <sapisid> <origin>". `timestamp` is in whole
  // seconds since 1970.
  static std::string sapisidHashHeader(std::string_view sapisid, std::string_view origin,
                                       std::int64_t timestamp);

  // The one path to the web client's API: POSTs `body` with its "context" set to the web client's identity
  // to origin + "/youtubei/v1/" + `endpoint` + "?prettyPrint=false" (and, for a non-empty `continuation`,
  // "&ctoken=<token>&continuation=<token>&type=next", the token percent-encoded), with the stored session's
  // cookie and account index and a signature over the current time, after one limiter turn. 502, 503 and
  // 504 are sent again after 1 s and after 2 s, each time signed anew, without another limiter turn.
  // Returns the reply's top-level object. Failures: "YouTube Music browser session is not configured. Open
  // Connections & Master." (no usable session; nothing sent, no limiter turn), "Invalid YouTube Music
  // endpoint.", ServiceStatusError "YouTube Music session request failed (HTTP <status>). Refresh your
  // browser cookie in Connections." (any other status outside 2xx; a redirect reads "(HTTP <status>,
  // redirected to <target>)"), "YouTube Music returned an unreadable
  // response." (a 2xx body that is not a JSON object), and the HTTP client's errors (a reply above 16 MB
  // among them), unchanged and not retried.
  boost::json::object innertubePost(std::string_view endpoint, boost::json::object body,
                                    const std::optional<std::string>& continuation,
                                    std::stop_token stop) const;

  // Browser sign-in with the user's own Google OAuth client on 127.0.0.1:43822 (the environment's loopback
  // port). A client id that is blank once trimmed fails with "Enter your Google OAuth Client ID first."
  // before anything else happens; then the keyring is checked as KeychainStore::checkCanStore() does and the
  // secret saved as saveClientSecret() does (both before the listener starts), the browser is sent to the
  // authorization page once the listener is ready, the code is exchanged (with "client_secret" only when a
  // non-empty secret is stored) and the bundle stored under "youtube.oauth". Returns the channel's id and
  // title, or ("", "YouTube Music") when that lookup fails. Fails with "Google sign-in failed: " + the
  // redirect's description (else its error), "Google authorization callback failed state verification.",
  // "Google OAuth token exchange failed: ...", keychain write errors, or the listener's errors.
  SignedInAccount startGoogleOAuthSignIn(const std::string& clientID, const std::string& clientSecret,
                                         const URLOpener& openURL, std::stop_token stop) const;

  // The signed-in channel from GET "/youtube/v3/channels?part=snippet&mine=true": the first item's "id"
  // and "snippet"."title"; ("", "YouTube Music") when the reply holds no such item. Request errors are
  // thrown.
  SignedInAccount fetchGoogleChannel(const PlatformSettings& settings, std::stop_token stop) const;

  // The access token to send, refreshed (with the settings' `youtubeClientID`) when it expires within 90 s
  // or `forceRefresh` is set and a refresh token and a client id exist; otherwise the stored token even
  // when it has expired. "Google OAuth is not connected. Open Connections & Master to sign in." without a
  // stored bundle; "Google OAuth token exchange failed: " + the first 240 characters of a non-2xx reply.
  std::string validGoogleToken(const PlatformSettings& settings, bool forceRefresh,
                               std::stop_token stop) const;

  // The one path to the Data API: sends `method` to `url` (complete, query included) with the current
  // token as a Bearer credential and, when given, `jsonBody` as compact JSON, each send after a limiter
  // turn, and returns the body of the first 2xx reply. A first 401 forces one refresh and sends again;
  // 502, 503 and 504 are sent again after 1, 2 and 4 s. Failures, the status ones as ServiceStatusError:
  // "Google OAuth session expired. Sign in again in Connections & Master." (a second 401), "YouTube Data
  // API daily quota exceeded. Switch to YouTube Music Browser Session in Connections for quota-free
  // syncing." (a failing body that holds "quotaExceeded"), "YouTube Data API error (HTTP <status>): " + the
  // body's first 240 characters, or a redirect's target (any other failure), the token errors, and the HTTP
  // client's errors (a reply above 16 MB among them), unchanged and not retried.
  std::string googleAPIRequest(std::string_view method, const std::string& url,
                               const std::optional<boost::json::value>& jsonBody,
                               const PlatformSettings& settings, std::stop_token stop) const;

  // Artist and title of a video: a title "<artist> - <song>" gives both, trimmed of blanks and tabs, when
  // neither is empty; otherwise the channel title without " - Topic" (trimmed) and the title unchanged.
  struct ArtistAndTitle {
    std::string artist;
    std::string title;

    friend bool operator==(const ArtistAndTitle&, const ArtistAndTitle&) = default;
  };
  static ArtistAndTitle splitYouTubeTitle(std::string_view videoTitle, std::string_view channelTitle);

  // Milliseconds of a Data API duration such as "PT3M45S"; 0 for any text that does not begin with "PT".
  // A designator without digits sets 0, a repeated designator sets (never adds), digits without a
  // designator are dropped; a fraction after "." or "," is dropped and other characters are passed over.
  static std::int64_t parseISO8601DurationMs(std::string_view text);

  // One entry of the liked-videos list as a song in the library and favourites, its watch address on
  // `webClientOrigin`; nothing when it lacks its id or title or is not music (category "10", or a channel
  // whose title ends with " - Topic").
  static std::optional<PlatformTrackSnapshot> likedVideoSnapshot(const boost::json::object& entry,
                                                                 std::string_view webClientOrigin);
  // One entry of a playlist's items as a song that is neither in the library nor a favourite and has no
  // duration, music or not; nothing when it lacks its video id or title.
  static std::optional<PlatformTrackSnapshot> playlistItemSnapshot(const boost::json::object& entry,
                                                                   std::string_view webClientOrigin);

 private:
  // The browser-session transport without its reading of the reply: the 2xx reply's body.
  std::string innertubeBody(std::string_view endpoint, boost::json::object body,
                            const std::optional<std::string>& continuation, std::stop_token stop) const;
  // Reads one paged "browse" list: the first page for `browseID`, then every continuation the pages
  // offer (the song shelf's for a playlist), each page handed to `onPage`. `onPage` returns the page's
  // continuation token.
  void readBrowseList(
      const ListingReader& reader, std::string_view list, std::string_view browseID, std::stop_token stop,
      const std::function<std::optional<std::string>(const boost::json::object& page)>& onPage) const;
  PlatformSnapshot fetchInnertubeSnapshot(const PlatformSettings& settings, std::stop_token stop) const;
  PlatformSnapshot fetchGoogleAPISnapshot(const PlatformSettings& settings, std::stop_token stop) const;
  // Reads one paged Data API list: `firstURL`, then the same address with "&pageToken=<token>" for every
  // "nextPageToken", handing every entry of the pages' "items" to `each`.
  void readDataAPIList(const ListingReader& reader, std::string_view list, const std::string& firstURL,
                       const PlatformSettings& settings, std::stop_token stop,
                       const ListingReader::EachEntry& each) const;
  std::string createInnertubePlaylist(const std::string& name, const std::string& summary,
                                      const std::vector<std::string>& videoIDs, std::stop_token stop) const;
  std::string createGooglePlaylist(const std::string& name, const std::string& summary,
                                   const std::vector<std::string>& videoIDs, const PlatformSettings& settings,
                                   std::stop_token stop) const;
  std::optional<PlatformTrackRef> searchInnertube(const Track& track, const TrackMatcher& matcher,
                                                  std::stop_token stop) const;
  std::optional<PlatformTrackRef> searchGoogleAPI(const Track& track, const PlatformSettings& settings,
                                                  const TrackMatcher& matcher, std::stop_token stop) const;
  // The Data API's music video search for `text`, at most `count` (at least 1) results however many the
  // reply lists; nothing when the reply is not a readable list.
  std::optional<std::vector<PlatformTrackSnapshot>> googleSearch(std::string_view text, std::int64_t count,
                                                                 const PlatformSettings& settings,
                                                                 std::stop_token stop) const;
  // The reference a song search makes of the candidate the matcher chose.
  PlatformTrackRef searchReference(const Track& track, const CandidateMatch& match) const;
  // Ends the apply when the plan's expected account is another than the one signed in.
  void checkAccount(const PlatformSyncPlan& plan, const PlatformSettings& settings,
                    std::stop_token stop) const;

  KeychainStore keychain_;
  std::string webClientOrigin_;
  std::string googleAuthorizationBaseURL_;
  std::string dataAPIBaseURL_;
  std::shared_ptr<HttpClient> httpClient_;
  Clock clock_;
  std::shared_ptr<RequestRateLimiter> rateLimiter_;
  OAuthTokenKeeper tokens_;
  std::uint16_t loopbackPort_;
  std::size_t maxPages_;
  std::size_t maxEntries_;
  std::size_t maxKeptBytes_;
  // The browser session's loop takes no limiter turns of its own: innertubePost takes one per call.
  ServiceRequestLoop webClientLoop_;
  ServiceRequestLoop dataAPILoop_;
};

}  // namespace mervane
