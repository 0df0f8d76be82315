#include "core/connectors/youtubemusic/youtube_music_connector.h"

#include <openssl/evp.h>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/connectors/cancellation_error.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/connectors/url_encoding.h"
#include "core/connectors/youtubemusic/youtube_music_replies.h"
#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "core/model/sha256.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

constexpr std::string_view kNotConfigured =
    "YouTube Music browser session is not configured. Open Connections & Master.";
constexpr std::string_view kInvalidEndpoint = "Invalid YouTube Music endpoint.";
constexpr std::string_view kUnreadableResponse = "YouTube Music returned an unreadable response.";
constexpr std::string_view kTooManyPages = "YouTube Music returned more pages than Mervane can read.";
constexpr std::string_view kLineBreaks = "Credentials must not contain line breaks.";
constexpr std::chrono::seconds kRequestTimeout{30};
// Sends after the first: gateway failures are sent again twice.
constexpr int kMaxResends = 2;
// A list longer than this is taken for a service that never stops offering pages.
constexpr std::size_t kMaxPagesPerList = 2000;
// Replies nest their display objects deeper than the parser's default limit allows.
constexpr std::size_t kMaxReplyDepth = 1024;

boost::json::object clientContext() {
  return boost::json::object{
      {"client",
       boost::json::object{
           {"clientName", "WEB_REMIX"}, {"clientVersion", "1.20250101.01.00"}, {"hl", "en"}, {"gl", "US"}}},
  };
}

// The host of a "scheme://host[:port]" origin, without the port.
std::string_view hostOf(std::string_view origin) {
  if (const std::size_t scheme = origin.find("://"); scheme != std::string_view::npos)
    origin.remove_prefix(scheme + 3);
  origin = origin.substr(0, origin.find_first_of("/?#"));
  const std::size_t bracket = origin.rfind(']');
  const std::size_t colon = origin.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket))
    origin = origin.substr(0, colon);
  return origin;
}

bool holdsLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// An endpoint goes into the address as written, so it may hold only visible ASCII outside "?" and "#".
bool isValidEndpoint(std::string_view endpoint) {
  return !endpoint.empty() && std::all_of(endpoint.begin(), endpoint.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && c != '?' && c != '#';
  });
}

std::int64_t secondsSinceEpoch(Date date) {
  return date.time_since_epoch().count();
}

}  // namespace

YouTubeMusicConnector::YouTubeMusicConnector(KeychainStore keychain)
    : YouTubeMusicConnector(std::move(keychain), Environment{}) {}

YouTubeMusicConnector::YouTubeMusicConnector(KeychainStore keychain, Environment environment)
    : keychain_(std::move(keychain)),
      webClientOrigin_(std::move(environment.webClientOrigin)),
      httpClient_(std::move(environment.httpClient)),
      clock_(std::move(environment.clock)),
      sleeper_(std::move(environment.sleeper)),
      rateLimiter_(std::move(environment.rateLimiter)) {}

void YouTubeMusicConnector::saveClientSecret(std::string_view secret) const {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(secret);
  if (trimmed.empty()) {
    keychain_.remove(kOAuthClientSecretAccount);
    return;
  }
  keychain_.setString(trimmed, kOAuthClientSecretAccount);
}

std::string YouTubeMusicConnector::storedClientSecret() const {
  return keychain_.getString(kOAuthClientSecretAccount).value_or("");
}

void YouTubeMusicConnector::saveWebSession(const YouTubeWebSessionCredentials& session) const {
  if (holdsLineBreak(session.cookieHeader) || holdsLineBreak(session.authUser))
    throw MervaneError(std::string(kLineBreaks));
  if (!session.isComplete()) {
    throw MervaneError("Cookie header must include SAPISID or __Secure-3PAPISID from " +
                       std::string(hostOf(webClientOrigin_)) + ".");
  }
  keychain_.set(JSON::encode(session, false), kWebSessionKeychainAccount);
}

void YouTubeMusicConnector::disconnect() const {
  keychain_.remove(kOAuthKeychainAccount);
  keychain_.remove(kWebSessionKeychainAccount);
}

PlatformConnectionState YouTubeMusicConnector::connectionState(const PlatformSettings& settings,
                                                               std::stop_token) const {
  if (settings.youtubeAuthMode == YouTubeAuthMode::oauth) {
    if (!keychain_.getCodable<OAuthTokenBundle>(kOAuthKeychainAccount))
      return PlatformConnectionState::needsSetup("Add Google OAuth Client ID & Sign In");
    return PlatformConnectionState::connected(settings.accountName.value_or("YouTube Music (OAuth)"));
  }
  const std::optional<YouTubeWebSessionCredentials> session =
      keychain_.getCodable<YouTubeWebSessionCredentials>(kWebSessionKeychainAccount);
  if (!session || !session->isComplete())
    return PlatformConnectionState::needsSetup("Paste YouTube Music Cookie or Switch to OAuth");
  return PlatformConnectionState::connected(settings.accountName.value_or("YouTube Music (Web Session)"));
}

PlatformSnapshot YouTubeMusicConnector::fetchSnapshot(const PlatformSettings& settings,
                                                      std::stop_token stop) const {
  if (settings.youtubeAuthMode == YouTubeAuthMode::oauth)
    throw MervaneError("Reading YouTube Music through Google OAuth is not available yet.");
  return fetchInnertubeSnapshot(settings, std::move(stop));
}

std::optional<PlatformTrackRef> YouTubeMusicConnector::searchTrack(const Track&, const PlatformSettings&,
                                                                   const TrackMatcher&,
                                                                   std::stop_token) const {
  throw MervaneError("YouTube Music search is not available yet.");
}

PlatformApplyOutcome YouTubeMusicConnector::apply(const PlatformSyncPlan&, const MusicLibrary&,
                                                  const PlatformSettings&, const TrackMatcher&, MatchCache,
                                                  const SyncProgressHandler&, std::stop_token) const {
  throw MervaneError("YouTube Music sync is not available yet.");
}

std::string YouTubeMusicConnector::sapisidHashHeader(std::string_view sapisid, std::string_view origin,
                                                     std::int64_t timestamp) {
  const std::string time = std::to_string(timestamp);
  std::string message;
  message.reserve(time.size() + sapisid.size() + origin.size() + 2);
  message.append(time).append(" ").append(sapisid).append(" ").append(origin);
  std::array<std::uint8_t, 20> digest{};
  unsigned int length = 0;
  if (EVP_Digest(message.data(), message.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-1 is not available");
  }
  return "SAPISIDHASH " + time + "_" + lowerHex(digest.data(), digest.size());
}

void YouTubeMusicConnector::sleep(std::uint64_t nanoseconds, std::stop_token stop) const {
  if (stop.stop_requested() || !sleeper_(nanoseconds, stop)) throw CancellationError();
}

boost::json::object YouTubeMusicConnector::innertubePost(std::string_view endpoint, boost::json::object body,
                                                         const std::optional<std::string>& continuation,
                                                         std::stop_token stop) const {
  const std::optional<YouTubeWebSessionCredentials> session =
      keychain_.getCodable<YouTubeWebSessionCredentials>(kWebSessionKeychainAccount);
  const std::optional<std::string> sapisid = session ? session->sapisid() : std::nullopt;
  if (!sapisid) throw MervaneError(std::string(kNotConfigured));
  rateLimiter_->waitTurn(stop);

  if (!isValidEndpoint(endpoint)) throw MervaneError(std::string(kInvalidEndpoint));
  std::string url = webClientOrigin_ + "/youtubei/v1/" + std::string(endpoint) + "?prettyPrint=false";
  if (continuation && !continuation->empty()) {
    const std::string token = percentEncodeQueryValue(*continuation);
    url += "&ctoken=" + token + "&continuation=" + token + "&type=next";
  }
  body["context"] = clientContext();

  HttpRequest request{.method = "POST",
                      .url = std::move(url),
                      .headers = {{"Content-Type", "application/json"},
                                  {"Origin", webClientOrigin_},
                                  {"Referer", webClientOrigin_ + "/"},
                                  {"Cookie", session->cookieHeader},
                                  {"X-Goog-AuthUser", session->authUser},
                                  {"X-Origin", webClientOrigin_},
                                  {"Authorization", ""}},
                      .body = boost::json::serialize(body),
                      .timeout = kRequestTimeout};
  HttpHeader& authorization = request.headers.back();

  HttpResponse response;
  for (int resends = 0;; ++resends) {
    authorization.value = sapisidHashHeader(*sapisid, webClientOrigin_, secondsSinceEpoch(clock_()));
    if (stop.stop_requested()) throw CancellationError();
    response = httpClient_->send(request, stop);
    const int status = response.status;
    if ((status == 502 || status == 503 || status == 504) && resends < kMaxResends) {
      sleep(std::uint64_t{1'000'000'000} << resends, stop);
      continue;
    }
    break;
  }
  if (response.status < 200 || response.status > 299) {
    throw MervaneError("YouTube Music session request failed (HTTP " + std::to_string(response.status) +
                       "). Refresh your browser cookie in Connections.");
  }
  boost::json::parse_options options;
  options.max_depth = kMaxReplyDepth;
  boost::system::error_code error;
  boost::json::value reply = boost::json::parse(response.body, error, {}, options);
  if (error || !reply.is_object()) throw MervaneError(std::string(kUnreadableResponse));
  return std::move(reply.get_object());
}

void YouTubeMusicConnector::forEachBrowsePage(
    std::string_view browseID, std::stop_token stop,
    const std::function<void(const boost::json::value& page)>& each) const {
  std::unordered_set<std::string> followed;
  boost::json::value page =
      innertubePost("browse", boost::json::object{{"browseId", browseID}}, std::nullopt, stop);
  for (std::size_t pages = 1;; ++pages) {
    each(page);
    std::optional<std::string> token = extractNextContinuationToken(page);
    // A token this list has followed before would only lead round in a circle.
    if (!token || !followed.insert(*token).second) return;
    if (pages >= kMaxPagesPerList) throw MervaneError(std::string(kTooManyPages));
    if (stop.stop_requested()) throw CancellationError();
    page = innertubePost("browse", boost::json::object{}, token, stop);
  }
}

PlatformSnapshot YouTubeMusicConnector::fetchInnertubeSnapshot(const PlatformSettings& settings,
                                                               std::stop_token stop) const {
  if (stop.stop_requested()) throw CancellationError();
  // Liked records go in first, so a song that is also in a playlist keeps its liked record; within the
  // liked songs the first page that lists an id wins.
  std::unordered_map<std::string, PlatformTrackSnapshot> tracks;
  forEachBrowsePage("FEmusic_liked_videos", stop, [&](const boost::json::value& page) {
    for (PlatformTrackSnapshot& row : extractMusicResponsiveItems(page, webClientOrigin_, true, true, true)) {
      std::string key = row.nativeID;
      tracks.try_emplace(std::move(key), std::move(row));
    }
  });

  std::vector<YouTubeMusicPlaylistTile> tiles;
  std::unordered_set<std::string> seenTiles;
  forEachBrowsePage("FEmusic_liked_playlists", stop, [&](const boost::json::value& page) {
    for (YouTubeMusicPlaylistTile& tile : extractTwoRowPlaylists(page)) {
      if (seenTiles.insert(tile.id).second) tiles.push_back(std::move(tile));
    }
  });

  std::vector<PlatformPlaylistSnapshot> playlists;
  playlists.reserve(tiles.size());
  for (YouTubeMusicPlaylistTile& tile : tiles) {
    const std::string browseID = tile.id.starts_with("VL") ? tile.id : "VL" + tile.id;
    std::vector<PlatformTrackSnapshot> rows;
    if (stop.stop_requested()) throw CancellationError();
    forEachBrowsePage(browseID, stop, [&](const boost::json::value& page) {
      for (PlatformTrackSnapshot& row :
           extractMusicResponsiveItems(page, webClientOrigin_, false, false, false))
        rows.push_back(std::move(row));
    });
    PlatformPlaylistSnapshot playlist{.nativeID = std::move(tile.id),
                                      .name = std::move(tile.title),
                                      .summary = "",
                                      .trackNativeIDs = {},
                                      .isOwned = tile.isOwned,
                                      .updatedAt = clock_()};
    playlist.trackNativeIDs.reserve(rows.size());
    for (PlatformTrackSnapshot& row : rows) {
      playlist.trackNativeIDs.push_back(row.nativeID);
      std::string key = row.nativeID;
      tracks.try_emplace(std::move(key), std::move(row));
    }
    playlists.push_back(std::move(playlist));
  }

  const std::optional<YouTubeWebSessionCredentials> session =
      keychain_.getCodable<YouTubeWebSessionCredentials>(kWebSessionKeychainAccount);
  PlatformSnapshot snapshot{.platform = MusicPlatform::youtubeMusic,
                            .accountID = "ytm-session-" + (session ? session->authUser : std::string("0")),
                            .accountName = settings.accountName.value_or("YouTube Music (Session)"),
                            .capturedAt = clock_(),
                            .tracks = {},
                            .playlists = std::move(playlists)};
  snapshot.tracks.reserve(tracks.size());
  for (auto& [id, track] : tracks)
    snapshot.tracks.push_back(std::move(track));
  return snapshot;
}

}  // namespace mervane
