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
#include "core/connectors/body_excerpt.h"
#include "core/connectors/cancellation_error.h"
#include "core/connectors/loose_json.h"
#include "core/connectors/undone_work_warnings.h"
#include "core/connectors/url_encoding.h"
#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

constexpr std::string_view kNotSignedIn = "Tidal is not signed in. Open Connections & Master to sign in.";
constexpr std::string_view kUnreadableProfile = "Could not read Tidal user profile.";
constexpr std::string_view kInvalidIdentifier = "Invalid Tidal identifier.";
constexpr std::string_view kMediaType = "application/vnd.api+json";
constexpr std::string_view kUnmatchedReason = "No confident Tidal catalog match";
constexpr std::chrono::seconds kRequestTimeout{60};
constexpr std::chrono::seconds kPastedTokenLifetime{86400};
constexpr std::size_t kCollectionBatch = 20;
constexpr std::size_t kErrorExcerptCodePoints = 220;
constexpr std::size_t kTokenErrorExcerptCodePoints = 200;
constexpr std::int64_t kSearchLimit = 10;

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
            return std::string(utf8Excerpt(body, kTokenErrorExcerptCodePoints).value_or("HTTP error"));
          },
  };
}

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return result;
}

// "scheme://host:port" of an absolute http or https address, letters lower-cased and the scheme's default
// port filled in; nothing for any other address.
std::optional<std::string> originOf(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::nullopt;
  const std::string scheme = lowered(url.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view rest = url.substr(schemeEnd + 3);
  std::string authority = lowered(rest.substr(0, rest.find_first_of("/?#")));
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    authority += scheme == "https" ? ":443" : ":80";
  }
  return scheme + "://" + authority;
}

// The address up to its path: "scheme://authority" as written.
std::string_view schemeAndAuthority(std::string_view url) {
  const std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return url;
  const std::size_t pathStart = url.find_first_of("/?#", schemeEnd + 3);
  return pathStart == std::string_view::npos ? url : url.substr(0, pathStart);
}

// Whether `url` can be sent as it is: no blanks, control characters or bytes beyond ASCII.
bool isSendableAddress(std::string_view url) {
  return !url.empty() && std::all_of(url.begin(), url.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F;
  });
}

// A JSON:API document whose "data" lists the ids as "tracks" resources.
boost::json::value trackListDocument(std::span<const std::string> ids) {
  boost::json::array data;
  data.reserve(ids.size());
  for (const std::string& id : ids)
    data.push_back(boost::json::object{{"id", id}, {"type", "tracks"}});
  return boost::json::object{{"data", std::move(data)}};
}

// The seconds of one pending duration component: ASCII digits with at most one decimal sign; anything else
// counts 0. Values beyond the range of double read as infinity.
double componentSeconds(const std::string& pending, bool plain) {
  if (!plain || pending.empty() || std::count(pending.begin(), pending.end(), '.') > 1) return 0;
  double value = 0;
  const char* end = pending.data() + pending.size();
  const std::from_chars_result result = std::from_chars(pending.data(), end, value, std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) return std::numeric_limits<double>::infinity();
  if (result.ec != std::errc() || result.ptr != end) return 0;
  return value;
}

// Drops every failure but cancellation: the part of the read that failed stays empty.
template <typename Step>
void tolerating(Step&& step) {
  try {
    step();
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
  }
}

}  // namespace

TidalConnector::TidalConnector(KeychainStore keychain) : TidalConnector(std::move(keychain), Environment{}) {}

TidalConnector::TidalConnector(KeychainStore keychain, Environment environment)
    : keychain_(std::move(keychain)),
      authorizationBaseURL_(std::move(environment.authorizationBaseURL)),
      apiBaseURL_(std::move(environment.apiBaseURL)),
      httpClient_(std::move(environment.httpClient)),
      rateLimiter_(std::move(environment.rateLimiter)),
      clock_(environment.clock),
      tokens_(tokenService(environment.tokenBaseURL), keychain_, httpClient_, std::move(environment.clock)),
      loopbackPort_(environment.loopbackPort) {}

PlatformConnectionState TidalConnector::connectionState(const PlatformSettings& settings,
                                                        std::stop_token) const {
  if (tokens_.storedBundle())
    return PlatformConnectionState::connected(settings.accountName.value_or("Tidal"));
  if (settings.tidalClientID.empty())
    return PlatformConnectionState::needsSetup("Add Tidal Client ID & Sign In");
  return PlatformConnectionState::disconnected();
}

SignedInAccount TidalConnector::startOAuthSignIn(const std::string& clientID, const URLOpener& openURL,
                                                 std::stop_token stop) const {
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
  const PKCEAuthorizationGrant grant =
      runPKCESignIn(clientID, loopbackPort_, buildURL, kSignInTexts, openURL, stop);
  const OAuthTokenBundle bundle = tokens_.requestTokens({{"grant_type", "authorization_code"},
                                                         {"client_id", grant.clientID},
                                                         {"code", grant.code},
                                                         {"redirect_uri", grant.redirectURI},
                                                         {"code_verifier", grant.codeVerifier}},
                                                        std::nullopt, stop);
  tokens_.store(bundle);
  PlatformSettings settings;
  settings.tidalClientID = grant.clientID;
  return fetchCurrentUser(settings, std::move(stop));
}

void TidalConnector::saveAccessToken(const std::string& token) const {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(token);
  if (trimmed.empty()) throw MervaneError("Enter a valid Tidal OAuth access token.");
  // The token becomes a header value, where a line break or NUL would end the line.
  if (trimmed.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw MervaneError("Credentials must not contain line breaks.");
  tokens_.store(OAuthTokenBundle{.accessToken = std::string(trimmed),
                                 .refreshToken = std::nullopt,
                                 .expiresAt = clock_() + kPastedTokenLifetime,
                                 .tokenType = "Bearer",
                                 .scope = std::nullopt});
}

void TidalConnector::disconnect() const {
  keychain_.remove(kKeychainAccount);
}

SignedInAccount TidalConnector::fetchCurrentUser(const PlatformSettings& settings,
                                                 std::stop_token stop) const {
  const std::string body =
      apiRequest("GET", apiBaseURL_ + "/v2/users/me", std::nullopt, settings, std::move(stop));
  boost::json::value storage;
  const boost::json::object* data = loose_json::object(loose_json::parseObject(body, storage), "data");
  const std::optional<std::string_view> id = loose_json::text(data, "id");
  if (!id) throw MervaneError(std::string(kUnreadableProfile));

  const boost::json::object* attributes = loose_json::object(data, "attributes");
  std::optional<std::string_view> name = loose_json::text(attributes, "username");
  if (!name) name = loose_json::text(attributes, "firstName");
  return SignedInAccount{.accountID = std::string(*id),
                         .displayName = name ? toNFC(*name) : std::string(*id)};
}

std::string TidalConnector::validAccessToken(const PlatformSettings& settings, bool forceRefresh,
                                             std::stop_token stop) const {
  return tokens_.validAccessToken(settings, forceRefresh, std::move(stop));
}

std::string TidalConnector::apiRequest(std::string_view method, const std::string& url,
                                       const std::optional<boost::json::value>& jsonBody,
                                       const PlatformSettings& settings, std::stop_token stop) const {
  HttpRequest request{
      .method = std::string(method), .url = url, .headers = {}, .body = {}, .timeout = kRequestTimeout};
  if (jsonBody) request.body = boost::json::serialize(*jsonBody);

  bool refreshed = false;
  while (true) {
    if (stop.stop_requested()) throw CancellationError();
    const std::string token = tokens_.validAccessToken(settings, false, stop);
    rateLimiter_->waitTurn(stop);
    request.headers = {{"Authorization", "Bearer " + token}, {"Accept", std::string(kMediaType)}};
    if (jsonBody) request.headers.push_back({"Content-Type", std::string(kMediaType)});
    const HttpResponse response = httpClient_->send(request, stop);

    if (response.status == 401 && !refreshed) {
      tokens_.validAccessToken(settings, true, stop);
      if (stop.stop_requested()) throw CancellationError();
      refreshed = true;
      continue;
    }
    if (response.status >= 200 && response.status <= 299) return response.body;
    throw MervaneError("Tidal API error (HTTP " + std::to_string(response.status) +
                       "): " + std::string(utf8Excerpt(response.body, kErrorExcerptCodePoints).value_or("")));
  }
}

std::string TidalConnector::idURL(std::string_view prefix, std::string_view id,
                                  std::string_view suffix) const {
  const std::optional<std::string> segment = percentEncodePathSegment(id);
  if (!segment) throw MervaneError(std::string(kInvalidIdentifier));
  return apiBaseURL_ + std::string(prefix) + *segment + std::string(suffix);
}

std::optional<std::string> TidalConnector::nextPage(const boost::json::object& page,
                                                    std::vector<std::string>& followed) const {
  const std::optional<std::string_view> link = loose_json::text(loose_json::object(&page, "links"), "next");
  if (!link || !isSendableAddress(*link)) return std::nullopt;
  std::string next;
  if (link->starts_with("/") && !link->starts_with("//")) {
    next = std::string(schemeAndAuthority(apiBaseURL_)) + std::string(*link);
  } else {
    next = std::string(*link);
  }
  const std::optional<std::string> origin = originOf(next);
  if (!origin || origin != originOf(apiBaseURL_)) return std::nullopt;
  if (std::find(followed.begin(), followed.end(), next) != followed.end()) return std::nullopt;
  followed.push_back(next);
  return next;
}

void TidalConnector::forEachPage(const std::string& first, const PlatformSettings& settings,
                                 std::stop_token stop,
                                 const std::function<void(const boost::json::object& page)>& each) const {
  std::vector<std::string> followed{first};
  std::optional<std::string> next = first;
  while (next) {
    const std::string body = apiRequest("GET", *next, std::nullopt, settings, stop);
    boost::json::value storage;
    const boost::json::object* page = loose_json::parseObject(body, storage);
    if (page == nullptr) return;
    each(*page);
    next = nextPage(*page, followed);
  }
}

std::optional<PlatformTrackSnapshot> TidalConnector::parseTidalTrack(const boost::json::object& resource,
                                                                     bool inLibrary, bool isFavorite) {
  const std::optional<std::string_view> id = loose_json::text(&resource, "id");
  const boost::json::object* attributes = loose_json::object(&resource, "attributes");
  const std::optional<std::string_view> title = loose_json::text(attributes, "title");
  if (!id || id->empty() || !title) return std::nullopt;

  PlatformTrackSnapshot track{
      .nativeID = std::string(*id),
      .uri = std::string(kTrackLinkPrefix) + percentEncodePathSegment(*id).value_or(std::string(*id)),
      .title = toNFC(*title)};
  if (const std::optional<std::string_view> artistName = loose_json::text(attributes, "artistName")) {
    track.artist = toNFC(*artistName);
  } else if (const boost::json::value* artists = loose_json::member(attributes, "artists");
             artists != nullptr && artists->is_array()) {
    std::string joined;
    bool any = false;
    for (const boost::json::value& artist : artists->get_array()) {
      const std::optional<std::string_view> name = loose_json::text(artist.if_object(), "name");
      if (!name) continue;
      if (any) joined += ", ";
      joined += *name;
      any = true;
    }
    track.artist = toNFC(joined);
  }
  track.album = toNFC(loose_json::text(attributes, "albumTitle").value_or(""));
  track.durationMs = parseISO8601DurationMs(loose_json::text(attributes, "duration"));
  if (const std::optional<std::string_view> isrc = loose_json::text(attributes, "isrc"))
    track.isrc = std::string(*isrc);
  track.inLibrary = inLibrary;
  track.isFavorite = isFavorite;
  return PlatformTrackSnapshot::normalized(std::move(track));
}

std::int64_t TidalConnector::parseISO8601DurationMs(std::optional<std::string_view> duration) {
  if (!duration || !duration->starts_with("PT")) return 0;
  const std::string_view text = duration->substr(2);
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  double seconds = 0;
  std::string pending;
  bool plain = true;  // the pending number holds ASCII digits and decimal signs only
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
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
      pending += '.';
      continue;
    } else if (c >= '0' && c <= '9') {
      pending += static_cast<char>(c);
      continue;
    } else {
      const std::int8_t category = u_charType(c);
      if (category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER) {
        pending += '0';
        plain = false;
      }
      continue;
    }
    seconds += componentSeconds(pending, plain) * unit;
    pending.clear();
    plain = true;
  }
  const double milliseconds = std::round(seconds * 1000);
  // 2^63 and beyond (infinity included) does not fit; the check comes before any conversion.
  constexpr double kBeyondInt64 = 9223372036854775808.0;
  if (!(milliseconds < kBeyondInt64)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(milliseconds);
}

PlatformSnapshot TidalConnector::fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const {
  const SignedInAccount account = fetchCurrentUser(settings, stop);
  std::unordered_map<std::string, PlatformTrackSnapshot> songs;
  std::vector<PlatformPlaylistSnapshot> playlists;

  tolerating([&] {
    forEachPage(idURL("/v2/userCollections/", account.accountID,
                      "/relationships/tracks?countryCode=US&include=tracks"),
                settings, stop, [&](const boost::json::object& page) {
                  const boost::json::array* included = loose_json::objectList(&page, "included");
                  if (included == nullptr) return;
                  for (const boost::json::value& element : *included) {
                    const boost::json::object& resource = element.get_object();
                    if (loose_json::text(&resource, "type") != "tracks") continue;
                    if (std::optional<PlatformTrackSnapshot> song = parseTidalTrack(resource, true, true)) {
                      std::string key = song->nativeID;
                      songs.insert_or_assign(std::move(key), std::move(*song));
                    }
                  }
                });
  });

  std::vector<PlatformPlaylistSnapshot> listed;
  tolerating([&] {
    const std::string first = apiBaseURL_ + "/v2/playlists?filter%5Bowners.id%5D=" +
                              std::string(percentEncodeQueryValue(account.accountID)) + "&countryCode=US";
    if (!percentEncodePathSegment(account.accountID)) throw MervaneError(std::string(kInvalidIdentifier));
    forEachPage(first, settings, stop, [&](const boost::json::object& page) {
      const boost::json::array* data = loose_json::objectList(&page, "data");
      if (data == nullptr) return;
      for (const boost::json::value& element : *data) {
        const boost::json::object& resource = element.get_object();
        const std::optional<std::string_view> id = loose_json::text(&resource, "id");
        const boost::json::object* attributes = loose_json::object(&resource, "attributes");
        const std::optional<std::string_view> name = loose_json::text(attributes, "name");
        if (!id || !name) continue;
        PlatformPlaylistSnapshot playlist{
            .nativeID = std::string(*id),
            .name = toNFC(*name),
            .summary = toNFC(loose_json::text(attributes, "description").value_or("")),
            .isOwned = true,
        };
        if (const std::optional<std::string_view> access = loose_json::text(attributes, "accessType"))
          playlist.isPublic = lowered(*access) == "public";
        listed.push_back(std::move(playlist));
      }
    });
  });

  for (PlatformPlaylistSnapshot& playlist : listed) {
    // Items read before a later page fails stay, as for every listing.
    tolerating([&] {
      forEachPlaylistTrack(playlist.nativeID, settings, stop, [&](PlatformTrackSnapshot song) {
        playlist.trackNativeIDs.push_back(song.nativeID);
        std::string key = song.nativeID;
        songs.try_emplace(std::move(key), std::move(song));
      });
    });
    playlist.updatedAt = clock_();
    playlists.push_back(std::move(playlist));
  }

  PlatformSnapshot snapshot{.platform = MusicPlatform::tidal,
                            .accountID = account.accountID,
                            .accountName = account.displayName,
                            .capturedAt = clock_(),
                            .tracks = {},
                            .playlists = std::move(playlists)};
  snapshot.tracks.reserve(songs.size());
  for (auto& [id, song] : songs)
    snapshot.tracks.push_back(std::move(song));
  return snapshot;
}

void TidalConnector::forEachPlaylistTrack(
    const std::string& playlistID, const PlatformSettings& settings, std::stop_token stop,
    const std::function<void(PlatformTrackSnapshot track)>& each) const {
  forEachPage(idURL("/v2/playlists/", playlistID, "/relationships/items?countryCode=US&include=items"),
              settings, stop, [&](const boost::json::object& page) {
                const boost::json::array* included = loose_json::objectList(&page, "included");
                if (included == nullptr) return;
                for (const boost::json::value& element : *included) {
                  const boost::json::object& resource = element.get_object();
                  if (loose_json::text(&resource, "type") != "tracks") continue;
                  if (std::optional<PlatformTrackSnapshot> song = parseTidalTrack(resource, false, false))
                    each(std::move(*song));
                }
              });
}

std::vector<PlatformTrackSnapshot> TidalConnector::searchCandidates(const std::string& query,
                                                                    std::int64_t limit,
                                                                    const PlatformSettings& settings,
                                                                    std::stop_token stop) const {
  std::vector<PlatformTrackSnapshot> candidates;
  const std::optional<std::string> segment = percentEncodePathSegment(query);
  if (!segment) return candidates;
  const std::string body = apiRequest(
      "GET",
      apiBaseURL_ + "/v2/searchResults/" + *segment + "/relationships/tracks?countryCode=US&include=tracks",
      std::nullopt, settings, std::move(stop));
  boost::json::value storage;
  const boost::json::array* included =
      loose_json::objectList(loose_json::parseObject(body, storage), "included");
  if (included == nullptr) return candidates;
  const auto wanted = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
  for (const boost::json::value& element : *included) {
    if (candidates.size() >= wanted) break;
    if (std::optional<PlatformTrackSnapshot> track = parseTidalTrack(element.get_object(), true, false))
      candidates.push_back(std::move(*track));
  }
  return candidates;
}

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
  if (track.isrc && !track.isrc->empty() && percentEncodePathSegment(*track.isrc)) {
    std::vector<PlatformTrackSnapshot> candidates;
    try {
      const std::string body =
          apiRequest("GET",
                     apiBaseURL_ + "/v2/tracks?filter%5Bisrc%5D=" + percentEncodeQueryValue(*track.isrc) +
                         "&countryCode=US",
                     std::nullopt, settings, stop);
      boost::json::value storage;
      const boost::json::array* data = loose_json::objectList(loose_json::parseObject(body, storage), "data");
      if (data != nullptr) {
        for (const boost::json::value& element : *data) {
          if (std::optional<PlatformTrackSnapshot> candidate =
                  parseTidalTrack(element.get_object(), true, false))
            candidates.push_back(std::move(*candidate));
        }
      }
    } catch (...) {
      // Any failure of the lookup, cancellation included, leaves the song to the text search.
      candidates.clear();
    }
    if (std::optional<PlatformTrackRef> ref = pick(candidates)) return ref;
  }
  return pick(searchCandidates(track.displayArtist() + " " + track.displayTitle(), kSearchLimit, settings,
                               std::move(stop)));
}

PlatformApplyOutcome TidalConnector::apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                                           const PlatformSettings& settings, const TrackMatcher& matcher,
                                           MatchCache matchCache, const SyncProgressHandler& onProgress,
                                           std::stop_token stop) const {
  ApplyContext context =
      startApply(MusicPlatform::tidal, plan, library, matcher, std::move(matchCache), onProgress, stop);
  const SignedInAccount account = fetchCurrentUser(settings, stop);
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
  const auto& refs = context.result.updatedRefs;

  std::vector<std::string> collection;
  for (const Track* track : matchList.direct()) {
    if (const auto ref = refs.find(track->id); ref != refs.end()) collection.push_back(ref->second.nativeID);
  }
  if (!collection.empty()) {
    const std::string collectionURL =
        idURL("/v2/userCollections/", account.accountID, "/relationships/tracks");
    for (std::size_t start = 0; start < collection.size(); start += kCollectionBatch) {
      throwIfStopped(context);
      const std::span<const std::string> batch =
          std::span(collection).subspan(start, std::min(kCollectionBatch, collection.size() - start));
      apiRequest("POST", collectionURL, trackListDocument(batch), settings, stop);
      context.result.addedToLibrary += static_cast<std::int64_t>(batch.size());
    }
  }
  context.result.favorited = std::count_if(plan.tracksToFavorite.begin(), plan.tracksToFavorite.end(),
                                           [&](const Track& track) { return refs.contains(track.id); });

  // A write whose failure does not end the run: false when it failed, so that it is not counted as done.
  const auto tolerated = [](const std::function<void()>& write) {
    try {
      write();
      return true;
    } catch (const CancellationError&) {
      throw;
    } catch (...) {
      return false;
    }
  };

  for (const PlaylistSyncOp& op : plan.playlistOps) {
    throwIfStopped(context);
    if (op.action == PlaylistSyncOp::Action::remove) {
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
      continue;
    }

    std::vector<std::string> items;
    for (const std::string& trackID : op.trackIDs) {
      if (const auto ref = refs.find(trackID); ref != refs.end()) items.push_back(ref->second.nativeID);
    }
    std::string nativeID;
    bool itemsReadable = true;
    if (op.action == PlaylistSyncOp::Action::replaceTracks && op.existingNativeID) {
      nativeID = *op.existingNativeID;
      boost::json::object attributes{{"name", op.name}, {"description", op.summary}};
      if (op.isPublic) attributes["accessType"] = *op.isPublic ? "PUBLIC" : "UNLISTED";
      const bool updated = tolerated([&] {
        apiRequest("PATCH", idURL("/v2/playlists/", nativeID, ""),
                   boost::json::value(boost::json::object{
                       {"data", boost::json::object{{"id", nativeID},
                                                    {"type", "playlists"},
                                                    {"attributes", std::move(attributes)}}}}),
                   settings, stop);
      });
      if (updated) {
        ++context.result.playlistsUpdated;
      } else {
        ++failed.playlistUpdates;
      }
      // Only the songs the playlist does not hold yet are appended, each as often as the list holds it more
      // often than the playlist; songs the list no longer holds stay, since none can be removed.
      std::unordered_map<std::string, std::int64_t> held;
      itemsReadable = tolerated([&] {
        forEachPlaylistTrack(nativeID, settings, stop,
                             [&](const PlatformTrackSnapshot& song) { ++held[song.nativeID]; });
      });
      if (itemsReadable) {
        std::vector<std::string> missing;
        for (const std::string& id : items) {
          if (const auto found = held.find(id); found != held.end() && found->second > 0) {
            --found->second;
          } else {
            missing.push_back(id);
          }
        }
        if (std::any_of(held.begin(), held.end(), [](const auto& entry) { return entry.second > 0; }))
          ++undone.playlistsKeepingTracks;
        items = std::move(missing);
      }
    } else {
      boost::json::object attributes{{"name", op.name},
                                     {"description", op.summary},
                                     {"accessType", op.isPublic.value_or(false) ? "PUBLIC" : "UNLISTED"}};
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

    if (!itemsReadable) {
      ++failed.playlistAdds;
    } else if (!items.empty()) {
      const bool added = tolerated([&] {
        apiRequest("POST", idURL("/v2/playlists/", nativeID, "/relationships/items"),
                   trackListDocument(items), settings, stop);
      });
      if (!added) ++failed.playlistAdds;
    }
    context.result.updatedPlaylistIDs[op.playlistID] = nativeID;
    advanceProgress(context, "Syncing Tidal playlists", op.name);
  }

  for (std::string& line : undoneWorkWarnings("Tidal", undone, failed))
    context.result.warnings.push_back(std::move(line));
  closingRead(context, [&] { return fetchSnapshot(settings, stop); });
  return completeApply(std::move(context), "Tidal sync complete");
}

}  // namespace mervane
