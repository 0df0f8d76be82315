#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/connectors/deezer/deezer_credentials.h"
#include "core/connectors/http_client.h"
#include "core/connectors/keychain_accounts.h"
#include "core/connectors/keychain_store.h"
#include "core/connectors/music_platform_connector.h"
#include "core/connectors/pkce_sign_in.h"
#include "core/connectors/request_rate_limiter.h"
#include "core/connectors/service_query_item.h"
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
  // shared HTTP client, the system clock and a new limiter of six requests a second.
  struct Environment {
    // Scheme and host (and a path prefix, if any) that request paths follow.
    std::string apiBaseURL{kAPIBaseURL};
    std::shared_ptr<HttpClient> httpClient = sharedHttpClient();
    std::function<Date()> clock = &now;
    std::shared_ptr<RequestRateLimiter> rateLimiter =
        std::make_shared<RequestRateLimiter>(kRequestsPerSecond);
  };

  // The connector of the real service; fails only when the process's shared HTTP client cannot be made.
  explicit DeezerConnector(KeychainStore keychain);
  DeezerConnector(KeychainStore keychain, Environment environment);

  MusicPlatform platform() const override { return MusicPlatform::deezer; }
  const KeychainStore& keychain() const { return keychain_; }
  const std::shared_ptr<RequestRateLimiter>& rateLimiter() const { return rateLimiter_; }

  // Stores the trimmed token, looks its account up with it and stores the token again with that account's
  // id and name, which it returns. A failed lookup is dropped: the token alone stays stored and ("deezer-
  // user", "Deezer") is returned. Fails with "Enter a Deezer OAuth access token." for a blank token (the
  // keychain untouched) and with the keychain's errors.
  SignedInAccount saveAccessToken(std::string_view token, std::stop_token stop) const;
  // Deletes the stored record and ignores the outcome.
  void disconnect() const;

  // From the stored record alone: connected (the record's user name, else the settings' account name, else
  // "Deezer") when it holds a token, otherwise needsSetup "Add Deezer Access Token". Never throws.
  PlatformConnectionState connectionState(const PlatformSettings& settings,
                                          std::stop_token stop) const override;

  // The account as one snapshot: "user/me", the favourites ("user/me/tracks"; in the library and
  // favourites), the playlists ("user/me/playlists") and each playlist's songs, every list followed through
  // its "next" links. Each song once, a favourite winning over a playlist copy, in order of first
  // appearance. Fails with the account lookup's errors; a later failure leaves its part empty, but
  // cancellation always ends the read with CancellationError.
  PlatformSnapshot fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const override;

  // "search" with "q" unchanged and the limit as given; results are in the library and not favourites. An
  // unreadable reply (an error object included) gives no results; request errors pass through.
  std::vector<PlatformTrackSnapshot> searchCandidates(const std::string& query, std::int64_t limit,
                                                      const PlatformSettings& settings,
                                                      std::stop_token stop) const override;

  // One search for "<display artist> <display title>" (10 results) and the matcher's choice among them.
  std::optional<PlatformTrackRef> searchTrack(const Track& track, const PlatformSettings& settings,
                                              const TrackMatcher& matcher,
                                              std::stop_token stop) const override;

  // Apply: needs a stored token; compares a reviewed account id with the live one, matches the plan's
  // songs (own reference, cache, search), adds each matched song to add or to favourite to the library with
  // a request of its own, carries out the playlist operations in plan order (a replace appends only the
  // songs the playlist does not hold yet), reads the account back and reports "Completed". A write
  // answered with an "error" object fails like any other; work Deezer is not asked to do and failed writes
  // are reported as warnings and not counted. Searches and playlist creation end the run with their
  // errors; what was written before stays.
  PlatformApplyOutcome apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                             const PlatformSettings& settings, const TrackMatcher& matcher,
                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                             std::stop_token stop) const override;

  // The account of the stored token from "user/me": the text of its "id" and, as name, its "name" when
  // that is a text, else "Deezer". Fails with "Could not read Deezer user profile." when the reply has no
  // usable "id", or with the request's errors.
  SignedInAccount fetchCurrentUser(std::stop_token stop) const;

  // The one path to the service: sends `method` to "<api base>/<path>" with `query` (see ServiceQueryItem)
  // and then "access_token" as the URL's query (never a body or a header of its own), once,
  // after a turn on the rate limiter, and returns the body of a 2xx reply. `path` is sent as given: ids in
  // it must be encoded (see pathSegment). Fails with "Deezer is not connected. Open Connections & Master to
  // connect." (no token; no turn taken), "Invalid Deezer identifier.", "Invalid Deezer API URL.", "Deezer
  // API error (HTTP <status>)." and the HTTP client's errors, whose messages name the host only.
  std::string apiRequest(std::string_view path, const std::vector<ServiceQueryItem>& query,
                         std::string_view method, std::stop_token stop) const;

  // An id as one path segment; "Invalid Deezer identifier." for "", "." and "..".
  static std::string pathSegment(std::string_view id);

  // One song object of a reply with the given flags: nothing without an "id" or a text "title".
  static std::optional<PlatformTrackSnapshot> parseDeezerTrack(const boost::json::object& object,
                                                               bool inLibrary, bool isFavorite);

 private:
  // Sends `method` to `address` (the API base, a path and a query without the token) with the token added
  // as the last item.
  std::string send(const std::string& address, std::string_view method, std::stop_token stop) const;
  // Reads a list from `path` with `query` to its end, following each reply's "next" while it stays on the
  // API's origin and has not been followed yet; `each` gets every entry of "data". Errors of the first
  // request pass through; a later page's failure ends the list, unless it is a cancellation. A reply
  // without a list of objects under "data" ends the list.
  void forEachListEntry(std::string_view path, const std::vector<ServiceQueryItem>& query,
                        std::stop_token stop,
                        const std::function<void(const boost::json::object& entry)>& each) const;
  // The songs of one playlist, in order.
  std::vector<PlatformTrackSnapshot> fetchPlaylistTracks(const std::string& playlistID,
                                                         std::stop_token stop) const;
  // A write: fails also when the reply is an object with an "error" member.
  std::string write(std::string_view path, const std::vector<ServiceQueryItem>& query,
                    std::string_view method, std::stop_token stop) const;

  KeychainStore keychain_;
  std::string apiBase_;
  std::shared_ptr<HttpClient> httpClient_;
  std::function<Date()> clock_;
  std::shared_ptr<RequestRateLimiter> rateLimiter_;
};

}  // namespace mervane
