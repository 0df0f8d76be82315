/*
 * Reads a Spotify account into a snapshot, finds songs in the catalog and carries out a sync plan
 * against the account, with a browser sign-in that supplies the tokens. Web API requests go
 * through apiRequest, which takes a token from tokens_ and leaves retries and waits to requests_,
 * set up by requestPolicy. Paged lists go through readList, whose reader bounds what one read may
 * hold. A snapshot takes the Liked Songs before the playlists, so that playlists need records only
 * for songs not met yet. Applying a plan matches songs first, then removes, saves and rewrites
 * playlists, and ends with a new snapshot.
 */
#include "core/connectors/spotify/spotify_connector.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <span>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "core/connectors/apply_steps.h"
#include "core/connectors/batches.h"
#include "core/connectors/body_excerpt.h"
#include "core/connectors/loose_json.h"
#include "core/connectors/reply_detail.h"
#include "core/connectors/search_query.h"
#include "core/connectors/song_collection.h"
#include "core/connectors/url_encoding.h"
#include "core/model/cancellation_error.h"
#include "core/model/count_text.h"
#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

constexpr std::string_view kNotSignedIn = "Spotify is not signed in. Open Connections & Master to sign in.";
constexpr std::string_view kSessionExpired =
    "Spotify session expired. Sign in again in Connections & Master.";
constexpr std::string_view kUnreadableProfile = "Could not read Spotify user profile.";
constexpr std::string_view kInvalidIdentifier = "Invalid Spotify identifier.";
// Liked Songs change 50 ids a request; playlist items 100 URIs a request.
constexpr std::size_t kLibraryBatch = 50;
constexpr std::size_t kItemsBatch = 100;
constexpr std::size_t kErrorExcerptCodePoints = 240;
// Waits of one call, 429 and gateway replies together.
constexpr int kMaxRateLimitWaits = 4;
// The longest wait that is slept through. A reply that asks for exactly 60 seconds is waited out,
// while one that asks for more ends the call with a message that tells the user how long Spotify
// wants.
constexpr double kMaxRetryAfterSeconds = 60;

const PKCESignInTexts kSignInTexts{
    .missingClientID = "Enter your Spotify Developer App Client ID first.",
    .cannotBuildURL = "Could not construct Spotify authorization URL.",
    .failedPrefix = "Spotify sign-in failed: ",
    .stateMismatch = "Spotify authorization response failed state validation.",
};

// The client id is a function of the settings and not a fixed text, because the user enters it and
// each token request has to use the one in the settings it is given.
OAuthTokenService tokenService(const std::string& accountsBaseURL) {
  return OAuthTokenService{
      .tokenURL = accountsBaseURL + "/api/token",
      .keychainAccount = std::string(SpotifyConnector::kKeychainAccount),
      .clientID = [](const PlatformSettings& settings) { return settings.spotifyClientID; },
      .notSignedInMessage = std::string(kNotSignedIn),
      .extraRefreshFields = nullptr,
      .replyDetails = TokenReplyDetails::asReported,
      .failurePrefix = "Spotify token exchange failed: ",
      .failureDetail =
          [](int status, std::string_view body) {
            // The body goes into an error message, so one that is not valid UTF-8 is replaced by
            // its status, as in "HTTP 502".
            return isValidUTF8(body) ? std::string(body) : "HTTP " + std::to_string(status);
          },
  };
}

// from_chars leaves the value unset when the number lies beyond the range of double; whether it overflowed
// or underflowed follows from the decimal exponent of its first significant digit.
double outOfRangeValue(std::string_view number) {
  // Expects only text that from_chars has already matched as a number and found out of range.
  // "1e400" has its first significant digit at exponent 0 and adds 400, which gives infinity;
  // "0.001e-400" starts at -3 and ends at -403, which gives zero. The sign is taken off first and
  // put back on the result.
  const bool negative = !number.empty() && number.front() == '-';
  if (negative) number.remove_prefix(1);
  std::int64_t exponent = 0;
  bool significant = false;
  bool fraction = false;
  std::size_t i = 0;
  for (; i < number.size(); ++i) {
    const char c = number[i];
    if (c == '.') {
      fraction = true;
    } else if (c < '0' || c > '9') {
      break;
    } else if (!significant) {
      // Each place after the point, up to and including the first digit that is not zero, lowers
      // the exponent by one: 0.001 comes to -3.
      if (fraction) --exponent;
      significant = c != '0';
    } else if (!fraction) {
      // Each further digit before the point raises it by one: 123 comes to 2. Digits after the
      // point no longer matter once a significant one was found.
      ++exponent;
    }
  }
  if (i < number.size()) {
    // The written exponent is capped at 10^12 after each digit, so an exponent of any length
    // cannot overflow the integer. A '+' or '-' after the 'e' is passed over by the digit test;
    // only the '-' is remembered, in negativeExponent.
    std::int64_t written = 0;
    const bool negativeExponent = i + 1 < number.size() && number[i + 1] == '-';
    for (++i; i < number.size(); ++i) {
      if (number[i] >= '0' && number[i] <= '9')
        written = std::min<std::int64_t>(written * 10 + (number[i] - '0'), 1'000'000'000'000);
    }
    exponent += negativeExponent ? -written : written;
  }
  // The sign of the exponent is enough here: a number that does not fit a double is either far
  // above 1 or far below it.
  const double magnitude = exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -magnitude : magnitude;
}

// Gives the header's number, or nullopt when the text as a whole is not one, such as the date form
// of Retry-After. Negative values, infinity and NaN can come out of it, since from_chars reads
// "inf" and "nan" too, so retryAfterWait has to deal with them.
std::optional<double> parseRetryAfterSeconds(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes no leading '+', so it is removed above. Without this test "+-5" would then
    // pass as -5.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const std::from_chars_result result =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // Text left over after the number makes it unusable: "5 seconds" is refused and not read as 5.
  // The test can stand before the range check because from_chars moves ptr past the whole number
  // even when the value is out of range.
  if (result.ptr != text.data() + text.size()) return std::nullopt;
  if (result.ec == std::errc::result_out_of_range) return outOfRangeValue(text);
  if (result.ec != std::errc()) return std::nullopt;
  return value;
}

// The product must fit 64 bits, as converting a larger or negative double is undefined. The
// callers keep to that: they pass 2.5, or a value between 1.5 and 60.5 seconds.
std::uint64_t nanosecondsOf(double seconds) {
  return static_cast<std::uint64_t>(seconds * 1e9);
}

// The rules for web API requests: gateway errors have fixed waits of 1, 2 and 4 seconds, while a
// 429 is waited out for as long as its Retry-After header asks, within the limits of
// retryAfterWait.
RequestPolicy requestPolicy() {
  using std::chrono::seconds;
  return RequestPolicy{
      .retriedStatuses = {502, 503, 504},
      .retryWaits = {seconds(1), seconds(2), seconds(4)},
      .askedWaitStatuses = {429},
      .maxAskedWaits = kMaxRateLimitWaits,
      .askedWait =
          [](const HttpResponse& reply) {
            const SpotifyConnector::RetryAfterWait wait =
                SpotifyConnector::retryAfterWait(reply.header("Retry-After"));
            // Throwing from inside the wait function is what ends the call: a wait over the limit
            // becomes an error that names the time, and nothing is slept.
            if (wait.refusedSeconds) {
              throw MervaneError(SpotifyConnector::rateLimitedMessage(*wait.refusedSeconds));
            }
            return std::chrono::nanoseconds(wait.nanoseconds);
          },
      .renewOn401 = true,
      .failure =
          [](const HttpResponse& reply) {
            // An expired session gets a text that says what the user can do; other failures show
            // the status and an excerpt of the reply.
            if (reply.status == 401) return std::string(kSessionExpired);
            return "Spotify API error (HTTP " + std::to_string(reply.status) +
                   "): " + replyDetail(reply, kErrorExcerptCodePoints);
          },
  };
}

// A reply the service gives when it will not show a playlist to this account (gone, private, forbidden),
// as opposed to a failed session, a rate limit or a fault of the service.
bool isRefusal(std::optional<int> status) {
  // A failure without a status, such as a list that broke off for another reason, is no refusal.
  // So 403 and 404 count, while 401, 429 and 500 do not, and fetchSnapshot lets those end the
  // read.
  return status && *status >= 400 && *status <= 499 && *status != 401 && *status != 429;
}

const boost::json::value* pageItems(const boost::json::object& page) {
  return page.if_contains("items");
}

// A local file or an item other than a song (a podcast episode): something a read does not list as a song.
bool isLocalFileOrEpisode(const boost::json::object& object) {
  // A missing flag or type does not rule an object out: one without "type" is taken for a song,
  // and only a type that is given and differs from "track" excludes it.
  if (loose_json::boolean(&object, "is_local") == true) return true;
  const std::optional<std::string_view> type = loose_json::text(&object, "type");
  return type && *type != "track";
}

}  // namespace

// The permissions asked for at sign-in, joined by spaces as OAuth wants them. A token keeps the
// scopes it was granted, so a scope added here reaches an account only after the user signs in
// again.
const std::string& SpotifyConnector::scopes() {
  static const std::string joined =
      "user-library-read user-library-modify playlist-read-private playlist-read-collaborative "
      "playlist-modify-public playlist-modify-private user-read-private";
  return joined;
}

SpotifyConnector::SpotifyConnector(KeychainStore keychain)
    : SpotifyConnector(std::move(keychain), Environment{}) {}

// Members are initialised in the order the class declares them, not in the order written here.
// tokens_ reads accountsBaseURL_, keychain_ and httpClient_, and requests_ reads httpClient_ and
// rateLimiter_, so those must be declared ahead of them. clock_ takes a copy because tokens_ is
// given the environment's clock by move, and must therefore also come first.
SpotifyConnector::SpotifyConnector(KeychainStore keychain, Environment environment)
    : keychain_(std::move(keychain)),
      accountsBaseURL_(std::move(environment.accountsBaseURL)),
      webAPIBaseURL_(std::move(environment.webAPIBaseURL)),
      httpClient_(std::move(environment.httpClient)),
      rateLimiter_(std::move(environment.rateLimiter)),
      clock_(environment.clock),
      tokens_(tokenService(accountsBaseURL_), keychain_, httpClient_, std::move(environment.clock)),
      requests_(requestPolicy(), httpClient_, rateLimiter_, std::move(environment.sleeper)),
      loopbackPort_(environment.loopbackPort),
      maxPages_(environment.maxPages),
      maxEntries_(environment.maxEntries),
      maxKeptBytes_(environment.maxKeptBytes) {}

PlatformConnectionState SpotifyConnector::connectionState(const PlatformSettings& settings,
                                                          std::stop_token) const {
  try {
    // A stored bundle is enough to count as connected, and the client id matters only when there
    // is none. No profile is fetched, so the name shown is the one in the settings.
    if (tokens_.storedBundle())
      return PlatformConnectionState::connected(settings.accountName.value_or("Spotify"));
  } catch (const KeychainUnavailableError& error) {
    // A keyring that cannot be opened is reported as an error of its own; treated as an empty one,
    // it would look as if the user had signed out.
    return PlatformConnectionState::error(error.message());
  }
  if (settings.spotifyClientID.empty()) {
    return PlatformConnectionState::needsSetup("Add Spotify Client ID & Sign In");
  }
  return PlatformConnectionState::disconnected();
}

PlatformSnapshot SpotifyConnector::fetchSnapshot(const PlatformSettings& settings,
                                                 std::stop_token stop) const {
  const SignedInAccount account = fetchCurrentUser(settings, stop);
  // One reader serves the Liked Songs, the list of playlists and the songs of each playlist, so
  // what they keep counts against one common bound.
  const ListingReader reader("Spotify", maxPages_, maxEntries_, maxKeptBytes_, stop);
  SongCollection songs(reader);
  std::vector<PlatformPlaylistSnapshot> playlists;

  // The Liked Songs have to be read first. Their records carry the library and favorite marks, and
  // a playlist read later adds no record for a song that is already in the collection, so these
  // marks stay.
  readList(reader, "liked songs", webAPIBaseURL_ + "/v1/me/tracks?limit=50", settings, stop,
           [&](const boost::json::object& entry) {
             const boost::json::object* trackObject = loose_json::object(&entry, "track");
             if (trackObject == nullptr) return;
             std::optional<PlatformTrackSnapshot> song = parseSpotifyTrack(*trackObject, true, true);
             if (!song) return;
             // The date belongs to the list entry and not to the track object inside it, so
             // parseSpotifyTrack cannot see it and it is set here.
             if (const std::optional<std::string_view> addedAt = loose_json::text(&entry, "added_at"))
               song->dateAdded = parseISO8601(*addedAt);
             // If a song is listed twice, the later entry replaces the record but keeps the
             // earlier one's place in the order.
             songs.put(std::move(*song), true);
           });

  readList(
      reader, "playlists", webAPIBaseURL_ + "/v1/me/playlists?limit=50", settings, stop,
      [&](const boost::json::object& entry) {
        const std::optional<std::string_view> id = loose_json::text(&entry, "id");
        const std::optional<std::string_view> name = loose_json::text(&entry, "name");
        // An id that cannot name a path segment ("", "." or "..") names no playlist that can be read.
        if (!id || !name || !percentEncodePathSegment(*id)) return;
        const std::string ownerID(loose_json::text(loose_json::object(&entry, "owner"), "id").value_or(""));
        PlatformPlaylistSnapshot playlist{
            .nativeID = std::string(*id),
            .name = toNFC(*name),
            .summary = toNFC(loose_json::text(&entry, "description").value_or("")),
            .isOwned = ownerID == account.accountID,
        };
        playlist.isPublic = loose_json::boolean(&entry, "public");
        playlist.isCollaborative = loose_json::boolean(&entry, "collaborative");
        // Only the first image is used. Calling get_object on it relies on objectList giving a
        // list that holds nothing but objects.
        if (const boost::json::array* images = loose_json::objectList(&entry, "images");
            images != nullptr && !images->empty()) {
          if (const std::optional<std::string_view> url =
                  loose_json::text(&images->front().get_object(), "url"))
            playlist.artworkURL = std::string(*url);
        }
        // Counts the playlist's own texts before its songs are requested, so a read that is over
        // its bound ends here. The song ids are not in the playlist yet; PlaylistSongs::add counts
        // them one by one.
        reader.keep(playlist);
        // Stays as made here when another owner's playlist is refused: that playlist is then
        // listed without song ids, and the read goes on with the next one.
        PlaylistItems items;
        try {
          items = fetchPlaylistTracks(reader, ListingReader::playlistSongs(playlist.name), playlist.nativeID,
                                      settings, songs, stop);
        } catch (const ReadBoundError&) {
          // Passing the read's bound ends the whole snapshot, even at a playlist of another owner.
          // This handler has to stand before the one for IncompleteReadError, which may let the
          // read continue.
          throw;
        } catch (const IncompleteReadError& error) {
          // Others' playlists that this account may no longer open are shown without songs.
          if (playlist.isOwned || !isRefusal(error.status())) throw;
        }
        playlist.holdsUnreadItems = items.holdsUnreadItems;
        playlist.trackNativeIDs = std::move(items.songs.nativeIDs);
        // The new songs join the collection only now that the playlist is read whole, so a
        // playlist that failed part way leaves no songs behind. They were counted while they were
        // read, and putAll does not count them again.
        songs.putAll(std::move(items.songs.newSongs));
        // The time of this read, not a date of change reported by Spotify.
        playlist.updatedAt = clock_();
        playlists.push_back(std::move(playlist));
      });

  return PlatformSnapshot{.platform = MusicPlatform::spotify,
                          .accountID = account.accountID,
                          .accountName = account.displayName,
                          .capturedAt = clock_(),
                          .tracks = std::move(songs).take(),
                          .playlists = std::move(playlists)};
}

// Reads a paged list from firstURL on and hands its entries to `each`. The pages are fetched
// through apiRequest, so token renewal and waits apply to each page by itself, and the lambda
// after the shape finds the address of the next page.
void SpotifyConnector::readList(const ListingReader& reader, std::string_view list,
                                const std::string& firstURL, const PlatformSettings& settings,
                                std::stop_token stop, const ListingReader::EachEntry& each) const {
  const ListingReader::Shape shape{.entries = &pageItems, .errorOf = {}, .onPage = {}};
  reader.readLinked(
      list, firstURL, webAPIBaseURL_ + "/v1",
      [&](const std::string& url) { return apiRequest("GET", url, std::nullopt, settings, stop); }, shape,
      [&](const ListingReader::Page& page) -> std::optional<std::string> {
        const boost::json::value* next = page.if_contains("next");
        // A missing link and a null one both mark the last page.
        if (next == nullptr || next->is_null()) return std::nullopt;
        // A link of another type fails the read. Taking it for the end would pass off a cut list
        // as a whole one, and a later sync would see the remaining songs as gone.
        if (!next->is_string())
          throw reader.incomplete(list, "the service gave a paging link that cannot be followed");
        return std::string(next->get_string());
      },
      each);
}

// Reads one playlist, first from its "/tracks" endpoint and, if that read fails, from "/items".
// `known` decides only which songs get a record; the ids are noted for all songs read. An error of
// the second read goes to the caller, so its status is the one fetchSnapshot tests with isRefusal.
SpotifyConnector::PlaylistItems SpotifyConnector::fetchPlaylistTracks(
    const ListingReader& reader, std::string_view list, const std::string& playlistID,
    const PlatformSettings& settings, const SongCollection& known, std::stop_token stop) const {
  PlaylistItems items{.songs = PlaylistSongs(reader)};
  const auto read = [&](std::string_view endpoint) {
    readList(reader, list, playlistURL(playlistID, std::string(endpoint) + "?limit=100"), settings, stop,
             [&](const boost::json::object& entry) {
               const boost::json::object* trackObject = loose_json::object(&entry, "track");
               // The song may stand under "track" or under "item", so both names are tried
               // whichever endpoint answered.
               if (trackObject == nullptr) trackObject = loose_json::object(&entry, "item");
               if (trackObject == nullptr) return;
               // This test must come before the parsing: parseSpotifyTrack gives nullopt for such
               // entries as well, and the fact that the playlist holds them would be lost. apply
               // needs it to decide whether the songs may be replaced.
               if (isLocalFileOrEpisode(*trackObject)) {
                 items.holdsUnreadItems = true;
               } else if (std::optional<PlatformTrackSnapshot> song =
                              parseSpotifyTrack(*trackObject, false, false)) {
                 items.songs.add(std::move(*song), known);
               }
             });
  };
  try {
    read("/tracks");
  } catch (const ReadBoundError&) {
    // The other endpoint lists the same playlist against the same bound, so trying it would not
    // help.
    throw;
  } catch (const IncompleteReadError&) {
    // The items endpoint starts the playlist from its first song again, so nothing is listed twice.
    items = PlaylistItems{.songs = PlaylistSongs(reader)};
    read("/items");
  }
  return items;
}

// Turns a track object into a record, or gives nullopt for a local file, an episode, or an object
// without a usable id or name. Whether the song is in the library or a favorite is not in the
// object, so the caller states it from the list the object came from.
std::optional<PlatformTrackSnapshot> SpotifyConnector::parseSpotifyTrack(const boost::json::object& object,
                                                                         bool inLibrary, bool isFavorite) {
  if (isLocalFileOrEpisode(object)) return std::nullopt;
  const std::optional<std::string_view> id = loose_json::text(&object, "id");
  const std::optional<std::string_view> name = loose_json::text(&object, "name");
  // An empty id is refused because records are found and matched by it. An empty name is let
  // through.
  if (!id || id->empty() || !name) return std::nullopt;

  PlatformTrackSnapshot track{.nativeID = std::string(*id), .title = toNFC(*name)};
  const std::optional<std::string_view> uri = loose_json::text(&object, "uri");
  track.uri = uri ? std::string(*uri) : "spotify:track:" + track.nativeID;
  if (const boost::json::array* artists = loose_json::objectList(&object, "artists")) {
    std::string joined;
    // Tells whether a name has been added, which joined.empty() could not do after an empty first
    // name: the names "" and "B" give ", B".
    bool any = false;
    for (const boost::json::value& artist : *artists) {
      const std::optional<std::string_view> artistName = loose_json::text(&artist.get_object(), "name");
      if (!artistName) continue;
      if (any) joined += ", ";
      joined += *artistName;
      any = true;
    }
    track.artist = toNFC(joined);
  }
  const boost::json::object* album = loose_json::object(&object, "album");
  track.album = toNFC(loose_json::text(album, "name").value_or(""));
  track.durationMs = loose_json::integer(&object, "duration_ms").value_or(0);
  if (const std::optional<std::string_view> released = loose_json::text(album, "release_date");
      released && released->size() >= 4) {
    // A release date may be a year, a month or a full day, so only its first four characters are
    // read: "1999-05" gives 1999. All four must belong to the number; "199-" stops at the third
    // and leaves the year unset. The size test above keeps `end` inside the text.
    std::int64_t year = 0;
    const char* end = released->data() + 4;
    const std::from_chars_result parsed = std::from_chars(released->data(), end, year);
    if (parsed.ec == std::errc() && parsed.ptr == end) track.year = year;
  }
  track.trackNumber = loose_json::integer(&object, "track_number");
  track.discNumber = loose_json::integer(&object, "disc_number");
  if (const std::optional<std::string_view> isrc =
          loose_json::text(loose_json::object(&object, "external_ids"), "isrc"))
    track.isrc = std::string(*isrc);
  track.inLibrary = inLibrary;
  track.isFavorite = isFavorite;
  return PlatformTrackSnapshot::normalized(std::move(track));
}

// Encodes the id as one path segment and throws when it cannot be one. The suffix is added as it
// stands, so it may carry a query, as in "/tracks?limit=100", and must already be encoded. An
// empty suffix addresses the playlist itself, which apply uses to change its details.
std::string SpotifyConnector::playlistURL(std::string_view playlistID, std::string_view suffix) const {
  const std::optional<std::string> segment = percentEncodePathSegment(playlistID);
  if (!segment) throw MervaneError(std::string(kInvalidIdentifier));
  return webAPIBaseURL_ + "/v1/playlists/" + *segment + std::string(suffix);
}

std::vector<PlatformTrackSnapshot> SpotifyConnector::search(const std::string& query, std::int64_t limit,
                                                            const PlatformSettings& settings,
                                                            std::stop_token stop) const {
  // The limit is sent as given, so callers must keep it within what the service accepts:
  // searchCandidates clamps it and searchTrack passes 5 or 10.
  const std::string url = webAPIBaseURL_ +
                          "/v1/search?q=" + percentEncodeQueryValue(boundedSearchQuery(query)) +
                          "&type=track&limit=" + std::to_string(limit);
  const std::string body = apiRequest("GET", url, std::nullopt, settings, std::move(stop));
  // Owns the parsed reply that `reply` and `items` point into, so it must live as long as they are
  // used.
  boost::json::value storage;
  const boost::json::object* reply = loose_json::parseObject(body, storage);
  const boost::json::array* items = loose_json::objectList(loose_json::object(reply, "tracks"), "items");
  std::vector<PlatformTrackSnapshot> results;
  // A reply without a usable list counts as no results and not as an error, so searchTrack goes on
  // to its next query.
  if (items == nullptr) return results;
  // The service may list more than it was asked for.
  const auto most = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
  for (const boost::json::value& item : *items) {
    // The limit counts songs that were accepted, not items looked at. With a limit of 2, a list of
    // an episode and the songs A, B and C gives A and B.
    if (results.size() == most) break;
    if (std::optional<PlatformTrackSnapshot> track = parseSpotifyTrack(item.get_object(), true, false))
      results.push_back(std::move(*track));
  }
  return results;
}

std::vector<PlatformTrackSnapshot> SpotifyConnector::searchCandidates(const std::string& query,
                                                                      std::int64_t limit,
                                                                      const PlatformSettings& settings,
                                                                      std::stop_token stop) const {
  // Keeps the caller's limit between 1 and 20: 0 becomes 1 and 50 becomes 20.
  return search(query, std::clamp<std::int64_t>(limit, 1, 20), settings, std::move(stop));
}

// Tries up to three queries from the narrowest to the widest and stops at the first whose results
// hold a match the matcher accepts: the recording code if the track has one, then title and artist
// as separate fields, then the plain song query. A song that is not found therefore costs two or
// three requests.
std::optional<PlatformTrackRef> SpotifyConnector::searchTrack(const Track& track,
                                                              const PlatformSettings& settings,
                                                              const TrackMatcher& matcher,
                                                              std::stop_token stop) const {
  const auto runSearch = [&](const std::string& query,
                             std::int64_t limit) -> std::optional<PlatformTrackRef> {
    const std::optional<CandidateMatch> match =
        matcher.bestMatch(track, search(query, limit, settings, stop), MusicPlatform::spotify);
    if (!match) return std::nullopt;
    return referenceFromMatch(MusicPlatform::spotify, *match, "spotify:track:", track.isFavorite, clock_());
  };
  if (track.isrc && !track.isrc->empty()) {
    if (std::optional<PlatformTrackRef> ref = runSearch("isrc:" + *track.isrc, 5)) return ref;
  }
  // A long title or artist is cut so that the other keeps its share and both field names stay.
  const auto [title, artist] = boundedSearchParts(TrackMatcher::normalizeTitle(track.title),
                                                  TrackMatcher::normalizeArtist(track.artist),
                                                  std::string_view("track: artist:").size());
  // The field names added here, "track:" with 6 characters and " artist:" with 8, make up the 14
  // that were set aside when the parts were cut. If their wording changes, the text measured above
  // has to change with it.
  if (std::optional<PlatformTrackRef> ref = runSearch("track:" + title + " artist:" + artist, 10)) return ref;
  return runSearch(songSearchQuery(track), 10);
}

// Carries out the plan in a fixed order: check the account, match songs, remove or wipe, save
// songs, sync playlists, read the account again. Counts are raised after the request they stand
// for, so the result covers only what went through, and a stop is looked for between requests.
PlatformApplyOutcome SpotifyConnector::apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                                             const PlatformSettings& settings, const TrackMatcher& matcher,
                                             MatchCache matchCache, const SyncProgressHandler& onProgress,
                                             std::stop_token stop) const {
  ApplyContext context =
      startApply(MusicPlatform::spotify, plan, library, matcher, std::move(matchCache), onProgress, stop);
  const SignedInAccount account = fetchCurrentUser(settings, stop);
  // The native ids in a plan belong to the account it was made for, so another account is turned
  // away before anything is changed. A plan without an expected id skips the test.
  if (!plan.expectedAccountID.empty() && plan.expectedAccountID != account.accountID) {
    throw MervaneError("Connected Spotify account (" + account.displayName +
                       ") does not match the reviewed plan/backup account. Re-review the plan first.");
  }
  const std::string libraryTracksURL = webAPIBaseURL_ + "/v1/me/tracks";
  const auto idsBody = [](std::span<const std::string> ids) {
    return boost::json::value(boost::json::object{{"ids", boost::json::array(ids.begin(), ids.end())}});
  };
  const auto urisBody = [](std::span<const std::string> uris) {
    return boost::json::value(boost::json::object{{"uris", boost::json::array(uris.begin(), uris.end())}});
  };

  const ListingReader reader("Spotify", maxPages_, maxEntries_, maxKeptBytes_, stop);
  // Stands for "no song known" in the playlist reads below, which are made only to learn whether a
  // playlist holds unread items.
  const SongCollection noSongs;
  // Set before the run's first request that may change the account: from then on a failure follows
  // changes.
  bool written = false;
  const auto write = [&](std::string_view method, const std::string& url,
                         const std::optional<boost::json::value>& body) {
    written = true;
    return apiRequest(method, url, body, settings, stop);
  };

  const MatchList matchList = buildMatchList(plan, context.index, MatchListOrder::addsThenFavorites);
  // All matching is done before the first write, so a failure up to this point leaves the account
  // as it was.
  matchTracks(context, matchList.tracks, "Matching songs on Spotify", "No confident Spotify catalog match",
              [&](const Track& track) { return searchTrack(track, settings, matcher, stop); });
  // Library track ids with their Spotify songs. The save list, the count of favorites and the
  // playlists all look songs up here, and a track without an entry is left out of each.
  const auto& refs = context.result.updatedRefs;
  std::vector<std::string> saveList;
  std::unordered_set<std::string> saving;
  for (const Track* track : matchList.direct()) {
    const auto ref = refs.find(track->id);
    // Two library tracks can match the same Spotify song; the set lets its id into the list once,
    // so it is sent and counted once.
    if (ref != refs.end() && saving.insert(ref->second.nativeID).second)
      saveList.push_back(ref->second.nativeID);
  }

  if (plan.mode == PlatformSyncMode::merge) {
    // Removing from the library and removing a favorite are the same request, because both mean
    // leaving Liked Songs. The set joins the two lists, so a song in both is deleted and counted
    // once. 120 ids go out as 50, 50 and 20.
    std::set<std::string> removals;
    for (const PlatformTrackSnapshot& track : plan.tracksToRemoveFromLibrary)
      removals.insert(track.nativeID);
    for (const PlatformTrackSnapshot& track : plan.tracksToUnfavorite)
      removals.insert(track.nativeID);
    const std::vector<std::string> removalList(removals.begin(), removals.end());
    forEachBatch(std::span<const std::string>(removalList), kLibraryBatch,
                 [&](std::span<const std::string> slice) {
                   throwIfStopped(context);
                   write("DELETE", libraryTracksURL, idsBody(slice));
                   context.result.removedFromLibrary += static_cast<std::int64_t>(slice.size());
                   context.step += static_cast<std::int64_t>(slice.size());
                   context.result.removedNativeTrackIDs.insert(slice.begin(), slice.end());
                 });
  } else {
    if (plan.wipeTracks) {
      const std::vector<std::string>& wipe = plan.wipeTrackNativeIDs;
      forEachBatch(std::span<const std::string>(wipe), kLibraryBatch,
                   [&](std::span<const std::string> slice) {
                     throwIfStopped(context);
                     write("DELETE", libraryTracksURL, idsBody(slice));
                     context.result.wipedTracks += static_cast<std::int64_t>(slice.size());
                     context.step += static_cast<std::int64_t>(slice.size());
                     context.result.removedNativeTrackIDs.insert(slice.begin(), slice.end());
                     reportProgress(context, "Wiping Spotify Liked Songs",
                                    "Removed " + std::to_string(context.result.wipedTracks) + " of " +
                                        countText(static_cast<std::int64_t>(wipe.size()), "track", "tracks"));
                   });
    }
    if (plan.wipePlaylists) {
      for (const std::string& id : plan.wipePlaylistNativeIDs) {
        throwIfStopped(context);
        // Spotify has no request that deletes a playlist; the account stops following it, which
        // takes it out of the user's list, their own playlists included.
        write("DELETE", playlistURL(id, "/followers"), std::nullopt);
        ++context.result.wipedPlaylists;
        advanceProgress(context, "Wiping Spotify playlists",
                        "Removed " + std::to_string(context.result.wipedPlaylists) + " of " +
                            countText(static_cast<std::int64_t>(plan.wipePlaylistNativeIDs.size()),
                                      "playlist", "playlists"));
      }
    }
  }

  // Saving comes after the removals and wipes, so a song that is in both lists ends up in Liked
  // Songs.
  forEachBatch(std::span<const std::string>(saveList), kLibraryBatch,
               [&](std::span<const std::string> slice) {
                 throwIfStopped(context);
                 write("PUT", libraryTracksURL, idsBody(slice));
                 context.result.addedToLibrary += static_cast<std::int64_t>(slice.size());
                 reportProgress(context, "Saving songs to Spotify",
                                "Saved " + std::to_string(context.result.addedToLibrary) + " of " +
                                    countText(static_cast<std::int64_t>(saveList.size()), "track", "tracks"));
               });
  // Favorites have no request of their own here, so their number is taken from the matches: a
  // track to be favorited counts if a Spotify song was found for it.
  context.result.favorited = std::count_if(plan.tracksToFavorite.begin(), plan.tracksToFavorite.end(),
                                           [&](const Track& track) { return refs.contains(track.id); });

  for (const PlaylistSyncOp& op : plan.playlistOps) {
    throwIfStopped(context);
    if (op.action == PlaylistSyncOp::Action::remove) {
      if (plan.wipePlaylists) continue;
      // A playlist without a native id has nothing to delete on Spotify, but its step of the
      // progress is still taken.
      if (op.existingNativeID) {
        write("DELETE", playlistURL(*op.existingNativeID, "/followers"), std::nullopt);
        ++context.result.playlistsDeleted;
      }
      advanceProgress(context, "Syncing Spotify playlists", op.name);
      continue;
    }
    // Follows the order of the operation and keeps repeats. Tracks without a match are left out,
    // so the list can be shorter than trackIDs.
    std::vector<std::string> uris;
    for (const std::string& trackID : op.trackIDs) {
      const auto ref = refs.find(trackID);
      if (ref == refs.end()) continue;
      uris.push_back(ref->second.uri ? *ref->second.uri : "spotify:track:" + ref->second.nativeID);
    }
    // A replacement without a native id has no playlist to write to and goes on to the creation
    // below.
    if (op.action == PlaylistSyncOp::Action::replaceTracks && op.existingNativeID) {
      // An operation without tracks means to empty the playlist and is carried out. One that has
      // tracks but found none of them is skipped, since sending its empty list would delete the
      // songs that are there.
      if (!op.trackIDs.empty() && uris.empty()) {
        context.result.warnings.push_back("Skipped replacing “" + op.name +
                                          "” on Spotify because none of its tracks matched.");
        continue;
      }
      const std::string& nativeID = *op.existingNativeID;
      // The read leaves local files and episodes out, so replacing the songs would delete them.
      const bool keepSongs = readAmongWrites(written, [&] {
                               // Looks at the playlist as it is now, since local files or episodes
                               // may have been added after the plan was made. Of the result only
                               // the flag is used.
                               return fetchPlaylistTracks(reader, ListingReader::playlistSongs(op.name),
                                                          nativeID, settings, noSongs, stop);
                             }).holdsUnreadItems;
      // Apart from the name, only what the operation sets is sent, so a field that is left out
      // keeps its value on Spotify. An empty summary is left out too and does not clear the
      // description.
      boost::json::object details{{"name", op.name}};
      if (!op.summary.empty()) details["description"] = op.summary;
      if (op.isPublic) details["public"] = *op.isPublic;
      if (op.isCollaborative) details["collaborative"] = *op.isCollaborative;
      try {
        write("PUT", playlistURL(nativeID, ""), boost::json::value(std::move(details)));
      } catch (const CancellationError&) {
        // The handler below drops all other errors; without this one it would also swallow a stop
        // and the run would go on.
        throw;
      } catch (...) {
        // The songs matter more than the name and flags: a refused details change leaves them to the items.
      }
      if (keepSongs) {
        context.result.warnings.push_back("Spotify playlist “" + op.name +
                                          "” holds local files or episodes; its songs were left unchanged.");
        // The playlist still gets its id recorded, as the link to it holds and its details may
        // have changed, but it is not counted as updated.
        context.result.updatedPlaylistIDs[op.playlistID] = nativeID;
        advanceProgress(context, "Syncing Spotify playlists", op.name);
        continue;
      }
      const std::string itemsURL = playlistURL(nativeID, "/tracks");
      // The first batch replaces the songs, even with none; the rest are appended.
      const std::span<const std::string> all(uris);
      // With 250 songs, the PUT sends the first 100 and the POSTs add 100 and then 50. The batches
      // must go in order, because each POST appends to the end. With no songs, the PUT sends an
      // empty list and clears the playlist.
      const std::size_t replaced = std::min(kItemsBatch, all.size());
      write("PUT", itemsURL, urisBody(all.first(replaced)));
      forEachBatch(all.subspan(replaced), kItemsBatch, [&](std::span<const std::string> slice) {
        throwIfStopped(context);
        write("POST", itemsURL, urisBody(slice));
      });
      ++context.result.playlistsUpdated;
      context.result.updatedPlaylistIDs[op.playlistID] = nativeID;
      advanceProgress(context, "Syncing Spotify playlists", op.name);
      continue;
    }
    std::string description = op.summary;
    if (description.empty()) {
      // The library playlist's summary is used as it is, even if empty; the fixed text is only for
      // a playlist the index does not know.
      const Playlist* playlist = context.index.playlist(op.playlistID);
      description = playlist != nullptr ? playlist->summary : "Synced by Mervane";
    }
    // createSpotifyPlaylist sends its requests itself and not through `write`, so the flag has to
    // be set by hand before it is called.
    written = true;
    const std::string nativeID =
        createSpotifyPlaylist(account.accountID, op.name, description, op.isPublic.value_or(false),
                              op.isCollaborative.value_or(false), settings, stop);
    const std::string itemsURL = playlistURL(nativeID, "/tracks");
    // The new playlist is empty, so all batches are appended and none has to replace anything. If
    // no track matched, the playlist is still created and stays empty.
    forEachBatch(std::span<const std::string>(uris), kItemsBatch, [&](std::span<const std::string> slice) {
      throwIfStopped(context);
      write("POST", itemsURL, urisBody(slice));
    });
    ++context.result.playlistsCreated;
    context.result.updatedPlaylistIDs[op.playlistID] = nativeID;
    advanceProgress(context, "Syncing Spotify playlists", op.name);
  }

  // The snapshot is taken after the last write, so it shows the account with the changes of this
  // run.
  closingRead(context, [&] { return fetchSnapshot(settings, stop); });
  return completeApply(std::move(context), "Spotify sync complete");
}

// Creates the playlist under "/v1/me" and, if that fails, under the user's id; an error of the
// second request is the one the caller gets. Returns the id of the new playlist, without which no
// songs could be added.
std::string SpotifyConnector::createSpotifyPlaylist(const std::string& userID, const std::string& name,
                                                    const std::string& summary, bool isPublic,
                                                    bool isCollaborative, const PlatformSettings& settings,
                                                    std::stop_token stop) const {
  // Spotify allows a collaborative playlist only if it is not public, so the collaborative flag
  // wins when both are set.
  const boost::json::value body = boost::json::object{
      {"name", name},
      {"description", summary},
      {"public", isPublic && !isCollaborative},
      {"collaborative", isCollaborative},
  };
  std::string reply;
  try {
    reply = apiRequest("POST", webAPIBaseURL_ + "/v1/me/playlists", body, settings, stop);
  } catch (const CancellationError&) {
    // A stop must end the run here and not lead to a second request that creates the playlist
    // after all.
    throw;
  } catch (...) {
    const std::optional<std::string> segment = percentEncodePathSegment(userID);
    if (!segment) throw MervaneError(std::string(kInvalidIdentifier));
    reply = apiRequest("POST", webAPIBaseURL_ + "/v1/users/" + *segment + "/playlists", body, settings, stop);
  }
  // The id found below is a view into this value, so it is copied into a string before the
  // function returns.
  boost::json::value storage;
  const std::optional<std::string_view> id = loose_json::text(loose_json::parseObject(reply, storage), "id");
  if (!id || id->empty()) throw MervaneError("Spotify did not return a playlist ID for “" + name + "”.");
  return std::string(*id);
}

// Runs the sign-in with PKCE: the browser brings back a code, the code is exchanged for tokens,
// the tokens are stored, and the profile is read to learn whose account it is.
SignedInAccount SpotifyConnector::startOAuthSignIn(const std::string& clientID, const URLOpener& openURL,
                                                   std::stop_token stop) const {
  const AuthorizationURLBuilder buildURL = [this](const PKCEAuthorizationRequest& request) {
    return urlWithQueryItems(accountsBaseURL_, "/authorize",
                             {{"client_id", request.clientID},
                              {"response_type", "code"},
                              {"redirect_uri", request.redirectURI},
                              {"code_challenge_method", "S256"},
                              {"code_challenge", request.codeChallenge},
                              {"state", request.state},
                              {"scope", scopes()},
                              {"show_dialog", "true"}});
  };
  // The tokens can only be kept in a usable keyring: find out before the user goes through the browser.
  keychain_.checkCanStore();
  // The grant brings along the redirect address and the verifier used for this sign-in, because
  // the token exchange must repeat the same address and prove the challenge sent in the
  // authorization URL.
  const PKCEAuthorizationGrant grant =
      runPKCESignIn(clientID, loopbackPort_, buildURL, kSignInTexts, openURL, stop);
  const OAuthTokenBundle bundle = tokens_.requestTokens({{"grant_type", "authorization_code"},
                                                         {"code", grant.code},
                                                         {"redirect_uri", grant.redirectURI},
                                                         {"client_id", grant.clientID},
                                                         {"code_verifier", grant.codeVerifier}},
                                                        std::nullopt, stop);
  // Must come before the profile is read: apiRequest takes its token from tokens_ and would
  // otherwise find none, or that of an earlier sign-in.
  tokens_.store(bundle);
  // The saved settings may not hold this client id yet, so the profile request gets settings with
  // just the id that was used to sign in.
  PlatformSettings settings;
  settings.spotifyClientID = grant.clientID;
  return fetchCurrentUser(settings, std::move(stop));
}

// Removes the credentials kept under the same keychain account that tokenService names. Nothing is
// sent to Spotify, so the permission the user gave there remains until it is withdrawn there.
void SpotifyConnector::disconnect() const {
  keychain_.removeCredentials(kKeychainAccount, displayName(platform()));
}

SignedInAccount SpotifyConnector::fetchCurrentUser(const PlatformSettings& settings,
                                                   std::stop_token stop) const {
  const std::string body =
      apiRequest("GET", webAPIBaseURL_ + "/v1/me", std::nullopt, settings, std::move(stop));
  boost::system::error_code error;
  // With an error code the parser reports bad JSON instead of throwing, so a broken reply, one
  // that is no object and one without a text id all end in the same message. Unlike a search, this
  // cannot go on with nothing: the account id decides what is owned and whether a plan fits.
  const boost::json::value reply = boost::json::parse(body, error);
  const boost::json::object* profile = error ? nullptr : reply.if_object();
  const boost::json::value* id = profile != nullptr ? profile->if_contains("id") : nullptr;
  if (id == nullptr || !id->is_string()) throw MervaneError(std::string(kUnreadableProfile));

  SignedInAccount account{.accountID = std::string(std::string_view(id->get_string())), .displayName = {}};
  const boost::json::value* name = profile->if_contains("display_name");
  // Spotify may give null or an empty name; the account id is then shown instead.
  if (name != nullptr && name->is_string() && !name->get_string().empty()) {
    account.displayName = toNFC(std::string_view(name->get_string()));
  } else {
    account.displayName = account.accountID;
  }
  return account;
}

std::string SpotifyConnector::validAccessToken(const PlatformSettings& settings, bool forceRefresh,
                                               std::stop_token stop) const {
  return tokens_.validAccessToken(settings, forceRefresh, std::move(stop));
}

std::string SpotifyConnector::rateLimitedMessage(std::int64_t seconds) {
  // A rounded wait keeps the exact figure beside it.
  const std::string words = waitInWords(static_cast<double>(seconds));
  return "Spotify rate-limited requests for " + words +
         (words.starts_with("about ") ? " (" + std::to_string(seconds) + " seconds)" : "") +
         ". Try again once that time has passed.";
}

// Turns the header into a wait or a refusal. No header counts as "2" and waits 2.5 seconds, as
// does text that is no number; "0" and negative values wait 1.5 and "60" waits 60.5. "61" is
// refused with 61, and "1e400" is read as infinity and refused with the largest 64-bit number.
SpotifyConnector::RetryAfterWait SpotifyConnector::retryAfterWait(
    const std::optional<std::string>& retryAfter) {
  const std::optional<double> seconds = parseRetryAfterSeconds(retryAfter.value_or("2"));
  if (!seconds) return RetryAfterWait{.nanoseconds = nanosecondsOf(2.5), .refusedSeconds = std::nullopt};
  if (*seconds > kMaxRetryAfterSeconds) {
    // 2^63 and beyond, infinity included, do not fit the integer the message shows.
    constexpr double kBeyondInt64 = 9223372036854775808.0;
    const std::int64_t shown = *seconds >= kBeyondInt64 ? std::numeric_limits<std::int64_t>::max()
                                                        : static_cast<std::int64_t>(*seconds);
    return RetryAfterWait{.nanoseconds = 0, .refusedSeconds = shown};
  }
  // NaN gets past the limit test, since a comparison with it is false, and std::clamp would hand
  // it on to an integer conversion that is undefined for it. It is therefore given the longest
  // wait.
  const double clamped =
      std::isnan(*seconds) ? kMaxRetryAfterSeconds : std::clamp(*seconds, 1.0, kMaxRetryAfterSeconds);
  // The extra half second puts the next attempt a little after the time asked for, not right on
  // it.
  return RetryAfterWait{.nanoseconds = nanosecondsOf(clamped + 0.5), .refusedSeconds = std::nullopt};
}

// Sends one request to the web API and returns the body of the reply. Failures and refused waits
// arrive as exceptions with the texts set in requestPolicy, so callers do not check a status.
std::string SpotifyConnector::apiRequest(std::string_view method, const std::string& url,
                                         const std::optional<boost::json::value>& jsonBody,
                                         const PlatformSettings& settings, std::stop_token stop) const {
  HttpRequest request{.method = std::string(method), .url = url, .headers = {}, .body = {}};
  // Without a body no content type is sent, as for the GET requests and the DELETE of a playlist's
  // followers.
  if (jsonBody) {
    request.body = boost::json::serialize(*jsonBody);
    request.headers.push_back({"Content-Type", "application/json"});
  }
  // The loop calls this to sign an attempt, and `renew` makes it fetch a fresh token. The token is
  // looked up at that moment and not once for the whole call, so an attempt after a renewal
  // carries the new one. It refers to the settings by reference, which is sound because send has
  // finished with it when this function returns.
  const ServiceRequestLoop::Authorize authorize = [&](HttpRequest& attempt, bool renew,
                                                      std::stop_token attemptStop) {
    const std::string token = tokens_.validAccessToken(settings, renew, std::move(attemptStop));
    attempt.headers.insert(attempt.headers.begin(), {"Authorization", "Bearer " + token});
  };
  return requests_.send(std::move(request), authorize, stop).body;
}

}  // namespace mervane
