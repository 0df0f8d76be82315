#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/connectors/http_client.h"
#include "core/connectors/keychain_accounts.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/listing_reader.h"
#include "core/connectors/music_platform_connector.h"
#include "core/connectors/qobuz/qobuz_credentials.h"
#include "core/connectors/request_rate_limiter.h"
#include "core/connectors/service_query_item.h"
#include "core/connectors/service_request_loop.h"
#include "core/connectors/song_collection.h"
#include "core/model/date.h"

namespace mervane {

// The connector of Qobuz, over its "api.json" interface version 0.2. There is no sign-in: the user pastes
// an application id and a user authentication token, kept in the keychain under "qobuz.credentials" and
// read afresh by every request, which sends them as the headers "X-App-Id" and "X-User-Auth-Token". Copies
// share the rate limiter and the HTTP client; every operation may run on any thread, blocks it, and ends
// with CancellationError when its `stop` is requested during a wait or a request.
class QobuzConnector final : public MusicPlatformConnector {
 public:
  static constexpr std::string_view kKeychainAccount = kQobuzCredentialsKeychainAccount;
  static constexpr std::string_view kAPIBaseURL = "https://www.qobuz.com";
  // Prefixes the native id of a song in its link.
  static constexpr std::string_view kTrackLinkBase = "https://play.qobuz.com/track/";
  // Five requests a second at most (200,000,000 ns apart), across all copies of one connector.
  static constexpr double kRequestsPerSecond = 5;

  // Where and how the connector reaches the service. The defaults are the real service, the process's
  // shared HTTP client, the system clock, a new limiter of five requests a second and the reader's page
  // bound.
  struct Environment {
    // Scheme and host in front of "/api.json/0.2/".
    std::string apiBaseURL{kAPIBaseURL};
    std::shared_ptr<HttpClient> httpClient = sharedHttpClient();
    std::function<Date()> clock = &now;
    std::shared_ptr<RequestRateLimiter> rateLimiter =
        std::make_shared<RequestRateLimiter>(kRequestsPerSecond);
    // A list of more pages than this fails the read.
    std::size_t maxPages = ListingReader::kDefaultMaxPages;
    // A read that takes in more songs, playlists and playlist entries than this fails.
    std::size_t maxEntries = ListingReader::kDefaultMaxEntries;
    // The most bytes of text (ids, names, titles, addresses) a read keeps before it fails.
    std::size_t maxKeptBytes = ListingReader::kDefaultMaxKeptBytes;
  };

  using QueryItem = ServiceQueryItem;

  // The connector of the real service; fails only when the process's shared HTTP client cannot be made.
  explicit QobuzConnector(KeychainStore keychain);
  QobuzConnector(KeychainStore keychain, Environment environment);

  MusicPlatform platform() const override { return MusicPlatform::qobuz; }
  const KeychainStore& keychain() const { return keychain_; }
  const std::shared_ptr<RequestRateLimiter>& rateLimiter() const { return requests_.rateLimiter(); }

  // Stores the record (as compact JSON), replacing any earlier one; no request is sent. Fails with "Enter
  // both Qobuz App ID and User Auth Token." when a value is empty and with "Credentials must not contain
  // line breaks." when one holds CR, LF or NUL, the keychain untouched; keychain errors pass through.
  void saveCredentials(const QobuzCredentials& credentials) const;
  // Deletes the stored record. Fails as KeychainStore::removeCredentials() when the keyring refuses.
  void disconnect() const;

  // From the stored record alone: connected (the settings' account name, else "Qobuz") when it is complete,
  // otherwise needsSetup "Add Qobuz App ID & Auth Token". Never throws.
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;

  // The account as one snapshot, read whole or not at all: "user/get" for the id and name (the settings'
  // account, else "qobuz-user" and "Qobuz", where the reply lacks them), the favourites (in the library and
  // favourites) and the playlists, each list asked again from an "offset" until its "total" is reached. A
  // playlist's songs are those its listing embeds in full, else read from "playlist/get" with "extra"
  // "tracks"; it is owned when its owner's id is the account's. Each song once, a favourite winning over a
  // playlist copy, in order of first appearance. Fails without credentials, with the error of "user/get"
  // (or "Could not read Qobuz user profile." when its reply is not a JSON object), with IncompleteReadError
  // when any list cannot be read to its end, with ReadBoundError past the environment's maxEntries, and
  // with CancellationError.
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;

  // "track/search" with the query unchanged and the limit as given; at most `limit` results however many
  // the reply lists (all it lists for a limit below 1), in the library and not favourites. An unreadable
  // reply gives no results; request errors pass through.
  std::vector<PlatformTrackSnapshot> searchCandidates(const std::string& query, std::int64_t limit,
                                                      const PlatformSettings& settings,
                                                      std::stop_token stop) const override;

  // One search for "<display artist> <display title>" (10 results) and the matcher's choice among them.
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;

  // Apply: compares a reviewed account id with the live one, matches the plan's songs (own reference,
  // cache, search), favourites the matched songs to add and to favourite with "favorite/create", then
  // carries out the playlist operations in plan order (a replace reads the playlist's songs from
  // "playlist/get" and appends only those it does not hold yet; none when that read fails), reads the
  // account back and reports "Completed". Lists of songs go out in order in batches of at most 200 ids
  // and a request line below 8 KB; a refused playlist batch ends the appends to that playlist. A playlist's
  // name, description and flags go in the body of its create or update (see postForm). Work Qobuz
  // is not asked to do and writes that failed without ending the run are reported as warnings and not
  // counted. Searches, a favourites batch and playlist creation end the run with their errors; what was
  // written before stays.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;

  // The path to the service for everything but the writes of names and descriptions: sends `method` to
  // "<api base>/api.json/0.2/<endpoint>" with `query` as the URL's query (see ServiceQueryItem; no body) and
  // exactly the two credential headers, through the request loop: once (no reply is sent again), after a
  // turn on the rate limiter, returning the body of a 2xx reply. Fails with "Qobuz is not connected. Open
  // Connections & Master to configure credentials." (no usable record; no turn taken), "Invalid Qobuz
  // identifier.", "Invalid Qobuz API URL.", ServiceStatusError "Qobuz API error (HTTP <status>)." (after a
  // redirect "(HTTP <status>, redirected to <target>)") and the HTTP client's errors.
  std::string apiRequest(std::string_view endpoint, const std::vector<QueryItem>& query,
                         std::string_view method, std::stop_token stop) const;
  // As apiRequest, but a POST whose items travel as an "application/x-www-form-urlencoded" body (encoded as
  // a query would be), with no query: texts of any length keep the request line short.
  std::string postForm(std::string_view endpoint, const std::vector<QueryItem>& form,
                       std::stop_token stop) const;

  // One track object of a reply with the given flags: nothing without an "id" or a text "title".
  static std::optional<PlatformTrackSnapshot> parseQobuzTrack(const boost::json::object& object,
                                                              bool inLibrary, bool isFavorite);

 private:
  // apiRequest, with `form` (when given) as the body.
  std::string send(std::string_view endpoint, const std::vector<QueryItem>& query,
                   const std::optional<std::vector<QueryItem>>& form, std::string_view method,
                   std::stop_token stop) const;
  struct Account {
    std::optional<std::string> id;
    std::optional<std::string> name;
  };
  // The signed-in account from "user/get"; request errors pass through, a reply that is not a JSON object
  // fails with "Could not read Qobuz user profile.".
  Account fetchAccount(std::stop_token stop) const;
  // Reads the list `list` (the name messages give it) to its end through `reader`: `endpoint` with `query`,
  // then again with an "offset" until the reply's `listKey` object reports a "total" reached or a page comes
  // back empty. `each` gets every object of "items".
  void readList(const ListingReader& reader, std::string_view list, std::string_view endpoint,
                const std::vector<QueryItem>& query, std::string_view listKey, std::stop_token stop,
                const ListingReader::EachEntry& each) const;
  // `ids` cut into the "track_ids" of POSTs of `endpoint` whose query starts with `leading`: in order, each
  // batch at most 200 ids with a request line of at most 8,000 bytes (an id too long for that goes alone).
  std::vector<std::span<const std::string>> trackBatches(std::string_view endpoint,
                                                         const std::vector<QueryItem>& leading,
                                                         const std::vector<std::string>& ids) const;
  // The songs of one playlist from "playlist/get", whole, in order; a record only for those `known` lacks.
  PlaylistSongs readPlaylistSongs(const ListingReader& reader, const std::string& id, const std::string& name,
                                  const SongCollection& known, std::stop_token stop) const;

  KeychainStore keychain_;
  std::string apiRoot_;
  ServiceRequestLoop requests_;
  std::function<Date()> clock_;
  std::size_t maxPages_;
  std::size_t maxEntries_;
  std::size_t maxKeptBytes_;
};

}  // namespace mervane
