#include "core/connectors/youtubemusic/youtube_music_connector.h"

#include <openssl/evp.h>

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/connectors/apply_steps.h"
#include "core/connectors/body_excerpt.h"
#include "core/connectors/cancellation_error.h"
#include "core/connectors/loose_json.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/connectors/undone_work_warnings.h"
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
constexpr std::string_view kGoogleNotConnected =
    "Google OAuth is not connected. Open Connections & Master to sign in.";
constexpr std::string_view kGoogleSessionExpired =
    "Google OAuth session expired. Sign in again in Connections & Master.";
constexpr std::string_view kQuotaExceeded =
    "YouTube Data API daily quota exceeded. Switch to YouTube Music Browser Session in Connections for "
    "quota-free syncing.";
constexpr std::string_view kDefaultChannelName = "YouTube Music";
constexpr std::size_t kErrorExcerptCodePoints = 240;
// Data API gateway failures are sent again after 1, 2 and 4 s.
constexpr int kMaxDataAPIResends = 3;
// Larger digit runs in a duration are held at this value, so that no sum of them overflows.
constexpr std::int64_t kMaxDurationNumber = 1'000'000'000'000;

const PKCESignInTexts kGoogleSignInTexts{
    .missingClientID = "Enter your Google OAuth Client ID first.",
    .cannotBuildURL = "Could not build Google authorization URL.",
    .failedPrefix = "Google sign-in failed: ",
    .stateMismatch = "Google authorization callback failed state verification.",
};
constexpr std::chrono::seconds kRequestTimeout{30};
// Sends after the first: gateway failures are sent again twice.
constexpr int kMaxResends = 2;
// A list longer than this is taken for a service that never stops offering pages.
constexpr std::size_t kMaxPagesPerList = 2000;
// Replies nest their display objects deeper than the parser's default limit allows.
constexpr std::size_t kMaxReplyDepth = 1024;
// The "params" of a web client search that asks for songs only, sent byte for byte.
constexpr std::string_view kSongsOnlyFilter = "EgWKAQIIAWoKEAkQBRAKEAMQBA%3D%3D";
// The Data API search returns at most this many results a request; a song search asks for fewer.
constexpr std::int64_t kMaxSearchResults = 20;
constexpr std::int64_t kSongSearchResults = 8;
// The web client takes at most this many songs in one playlist request.
constexpr std::size_t kPlaylistBatch = 100;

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

// The stored client secret goes with every token request when it is not empty.
std::optional<std::string> clientSecretOf(const KeychainStore& keychain) {
  std::optional<std::string> secret = keychain.getString(YouTubeMusicConnector::kOAuthClientSecretAccount);
  if (!secret || secret->empty()) return std::nullopt;
  return secret;
}

OAuthTokenService googleTokenService(const std::string& tokenBaseURL, const KeychainStore& keychain) {
  return OAuthTokenService{
      .tokenURL = tokenBaseURL + "/token",
      .keychainAccount = std::string(YouTubeMusicConnector::kOAuthKeychainAccount),
      .clientID = [](const PlatformSettings& settings) { return settings.youtubeClientID; },
      .notSignedInMessage = std::string(kGoogleNotConnected),
      .extraRefreshFields =
          [keychain] {
            QueryItems fields;
            if (std::optional<std::string> secret = clientSecretOf(keychain))
              fields.emplace_back("client_secret", std::move(*secret));
            return fields;
          },
      .replyDetails = TokenReplyDetails::bearerOnly,
      .failurePrefix = "Google OAuth token exchange failed: ",
      .failureDetail =
          [](int, std::string_view body) {
            return std::string(utf8Excerpt(body, kErrorExcerptCodePoints).value_or(""));
          },
  };
}

std::string_view trimmingBlanksAndTabs(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string watchURL(std::string_view origin, std::string_view videoID) {
  return std::string(origin) + "/watch?v=" + std::string(videoID);
}

// The id of a playlist without the "VL" of its browse id.
std::string withoutBrowsePrefix(std::string_view playlistID) {
  return std::string(playlistID.starts_with("VL") ? playlistID.substr(2) : playlistID);
}

// "<artist> <title>", each trimmed, with the defaults for blank ones.
std::string searchText(const Track& track) {
  return track.displayArtist() + " " + track.displayTitle();
}

// A web client search that returns songs only.
boost::json::object songSearchBody(std::string_view query) {
  return boost::json::object{{"query", query}, {"params", kSongsOnlyFilter}};
}

}  // namespace

YouTubeMusicConnector::YouTubeMusicConnector(KeychainStore keychain)
    : YouTubeMusicConnector(std::move(keychain), Environment{}) {}

YouTubeMusicConnector::YouTubeMusicConnector(KeychainStore keychain, Environment environment)
    : keychain_(std::move(keychain)),
      webClientOrigin_(std::move(environment.webClientOrigin)),
      googleAuthorizationBaseURL_(std::move(environment.googleAuthorizationBaseURL)),
      dataAPIBaseURL_(std::move(environment.dataAPIBaseURL)),
      httpClient_(std::move(environment.httpClient)),
      clock_(std::move(environment.clock)),
      sleeper_(std::move(environment.sleeper)),
      rateLimiter_(std::move(environment.rateLimiter)),
      tokens_(googleTokenService(environment.googleTokenBaseURL, keychain_), keychain_, httpClient_, clock_),
      loopbackPort_(environment.loopbackPort) {}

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
  if (settings.youtubeAuthMode == YouTubeAuthMode::oauth) return fetchGoogleAPISnapshot(settings, stop);
  return fetchInnertubeSnapshot(settings, std::move(stop));
}

std::optional<PlatformTrackRef> YouTubeMusicConnector::searchTrack(const Track& track,
                                                                   const PlatformSettings& settings,
                                                                   const TrackMatcher& matcher,
                                                                   std::stop_token stop) const {
  if (settings.youtubeAuthMode == YouTubeAuthMode::oauth)
    return searchGoogleAPI(track, settings, matcher, std::move(stop));
  return searchInnertube(track, matcher, std::move(stop));
}

std::vector<PlatformTrackSnapshot> YouTubeMusicConnector::searchCandidates(const std::string& query,
                                                                           std::int64_t limit,
                                                                           const PlatformSettings& settings,
                                                                           std::stop_token stop) const {
  const std::string_view text = trimmingWhitespaceAndNewlines(query);
  if (text.empty()) return {};
  if (settings.youtubeAuthMode == YouTubeAuthMode::oauth) {
    return googleSearch(text, std::clamp<std::int64_t>(limit, 1, kMaxSearchResults), settings, stop)
        .value_or(std::vector<PlatformTrackSnapshot>{});
  }
  const boost::json::value reply = innertubePost("search", songSearchBody(text), std::nullopt, stop);
  std::vector<PlatformTrackSnapshot> candidates =
      extractMusicResponsiveItems(reply, webClientOrigin_, true, false, true);
  const auto count = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
  if (candidates.size() > count) candidates.resize(count);
  return candidates;
}

std::optional<PlatformTrackRef> YouTubeMusicConnector::searchInnertube(const Track& track,
                                                                       const TrackMatcher& matcher,
                                                                       std::stop_token stop) const {
  const boost::json::value reply =
      innertubePost("search", songSearchBody(searchText(track)), std::nullopt, std::move(stop));
  const std::optional<CandidateMatch> match =
      matcher.bestMatch(track, extractMusicResponsiveItems(reply, webClientOrigin_, true, false, true),
                        MusicPlatform::youtubeMusic);
  if (!match) return std::nullopt;
  return searchReference(track, *match);
}

std::optional<PlatformTrackRef> YouTubeMusicConnector::searchGoogleAPI(const Track& track,
                                                                       const PlatformSettings& settings,
                                                                       const TrackMatcher& matcher,
                                                                       std::stop_token stop) const {
  const std::optional<std::vector<PlatformTrackSnapshot>> candidates =
      googleSearch(searchText(track), kSongSearchResults, settings, std::move(stop));
  if (!candidates) return std::nullopt;
  const std::optional<CandidateMatch> match =
      matcher.bestMatch(track, *candidates, MusicPlatform::youtubeMusic);
  if (!match) return std::nullopt;
  return searchReference(track, *match);
}

std::optional<std::vector<PlatformTrackSnapshot>> YouTubeMusicConnector::googleSearch(
    std::string_view text, std::int64_t count, const PlatformSettings& settings, std::stop_token stop) const {
  const std::string body =
      googleAPIRequest("GET",
                       dataAPIBaseURL_ +
                           "/youtube/v3/search?part=snippet&type=video&videoCategoryId=10"
                           "&maxResults=" +
                           std::to_string(count) + "&q=" + percentEncodeQueryValue(text),
                       std::nullopt, settings, std::move(stop));
  boost::json::value storage;
  const boost::json::array* items = loose_json::objectList(loose_json::parseObject(body, storage), "items");
  if (items == nullptr) return std::nullopt;
  std::vector<PlatformTrackSnapshot> candidates;
  for (const boost::json::value& item : *items) {
    const boost::json::object* entry = &item.get_object();
    const std::optional<std::string_view> videoID =
        loose_json::text(loose_json::object(entry, "id"), "videoId");
    const boost::json::object* snippet = loose_json::object(entry, "snippet");
    const std::optional<std::string_view> title = loose_json::text(snippet, "title");
    if (!videoID || !title) continue;
    ArtistAndTitle names = splitYouTubeTitle(*title, loose_json::text(snippet, "channelTitle").value_or(""));
    candidates.push_back(PlatformTrackSnapshot{.nativeID = std::string(*videoID),
                                               .uri = watchURL(webClientOrigin_, *videoID),
                                               .title = std::move(names.title),
                                               .artist = std::move(names.artist),
                                               .inLibrary = true,
                                               .isFavorite = false});
  }
  return candidates;
}

PlatformTrackRef YouTubeMusicConnector::searchReference(const Track& track,
                                                        const CandidateMatch& match) const {
  PlatformTrackRef ref =
      referenceFromMatch(MusicPlatform::youtubeMusic, match, std::nullopt, track.isFavorite, clock_());
  ref.uri = watchURL(webClientOrigin_, match.track.nativeID);
  ref.isrc.reset();
  return ref;
}

void YouTubeMusicConnector::setLikeState(const std::string& videoID, bool liked,
                                         const PlatformSettings& settings, std::stop_token stop) const {
  if (settings.youtubeAuthMode == YouTubeAuthMode::oauth) {
    googleAPIRequest("POST",
                     dataAPIBaseURL_ + "/youtube/v3/videos/rate?id=" + percentEncodeQueryValue(videoID) +
                         "&rating=" + (liked ? "like" : "none"),
                     std::nullopt, settings, std::move(stop));
    return;
  }
  innertubePost(liked ? "like/like" : "like/removelike",
                boost::json::object{{"target", boost::json::object{{"videoId", videoID}}}}, std::nullopt,
                std::move(stop));
}

void YouTubeMusicConnector::deletePlaylist(const std::string& playlistID, const PlatformSettings& settings,
                                           std::stop_token stop) const {
  if (settings.youtubeAuthMode == YouTubeAuthMode::oauth) {
    googleAPIRequest("DELETE",
                     dataAPIBaseURL_ + "/youtube/v3/playlists?id=" + percentEncodeQueryValue(playlistID),
                     std::nullopt, settings, std::move(stop));
    return;
  }
  innertubePost("playlist/delete", boost::json::object{{"playlistId", withoutBrowsePrefix(playlistID)}},
                std::nullopt, std::move(stop));
}

std::string YouTubeMusicConnector::createPlaylist(const std::string& name, const std::string& summary,
                                                  const std::vector<std::string>& videoIDs,
                                                  const PlatformSettings& settings,
                                                  std::stop_token stop) const {
  if (settings.youtubeAuthMode == YouTubeAuthMode::oauth) {
    const std::string reply =
        googleAPIRequest("POST", dataAPIBaseURL_ + "/youtube/v3/playlists?part=snippet,status",
                         boost::json::value(boost::json::object{
                             {"snippet", boost::json::object{{"title", name}, {"description", summary}}},
                             {"status", boost::json::object{{"privacyStatus", "private"}}}}),
                         settings, stop);
    boost::json::value storage;
    const std::optional<std::string_view> id =
        loose_json::text(loose_json::parseObject(reply, storage), "id");
    if (!id || id->empty())
      throw MervaneError("YouTube API did not return a playlist ID for “" + name + "”.");
    const std::string playlistID(*id);
    for (const std::string& videoID : videoIDs) {
      if (stop.stop_requested()) throw CancellationError();
      googleAPIRequest(
          "POST", dataAPIBaseURL_ + "/youtube/v3/playlistItems?part=snippet",
          boost::json::value(boost::json::object{
              {"snippet", boost::json::object{{"playlistId", playlistID},
                                              {"resourceId", boost::json::object{{"kind", "youtube#video"},
                                                                                 {"videoId", videoID}}}}}}),
          settings, stop);
    }
    return playlistID;
  }

  const std::size_t firstCount = std::min(videoIDs.size(), kPlaylistBatch);
  boost::json::array firstBatch;
  firstBatch.reserve(firstCount);
  for (std::size_t i = 0; i < firstCount; ++i)
    firstBatch.emplace_back(videoIDs[i]);
  const boost::json::object reply = innertubePost("playlist/create",
                                                  boost::json::object{{"title", name},
                                                                      {"description", summary},
                                                                      {"privacyStatus", "PRIVATE"},
                                                                      {"videoIds", std::move(firstBatch)}},
                                                  std::nullopt, stop);
  const std::optional<std::string_view> id = loose_json::text(&reply, "playlistId");
  if (!id || id->empty())
    throw MervaneError("YouTube Music did not return a playlist ID for “" + name + "”.");
  const std::string playlistID(*id);
  const std::string editID = withoutBrowsePrefix(playlistID);
  for (std::size_t start = kPlaylistBatch; start < videoIDs.size(); start += kPlaylistBatch) {
    if (stop.stop_requested()) throw CancellationError();
    boost::json::array actions;
    for (std::size_t i = start; i < std::min(videoIDs.size(), start + kPlaylistBatch); ++i)
      actions.push_back(boost::json::object{{"action", "ACTION_ADD_VIDEO"}, {"addedVideoId", videoIDs[i]}});
    innertubePost("browse/edit_playlist",
                  boost::json::object{{"playlistId", editID}, {"actions", std::move(actions)}}, std::nullopt,
                  stop);
  }
  return playlistID;
}

PlatformApplyOutcome YouTubeMusicConnector::apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                                                  const PlatformSettings& settings,
                                                  const TrackMatcher& matcher, MatchCache matchCache,
                                                  const SyncProgressHandler& onProgress,
                                                  std::stop_token stop) const {
  checkAccount(plan.expectedAccountID, settings, stop);
  ApplyContext context = startApply(MusicPlatform::youtubeMusic, plan, library, matcher,
                                    std::move(matchCache), onProgress, stop);
  PlatformSyncExecutionResult& result = context.result;

  const MatchList matchList = buildMatchList(plan, context.index, MatchListOrder::favoritesThenAdds);
  matchTracks(context, matchList.tracks, "Matching songs on YouTube Music",
              "No confident YouTube Music match",
              [&](const Track& track) { return searchTrack(track, settings, matcher, stop); });
  const auto& refs = result.updatedRefs;

  if (plan.mode == PlatformSyncMode::overwrite) {
    if (plan.wipeTracks) {
      const std::size_t count = plan.wipeTrackNativeIDs.size();
      for (std::size_t i = 0; i < count; ++i) {
        throwIfStopped(context);
        const std::string& videoID = plan.wipeTrackNativeIDs[i];
        setLikeState(videoID, false, settings, stop);
        result.wipedTracks = static_cast<std::int64_t>(i + 1);
        result.removedNativeTrackIDs.insert(videoID);
        advanceProgress(context, "Clearing YouTube Music liked songs",
                        "Removed " + std::to_string(i + 1) + " of " + std::to_string(count) + " songs");
      }
    }
    if (plan.wipePlaylists) {
      const std::size_t count = plan.wipePlaylistNativeIDs.size();
      for (std::size_t i = 0; i < count; ++i) {
        throwIfStopped(context);
        deletePlaylist(plan.wipePlaylistNativeIDs[i], settings, stop);
        result.wipedPlaylists = static_cast<std::int64_t>(i + 1);
        advanceProgress(context, "Clearing YouTube Music playlists",
                        "Deleted " + std::to_string(i + 1) + " of " + std::to_string(count) + " playlists");
      }
    }
  } else {
    // YouTube Music keeps no library apart from the likes, so a removal is an unlike as well.
    std::vector<std::string_view> unlikes;
    std::unordered_set<std::string_view> seen;
    for (const auto* list : {&plan.tracksToUnfavorite, &plan.tracksToRemoveFromLibrary}) {
      for (const PlatformTrackSnapshot& song : *list) {
        if (seen.insert(song.nativeID).second) unlikes.push_back(song.nativeID);
      }
    }
    for (const std::string_view videoID : unlikes) {
      throwIfStopped(context);
      setLikeState(std::string(videoID), false, settings, stop);
      result.unfavorited += 1;
      result.removedNativeTrackIDs.insert(std::string(videoID));
      context.step += 1;
    }
  }

  for (const Track& track : plan.tracksToFavorite) {
    throwIfStopped(context);
    const auto ref = refs.find(track.id);
    if (ref == refs.end()) continue;
    setLikeState(ref->second.nativeID, true, settings, stop);
    result.favorited += 1;
    result.addedToLibrary += 1;
  }

  std::unordered_set<std::string_view> favoriteIDs;
  for (const Track& track : plan.tracksToFavorite)
    favoriteIDs.insert(track.id);
  const auto standalone = std::count_if(plan.tracksToAddToLibrary.begin(), plan.tracksToAddToLibrary.end(),
                                        [&](const Track& track) { return !favoriteIDs.contains(track.id); });
  if (standalone > 0) {
    result.warnings.push_back("YouTube Music stores standalone songs via Liked Music and Playlists; " +
                              std::to_string(standalone) +
                              " non-favorite library track(s) were matched for playlists without altering "
                              "Liked Music.");
  }

  FailedWrites failed;
  for (const PlaylistSyncOp& op : plan.playlistOps) {
    throwIfStopped(context);
    if (op.action == PlaylistSyncOp::Action::remove) {
      if (plan.wipePlaylists) continue;
      if (op.existingNativeID) {
        deletePlaylist(*op.existingNativeID, settings, stop);
        result.playlistsDeleted += 1;
      }
      advanceProgress(context, "Syncing YouTube Music playlists", op.name);
      continue;
    }

    std::vector<std::string> videoIDs;
    for (const std::string& trackID : op.trackIDs) {
      if (const auto ref = refs.find(trackID); ref != refs.end()) videoIDs.push_back(ref->second.nativeID);
    }
    const bool replace = op.action == PlaylistSyncOp::Action::replaceTracks;
    if (replace && !op.trackIDs.empty() && videoIDs.empty()) {
      result.warnings.push_back("Skipped replacing “" + op.name +
                                "” on YouTube Music because none of its tracks matched.");
      continue;
    }
    const Playlist* libraryPlaylist = context.index.playlist(op.playlistID);
    const std::string summary = libraryPlaylist != nullptr ? libraryPlaylist->summary : "Synced by Mervane";
    result.updatedPlaylistIDs[op.playlistID] = createPlaylist(op.name, summary, videoIDs, settings, stop);
    if (replace) {
      // The new playlist already stands; an old one left behind costs a duplicate, not the run.
      if (op.existingNativeID) {
        try {
          deletePlaylist(*op.existingNativeID, settings, stop);
        } catch (const CancellationError&) {
          throw;
        } catch (const std::exception&) {
          failed.playlistDeletions += 1;
        }
      }
      result.playlistsUpdated += 1;
    } else {
      result.playlistsCreated += 1;
    }
    advanceProgress(context, "Syncing YouTube Music playlists", op.name);
  }
  for (std::string& line : undoneWorkWarnings("YouTube Music", UndoneWork{}, failed))
    result.warnings.push_back(std::move(line));

  closingRead(context, [&] { return fetchSnapshot(settings, stop); });
  return completeApply(std::move(context), "YouTube Music sync complete");
}

void YouTubeMusicConnector::checkAccount(const std::string& expectedAccountID,
                                         const PlatformSettings& settings, std::stop_token stop) const {
  if (expectedAccountID.empty()) return;
  SignedInAccount live;
  if (settings.youtubeAuthMode == YouTubeAuthMode::oauth) {
    live = fetchGoogleChannel(settings, std::move(stop));
  } else {
    const std::optional<YouTubeWebSessionCredentials> session =
        keychain_.getCodable<YouTubeWebSessionCredentials>(kWebSessionKeychainAccount);
    live = SignedInAccount{.accountID = "ytm-session-" + (session ? session->authUser : std::string("0")),
                           .displayName = settings.accountName.value_or("YouTube Music (Session)")};
  }
  if (!live.accountID.empty() && live.accountID != expectedAccountID) {
    throw MervaneError("Connected YouTube Music account (" + live.displayName +
                       ") does not match the reviewed plan/backup account. Re-review the plan first.");
  }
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

SignedInAccount YouTubeMusicConnector::startGoogleOAuthSignIn(const std::string& clientID,
                                                              const std::string& clientSecret,
                                                              const URLOpener& openURL,
                                                              std::stop_token stop) const {
  if (trimmingWhitespaceAndNewlines(clientID).empty()) throw MervaneError(kGoogleSignInTexts.missingClientID);
  saveClientSecret(clientSecret);

  const AuthorizationURLBuilder buildURL = [this](const PKCEAuthorizationRequest& request) {
    return urlWithQueryItems(googleAuthorizationBaseURL_, "/o/oauth2/v2/auth",
                             {{"client_id", request.clientID},
                              {"redirect_uri", request.redirectURI},
                              {"response_type", "code"},
                              {"scope", std::string(kYouTubeScope)},
                              {"access_type", "offline"},
                              {"prompt", "consent"},
                              {"state", request.state},
                              {"code_challenge", request.codeChallenge},
                              {"code_challenge_method", "S256"}});
  };
  const PKCEAuthorizationGrant grant =
      runPKCESignIn(clientID, loopbackPort_, buildURL, kGoogleSignInTexts, openURL, stop);
  QueryItems fields{{"grant_type", "authorization_code"},
                    {"code", grant.code},
                    {"redirect_uri", grant.redirectURI},
                    {"client_id", grant.clientID},
                    {"code_verifier", grant.codeVerifier}};
  if (std::optional<std::string> secret = clientSecretOf(keychain_))
    fields.emplace_back("client_secret", std::move(*secret));
  tokens_.store(tokens_.requestTokens(fields, std::nullopt, stop));

  PlatformSettings settings;
  settings.youtubeClientID = grant.clientID;
  settings.youtubeAuthMode = YouTubeAuthMode::oauth;
  try {
    return fetchGoogleChannel(settings, std::move(stop));
  } catch (...) {
    return SignedInAccount{.accountID = "", .displayName = std::string(kDefaultChannelName)};
  }
}

SignedInAccount YouTubeMusicConnector::fetchGoogleChannel(const PlatformSettings& settings,
                                                          std::stop_token stop) const {
  const std::string body = googleAPIRequest(
      "GET", dataAPIBaseURL_ + "/youtube/v3/channels?part=snippet&mine=true", std::nullopt, settings, stop);
  boost::json::value storage;
  const boost::json::array* items = loose_json::objectList(loose_json::parseObject(body, storage), "items");
  if (items != nullptr && !items->empty()) {
    const boost::json::object* channel = &items->front().get_object();
    const std::optional<std::string_view> id = loose_json::text(channel, "id");
    const std::optional<std::string_view> title =
        loose_json::text(loose_json::object(channel, "snippet"), "title");
    if (id && title)
      return SignedInAccount{.accountID = std::string(*id), .displayName = std::string(*title)};
  }
  return SignedInAccount{.accountID = "", .displayName = std::string(kDefaultChannelName)};
}

std::string YouTubeMusicConnector::validGoogleToken(const PlatformSettings& settings, bool forceRefresh,
                                                    std::stop_token stop) const {
  return tokens_.validAccessToken(settings, forceRefresh, std::move(stop));
}

std::string YouTubeMusicConnector::googleAPIRequest(std::string_view method, const std::string& url,
                                                    const std::optional<boost::json::value>& jsonBody,
                                                    const PlatformSettings& settings,
                                                    std::stop_token stop) const {
  HttpRequest request{
      .method = std::string(method), .url = url, .headers = {}, .body = {}, .timeout = kRequestTimeout};
  if (jsonBody) request.body = boost::json::serialize(*jsonBody);

  if (stop.stop_requested()) throw CancellationError();
  int resends = 0;
  bool refreshed = false;
  while (true) {
    const std::string token = tokens_.validAccessToken(settings, false, stop);
    rateLimiter_->waitTurn(stop);
    request.headers = {{"Authorization", "Bearer " + token}};
    if (jsonBody) request.headers.push_back({"Content-Type", "application/json"});
    const HttpResponse response = httpClient_->send(request, stop);
    const int status = response.status;

    if (status == 401 && !refreshed) {
      tokens_.validAccessToken(settings, true, stop);
      if (stop.stop_requested()) throw CancellationError();
      refreshed = true;
      continue;
    }
    if ((status == 502 || status == 503 || status == 504) && resends < kMaxDataAPIResends) {
      sleep(std::uint64_t{1'000'000'000} << resends, stop);
      ++resends;
      continue;
    }
    if (status == 401) throw MervaneError(std::string(kGoogleSessionExpired));
    if (status >= 200 && status <= 299) return response.body;
    const std::string_view text = isValidUTF8(response.body) ? std::string_view(response.body) : "";
    if (text.find("quotaExceeded") != std::string_view::npos) throw MervaneError(std::string(kQuotaExceeded));
    throw MervaneError("YouTube Data API error (HTTP " + std::to_string(status) +
                       "): " + std::string(utf8Excerpt(text, kErrorExcerptCodePoints).value_or("")));
  }
}

void YouTubeMusicConnector::forEachDataAPIEntry(
    const std::string& firstURL, const PlatformSettings& settings, std::stop_token stop,
    const std::function<void(const boost::json::object* entry)>& each) const {
  std::unordered_set<std::string> followed;
  std::string url = firstURL;
  while (true) {
    const std::string body = googleAPIRequest("GET", url, std::nullopt, settings, stop);
    boost::json::value storage;
    const boost::json::object* page = loose_json::parseObject(body, storage);
    if (page == nullptr) return;
    if (const boost::json::array* items = loose_json::objectList(page, "items")) {
      for (const boost::json::value& item : *items)
        each(&item.get_object());
    }
    const std::optional<std::string_view> token = loose_json::text(page, "nextPageToken");
    // The service sets no page limit; a token this list has followed before would only lead round in a
    // circle.
    if (!token || !followed.emplace(*token).second) return;
    url = firstURL + "&pageToken=" + percentEncodeQueryValue(*token);
  }
}

std::vector<PlatformTrackSnapshot> YouTubeMusicConnector::fetchGooglePlaylistItems(
    const std::string& playlistID, const PlatformSettings& settings, std::stop_token stop) const {
  std::vector<PlatformTrackSnapshot> items;
  forEachDataAPIEntry(
      dataAPIBaseURL_ + "/youtube/v3/playlistItems?part=snippet&playlistId=" +
          percentEncodeQueryValue(playlistID) + "&maxResults=50",
      settings, stop, [&](const boost::json::object* entry) {
        if (std::optional<PlatformTrackSnapshot> item = playlistItemSnapshot(*entry, webClientOrigin_))
          items.push_back(std::move(*item));
      });
  return items;
}

PlatformSnapshot YouTubeMusicConnector::fetchGoogleAPISnapshot(const PlatformSettings& settings,
                                                               std::stop_token stop) const {
  SignedInAccount account{.accountID = "", .displayName = std::string(kDefaultChannelName)};
  try {
    account = fetchGoogleChannel(settings, stop);
  } catch (...) {
    // The read goes on without the channel's name.
  }

  std::unordered_map<std::string, PlatformTrackSnapshot> tracks;
  forEachDataAPIEntry(
      dataAPIBaseURL_ + "/youtube/v3/videos?myRating=like&part=snippet,contentDetails&maxResults=50",
      settings, stop, [&](const boost::json::object* entry) {
        if (std::optional<PlatformTrackSnapshot> song = likedVideoSnapshot(*entry, webClientOrigin_)) {
          std::string key = song->nativeID;
          tracks.insert_or_assign(std::move(key), std::move(*song));
        }
      });

  std::vector<PlatformPlaylistSnapshot> playlists;
  forEachDataAPIEntry(
      dataAPIBaseURL_ + "/youtube/v3/playlists?mine=true&part=snippet,contentDetails&maxResults=50", settings,
      stop, [&](const boost::json::object* entry) {
        const std::optional<std::string_view> id = loose_json::text(entry, "id");
        const boost::json::object* snippet = loose_json::object(entry, "snippet");
        const std::optional<std::string_view> title = loose_json::text(snippet, "title");
        if (!id || !title) return;
        PlatformPlaylistSnapshot playlist{
            .nativeID = std::string(*id),
            .name = std::string(*title),
            .summary = std::string(loose_json::text(snippet, "description").value_or(""))};
        playlist.isOwned = localizedCaseInsensitiveContains(playlist.summary, "Mervane");
        std::vector<PlatformTrackSnapshot> items =
            fetchGooglePlaylistItems(playlist.nativeID, settings, stop);
        playlist.updatedAt = clock_();
        playlist.trackNativeIDs.reserve(items.size());
        for (PlatformTrackSnapshot& item : items) {
          playlist.trackNativeIDs.push_back(item.nativeID);
          std::string key = item.nativeID;
          tracks.try_emplace(std::move(key), std::move(item));
        }
        playlists.push_back(std::move(playlist));
      });

  PlatformSnapshot snapshot{.platform = MusicPlatform::youtubeMusic,
                            .accountID = std::move(account.accountID),
                            .accountName = std::move(account.displayName),
                            .capturedAt = clock_(),
                            .tracks = {},
                            .playlists = std::move(playlists)};
  snapshot.tracks.reserve(tracks.size());
  for (auto& [id, track] : tracks)
    snapshot.tracks.push_back(std::move(track));
  return snapshot;
}

std::optional<PlatformTrackSnapshot> YouTubeMusicConnector::likedVideoSnapshot(
    const boost::json::object& entry, std::string_view webClientOrigin) {
  const std::optional<std::string_view> videoID = loose_json::text(&entry, "id");
  const boost::json::object* snippet = loose_json::object(&entry, "snippet");
  const std::optional<std::string_view> title = loose_json::text(snippet, "title");
  if (!videoID || !title) return std::nullopt;
  const std::string_view channel = loose_json::text(snippet, "channelTitle").value_or("");
  if (loose_json::text(snippet, "categoryId").value_or("") != "10" && !channel.ends_with(" - Topic"))
    return std::nullopt;
  ArtistAndTitle names = splitYouTubeTitle(*title, channel);
  return PlatformTrackSnapshot{
      .nativeID = std::string(*videoID),
      .uri = watchURL(webClientOrigin, *videoID),
      .title = std::move(names.title),
      .artist = std::move(names.artist),
      .durationMs = parseISO8601DurationMs(
          loose_json::text(loose_json::object(&entry, "contentDetails"), "duration").value_or("")),
      .inLibrary = true,
      .isFavorite = true,
  };
}

std::optional<PlatformTrackSnapshot> YouTubeMusicConnector::playlistItemSnapshot(
    const boost::json::object& entry, std::string_view webClientOrigin) {
  const boost::json::object* snippet = loose_json::object(&entry, "snippet");
  const std::optional<std::string_view> videoID =
      loose_json::text(loose_json::object(snippet, "resourceId"), "videoId");
  const std::optional<std::string_view> title = loose_json::text(snippet, "title");
  if (!videoID || !title) return std::nullopt;
  ArtistAndTitle names =
      splitYouTubeTitle(*title, loose_json::text(snippet, "videoOwnerChannelTitle").value_or(""));
  return PlatformTrackSnapshot{.nativeID = std::string(*videoID),
                               .uri = watchURL(webClientOrigin, *videoID),
                               .title = std::move(names.title),
                               .artist = std::move(names.artist)};
}

YouTubeMusicConnector::ArtistAndTitle YouTubeMusicConnector::splitYouTubeTitle(
    std::string_view videoTitle, std::string_view channelTitle) {
  std::string channel(channelTitle);
  constexpr std::string_view kTopic = " - Topic";
  for (std::size_t at = channel.find(kTopic); at != std::string::npos; at = channel.find(kTopic, at))
    channel.erase(at, kTopic.size());
  if (const std::size_t dash = videoTitle.find(" - "); dash != std::string_view::npos) {
    const std::string_view artist = trimmingBlanksAndTabs(videoTitle.substr(0, dash));
    const std::string_view title = trimmingBlanksAndTabs(videoTitle.substr(dash + 3));
    if (!artist.empty() && !title.empty()) return ArtistAndTitle{std::string(artist), std::string(title)};
  }
  return ArtistAndTitle{std::string(trimmingBlanksAndTabs(channel)), std::string(videoTitle)};
}

std::int64_t YouTubeMusicConnector::parseISO8601DurationMs(std::string_view text) {
  if (!text.starts_with("PT")) return 0;
  text.remove_prefix(2);
  std::int64_t pending = 0;
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
  bool inFraction = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      if (!inFraction) pending = std::min(pending * 10 + (c - '0'), kMaxDurationNumber);
      continue;
    }
    if (c == '.' || c == ',') {
      // Whole milliseconds of whole seconds are all the callers need: a fraction is dropped.
      inFraction = true;
      continue;
    }
    std::int64_t* unit = c == 'H' ? &hours : c == 'M' ? &minutes : c == 'S' ? &seconds : nullptr;
    if (unit == nullptr) continue;
    *unit = pending;
    pending = 0;
    inFraction = false;
  }
  return (hours * 3600 + minutes * 60 + seconds) * 1000;
}

}  // namespace mervane
