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

#include "core/connectors/deezer/deezer_credentials.h"
#include "core/connectors/http_client.h"
#include "core/connectors/keychain_accounts.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/listing_reader.h"
#include "core/connectors/music_platform_connector.h"
#include "core/connectors/pkce_sign_in.h"
#include "core/connectors/request_rate_limiter.h"
#include "core/connectors/service_query_item.h"
#include "core/connectors/service_request_loop.h"
#include "core/connectors/song_collection.h"
#include "core/model/date.h"

namespace mervane {

// The connector of Deezer, over its web API with an access token the user pastes. The token, with the
// account it belongs to, is kept in the keychain under "deezer.oauth" and read afresh by every request,
// which sends it as the last query item "access_token"; so no message ever holds a request's address.
// Copies share the rate limiter and the HTTP client; every operation may run on any thread, blocks it, and
// ends with CancellationError when its `stop` is requested during a wait or a request.
class DeezerConnector final : public MusicPlatformConnector {
 public:
  static constexpr std::string_view kKeychainAccount = kDeezerOAuthKeychainAccount;
  static constexpr std::string_view kAPIBaseURL = "https://api.deezer.com";
  // Prefixes the native id of a song whose reply gives no link.
  static constexpr std::string_view kTrackLinkBase = "https://www.deezer.com/track/";
  // Six requests a second at most (166,666,666 ns apart), across all copies of one connector.
  static constexpr double kRequestsPerSecond = 6;

  // Where and how the connector reaches the service. The defaults are the real service, the process's
  // shared HTTP client, the system clock, a new limiter of six requests a second and the reader's page
  // bound.
  struct Environment {
    // Scheme and host (and a path prefix, if any) that request paths follow.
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

  // The connector of the real service; fails only when the process's shared HTTP client cannot be made.
  explicit DeezerConnector(KeychainStore keychain);
  DeezerConnector(KeychainStore keychain, Environment environment);

  MusicPlatform platform() const override { return MusicPlatform::deezer; }
  const KeychainStore& keychain() const { return keychain_; }
  const std::shared_ptr<RequestRateLimiter>& rateLimiter() const { return requests_.rateLimiter(); }

  // Stores the trimmed token, looks its account up with it and stores the token again with that account's
  // id and name, which it returns. A failed lookup is dropped: the token alone stays stored and ("deezer-
  // user", "Deezer") is returned. Fails with "Enter a Deezer OAuth access token." for a blank token (the
  // keychain untouched) and with the keychain's errors.
  SignedInAccount saveAccessToken(std::string_view token, std::stop_token stop) const;
  // Deletes the stored record. Fails as KeychainStore::removeCredentials() when the keyring refuses.
  void disconnect() const;

  // From the stored record alone: connected (the record's user name, else the settings' account name, else
  // "Deezer") when it holds a token, otherwise needsSetup "Add Deezer Access Token". Never throws.
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;

  // The account as one snapshot, read whole or not at all: "user/me", the favourites ("user/me/tracks"; in
  // the library and favourites), the playlists ("user/me/playlists") and each playlist's songs, every list
  // followed through its "next" links. The playlist flagged "is_loved_track" holds the favourites and is
  // not read as a playlist. Each song once, a favourite winning over a playlist copy, in order of first
  // appearance. Fails with the account lookup's errors, with IncompleteReadError when any list cannot be
  // read to its end (a status-200 error object included, named by its message), with ReadBoundError
  // past the environment's maxEntries, and with CancellationError.
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;

  // "search" with "q" unchanged and the limit as given; at most `limit` results however many the reply
  // lists (all it lists for a limit below 1), in the library and not favourites. An unreadable reply (an
  // error object included) gives no results; request errors pass through.
  std::vector<PlatformTrackSnapshot> searchCandidates(const std::string& query, std::int64_t limit,
                                                      const PlatformSettings& settings,
                                                      std::stop_token stop) const override;

  // One search for "<display artist> <display title>" (10 results) and the matcher's choice among them.
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;

  // Apply: needs a stored token; compares a reviewed account id with the live one, matches the plan's
  // songs (own reference, cache, search), adds each matched song to add or to favourite to the library with
  // a request of its own, carries out the playlist operations in plan order (a replace reads the playlist's
  // songs whole and appends only those it does not hold yet; none when that read fails; a playlist's songs
  // go out in order in requests whose line stays below 8 KB, a refused one ending that playlist's appends),
  // reads the account back and reports "Completed". A playlist's title, description and flags go in the body
  // of its create or update (see postForm). A write answered with an "error" object fails with that
  // error's message like any other failure; work Deezer is not asked to do and failed writes are reported as
  // warnings and not counted. Searches and playlist creation end the run with their errors; what was written
  // before stays.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;

  // The account of the stored token from "user/me": the text of its "id" and, as name, its "name" when
  // that is a text, else "Deezer". Fails with "Could not read Deezer user profile." when the reply has no
  // usable "id", or with the request's errors.
  SignedInAccount fetchCurrentUser(std::stop_token stop) const;

  // The one path to the service: sends `method` to "<api base>/<path>" with `query` (see ServiceQueryItem)
  // and then "access_token" as the URL's query (never a body or a header of its own), through the request
  // loop: once (no reply is sent again), after a turn on the rate limiter, returning the body of a 2xx reply.
  // `path` is sent as given: ids in it must be encoded (see pathSegment). Fails with "Deezer is not
  // connected. Open Connections & Master to connect." (no token; no turn taken), "Invalid Deezer
  // identifier.", "Invalid Deezer API URL.", ServiceStatusError "Deezer API error (HTTP <status>)." (after a
  // redirect "(HTTP <status>, redirected to <target>)") and the HTTP client's errors, whose messages name the
  // host only.
  std::string apiRequest(std::string_view path, const std::vector<ServiceQueryItem>& query,
                         std::string_view method, std::stop_token stop) const;
  // As apiRequest, but a POST whose items travel as an "application/x-www-form-urlencoded" body (encoded as
  // a query would be), with only "access_token" in the query: texts of any length keep the request line
  // short.
  std::string postForm(std::string_view path, const std::vector<ServiceQueryItem>& form,
                       std::stop_token stop) const;

  // An id as one path segment; "Invalid Deezer identifier." for "", "." and "..".
  static std::string pathSegment(std::string_view id);

  // One song object of a reply with the given flags: nothing without an "id" or a text "title".
  static std::optional<PlatformTrackSnapshot> parseDeezerTrack(const boost::json::object& object,
                                                               bool inLibrary, bool isFavorite);

 private:
  // "<api base>/<path>?<query>", checked as apiRequest describes.
  std::string address(std::string_view path, const std::vector<ServiceQueryItem>& query) const;
  // Sends `method` to `address` (the API base, a path and a query without the token) with the token added
  // as the last item, and `form` (when given) as a form-encoded body.
  std::string send(const std::string& address, std::string_view method, std::optional<std::string> form,
                   std::stop_token stop) const;
  // Reads the list `list` (the name messages give it) from `path` with `query` to its end through `reader`,
  // following each reply's "next" link (with the token put back last); `each` gets every object of "data".
  void readList(const ListingReader& reader, std::string_view list, std::string_view path,
                const std::vector<ServiceQueryItem>& query, std::stop_token stop,
                const ListingReader::EachEntry& each) const;
  // The songs of one playlist, whole, in order; a record only for those `known` lacks.
  PlaylistSongs readPlaylistSongs(const ListingReader& reader, const std::string& playlistID,
                                  const std::string& name, const SongCollection& known,
                                  std::stop_token stop) const;
  // `ids` cut into consecutive batches, in order, for the "songs" item of a "POST" to `path`: each as long as
  // it can be while the request line, the whole address and the token (`encodedToken`, as sent) counted,
  // stays below 8 KB. Fails as apiRequest does for an id it refuses.
  std::vector<std::span<const std::string>> songBatches(std::string_view path,
                                                        const std::vector<std::string>& ids,
                                                        std::string_view encodedToken) const;
  // A write: fails also when the reply is an object with an "error" member, with that error's message.
  std::string write(std::string_view path, const std::vector<ServiceQueryItem>& query,
                    std::string_view method, std::stop_token stop) const;
  // A write through postForm, refused as write() is.
  std::string writeForm(std::string_view path, const std::vector<ServiceQueryItem>& form,
                        std::stop_token stop) const;
  // The reply of a write; fails with "Deezer refused the request: <message>." for an error object.
  static std::string accepted(std::string body);

  KeychainStore keychain_;
  std::string apiBase_;
  ServiceRequestLoop requests_;
  std::function<Date()> clock_;
  std::size_t maxPages_;
  std::size_t maxEntries_;
  std::size_t maxKeptBytes_;
};

}  // namespace mervane
