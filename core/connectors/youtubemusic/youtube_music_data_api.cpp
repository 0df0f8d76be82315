/*
 * Signs a user in with Google and works with the YouTube Data API: it reads the library into a
 * snapshot, searches for a track and creates playlists. Sign-in keeps the tokens in the token
 * service; after that, each Data API call goes through googleAPIRequest, which has a bearer token
 * put on each attempt and leaves sending to a request loop. Paged lists run through
 * readDataAPIList, which passes each entry to a callback, and the snapshot helpers turn those
 * entries into tracks. The free functions define token requests, retry rules and the line that
 * marks a playlist description.
 */
#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/connectors/body_excerpt.h"
#include "core/connectors/loose_json.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/connectors/reply_detail.h"
#include "core/connectors/search_query.h"
#include "core/connectors/song_collection.h"
#include "core/connectors/url_encoding.h"
#include "core/connectors/youtubemusic/youtube_music_common.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/connectors/youtubemusic/youtube_music_replies.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"

namespace mervane {

using namespace youtube_music;

namespace {

constexpr std::string_view kGoogleSessionExpired =
    "Google OAuth session expired. Sign in again in Connections & Master.";
constexpr std::string_view kQuotaExceeded =
    "YouTube Data API daily quota exceeded. Switch to YouTube Music Browser Session in Connections for "
    "quota-free syncing.";
// Handed to runPKCESignIn for its messages. The missingClientID text is also thrown by
// startGoogleOAuthSignIn itself, which checks the ID before it touches the keyring.
const PKCESignInTexts kGoogleSignInTexts{
    .missingClientID = "Enter your Google OAuth Client ID first.",
    .cannotBuildURL = "Could not build Google authorization URL.",
    .failedPrefix = "Google sign-in failed: ",
    .stateMismatch = "Google authorization callback failed state verification.",
};

// The stored client secret goes with every token request when it is not empty.
std::optional<std::string> clientSecretOf(const KeychainStore& keychain) {
  std::optional<std::string> secret = keychain.getString(YouTubeMusicConnector::kOAuthClientSecretAccount);
  if (!secret || secret->empty()) return std::nullopt;
  return secret;
}

}  // namespace

namespace youtube_music {

// Describes how access tokens for Google are requested and refreshed. The client ID is taken from
// the settings of each call, and the optional client secret from the keyring.
OAuthTokenService googleTokenService(const std::string& tokenBaseURL, const KeychainStore& keychain) {
  return OAuthTokenService{
      .tokenURL = tokenBaseURL + "/token",
      .keychainAccount = std::string(YouTubeMusicConnector::kOAuthKeychainAccount),
      .clientID = [](const PlatformSettings& settings) { return settings.youtubeClientID; },
      .notSignedInMessage = std::string(kGoogleNotConnected),
      .extraRefreshFields =
          [keychain] {
            // The lambda holds its own copy of the keychain object, so it does not depend on the
            // lifetime of the function's argument. It looks the secret up on each run, so a secret
            // saved later is used without building the service again.
            QueryItems fields;
            if (std::optional<std::string> secret = clientSecretOf(keychain))
              fields.emplace_back("client_secret", std::move(*secret));
            return fields;
          },
      .replyDetails = TokenReplyDetails::bearerOnly,
      .failurePrefix = "Google OAuth token exchange failed: ",
      .failureDetail =
          [](int, std::string_view body) {
            // The status is left out of the detail; a body without a usable excerpt gives an empty
            // detail, and the message is then the prefix alone.
            return std::string(utf8Excerpt(body, kErrorExcerptCodePoints).value_or(""));
          },
  };
}

// Retry and failure rules for Data API requests. Three gateway statuses are listed for retries
// with waits of 1, 2 and 4 seconds, and a 401 asks for a renewed token instead. The failure
// function picks the text for a reply that is given up on.
RequestPolicy dataAPIPolicy() {
  return RequestPolicy{
      .retriedStatuses = {502, 503, 504},
      .retryWaits = {std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)},
      .askedWaitStatuses = {},
      .maxAskedWaits = 0,
      .askedWait = nullptr,
      .renewOn401 = true,
      .failure =
          [](const HttpResponse& reply) {
            if (reply.status == 401) return std::string(kGoogleSessionExpired);
            // A body that is not valid UTF-8 is treated as empty for the search below; the reply
            // itself still goes to replyDetail.
            const std::string_view text = isValidUTF8(reply.body) ? std::string_view(reply.body) : "";
            // The reason is looked for in the raw text, so it is found wherever it stands in the
            // error body and even if that body is not well-formed JSON.
            if (text.find("quotaExceeded") != std::string_view::npos) return std::string(kQuotaExceeded);
            return "YouTube Data API error (HTTP " + std::to_string(reply.status) +
                   "): " + replyDetail(reply, kErrorExcerptCodePoints);
          },
      .timeout = std::chrono::seconds(30),
  };
}

// Builds the description of a playlist so that it carries the synced line and stays within
// kMaxDescriptionBytes. An empty summary gives the line alone, without a separator.
std::string ownPlaylistDescription(std::string_view summary) {
  if (summary.empty()) return std::string(kSyncedLine);
  // A summary that already marks the playlist as own, and fits, is kept as it is, so a second line
  // is not added on each pass.
  if (summary.size() <= kMaxDescriptionBytes && isOwnPlaylistDescription(summary))
    return std::string(summary);
  // The summary gives way to the line, never the other way round, and is never cut inside a character.
  std::size_t room = kMaxDescriptionBytes - kSyncedLineSeparator.size() - kSyncedLine.size();
  if (summary.size() > room) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If room is 100 and byte 100 is the
    // second byte of an "é" that starts at 99, room drops to 99 and the whole "é" is left out.
    while (room > 0 && (static_cast<unsigned char>(summary[room]) & 0xC0) == 0x80)
      --room;
    summary = summary.substr(0, room);
  }
  std::string description(summary);
  description.append(kSyncedLineSeparator).append(kSyncedLine);
  return description;
}

// Undoes what ownPlaylistDescription appended. Text that does not end in separator plus line comes
// back unchanged; a summary that was shortened to make room stays short.
std::string summaryOfDescription(std::string_view description) {
  const std::size_t closing = kSyncedLineSeparator.size() + kSyncedLine.size();
  // The strict comparison means that at least one byte of summary must remain; a description that
  // is only the synced line is returned whole.
  if (description.size() > closing && description.ends_with(kSyncedLine) &&
      description.substr(description.size() - closing).starts_with(kSyncedLineSeparator))
    description.remove_suffix(closing);
  return std::string(description);
}

// Ownership is decided by one word anywhere in the text, whatever its case, so it still holds
// after the user edits the rest of the description.
bool isOwnPlaylistDescription(std::string_view description) {
  return localizedCaseInsensitiveContains(description, kOwnPlaylistWord);
}

// Finds an error reported inside a JSON page, for readDataAPIList. No value means that the page
// has no error; otherwise the text is ready to be shown.
std::optional<std::string> errorObjectMessage(const boost::json::object& page) {
  const boost::json::value* error = page.if_contains("error");
  // An "error" member that is null counts as no error.
  if (error == nullptr || error->is_null()) return std::nullopt;
  const std::optional<std::string_view> message = loose_json::text(error->if_object(), "message");
  const std::optional<std::string_view> excerpt =
      message ? utf8Excerpt(*message, kErrorExcerptCodePoints) : std::nullopt;
  // An error whose message is missing or blank still has to stop the read, so it gets a general
  // text rather than no value.
  if (!excerpt || trimmingWhitespaceAndNewlines(*excerpt).empty())
    return "the service answered with an error";
  return "the service answered with an error: " + std::string(*excerpt);
}

}  // namespace youtube_music

// Runs the whole sign-in: checks, browser round trip, exchange of the code for tokens, storing
// them, and then the channel lookup. The order matters, since the lookup sends a request that
// needs the stored tokens. An empty clientSecret is passed on to saveClientSecret as well.
SignedInAccount YouTubeMusicConnector::startGoogleOAuthSignIn(const std::string& clientID,
                                                              const std::string& clientSecret,
                                                              const URLOpener& openURL,
                                                              std::stop_token stop) const {
  if (trimmingWhitespaceAndNewlines(clientID).empty()) throw MervaneError(kGoogleSignInTexts.missingClientID);
  // The tokens can only be kept in a usable keyring: find out before the user goes through the browser (and
  // before the secret, whose removal a locked keyring would refuse in other words).
  keychain_.checkCanStore();
  saveClientSecret(clientSecret);

  // Called by runPKCESignIn once it has the redirect address, state and code challenge. Offline
  // access asks Google for a refresh token, and the consent prompt makes it issue one again for a
  // user who agreed before.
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
  // The redirect address must equal the one in the authorization URL, and the verifier must hash
  // to the challenge sent there; Google refuses the code otherwise. Both therefore come from the
  // grant and are not built anew.
  QueryItems fields{{"grant_type", "authorization_code"},
                    {"code", grant.code},
                    {"redirect_uri", grant.redirectURI},
                    {"client_id", grant.clientID},
                    {"code_verifier", grant.codeVerifier}};
  if (std::optional<std::string> secret = clientSecretOf(keychain_))
    fields.emplace_back("client_secret", std::move(*secret));
  tokens_.store(tokens_.requestTokens(fields, std::nullopt, stop));

  // The caller's settings do not know this sign-in yet, so the lookup gets fresh ones with the
  // client ID that the token service reads from them.
  PlatformSettings settings;
  settings.youtubeClientID = grant.clientID;
  settings.youtubeAuthMode = YouTubeAuthMode::oauth;
  // The tokens are stored by now, so a failed lookup does not undo the sign-in; the account then
  // has an empty ID and the default name.
  try {
    return fetchGoogleChannel(settings, std::move(stop));
  } catch (...) {
    return SignedInAccount{.accountID = "", .displayName = std::string(kDefaultChannelName)};
  }
}

// Asks for the signed-in user's own channel and takes the first one listed. A reply without a
// channel, or with its ID or title missing, gives the default name and an empty ID, while a failed
// request throws.
SignedInAccount YouTubeMusicConnector::fetchGoogleChannel(const PlatformSettings& settings,
                                                          std::stop_token stop) const {
  const std::string body = googleAPIRequest(
      "GET", dataAPIBaseURL_ + "/youtube/v3/channels?part=snippet&mine=true", std::nullopt, settings, stop);
  boost::json::value storage;
  const boost::json::array* items = loose_json::objectList(loose_json::parseObject(body, storage), "items");
  if (items != nullptr && !items->empty()) {
    // get_object presumes an object, so objectList must go on returning only lists whose entries
    // are objects. The views taken below point into storage and are copied into the account before
    // it goes away.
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

// The one way to the Data API in this code: builds the request, sends it through the loop and
// returns the reply's body. The body is serialized once, before the first attempt, while the token
// is fetched inside authorize for each.
std::string YouTubeMusicConnector::googleAPIRequest(std::string_view method, const std::string& url,
                                                    const std::optional<boost::json::value>& jsonBody,
                                                    const PlatformSettings& settings,
                                                    std::stop_token stop) const {
  HttpRequest request{.method = std::string(method), .url = url, .headers = {}, .body = {}};
  if (jsonBody) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = boost::json::serialize(*jsonBody);
  }
  // Each attempt reads the token afresh; the one after a 401 forces a refresh.
  const auto authorize = [&](HttpRequest& attempt, bool renew, std::stop_token attemptStop) {
    const std::string token = tokens_.validAccessToken(settings, renew, std::move(attemptStop));
    attempt.headers.insert(attempt.headers.begin(), HttpHeader{"Authorization", "Bearer " + token});
  };
  return dataAPILoop_.send(std::move(request), authorize, std::move(stop)).body;
}

// Reads a paged list to its end and calls `each` for its entries. The reader drives the pages: the
// first lambda fetches one, the Shape finds its entries or its error, and the last lambda gives
// the token of the next page, where no token means the end.
void YouTubeMusicConnector::readDataAPIList(const ListingReader& reader, std::string_view list,
                                            const std::string& firstURL, const PlatformSettings& settings,
                                            std::stop_token stop,
                                            const ListingReader::EachEntry& each) const {
  reader.readTokens(
      list,
      [&](const std::optional<std::string>& token) {
        // The token is appended with "&", so firstURL must already have a query string. It is
        // percent-encoded because it comes from the service and may hold reserved characters.
        const std::string url = token ? firstURL + "&pageToken=" + percentEncodeQueryValue(*token) : firstURL;
        return googleAPIRequest("GET", url, std::nullopt, settings, stop);
      },
      ListingReader::Shape{
          .entries = [](const boost::json::object& page) { return page.if_contains("items"); },
          .errorOf = errorObjectMessage,
          .onPage = {}},
      [](const boost::json::object& page) -> std::optional<std::string> {
        const std::optional<std::string_view> token = loose_json::text(&page, "nextPageToken");
        if (!token) return std::nullopt;
        return std::string(*token);
      },
      each);
}

// Reads liked songs, then each playlist with its items, into one snapshot. A failure in any of
// these lists leaves by exception, so no partial snapshot is returned; only the channel's name may
// be missing.
PlatformSnapshot YouTubeMusicConnector::fetchGoogleAPISnapshot(const PlatformSettings& settings,
                                                               std::stop_token stop) const {
  // Checked before the channel lookup, whose catch would otherwise swallow the message that nobody
  // is signed in.
  if (!keychain_.getCodable<OAuthTokenBundle>(kOAuthKeychainAccount))
    throw MervaneError(std::string(kGoogleNotConnected));
  SignedInAccount account{.accountID = "", .displayName = std::string(kDefaultChannelName)};
  try {
    account = fetchGoogleChannel(settings, stop);
  } catch (...) {
    // The read goes on without the channel's name.
  }
  // The same reader serves the liked songs, the playlists, their items and the song collection,
  // with the limits on pages, entries and kept bytes set here.
  const ListingReader reader(std::string(kServiceName), maxPages_, maxEntries_, maxKeptBytes_, stop);

  // A later liked record of a video replaces an earlier one; a playlist's item never replaces a song read
  // before it.
  SongCollection songs(reader);
  readDataAPIList(
      reader, "liked songs",
      dataAPIBaseURL_ + "/youtube/v3/videos?myRating=like&part=snippet,contentDetails&maxResults=50",
      settings, stop, [&](const boost::json::object& entry) {
        if (std::optional<PlatformTrackSnapshot> song = likedVideoSnapshot(entry, webClientOrigin_))
          songs.put(std::move(*song), true);
      });

  std::vector<PlatformPlaylistSnapshot> playlists;
  readDataAPIList(
      reader, "playlists",
      dataAPIBaseURL_ + "/youtube/v3/playlists?mine=true&part=snippet,contentDetails&maxResults=50", settings,
      stop, [&](const boost::json::object& entry) {
        const std::optional<std::string_view> id = loose_json::text(&entry, "id");
        const boost::json::object* snippet = loose_json::object(&entry, "snippet");
        const std::optional<std::string_view> title = loose_json::text(snippet, "title");
        // A playlist without an ID or a title is left out, and its items are not requested.
        if (!id || !title) return;
        const std::string_view description = loose_json::text(snippet, "description").value_or("");
        // Ownership is read from the full description, not from the summary, from which the synced
        // line has been removed.
        PlatformPlaylistSnapshot playlist{.nativeID = std::string(*id),
                                          .name = std::string(*title),
                                          .summary = summaryOfDescription(description),
                                          .isOwned = isOwnPlaylistDescription(description)};
        reader.keep(playlist);
        // Each playlist's items are read before the next playlist of the page.
        readDataAPIList(
            reader, ListingReader::playlistSongs(playlist.name),
            dataAPIBaseURL_ + "/youtube/v3/playlistItems?part=snippet&playlistId=" +
                percentEncodeQueryValue(playlist.nativeID) + "&maxResults=50",
            settings, stop, [&](const boost::json::object& item) {
              if (std::optional<PlatformTrackSnapshot> song = playlistItemSnapshot(item, webClientOrigin_)) {
                // Only the ID is counted here, because the playlist was handed to keep before it
                // had any songs.
                reader.keepBytes(song->nativeID.size());
                // The ID is copied before the song is moved away below. A video that occurs twice
                // in the playlist is listed twice, in the order of the items.
                playlist.trackNativeIDs.push_back(song->nativeID);
                // With false, a liked song met again here keeps its liked record, which has the
                // duration and the favorite flag; a playlist item brings neither.
                songs.put(std::move(*song), false);
              }
            });
        // The time at which the items were read, not a date from the service.
        playlist.updatedAt = clock_();
        playlists.push_back(std::move(playlist));
      });

  return PlatformSnapshot{.platform = MusicPlatform::youtubeMusic,
                          .accountID = std::move(account.accountID),
                          .accountName = std::move(account.displayName),
                          .capturedAt = clock_(),
                          .tracks = std::move(songs).take(),
                          .playlists = std::move(playlists)};
}

// Searches with the track's text and lets the matcher choose among the results. No value means
// either a reply without a result list or no candidate that the matcher accepts.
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

// Returns up to `count` usable results in the service's order. No value means that the reply had
// no "items" list, while an empty vector means that none of its items could be used.
std::optional<std::vector<PlatformTrackSnapshot>> YouTubeMusicConnector::googleSearch(
    std::string_view text, std::int64_t count, const PlatformSettings& settings, std::stop_token stop) const {
  const std::string body =
      googleAPIRequest("GET",
                       dataAPIBaseURL_ +
                           "/youtube/v3/search?part=snippet&type=video&videoCategoryId=10"
                           "&maxResults=" +
                           std::to_string(count) + "&q=" + percentEncodeQueryValue(boundedSearchQuery(text)),
                       std::nullopt, settings, std::move(stop));
  boost::json::value storage;
  const boost::json::array* items = loose_json::objectList(loose_json::parseObject(body, storage), "items");
  if (items == nullptr) return std::nullopt;
  std::vector<PlatformTrackSnapshot> candidates;
  // The service may list more than it was asked for.
  const auto most = static_cast<std::size_t>(std::max<std::int64_t>(count, 1));
  for (const boost::json::value& item : *items) {
    // Kept candidates are counted, not items read. With a count of 5 and seven items of which the
    // second is unusable, items 1, 3, 4, 5 and 6 are returned.
    if (candidates.size() == most) break;
    if (std::optional<PlatformTrackSnapshot> candidate =
            searchResultSnapshot(item.get_object(), webClientOrigin_))
      candidates.push_back(std::move(*candidate));
  }
  return candidates;
}

// Creates a private playlist and then adds the videos with one request each, in the order given.
// The name and summary are sent as they come.
std::string YouTubeMusicConnector::createGooglePlaylist(const std::string& name, const std::string& summary,
                                                        const std::vector<std::string>& videoIDs,
                                                        const PlatformSettings& settings,
                                                        std::stop_token stop) const {
  const std::string reply =
      googleAPIRequest("POST", dataAPIBaseURL_ + "/youtube/v3/playlists?part=snippet,status",
                       boost::json::value(boost::json::object{
                           {"snippet", boost::json::object{{"title", name}, {"description", summary}}},
                           {"status", boost::json::object{{"privacyStatus", "private"}}}}),
                       settings, stop);
  boost::json::value storage;
  const std::optional<std::string_view> id = loose_json::text(loose_json::parseObject(reply, storage), "id");
  // Without an ID no video can be added, so this ends the work before the first item request.
  if (!id || id->empty()) throw MervaneError("YouTube API did not return a playlist ID for “" + name + "”.");
  const std::string playlistID(*id);
  for (const std::string& videoID : videoIDs) {
    // A stop is looked for before each video, so a long list can be left between two requests.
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

}  // namespace mervane
