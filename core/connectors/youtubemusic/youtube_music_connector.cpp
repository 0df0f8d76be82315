/*
 * Keeps the YouTube Music credentials in the keychain, reports whether they are present, and sends
 * each read, search, like and playlist change down one of two routes, Google's Data API or the
 * browser session, chosen by the settings' youtubeAuthMode on every call. The sync run is built on
 * those same calls. It checks the account, matches songs, clears or unlikes, likes, writes
 * playlists and reads the library again. The matches found early in the run supply the video ids
 * for the later steps, so the matching has to come first.
 */
#include "core/connectors/youtubemusic/youtube_music_connector.h"

#include <boost/json.hpp>

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/connectors/apply_steps.h"
#include "core/connectors/oauth_token_bundle.h"
#include "core/connectors/undone_work_warnings.h"
#include "core/connectors/url_encoding.h"
#include "core/connectors/youtubemusic/youtube_music_common.h"
#include "core/connectors/youtubemusic/youtube_music_replies.h"
#include "core/model/cancellation_error.h"
#include "core/model/count_text.h"
#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"

namespace mervane {

using namespace youtube_music;

namespace {

constexpr std::string_view kLineBreaks = "Credentials must not contain line breaks.";

// The host of a "scheme://host[:port]" origin, without the port.
std::string_view hostOf(std::string_view origin) {
  // The 3 skips "://". An origin without a scheme is taken as it is.
  if (const std::size_t scheme = origin.find("://"); scheme != std::string_view::npos)
    origin.remove_prefix(scheme + 3);
  // The path is cut before the port is looked for, so a colon in the path is not mistaken for one.
  origin = origin.substr(0, origin.find_first_of("/?#"));
  const std::size_t bracket = origin.rfind(']');
  const std::size_t colon = origin.rfind(':');
  // A colon counts as the port's only when it follows the closing bracket of an IPv6 address.
  // "[::1]:8443" gives "[::1]", while a bare "[::1]" is left whole.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket))
    origin = origin.substr(0, colon);
  return origin;
}

// The length 3 is given outright because a view made from the plain literal would end at the NUL
// and not search for it.
bool holdsLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

YouTubeMusicConnector::YouTubeMusicConnector(KeychainStore keychain)
    : YouTubeMusicConnector(std::move(keychain), Environment{}) {}

// Members are set in the order the class declares them, not in the order listed here. The
// keychain, client, clock and rate limiter must therefore be declared before the token keeper and
// the two loops that are built from them. The web client loop gets no rate limiter because
// innertubeBody waits for the turn itself; passing one would make a call queue twice. The sleeper
// is not moved, since both loops take it.
YouTubeMusicConnector::YouTubeMusicConnector(KeychainStore keychain, Environment environment)
    : keychain_(std::move(keychain)),
      webClientOrigin_(std::move(environment.webClientOrigin)),
      googleAuthorizationBaseURL_(std::move(environment.googleAuthorizationBaseURL)),
      dataAPIBaseURL_(std::move(environment.dataAPIBaseURL)),
      httpClient_(std::move(environment.httpClient)),
      clock_(std::move(environment.clock)),
      rateLimiter_(std::move(environment.rateLimiter)),
      tokens_(googleTokenService(environment.googleTokenBaseURL, keychain_), keychain_, httpClient_, clock_),
      loopbackPort_(environment.loopbackPort),
      maxPages_(environment.maxPages),
      maxEntries_(environment.maxEntries),
      maxKeptBytes_(environment.maxKeptBytes),
      webClientLoop_(webClientPolicy(), httpClient_, nullptr, environment.sleeper),
      dataAPILoop_(dataAPIPolicy(), httpClient_, rateLimiter_, environment.sleeper) {}

// A blank secret means removal, so clearing the field in the settings deletes the stored entry and
// does not save an empty one.
void YouTubeMusicConnector::saveClientSecret(std::string_view secret) const {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(secret);
  if (trimmed.empty()) {
    keychain_.removeCredentials(kOAuthClientSecretAccount, displayName(platform()));
    return;
  }
  keychain_.setString(trimmed, kOAuthClientSecretAccount);
}

// An empty string means that none is stored; saveClientSecret never writes an empty one.
std::string YouTubeMusicConnector::storedClientSecret() const {
  return keychain_.getString(kOAuthClientSecretAccount).value_or("");
}

// Both values are later sent as request headers, where a line break would end the header early, so
// that is checked first. Nothing is written until both checks pass, and a refused session leaves
// the earlier one in place.
void YouTubeMusicConnector::saveWebSession(const YouTubeWebSessionCredentials& session) const {
  if (holdsLineBreak(session.cookieHeader) || holdsLineBreak(session.authUser))
    throw MervaneError(std::string(kLineBreaks));
  if (!session.isComplete()) {
    throw MervaneError("Cookie header must include SAPISID or __Secure-3PAPISID from " +
                       std::string(hostOf(webClientOrigin_)) + ".");
  }
  keychain_.set(JSON::encode(session, false), kWebSessionKeychainAccount);
}

// Removes the credentials of both modes, whichever is in use. The OAuth client secret is kept
// under an account of its own and is not touched here.
void YouTubeMusicConnector::disconnect() const {
  keychain_.removeCredentials(kOAuthKeychainAccount, displayName(platform()));
  keychain_.removeCredentials(kWebSessionKeychainAccount, displayName(platform()));
}

// Looks only at the keychain and sends no request, so "connected" means that credentials are
// stored, not that the service still accepts them.
PlatformConnectionState YouTubeMusicConnector::connectionState(const PlatformSettings& settings,
                                                               std::stop_token) const {
  try {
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
  } catch (const KeychainUnavailableError& error) {
    // A keychain that cannot be read is shown as an error state, because asking for setup would
    // suggest that the credentials are gone. Other exceptions pass through.
    return PlatformConnectionState::error(error.message());
  }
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

// Returns plain candidates for a typed query, without the matcher that searchTrack uses. A blank
// query gives an empty list and sends nothing.
std::vector<PlatformTrackSnapshot> YouTubeMusicConnector::searchCandidates(const std::string& query,
                                                                           std::int64_t limit,
                                                                           const PlatformSettings& settings,
                                                                           std::stop_token stop) const {
  const std::string_view text = trimmingWhitespaceAndNewlines(query);
  if (text.empty()) return {};
  if (settings.youtubeAuthMode == YouTubeAuthMode::oauth) {
    // The limit is brought into 1 to 20: 0 becomes 1 and 50 becomes 20. An empty result from the
    // search is returned as an empty list.
    return googleSearch(text, std::clamp<std::int64_t>(limit, 1, kMaxSearchResults), settings, stop)
        .value_or(std::vector<PlatformTrackSnapshot>{});
  }
  const boost::json::object reply = innertubePost("search", songSearchBody(text), std::nullopt, stop);
  // The request has no field for a limit, so it is applied while the reply is read. Raising it to
  // at least 1 comes before the cast, where a negative number would turn into a huge one.
  return extractMusicResponsiveItems(reply, webClientOrigin_, true, false, true,
                                     static_cast<std::size_t>(std::max<std::int64_t>(limit, 1)));
}

PlatformTrackRef YouTubeMusicConnector::searchReference(const Track& track,
                                                        const CandidateMatch& match) const {
  PlatformTrackRef ref =
      referenceFromMatch(MusicPlatform::youtubeMusic, match, std::nullopt, track.isFavorite, clock_());
  ref.uri = watchURL(webClientOrigin_, match.track.nativeID);
  // Cleared last, so the reference carries no ISRC whatever referenceFromMatch filled in.
  ref.isrc.reset();
  return ref;
}

// Passing false takes a like away and does not dislike the song: the rating becomes "none" on one
// route, and the other uses its remove endpoint.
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

// The web client route drops a leading "VL", so "VLPL1" is deleted as "PL1". The Data API route
// sends the id as given, encoded for the query.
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
  if (settings.youtubeAuthMode == YouTubeAuthMode::oauth)
    return createGooglePlaylist(name, summary, videoIDs, settings, std::move(stop));
  return createInnertubePlaylist(name, summary, videoIDs, std::move(stop));
}

// Writes go out one at a time, with a check for a stop before each. An exception from a write ends
// the run, except when the old copy of a replaced playlist cannot be deleted, which is only
// counted. Counters are raised after the call they describe, so they cover finished work alone.
PlatformApplyOutcome YouTubeMusicConnector::apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                                                  const PlatformSettings& settings,
                                                  const TrackMatcher& matcher, MatchCache matchCache,
                                                  const SyncProgressHandler& onProgress,
                                                  std::stop_token stop) const {
  // Comes before anything else, so a plan made for another account changes nothing.
  checkAccount(plan, settings, stop);
  ApplyContext context = startApply(MusicPlatform::youtubeMusic, plan, library, matcher,
                                    std::move(matchCache), onProgress, stop);
  PlatformSyncExecutionResult& result = context.result;

  const MatchList matchList = buildMatchList(plan, context.index, MatchListOrder::favoritesThenAdds);
  matchTracks(context, matchList.tracks, "Matching songs on YouTube Music",
              "No confident YouTube Music match",
              [&](const Track& track) { return searchTrack(track, settings, matcher, stop); });
  // A reference into the result, not a copy. A track without an entry here has no video id, and
  // the steps below leave it out.
  const auto& refs = result.updatedRefs;

  // An overwrite clears the ids the plan lists for wiping, while other modes undo only the single
  // likes the plan names.
  if (plan.mode == PlatformSyncMode::overwrite) {
    if (plan.wipeTracks) {
      const std::size_t count = plan.wipeTrackNativeIDs.size();
      for (std::size_t i = 0; i < count; ++i) {
        throwIfStopped(context);
        const std::string& videoID = plan.wipeTrackNativeIDs[i];
        setLikeState(videoID, false, settings, stop);
        // Set to the number done so far, so after the third of ten songs it is 3 and the progress
        // line reads "Removed 3 of 10 songs".
        result.wipedTracks = static_cast<std::int64_t>(i + 1);
        result.removedNativeTrackIDs.insert(videoID);
        advanceProgress(context, "Clearing YouTube Music liked songs",
                        "Removed " + std::to_string(i + 1) + " of " +
                            countText(static_cast<std::int64_t>(count), "song", "songs"));
      }
    }
    if (plan.wipePlaylists) {
      const std::size_t count = plan.wipePlaylistNativeIDs.size();
      for (std::size_t i = 0; i < count; ++i) {
        throwIfStopped(context);
        deletePlaylist(plan.wipePlaylistNativeIDs[i], settings, stop);
        result.wipedPlaylists = static_cast<std::int64_t>(i + 1);
        advanceProgress(context, "Clearing YouTube Music playlists",
                        "Deleted " + std::to_string(i + 1) + " of " +
                            countText(static_cast<std::int64_t>(count), "playlist", "playlists"));
      }
    }
  } else {
    // YouTube Music keeps no library apart from the likes, so a removal is an unlike as well.
    std::vector<std::string_view> unlikes;
    // A song can be in both lists but needs one unlike: lists A, B and B, C give A, B, C. The
    // views point into the plan's own strings, which outlive them.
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
      // The step moves on here directly, without a progress line for each song.
      context.step += 1;
    }
  }

  for (const Track& track : plan.tracksToFavorite) {
    throwIfStopped(context);
    const auto ref = refs.find(track.id);
    // A favorite without a match has no video to like and is passed over.
    if (ref == refs.end()) continue;
    setLikeState(ref->second.nativeID, true, settings, stop);
    result.favorited += 1;
    // One like counts as both a favorite and a library addition, since the likes are the only
    // library here.
    result.addedToLibrary += 1;
  }

  std::unordered_set<std::string_view> favoriteIDs;
  for (const Track& track : plan.tracksToFavorite)
    favoriteIDs.insert(track.id);
  // Counts the additions that are not favorites as well: with additions A, B, C and favorite B the
  // count is 2. Those songs are not liked, and the warning says so.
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
      // The wipe pass of an overwrite has already dealt with the playlists, so a second delete of
      // the same one is avoided.
      if (plan.wipePlaylists) continue;
      if (op.existingNativeID) {
        deletePlaylist(*op.existingNativeID, settings, stop);
        result.playlistsDeleted += 1;
      }
      advanceProgress(context, "Syncing YouTube Music playlists", op.name);
      continue;
    }

    // Keeps the order of the library playlist and drops songs without a match: if the second of
    // three has none, the first and third are sent.
    std::vector<std::string> videoIDs;
    for (const std::string& trackID : op.trackIDs) {
      if (const auto ref = refs.find(trackID); ref != refs.end()) videoIDs.push_back(ref->second.nativeID);
    }
    const bool replace = op.action == PlaylistSyncOp::Action::replaceTracks;
    // Replacing here would swap a filled playlist for an empty one. An operation whose own track
    // list is empty still goes through, because there the empty playlist is what was asked for.
    if (replace && !op.trackIDs.empty() && videoIDs.empty()) {
      result.warnings.push_back("Skipped replacing “" + op.name +
                                "” on YouTube Music because none of its tracks matched.");
      continue;
    }
    // The description marks the playlist as the program's own, so the next read pairs it with the library
    // playlist instead of making another copy, and a wipe or a rollback removes it.
    const Playlist* libraryPlaylist = context.index.playlist(op.playlistID);
    // A playlist that the library index does not hold is treated like one with an empty summary.
    const std::string description =
        ownPlaylistDescription(libraryPlaylist != nullptr ? libraryPlaylist->summary : "");
    // A replacement is a new playlist, created before the old one is deleted. If the creation
    // fails, the exception leaves the old one untouched. The new id is recorded at once, so the
    // result points at the new copy even when the deletion below fails.
    result.updatedPlaylistIDs[op.playlistID] = createPlaylist(op.name, description, videoIDs, settings, stop);
    if (replace) {
      // The new playlist already stands; an old one left behind costs a duplicate, not the run.
      if (op.existingNativeID) {
        try {
          deletePlaylist(*op.existingNativeID, settings, stop);
        } catch (const CancellationError&) {
          // Passed on ahead of the general handler, so a stop ends the run and is not counted as a
          // failed deletion.
          throw;
        } catch (const std::exception&) {
          failed.playlistDeletions += 1;
        }
      }
      // Counted as updated even when the old copy could not be removed; that shows up in the
      // warnings instead.
      result.playlistsUpdated += 1;
    } else {
      result.playlistsCreated += 1;
    }
    advanceProgress(context, "Syncing YouTube Music playlists", op.name);
  }
  for (std::string& line : undoneWorkWarnings("YouTube Music", UndoneWork{}, failed))
    result.warnings.push_back(std::move(line));

  // Runs after the last write, so that the library it reads can reflect the changes of this run.
  closingRead(context, [&] { return fetchSnapshot(settings, stop); });
  // The context is moved away here, so result and refs, which point into it, must not be used
  // afterwards.
  return completeApply(std::move(context), "YouTube Music sync complete");
}

// Throws when the signed-in account is not the one the plan was made for. The OAuth route asks the
// service for the channel, while the browser route compares what is stored locally and sends no
// request.
void YouTubeMusicConnector::checkAccount(const PlatformSyncPlan& plan, const PlatformSettings& settings,
                                         std::stop_token stop) const {
  // A plan that names no account is not checked.
  if (plan.expectedAccountID.empty()) return;
  SignedInAccount live;
  bool sameName = true;
  if (settings.youtubeAuthMode == YouTubeAuthMode::oauth) {
    live = fetchGoogleChannel(settings, std::move(stop));
  } else {
    const std::optional<YouTubeWebSessionCredentials> session =
        keychain_.getCodable<YouTubeWebSessionCredentials>(kWebSessionKeychainAccount);
    // This id must be formed exactly as fetchInnertubeSnapshot forms it, or every plan made from a
    // snapshot would be refused.
    live = SignedInAccount{.accountID = "ytm-session-" + (session ? session->authUser : std::string("0")),
                           .displayName = settings.accountName.value_or("YouTube Music (Session)")};
    // Another Google account signed in at the same index gets the same id; its name tells them apart.
    const std::string liveName = settings.accountName.value_or("");
    // Names are compared only when both are known. The fallback is an empty string and not the
    // display text above, so a missing name is never taken for a different one. With the same
    // index, "Home" against "Work" is a mismatch, while "Home" against no name passes.
    sameName = plan.expectedAccountName.empty() || liveName.empty() || liveName == plan.expectedAccountName;
  }
  // An empty live id is not held against the plan; the id has to be present and different. In
  // OAuth mode sameName stays true, so the id alone decides.
  if ((!live.accountID.empty() && live.accountID != plan.expectedAccountID) || !sameName) {
    throw MervaneError("Connected YouTube Music account (" + live.displayName +
                       ") does not match the reviewed plan/backup account. Re-review the plan first.");
  }
}

}  // namespace mervane
