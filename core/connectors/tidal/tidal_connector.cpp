/*
 * Links the app to a Tidal account: signs in, reads the account's songs and playlists into a
 * snapshot, searches the catalogue for a track and carries out a sync plan. Account and catalogue
 * requests go through apiRequest, which puts a token from tokens_ on each attempt, so sign-in
 * stores its tokens before it asks for the profile. Reads gather JSON:API resources in
 * CatalogResources, where tracks wait for the names of their artists and albums. apply confirms
 * the account, matches songs through searchTrack, then writes the collection and after it the
 * playlists.
 */
#include "core/connectors/tidal/tidal_connector.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>

#include "core/connectors/apply_steps.h"
#include "core/connectors/batches.h"
#include "core/connectors/body_excerpt.h"
#include "core/connectors/loose_json.h"
#include "core/connectors/reply_detail.h"
#include "core/connectors/search_query.h"
#include "core/connectors/song_collection.h"
#include "core/connectors/undone_work_warnings.h"
#include "core/connectors/url_encoding.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "core/model/text_bounds.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

constexpr std::string_view kNotSignedIn = "Tidal is not signed in. Open Connections & Master to sign in.";
constexpr std::string_view kUnreadableProfile = "Could not read Tidal user profile.";
constexpr std::string_view kInvalidIdentifier = "Invalid Tidal identifier.";
constexpr std::string_view kMediaType = "application/vnd.api+json";
constexpr std::string_view kUnmatchedReason = "No confident Tidal catalog match";
constexpr std::chrono::seconds kRequestTimeout{60};
// One day. A pasted token brings no expiry of its own, so saveAccessToken gives it this one.
constexpr std::chrono::seconds kPastedTokenLifetime{86400};
constexpr std::size_t kCollectionBatch = 20;
// The service takes 1 to 50 items per add to a playlist.
constexpr std::size_t kItemsBatch = 50;
constexpr std::size_t kErrorExcerptCodePoints = 220;
constexpr std::size_t kTokenErrorExcerptCodePoints = 200;
// How many songs searchTrack takes from a text search reply; the number is applied to the reply
// and is not sent in the request.
constexpr std::int64_t kSearchLimit = 10;
constexpr std::string_view kCollectionList = "the songs of the collection";
constexpr std::string_view kPlaylistsList = "playlists";
// Listings of tracks ask for the tracks' artists and albums along with them.
constexpr std::string_view kWithTracks = "include=tracks,tracks.artists,tracks.albums";
constexpr std::string_view kWithItems = "include=items,items.artists,items.albums";
// For listings whose entries are the tracks themselves, so the paths start at the track and not at
// "tracks." or "items." as above.
constexpr std::string_view kWithNames = "include=artists,albums";

const PKCESignInTexts kSignInTexts{
    .missingClientID = "Enter your Tidal Developer App Client ID first.",
    .cannotBuildURL = "Could not build Tidal authorization URL.",
    .failedPrefix = "Tidal sign-in failed: ",
    .stateMismatch = "Tidal authorization failed state validation.",
};

OAuthTokenService tokenService(const std::string& tokenBaseURL) {
  return OAuthTokenService{
      .tokenURL = tokenBaseURL + "/v1/oauth2/token",
      .keychainAccount = std::string(TidalConnector::kKeychainAccount),
      .clientID = [](const PlatformSettings& settings) { return settings.tidalClientID; },
      .notSignedInMessage = std::string(kNotSignedIn),
      .extraRefreshFields = nullptr,
      .replyDetails = TokenReplyDetails::bearerOnly,
      .failurePrefix = "Tidal token exchange failed: ",
      .failureDetail =
          [](int, std::string_view body) {
            // When utf8Excerpt yields nothing for the body, the message ends in the words "HTTP
            // error".
            return std::string(utf8Excerpt(body, kTokenErrorExcerptCodePoints).value_or("HTTP error"));
          },
  };
}

// Changes ASCII letters only. Other bytes, those of multi-byte UTF-8 characters included, stay as
// they are, and the result does not depend on the locale.
std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return result;
}

// Lists no status for retries or asked waits. The one recovery switched on is the renewal after a
// 401, which the authorize callback in apiRequest carries out when its renew flag is set.
const RequestPolicy& tidalPolicy() {
  static const RequestPolicy policy{
      .retriedStatuses = {},
      .retryWaits = {},
      .askedWaitStatuses = {},
      .maxAskedWaits = 0,
      .askedWait = nullptr,
      .renewOn401 = true,
      .failure =
          [](const HttpResponse& reply) {
            return "Tidal API error (HTTP " + std::to_string(reply.status) +
                   "): " + replyDetail(reply, kErrorExcerptCodePoints);
          },
      .timeout = kRequestTimeout,
  };
  return policy;
}

const boost::json::value* dataOf(const boost::json::object& page) {
  return page.if_contains("data");
}

// A JSON:API error document that came with a 2xx status: the first error's detail or title.
std::optional<std::string> errorsOf(const boost::json::object& page) {
  const boost::json::value* errors = page.if_contains("errors");
  // A null member and an empty list mean that there was no error. Anything else under "errors"
  // counts as one, even if it is not a list, and then gets the general text at the end.
  if (errors == nullptr || errors->is_null()) return std::nullopt;
  const boost::json::array* list = errors->if_array();
  if (list != nullptr && list->empty()) return std::nullopt;
  const boost::json::object* first = list != nullptr && !list->empty() ? list->front().if_object() : nullptr;
  std::optional<std::string_view> text = loose_json::text(first, "detail");
  if (!text) text = loose_json::text(first, "title");
  return std::string(text.value_or("the service answered with an error"));
}

// "links.next"; an empty link ends the list like an absent one.
std::optional<std::string> nextLinkOf(const boost::json::object& page) {
  const std::optional<std::string_view> link = loose_json::text(loose_json::object(&page, "links"), "next");
  if (!link || link->empty()) return std::nullopt;
  return std::string(*link);
}

// The ids of the resources of `type` that the resource's relationship `name` lists, in order.
std::vector<std::string> relatedIDs(const boost::json::object& resource, std::string_view name,
                                    std::string_view type) {
  std::vector<std::string> ids;
  const boost::json::object* relationship =
      loose_json::object(loose_json::object(&resource, "relationships"), name);
  const boost::json::value* data = loose_json::member(relationship, "data");
  // A relationship that holds a single object or null instead of a list gives no ids.
  if (data == nullptr || !data->is_array()) return ids;
  for (const boost::json::value& element : data->get_array()) {
    const boost::json::object* identifier = element.if_object();
    const std::optional<std::string_view> id = loose_json::text(identifier, "id");
    const std::optional<std::string_view> kind = loose_json::text(identifier, "type");
    // An identifier that names no type is accepted; one of another type or with an empty id is
    // left out. The order is kept because song() joins artist names in it and takes the first
    // known album.
    if (id && !id->empty() && (!kind || *kind == type)) ids.emplace_back(*id);
  }
  return ids;
}

// The catalogue resources that the replies of one read (or one search) held: the tracks, as songs still
// waiting for the names of their artists and albums, and those names. A resource may come in any reply of
// the read and in any order, so names are looked up only when a song is taken out.
//
// Resources taken for a read (made with its reader) count against the read's bound on kept bytes as they
// are taken, their names cut as songs' texts are; a song made of them counts only what its names add.
class CatalogResources {
 public:
  // Without a reader nothing is counted against a bound; listedSongs uses it this way for a single
  // reply.
  CatalogResources() = default;
  // Only the address of the reader is kept, so the reader has to outlive this object.
  explicit CatalogResources(const ListingReader& reader) : reader_(&reader) {}

  // Keeps the readable resources of `list`; elements that are not objects, or lack an id, are passed over.
  // The first resource of a type and id is kept.
  void take(const boost::json::array& list) {
    for (const boost::json::value& element : list) {
      const boost::json::object* resource = element.if_object();
      const std::optional<std::string_view> id = loose_json::text(resource, "id");
      if (!id || id->empty()) continue;
      const std::optional<std::string_view> type = loose_json::text(resource, "type");
      const boost::json::object* attributes = loose_json::object(resource, "attributes");
      if (type == "tracks") {
        // Tested before parsing, so a track that several replies include is parsed and counted
        // once.
        if (tracks_.contains(std::string(*id))) continue;
        // The texts this resource had cut, so that the song made of it later reports them with its own.
        const ShortenedTextTally parsed;
        // The flags are placeholders; song() sets the real ones when it is known where the track
        // was listed.
        std::optional<PlatformTrackSnapshot> fields =
            TidalConnector::parseTidalTrack(*resource, false, false);
        if (!fields) continue;
        const boost::json::value* artists = loose_json::member(attributes, "artists");
        // The two "given" flags have to follow the same choice that parseTidalTrack makes. An
        // empty "artists" list counts as given: the artist then stays empty and the related names
        // are not used.
        PendingTrack track{
            .fields = std::move(*fields),
            .cutTexts = 0,
            .artistGiven = loose_json::text(attributes, "artistName").has_value() ||
                           (artists != nullptr && artists->is_array()),
            .albumGiven = loose_json::text(attributes, "albumTitle").has_value(),
            .artistIDs = relatedIDs(*resource, "artists", "artists"),
            .albumIDs = relatedIDs(*resource, "albums", "albums"),
        };
        // Reads the id from track.fields because the parsed value has already been moved there.
        track.cutTexts = parsed.cutTextsOf(track.fields.nativeID);
        if (reader_ != nullptr) {
          // Counts the related ids along with the texts, since they are held until the song is
          // made. Related ids "12" and "345" add 5 bytes to the size of the texts.
          std::size_t bytes = textBytes(track.fields);
          for (const std::vector<std::string>* ids : {&track.artistIDs, &track.albumIDs})
            for (const std::string& related : *ids)
              bytes += related.size();
          reader_->keepBytes(bytes);
        }
        tracks_.emplace(std::string(*id), std::move(track));
      } else if (type == "artists") {
        if (const std::optional<std::string_view> name = loose_json::text(attributes, "name"))
          keepName(artists_, *id, *name);
      } else if (type == "albums") {
        if (const std::optional<std::string_view> title = loose_json::text(attributes, "title"))
          keepName(albums_, *id, *title);
      }
    }
  }

  // Keeps the resources of the reply's `member` list; false when the member is there but not a list.
  bool takeMember(const boost::json::object& reply, std::string_view member) {
    const boost::json::value* value = reply.if_contains(member);
    // A reply without the member is normal and adds nothing; it is not reported as a fault in the
    // reply.
    if (value == nullptr || value->is_null()) return true;
    if (!value->is_array()) return false;
    take(value->get_array());
    return true;
  }

  // The song of track `id` with the given flags, its artist the names of its known artists joined by ", "
  // and its album the first known album, unless its attributes named them; nothing when no reply held a
  // readable resource of it.
  std::optional<PlatformTrackSnapshot> song(const std::string& id, bool inLibrary, bool isFavorite) const {
    const auto found = tracks_.find(id);
    if (found == tracks_.end()) return std::nullopt;
    const PendingTrack& track = found->second;
    // Works on a copy, so the resource stays and the same id can be asked for again. listedSongs
    // relies on this when a reply lists a track twice.
    PlatformTrackSnapshot song = track.fields;
    song.inLibrary = inLibrary;
    song.isFavorite = isFavorite;
    std::int64_t cutTexts = track.cutTexts;
    if (!track.artistGiven) {
      std::string joined;
      bool cut = false;
      for (const std::string& artistID : track.artistIDs) {
        const auto name = artists_.find(artistID);
        // An artist whose name never arrived is skipped without leaving a gap: with names for the
        // first and third id only, the result is "A, C".
        if (name == artists_.end()) continue;
        // Names this far beyond the bound would be cut from the song's text anyway.
        if (joined.size() > 8 * kMostTextCharacters) {
          cut = true;
          break;
        }
        if (!joined.empty()) joined += ", ";
        joined += name->second.text;
        // One flag covers the whole artist text, so several cut names still count as one cut text.
        cut = cut || name->second.cut;
      }
      song.artist = toNFC(joined);
      // boundText has to stand on the left. With the operands swapped, a name that was already cut
      // would short-circuit the test and leave the joined text unbounded.
      cut = boundText(song.artist) || cut;
      cutTexts += cut ? 1 : 0;
    }
    if (!track.albumGiven) {
      // Walks past album ids without a known title and stops at the first that has one; if none
      // has, the album stays as parsed.
      for (const std::string& albumID : track.albumIDs) {
        if (const auto title = albums_.find(albumID); title != albums_.end()) {
          song.album = title->second.text;
          cutTexts += title->second.cut ? 1 : 0;
          break;
        }
      }
    }
    // Records only when the artist or album added a cut, and then passes the total: one cut from
    // parsing plus a cut album title gives 2.
    if (cutTexts != track.cutTexts) ShortenedTextTally::recordSong(song.nativeID, cutTexts);
    return song;
  }

  // As song(), and the track's resource is dropped: once a read has made a song of an id, it keeps that
  // one.
  std::optional<PlatformTrackSnapshot> takeSong(const std::string& id, bool inLibrary, bool isFavorite) {
    const auto found = tracks_.find(id);
    // Measured before the erase below, because found points into the map and is invalid
    // afterwards.
    const std::size_t pendingBytes = found == tracks_.end() ? 0 : textBytes(found->second.fields);
    std::optional<PlatformTrackSnapshot> made = song(id, inLibrary, isFavorite);
    if (!made) return made;
    tracks_.erase(id);
    const std::size_t madeBytes = textBytes(*made);
    // take() already counted the pending texts, so only the growth is added: 40 bytes pending and
    // 65 made count 25 more. The comparison keeps the unsigned subtraction from wrapping when the
    // song is not larger.
    if (reader_ != nullptr && madeBytes > pendingBytes) reader_->keepBytes(madeBytes - pendingBytes);
    return made;
  }

  // How many resources are kept.
  std::size_t size() const { return tracks_.size() + artists_.size() + albums_.size(); }

 private:
  struct PendingTrack {
    PlatformTrackSnapshot fields;
    std::int64_t cutTexts;  // of `fields`, as it was made
    bool artistGiven;
    bool albumGiven;
    std::vector<std::string> artistIDs;
    std::vector<std::string> albumIDs;
  };

  // An artist's or album's name, and whether it was cut.
  struct Name {
    std::string text;
    bool cut;
  };

  // Keeps the first name of `id`, cut and counted.
  void keepName(std::unordered_map<std::string, Name>& names, std::string_view id, std::string_view name) {
    // Returns before counting, so a name repeated in later replies does not use up the bound
    // again.
    if (names.contains(std::string(id))) return;
    Name kept{.text = toNFC(name), .cut = false};
    kept.cut = boundText(kept.text);
    if (reader_ != nullptr) reader_->keepBytes(id.size() + kept.text.size());
    names.emplace(std::string(id), std::move(kept));
  }

  // Null when nothing is to be counted; not owned.
  const ListingReader* reader_ = nullptr;
  std::unordered_map<std::string, PendingTrack> tracks_;
  std::unordered_map<std::string, Name> artists_;
  std::unordered_map<std::string, Name> albums_;
};

// The first `limit` songs that a reply lists in "data", in order, in the library and not favourites; their
// resources come from "data" itself or from "included", with the artists and albums "included" holds.
// Nothing when the reply is not a JSON object.
std::vector<PlatformTrackSnapshot> listedSongs(std::string_view body, std::size_t limit) {
  std::vector<PlatformTrackSnapshot> songs;
  boost::json::value storage;
  const boost::json::object* reply = loose_json::parseObject(body, storage);
  const boost::json::value* data = loose_json::member(reply, "data");
  if (data == nullptr || !data->is_array()) return songs;
  CatalogResources resources;
  // "data" may hold whole tracks, as in the ISRC lookup, or bare identifiers, as in a relationship
  // listing. Identifiers have no title, so parsing rejects them and the track is then found in
  // "included". Because the first resource of an id is kept, a whole track in "data" goes before
  // its copy in "included".
  resources.take(data->get_array());
  if (!resources.takeMember(*reply, "included")) return songs;
  for (const boost::json::value& element : data->get_array()) {
    // The limit counts songs made, not entries seen, so entries without a readable track do not
    // use it up. A limit of 0 gives an empty list.
    if (songs.size() >= limit) break;
    const boost::json::object* entry = element.if_object();
    const std::optional<std::string_view> type = loose_json::text(entry, "type");
    const std::optional<std::string_view> id = loose_json::text(entry, "id");
    // An entry without a type is accepted here, while one of another type is passed over.
    if (!id || (type && *type != "tracks")) continue;
    if (std::optional<PlatformTrackSnapshot> song = resources.song(std::string(*id), true, false))
      songs.push_back(std::move(*song));
  }
  return songs;
}

// A JSON:API document whose "data" lists the ids as "tracks" resources.
boost::json::value trackListDocument(std::span<const std::string> ids) {
  boost::json::array data;
  data.reserve(ids.size());
  // Ids "5" and "9" become two objects in this order; repeats are kept, so a song can be added to
  // a playlist more than once.
  for (const std::string& id : ids)
    data.push_back(boost::json::object{{"id", id}, {"type", "tracks"}});
  return boost::json::object{{"data", std::move(data)}};
}

// The seconds of one pending duration component: ASCII digits with at most one decimal sign; anything else
// counts 0. Values beyond the range of double read as infinity.
double componentSeconds(const std::string& pending, bool plain) {
  // "25.5" passes this test, while "1.2.3" has two signs and counts 0.
  if (!plain || pending.empty() || std::count(pending.begin(), pending.end(), '.') > 1) return 0;
  double value = 0;
  const char* end = pending.data() + pending.size();
  const std::from_chars_result result = std::from_chars(pending.data(), end, value, std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  // The whole text has to be used up. A lone "." holds no number and also ends here.
  if (result.ec != std::errc() || result.ptr != end) return 0;
  return value;
}

}  // namespace

TidalConnector::TidalConnector(KeychainStore keychain) : TidalConnector(std::move(keychain), Environment{}) {}

// Members are initialised in the order the class declares them, not in the order written here.
// clock_ copies the clock and has to be set before tokens_ moves it away; keychain_, httpClient_
// and rateLimiter_ have to exist before tokens_ and requests_, which are built from them.
TidalConnector::TidalConnector(KeychainStore keychain, Environment environment)
    : keychain_(std::move(keychain)),
      authorizationBaseURL_(std::move(environment.authorizationBaseURL)),
      apiBaseURL_(std::move(environment.apiBaseURL)),
      httpClient_(std::move(environment.httpClient)),
      rateLimiter_(std::move(environment.rateLimiter)),
      clock_(environment.clock),
      tokens_(tokenService(environment.tokenBaseURL), keychain_, httpClient_, std::move(environment.clock)),
      loopbackPort_(environment.loopbackPort),
      maxPages_(environment.maxPages),
      maxEntries_(environment.maxEntries),
      maxKeptBytes_(environment.maxKeptBytes),
      requests_(tidalPolicy(), httpClient_, rateLimiter_, &RequestRateLimiter::sleepUnlessStopped) {}

// Goes by the stored tokens and the settings and sends no API request, so "connected" means that a
// token is kept, not that the service still accepts it.
PlatformConnectionState TidalConnector::connectionState(const PlatformSettings& settings,
                                                        std::stop_token) const {
  try {
    if (tokens_.storedBundle())
      return PlatformConnectionState::connected(settings.accountName.value_or("Tidal"));
  } catch (const KeychainUnavailableError& error) {
    return PlatformConnectionState::error(error.message());
  }
  // The client id matters only when no token is stored: a pasted token connects without one.
  if (settings.tidalClientID.empty())
    return PlatformConnectionState::needsSetup("Add Tidal Client ID & Sign In");
  return PlatformConnectionState::disconnected();
}

SignedInAccount TidalConnector::startOAuthSignIn(const std::string& clientID, const URLOpener& openURL,
                                                 std::stop_token stop) const {
  // The address carries only the challenge. The verifier it was made from stays here and is sent
  // with the token request below, which ties that request to this sign-in.
  const AuthorizationURLBuilder buildURL = [this](const PKCEAuthorizationRequest& request) {
    return urlWithQueryItems(authorizationBaseURL_, "/authorize",
                             {{"response_type", "code"},
                              {"client_id", request.clientID},
                              {"redirect_uri", request.redirectURI},
                              {"scope", std::string(kScopes)},
                              {"code_challenge_method", "S256"},
                              {"code_challenge", request.codeChallenge},
                              {"state", request.state}});
  };
  // A missing client id is told first, whatever the keyring's state.
  if (trimmingWhitespaceAndNewlines(clientID).empty()) throw MervaneError(kSignInTexts.missingClientID);
  // The tokens can only be kept in a usable keyring: find out before the user goes through the browser.
  keychain_.checkCanStore();
  // Gets the authorization code by way of the browser. The grant returns the client id and
  // redirect address that were used, and the token request repeats them, because OAuth expects the
  // redirect address to be the same in both.
  const PKCEAuthorizationGrant grant =
      runPKCESignIn(clientID, loopbackPort_, buildURL, kSignInTexts, openURL, stop);
  const OAuthTokenBundle bundle = tokens_.requestTokens({{"grant_type", "authorization_code"},
                                                         {"client_id", grant.clientID},
                                                         {"code", grant.code},
                                                         {"redirect_uri", grant.redirectURI},
                                                         {"code_verifier", grant.codeVerifier}},
                                                        std::nullopt, stop);
  // Has to come before the profile read, which takes its token from tokens_ through apiRequest.
  tokens_.store(bundle);
  // No settings are passed in, so a set with just the client id of this sign-in serves the profile
  // read.
  PlatformSettings settings;
  settings.tidalClientID = grant.clientID;
  return fetchCurrentUser(settings, std::move(stop));
}

void TidalConnector::saveAccessToken(const std::string& token) const {
  // Trimming comes first, so a line break around the pasted token is dropped and only one inside
  // it is refused.
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(token);
  // The refused characters in the next test are given with an explicit length of 3, because their
  // NUL would otherwise end the text after two.
  if (trimmed.empty()) throw MervaneError("Enter a valid Tidal OAuth access token.");
  // The token becomes a header value, where a line break or NUL would end the line.
  if (trimmed.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw MervaneError("Credentials must not contain line breaks.");
  // With no refresh token this bundle cannot be renewed; the user has to paste a new token or sign
  // in.
  tokens_.store(OAuthTokenBundle{.accessToken = std::string(trimmed),
                                 .refreshToken = std::nullopt,
                                 .expiresAt = clock_() + kPastedTokenLifetime,
                                 .tokenType = "Bearer",
                                 .scope = std::nullopt});
}

// Removes the locally kept credentials and makes no API request.
void TidalConnector::disconnect() const {
  keychain_.removeCredentials(kKeychainAccount, displayName(platform()));
}

// Besides naming the account, this is the check that a token works: sign-in ends with it, and
// fetchSnapshot and apply start with it.
SignedInAccount TidalConnector::fetchCurrentUser(const PlatformSettings& settings,
                                                 std::stop_token stop) const {
  const std::string body =
      apiRequest("GET", apiBaseURL_ + "/v2/users/me", std::nullopt, settings, std::move(stop));
  // Owns the parsed document. The pointers and views taken below refer into it, so it has to live
  // until their texts are copied into the result.
  boost::json::value storage;
  const boost::json::object* data = loose_json::object(loose_json::parseObject(body, storage), "data");
  const std::optional<std::string_view> id = loose_json::text(data, "id");
  if (!id) throw MervaneError(std::string(kUnreadableProfile));

  const boost::json::object* attributes = loose_json::object(data, "attributes");
  // The name falls back from the user name to the first name and at last to the account id, so a
  // profile without either name is still accepted.
  std::optional<std::string_view> name = loose_json::text(attributes, "username");
  if (!name) name = loose_json::text(attributes, "firstName");
  return SignedInAccount{.accountID = std::string(*id),
                         .displayName = name ? toNFC(*name) : std::string(*id)};
}

std::string TidalConnector::validAccessToken(const PlatformSettings& settings, bool forceRefresh,
                                             std::stop_token stop) const {
  return tokens_.validAccessToken(settings, forceRefresh, std::move(stop));
}

// Returns the body of the reply. The authorize callback runs within send() and refers to the
// settings of this call, so it must not be kept beyond it.
std::string TidalConnector::apiRequest(std::string_view method, const std::string& url,
                                       const std::optional<boost::json::value>& jsonBody,
                                       const PlatformSettings& settings, std::stop_token stop) const {
  HttpRequest request{.method = std::string(method),
                      .url = url,
                      .headers = {{"Accept", std::string(kMediaType)}},
                      .body = {}};
  // The content type is sent only along with a body; reads and deletes pass none.
  if (jsonBody) {
    request.body = boost::json::serialize(*jsonBody);
    request.headers.push_back({"Content-Type", std::string(kMediaType)});
  }
  const ServiceRequestLoop::Authorize authorize = [&](HttpRequest& attempt, bool renew, std::stop_token s) {
    if (renew) {
      // A renewal that cannot renew (a pasted token) still counts: the same token goes once more.
      tokens_.validAccessToken(settings, true, s);
      // A stop during the renewal ends the request here, before a further attempt goes out.
      if (s.stop_requested()) throw CancellationError();
    }
    // Read again after a renewal, without forcing one, so the attempt carries whichever token is
    // now stored.
    const std::string token = tokens_.validAccessToken(settings, false, s);
    // Inserts without looking for an earlier Authorization header, so the attempt has to come
    // without one.
    attempt.headers.insert(attempt.headers.begin(), {"Authorization", "Bearer " + token});
  };
  return requests_.send(std::move(request), authorize, std::move(stop)).body;
}

std::string TidalConnector::idURL(std::string_view prefix, std::string_view id,
                                  std::string_view suffix) const {
  // The id is encoded as one path segment: prefix "/v2/playlists/" and id "ab" give the API base
  // followed by "/v2/playlists/ab". An id that cannot be encoded throws, so no request goes to a
  // wrong address.
  const std::optional<std::string> segment = percentEncodePathSegment(id);
  if (!segment) throw MervaneError(std::string(kInvalidIdentifier));
  return apiBaseURL_ + std::string(prefix) + *segment + std::string(suffix);
}

// The bounds on pages, entries and bytes belong to one reader. fetchSnapshot shares a reader among
// all its lists, so together they have to stay within the bounds; apply makes a new one for each
// playlist it compares.
ListingReader TidalConnector::listingReader(std::stop_token stop) const {
  return ListingReader("Tidal", maxPages_, maxEntries_, maxKeptBytes_, std::move(stop));
}

// Reads a listing page by page and hands each track id to the callback in listing order, repeats
// included. onPage is where fetchSnapshot collects the included resources; apply needs only the
// ids and passes null.
void TidalConnector::readTrackEntries(const ListingReader& reader, std::string_view list,
                                      const std::string& firstURL, const PlatformSettings& settings,
                                      std::stop_token stop,
                                      const std::function<void(const ListingReader::Page& page)>& onPage,
                                      const std::function<void(std::string id)>& each) const {
  // Links are relative to the API base with its version path ("/userCollections/..." is read at
  // "/v2/userCollections/...").
  reader.readLinked(
      list, firstURL, apiBaseURL_ + "/v2",
      [&](const std::string& url) { return apiRequest("GET", url, std::nullopt, settings, stop); },
      ListingReader::Shape{.entries = dataOf, .errorOf = errorsOf, .onPage = onPage}, nextLinkOf,
      [&](const boost::json::object& entry) {
        // Here the type is required: an entry without one is passed over like an entry of another
        // type.
        if (loose_json::text(&entry, "type") != "tracks") return;
        const std::optional<std::string_view> id = loose_json::text(&entry, "id");
        if (id && !id->empty()) each(std::string(*id));
      });
}

std::optional<PlatformTrackSnapshot> TidalConnector::parseTidalTrack(const boost::json::object& resource,
                                                                     bool inLibrary, bool isFavorite) {
  const std::optional<std::string_view> id = loose_json::text(&resource, "id");
  const boost::json::object* attributes = loose_json::object(&resource, "attributes");
  const std::optional<std::string_view> title = loose_json::text(attributes, "title");
  // Bare identifiers fail here, as they have no title. An empty title is accepted, an empty id is
  // not.
  if (!id || id->empty() || !title) return std::nullopt;

  // The link falls back to the raw id when the id cannot be encoded, so the track itself is not
  // lost.
  PlatformTrackSnapshot track{
      .nativeID = std::string(*id),
      .uri = std::string(kTrackLinkPrefix) + percentEncodePathSegment(*id).value_or(std::string(*id)),
      .title = toNFC(*title)};
  // A single artist name takes precedence over the list. With neither, the artist stays empty, and
  // CatalogResources fills it from the related artists.
  if (const std::optional<std::string_view> artistName = loose_json::text(attributes, "artistName")) {
    track.artist = toNFC(*artistName);
  } else if (const boost::json::value* artists = loose_json::member(attributes, "artists");
             artists != nullptr && artists->is_array()) {
    std::string joined;
    bool any = false;
    for (const boost::json::value& artist : artists->get_array()) {
      const std::optional<std::string_view> name = loose_json::text(artist.if_object(), "name");
      if (!name) continue;
      // Goes by the flag and not by whether the text is empty, so an empty first name still gets
      // its separator: "" and "B" give ", B".
      if (any) joined += ", ";
      joined += *name;
      any = true;
    }
    // Normalised after joining, so that the text is in composed form as a whole.
    track.artist = toNFC(joined);
  }
  track.album = toNFC(loose_json::text(attributes, "albumTitle").value_or(""));
  track.durationMs = parseISO8601DurationMs(loose_json::text(attributes, "duration"));
  if (const std::optional<std::string_view> isrc = loose_json::text(attributes, "isrc"))
    track.isrc = std::string(*isrc);
  track.inLibrary = inLibrary;
  track.isFavorite = isFavorite;
  // The last step, so that it sees the finished song with its texts and flags in place.
  return PlatformTrackSnapshot::normalized(std::move(track));
}

// Adds up number and unit pairs: "PT3M25.5S" is 3 * 60 + 25.5 = 205.5 seconds and gives 205500. A
// missing duration gives 0, as does one with a day part such as "P1DT2H", because only the prefix
// "PT" is accepted.
std::int64_t TidalConnector::parseISO8601DurationMs(std::optional<std::string_view> duration) {
  if (!duration || !duration->starts_with("PT")) return 0;
  const std::string_view text = duration->substr(2);
  // The ICU macro works with 32-bit offsets, so the length is capped before the conversion.
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  double seconds = 0;
  std::string pending;
  bool plain = true;  // the pending number holds ASCII digits and decimal signs only
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // Moves i past the character, which is why the loop header has no increment. Malformed bytes
    // give a negative value and are skipped.
    U8_NEXT(text.data(), i, length, c);
    if (c < 0) continue;
    double unit = 0;
    if (c == 'H') {
      unit = 3600;
    } else if (c == 'M') {
      unit = 60;
    } else if (c == 'S') {
      unit = 1;
    } else if (c == '.' || c == ',') {
      // Both decimal signs of ISO 8601 are stored as the point that from_chars expects.
      pending += '.';
      continue;
    } else if (c >= '0' && c <= '9') {
      pending += static_cast<char>(c);
      continue;
    } else {
      // Digits and number signs outside ASCII mark the number as not plain, so its whole component
      // counts 0 instead of a wrong value. Other characters are ignored: "PT3 M" reads like
      // "PT3M".
      const std::int8_t category = u_charType(c);
      if (category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER) {
        pending += '0';
        plain = false;
      }
      continue;
    }
    // A number counts only once its unit follows, so "PT3M20" gives 180000 and the trailing 20 is
    // dropped. Clearing both variables keeps one component from affecting the next.
    seconds += componentSeconds(pending, plain) * unit;
    pending.clear();
    plain = true;
  }
  const double milliseconds = std::round(seconds * 1000);
  // 2^63 and beyond (infinity included) does not fit; the check comes before any conversion.
  constexpr double kBeyondInt64 = 9223372036854775808.0;
  // Converting a double that does not fit is undefined behaviour. The negated comparison would
  // also catch a value that is not a number.
  if (!(milliseconds < kBeyondInt64)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(milliseconds);
}

// Reads the profile, the collection, the playlists and the songs of each playlist, and builds
// songs only after that. An error in any of these reads leaves the method without a snapshot, so
// callers do not get a partial one.
PlatformSnapshot TidalConnector::fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const {
  const SignedInAccount account = fetchCurrentUser(settings, stop);
  // Declared before resources, which keeps its address, and used for every list below.
  const ListingReader reader = listingReader(stop);
  CatalogResources resources(reader);
  const auto takeIncluded = [&](std::string_view list) {
    // The callback keeps its own copy of the list name, because it outlives the call that made it.
    return [&, list = std::string(list)](const ListingReader::Page& page) {
      const std::size_t kept = resources.size();
      if (!resources.takeMember(page, "included"))
        throw reader.incomplete(list, "the reply's included resources are not a list");
      // Counts only resources that were new: if a page includes 30 and 25 are already kept, 5 are
      // added to the count.
      reader.countEntries(resources.size() - kept);
    };
  };
  // An id that forms no address leaves its list unread, and so the account.
  const auto address = [&](std::string_view list, std::string_view prefix, std::string_view id,
                           std::string suffix) {
    try {
      return idURL(prefix, id, suffix);
    } catch (const MervaneError& error) {
      throw reader.incomplete(list, error.message());
    }
  };

  std::vector<std::string> collection;
  readTrackEntries(reader, kCollectionList,
                   address(kCollectionList, "/v2/userCollections/", account.accountID,
                           "/relationships/tracks?countryCode=US&" + std::string(kWithTracks)),
                   settings, stop, takeIncluded(kCollectionList), [&](std::string id) {
                     // Counted before the id is stored, so the bound covers the id lists as well
                     // as the resources.
                     reader.keepBytes(id.size());
                     collection.push_back(std::move(id));
                   });

  std::vector<PlatformPlaylistSnapshot> playlists;
  // The filter asks for playlists owned by this account, which is why each one is marked as owned.
  // The brackets in its name are written percent-encoded.
  reader.readLinked(
      kPlaylistsList,
      apiBaseURL_ + "/v2/playlists?filter%5Bowners.id%5D=" + percentEncodeQueryValue(account.accountID) +
          "&countryCode=US",
      apiBaseURL_ + "/v2",
      [&](const std::string& url) { return apiRequest("GET", url, std::nullopt, settings, stop); },
      ListingReader::Shape{.entries = dataOf, .errorOf = errorsOf, .onPage = nullptr}, nextLinkOf,
      [&](const boost::json::object& resource) {
        const std::optional<std::string_view> id = loose_json::text(&resource, "id");
        const boost::json::object* attributes = loose_json::object(&resource, "attributes");
        const std::optional<std::string_view> name = loose_json::text(attributes, "name");
        // A playlist without an id or a name is passed over and does not stop the read.
        if (!id || id->empty() || !name) return;
        PlatformPlaylistSnapshot playlist{
            .nativeID = std::string(*id),
            .name = toNFC(*name),
            .summary = toNFC(loose_json::text(attributes, "description").value_or("")),
            .isOwned = true,
        };
        // Without an access type isPublic keeps its default. Any value other than "public",
        // compared without regard to ASCII case, gives false.
        if (const std::optional<std::string_view> access = loose_json::text(attributes, "accessType"))
          playlist.isPublic = lowered(*access) == "public";
        reader.keep(playlist);
        playlists.push_back(std::move(playlist));
      });

  // Matches playlists by index, so the playlists must not be reordered or removed until the ids
  // are handed over below.
  std::vector<std::vector<std::string>> members(playlists.size());
  for (std::size_t i = 0; i < playlists.size(); ++i) {
    const std::string list = ListingReader::playlistSongs(playlists[i].name);
    readTrackEntries(reader, list,
                     address(list, "/v2/playlists/", playlists[i].nativeID,
                             "/relationships/items?countryCode=US&" + std::string(kWithItems)),
                     settings, stop, takeIncluded(list), [&](std::string id) {
                       reader.keepBytes(id.size());
                       members[i].push_back(std::move(id));
                     });
    // The time at which the songs were read, not a time reported by the service.
    playlists[i].updatedAt = clock_();
  }

  // Songs are made only now that every reply is in: a resource or a name may come on any of them.
  // The resources counted what the songs keep.
  SongCollection songs;
  // A song made once is kept as it is, so its resource goes as it is made.
  for (const std::string& id : collection) {
    // Needed for repeated ids: the first takeSong dropped the resource, so a second call would
    // find none.
    if (songs.contains(id)) continue;
    if (std::optional<PlatformTrackSnapshot> song = resources.takeSong(id, true, true))
      songs.adopt(std::move(*song));
  }
  for (std::size_t i = 0; i < playlists.size(); ++i) {
    for (std::string& id : members[i]) {
      if (!songs.contains(id)) {
        std::optional<PlatformTrackSnapshot> song = resources.takeSong(id, false, false);
        // A track with no readable resource is left out of the playlist too, so each id listed
        // there has a song in the snapshot.
        if (!song) continue;
        songs.adopt(std::move(*song));
      }
      // Keeps the order and the repeats of the playlist. The id is moved last because the calls
      // above still read it.
      playlists[i].trackNativeIDs.push_back(std::move(id));
    }
    // Frees the ids of this playlist before the next one is built.
    members[i] = {};
  }

  return PlatformSnapshot{.platform = MusicPlatform::tidal,
                          .accountID = account.accountID,
                          .accountName = account.displayName,
                          .capturedAt = clock_(),
                          .tracks = std::move(songs).take(),
                          .playlists = std::move(playlists)};
}

std::vector<PlatformTrackSnapshot> TidalConnector::searchCandidates(const std::string& query,
                                                                    std::int64_t limit,
                                                                    const PlatformSettings& settings,
                                                                    std::stop_token stop) const {
  // The query is part of the path here, not a parameter. One that cannot be encoded gives no
  // candidates instead of an error.
  const std::optional<std::string> segment = percentEncodePathSegment(boundedSearchQuery(query));
  if (!segment) return {};
  const std::string body = apiRequest("GET",
                                      apiBaseURL_ + "/v2/searchResults/" + *segment +
                                          "/relationships/tracks?countryCode=US&" + std::string(kWithTracks),
                                      std::nullopt, settings, std::move(stop));
  // A negative limit is raised to 0 first; converted directly to an unsigned type it would become
  // a huge number.
  return listedSongs(body, static_cast<std::size_t>(std::max<std::int64_t>(limit, 0)));
}

// Tries the ISRC first and the text search second. Both sets of candidates go through the same
// matcher, so a track found by its ISRC is still accepted only if bestMatch picks it.
std::optional<PlatformTrackRef> TidalConnector::searchTrack(const Track& track,
                                                            const PlatformSettings& settings,
                                                            const TrackMatcher& matcher,
                                                            std::stop_token stop) const {
  const auto pick =
      [&](const std::vector<PlatformTrackSnapshot>& candidates) -> std::optional<PlatformTrackRef> {
    const std::optional<CandidateMatch> match = matcher.bestMatch(track, candidates, MusicPlatform::tidal);
    if (!match) return std::nullopt;
    return referenceFromMatch(MusicPlatform::tidal, *match, kTrackLinkPrefix, track.isFavorite, clock_());
  };
  // The encoded text is not used, only whether encoding works: an ISRC that fails it goes straight
  // to the text search.
  if (track.isrc && !track.isrc->empty() && percentEncodePathSegment(*track.isrc)) {
    std::vector<PlatformTrackSnapshot> candidates;
    try {
      const std::string body = apiRequest("GET",
                                          apiBaseURL_ + "/v2/tracks?filter%5Bisrc%5D=" +
                                              percentEncodeQueryValue(boundedSearchQuery(*track.isrc)) +
                                              "&countryCode=US&" + std::string(kWithNames),
                                          std::nullopt, settings, stop);
      // Takes every listed track, since one recording can be on several releases and the matcher
      // should choose among them.
      candidates = listedSongs(body, std::numeric_limits<std::size_t>::max());
    } catch (...) {
      // Any failure of the lookup, cancellation included, leaves the song to the text search.
      candidates.clear();
    }
    if (std::optional<PlatformTrackRef> ref = pick(candidates)) return ref;
  }
  // Errors of this search are not caught here and reach the caller, unlike those of the ISRC
  // lookup.
  return pick(searchCandidates(songSearchQuery(track), kSearchLimit, settings, std::move(stop)));
}

// Writes to the collection and the creation of a playlist end the run when they fail. Other
// playlist writes are tolerated: they are counted in failed, turned into warnings at the end, and
// the run goes on.
PlatformApplyOutcome TidalConnector::apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                                           const PlatformSettings& settings, const TrackMatcher& matcher,
                                           MatchCache matchCache, const SyncProgressHandler& onProgress,
                                           std::stop_token stop) const {
  ApplyContext context =
      startApply(MusicPlatform::tidal, plan, library, matcher, std::move(matchCache), onProgress, stop);
  const SignedInAccount account = fetchCurrentUser(settings, stop);
  // Stands before the first write, so a plan made for another account changes nothing. If either
  // id is empty there is nothing to compare and the run continues.
  if (!plan.expectedAccountID.empty() && !account.accountID.empty() &&
      plan.expectedAccountID != account.accountID) {
    throw MervaneError("Connected Tidal account (" + account.displayName +
                       ") does not match the reviewed plan/backup account. Re-review the plan first.");
  }
  UndoneWork undone = undoneWorkOf(plan);
  FailedWrites failed;

  const MatchList matchList = buildMatchList(plan, context.index, MatchListOrder::addsThenFavorites);
  matchTracks(context, matchList.tracks, "Matching songs on Tidal", kUnmatchedReason,
              [&](const Track& track) { return searchTrack(track, settings, matcher, stop); });
  // Refers into context, so it shows what matchTracks stored and must not be used after context is
  // moved away at the end.
  const auto& refs = context.result.updatedRefs;

  std::vector<std::string> collection;
  for (const Track* track : matchList.direct()) {
    // Tracks without a match have no reference and are left out.
    if (const auto ref = refs.find(track->id); ref != refs.end()) collection.push_back(ref->second.nativeID);
  }
  if (!collection.empty()) {
    const std::string collectionURL =
        idURL("/v2/userCollections/", account.accountID, "/relationships/tracks");
    // 45 songs go out as batches of 20, 20 and 5. Each is counted after its request returned, and
    // a stop is noticed between batches.
    forEachBatch(std::span<const std::string>(collection), kCollectionBatch,
                 [&](std::span<const std::string> batch) {
                   throwIfStopped(context);
                   apiRequest("POST", collectionURL, trackListDocument(batch), settings, stop);
                   context.result.addedToLibrary += static_cast<std::int64_t>(batch.size());
                 });
  }
  // No separate favourite request is made: fetchSnapshot reads a song of the collection as both
  // library song and favourite. The count is the number of planned favourites that have a
  // reference.
  context.result.favorited = std::count_if(plan.tracksToFavorite.begin(), plan.tracksToFavorite.end(),
                                           [&](const Track& track) { return refs.contains(track.id); });

  // A write whose failure does not end the run: false when it failed, so that it is not counted as done.
  const auto tolerated = [](const std::function<void()>& write) {
    try {
      write();
      return true;
    } catch (const CancellationError&) {
      // Cancellation has to leave before the catch-all below, which would otherwise count it as a
      // failed write and let the run go on.
      throw;
    } catch (...) {
      return false;
    }
  };

  for (const PlaylistSyncOp& op : plan.playlistOps) {
    throwIfStopped(context);
    if (op.action == PlaylistSyncOp::Action::remove) {
      // A removal without a native id has nothing to delete and only advances the progress.
      if (op.existingNativeID) {
        const bool deleted = tolerated([&] {
          apiRequest("DELETE", idURL("/v2/playlists/", *op.existingNativeID, ""), std::nullopt, settings,
                     stop);
        });
        if (deleted) {
          ++context.result.playlistsDeleted;
        } else {
          ++failed.playlistDeletions;
        }
      }
      advanceProgress(context, "Syncing Tidal playlists", op.name);
      // Ends the removal here, so its id is not entered in updatedPlaylistIDs below.
      continue;
    }

    std::vector<std::string> items;
    for (const std::string& trackID : op.trackIDs) {
      // Keeps the order and the repeats of the plan; unmatched tracks are skipped.
      if (const auto ref = refs.find(trackID); ref != refs.end()) items.push_back(ref->second.nativeID);
    }
    std::string nativeID;
    bool itemsReadable = true;
    // A replacement without a native id takes the other branch and creates the playlist.
    if (op.action == PlaylistSyncOp::Action::replaceTracks && op.existingNativeID) {
      nativeID = *op.existingNativeID;
      boost::json::object attributes{{"name", op.name}, {"description", op.summary}};
      // When the plan leaves the visibility open, the attribute is not sent and the playlist's
      // access is not asked to change. A new playlist in the same case is created as unlisted.
      if (op.isPublic) attributes["accessType"] = *op.isPublic ? "PUBLIC" : "UNLISTED";
      const bool updated = tolerated([&] {
        apiRequest("PATCH", idURL("/v2/playlists/", nativeID, ""),
                   boost::json::value(boost::json::object{
                       {"data", boost::json::object{{"id", nativeID},
                                                    {"type", "playlists"},
                                                    {"attributes", std::move(attributes)}}}}),
                   settings, stop);
      });
      // A failed rename or description does not keep the songs from being compared and appended
      // below.
      if (updated) {
        ++context.result.playlistsUpdated;
      } else {
        ++failed.playlistUpdates;
      }
      // Only the songs the playlist does not hold yet are appended, each as often as the list holds it more
      // often than the playlist; songs the list no longer holds stay, since none can be removed. What it
      // holds is counted from its listed entries, repeats included.
      std::unordered_map<std::string, std::int64_t> held;
      itemsReadable = tolerated([&] {
        readTrackEntries(listingReader(stop), ListingReader::playlistSongs(op.name),
                         idURL("/v2/playlists/", nativeID, "/relationships/items?countryCode=US"), settings,
                         stop, nullptr, [&](std::string id) { ++held[std::move(id)]; });
      });
      if (itemsReadable) {
        std::vector<std::string> missing;
        // With A twice and B once in the playlist and the list A, B, B, C, the first A and B are
        // used up, and the second B and C are missing. One A is left over, so the playlist counts
        // as keeping tracks.
        for (const std::string& id : items) {
          if (const auto found = held.find(id); found != held.end() && found->second > 0) {
            --found->second;
          } else {
            missing.push_back(id);
          }
        }
        // Has to run after the loop, which brings the counts down; each playlist is counted once,
        // however many songs are left over.
        if (std::any_of(held.begin(), held.end(), [](const auto& entry) { return entry.second > 0; }))
          ++undone.playlistsKeepingTracks;
        items = std::move(missing);
      }
    } else {
      boost::json::object attributes{{"name", op.name},
                                     {"description", op.summary},
                                     {"accessType", op.isPublic.value_or(false) ? "PUBLIC" : "UNLISTED"}};
      // Not tolerated, because without the id of the new playlist there is nowhere to put its
      // songs.
      const std::string reply = apiRequest(
          "POST", apiBaseURL_ + "/v2/playlists",
          boost::json::value(boost::json::object{
              {"data", boost::json::object{{"type", "playlists"}, {"attributes", std::move(attributes)}}}}),
          settings, stop);
      boost::json::value storage;
      const std::optional<std::string_view> id =
          loose_json::text(loose_json::object(loose_json::parseObject(reply, storage), "data"), "id");
      if (!id || id->empty()) throw MervaneError("Tidal did not return a playlist ID for “" + op.name + "”.");
      nativeID = std::string(*id);
      ++context.result.playlistsCreated;
    }

    // If the listing failed, held may be incomplete and appending could repeat songs already
    // there, so nothing is appended and the playlist is counted as a failed add.
    if (!itemsReadable) {
      ++failed.playlistAdds;
    } else if (!items.empty()) {
      const std::string itemsURL = idURL("/v2/playlists/", nativeID, "/relationships/items");
      // A refused batch ends the playlist's appends: it never holds a later batch without an earlier one,
      // and the next run appends the rest in order.
      for (const std::span<const std::string> batch :
           batchesOf(std::span<const std::string>(items), kItemsBatch)) {
        if (!tolerated([&] { apiRequest("POST", itemsURL, trackListDocument(batch), settings, stop); })) {
          ++failed.playlistAdds;
          break;
        }
      }
    }
    // Recorded even after tolerated failures, since the playlist exists under this id.
    context.result.updatedPlaylistIDs[op.playlistID] = nativeID;
    advanceProgress(context, "Syncing Tidal playlists", op.name);
  }

  // Built after the loop, when both tallies are complete.
  for (std::string& line : undoneWorkWarnings("Tidal", undone, failed))
    context.result.warnings.push_back(std::move(line));
  // Comes after all writes, so that a snapshot taken here shows their effect.
  closingRead(context, [&] { return fetchSnapshot(settings, stop); });
  return completeApply(std::move(context), "Tidal sync complete");
}

}  // namespace mervane
