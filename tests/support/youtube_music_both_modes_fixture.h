/*
 * Test support that runs one YouTube Music scenario against either of two fakes and reads the
 * outcome back in one shape. A test seeds a fake through the helpers, calls the connector with
 * settings built for a mode, then compares likes, playlists and writes taken from the fake of that
 * mode. The base fixture takes the mode as an argument, so a test can also look at the side that
 * should have stayed untouched; the derived fixture binds the mode to the gtest parameter.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/model/mervane_error.h"
#include "tests/fakes/fake_youtube_data_api.h"
#include "tests/fakes/fake_youtube_music_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/song_fixture.h"

namespace mervane {

// One YouTube Music connector that holds both a browser session and Google tokens, with the web client on a
// FakeYouTubeMusicService and Google on a FakeYouTubeDataAPI, so that the settings' mode alone chooses the
// side a call takes. Both fakes hold the song fixture; the helpers answer for the side of a mode. The
// limiter never sleeps and the transports' resend waits are only recorded.
class YouTubeMusicBothModesFixture : public ::testing::Test {
 protected:
  // The SAPISID value in this header has to match the "sap-1" handed to the fake's Session, here
  // and in storeSession.
  static constexpr const char* kCookie = "SID=s1; SAPISID=sap-1; HSID=h1";

  // The members are initialised before this body runs, so connector_ is built first and both
  // credentials reach the keychain afterwards.
  YouTubeMusicBothModesFixture() {
    web_.addFixtureSongs();
    data_.addFixtureVideos();
    storeSession("2");
    keychain_.setCodable(data_.oauth().issueTokens(), YouTubeMusicConnector::kOAuthKeychainAccount);
  }

  // Changes the fake's session and the stored credentials together. With only one of them changed,
  // the connector would hold an account index the fake's session does not have.
  void storeSession(const std::string& authUser) {
    web_.setSession(FakeYouTubeMusicService::Session{kCookie, authUser, "sap-1"});
    keychain_.setCodable(YouTubeWebSessionCredentials(kCookie, authUser, std::nullopt),
                         YouTubeMusicConnector::kWebSessionKeychainAccount);
  }

  // The client id is set for both modes, so two settings from here differ in nothing but the mode.
  static PlatformSettings settingsFor(YouTubeAuthMode mode) {
    PlatformSettings settings;
    settings.youtubeAuthMode = mode;
    settings.youtubeClientID = "google-client";
    return settings;
  }
  static bool isOAuth(YouTubeAuthMode mode) { return mode == YouTubeAuthMode::oauth; }

  // The id of fixture song `index` on the side of `mode`.
  static std::string videoID(YouTubeAuthMode mode, std::size_t index) {
    return isOAuth(mode) ? FakeYouTubeDataAPI::fixtureVideo(index).id
                         : FakeYouTubeMusicService::fixtureVideoID(index);
  }

  // Library song "lib-<index>" of fixture song `index`, without a reference.
  static Track fixtureTrack(std::size_t index) {
    const song_fixture::FixtureSong& song = song_fixture::kSongs.at(index);
    return Track{.id = "lib-" + std::to_string(index),
                 .title = std::string(song.title),
                 .artist = std::string(song.artist),
                 .album = std::string(song.album),
                 .durationMs = song.durationMs,
                 .isrc = std::string(song.isrc)};
  }
  // The same song carrying its reference on the side of `mode`.
  static Track referencedTrack(YouTubeAuthMode mode, std::size_t index) {
    Track track = fixtureTrack(index);
    // Only the native id depends on the mode: index 3 is "lib-3" on both sides, while its
    // reference comes from the fake of that mode.
    track.platformRefs.insert_or_assign(
        MusicPlatform::youtubeMusic,
        PlatformTrackRef{.platform = MusicPlatform::youtubeMusic, .nativeID = videoID(mode, index)});
    return track;
  }

  // The id doubles as the title, so one string identifies the playlist in either field. Take the
  // video ids from videoID() with the same mode, since each fake supplies its own.
  void addPlaylist(YouTubeAuthMode mode, const std::string& id, std::vector<std::string> videoIDs = {}) {
    if (isOAuth(mode)) {
      data_.addPlaylist(FakeYouTubeDataPlaylist{.id = id, .title = id, .videoIDs = std::move(videoIDs)});
    } else {
      web_.addPlaylist(FakeYouTubeMusicPlaylist{.id = id, .title = id, .videoIDs = std::move(videoIDs)});
    }
  }

  // The account's liked video ids and its playlists (id → video ids) as the fake of `mode` holds them.
  std::vector<std::string> liked(YouTubeAuthMode mode) const {
    return isOAuth(mode) ? data_.likedVideoIDs() : web_.likedVideoIDs();
  }
  // Keyed by id, so a comparison does not depend on the order in which the fake lists playlists,
  // while the order of videos inside each one is kept. Titles are dropped.
  std::map<std::string, std::vector<std::string>> playlists(YouTubeAuthMode mode) const {
    std::map<std::string, std::vector<std::string>> all;
    if (isOAuth(mode)) {
      for (const FakeYouTubeDataPlaylist& playlist : data_.playlists())
        all[playlist.id] = playlist.videoIDs;
    } else {
      for (const FakeYouTubeMusicPlaylist& playlist : web_.playlists())
        all[playlist.id] = playlist.videoIDs;
    }
    return all;
  }

  // Every write request so far on the side of `mode`, as "<what> <id>": "like <video>", "unlike <video>",
  // "delete <playlist>", "create <title>", "add <playlist>".
  std::vector<std::string> writes(YouTubeAuthMode mode) const {
    // Both branches translate their own wire format into the same words, so one expected list can
    // serve both modes. Entries come from requests and not from the resulting state: a write sent
    // twice appears twice.
    std::vector<std::string> seen;
    if (isOAuth(mode)) {
      for (const RecordedHttpRequest& request : data_.http().requests()) {
        // A token request is not a GET but changes nothing in the library, and its form body would
        // not parse as JSON further down.
        if (request.method == "GET" || request.path == "/token") continue;
        const std::string id = request.queryValue("id").value_or("");
        if (request.path == FakeYouTubeDataAPI::kRatePath) {
          // Any rating other than "like" counts as "unlike", for example "none".
          seen.push_back((request.queryValue("rating") == "like" ? "like " : "unlike ") + id);
        } else if (request.method == "DELETE") {
          seen.push_back("delete " + id);
        } else {
          // What remains is an insert, which names its target in the JSON body instead of the
          // query. at() throws on a missing field, so a body of another shape ends the test
          // instead of being left out. An "add" entry names no video; playlists() shows the
          // contents.
          const boost::json::value body = boost::json::parse(request.body);
          const boost::json::object& snippet = body.at("snippet").as_object();
          seen.push_back(request.path == FakeYouTubeDataAPI::kPlaylistsPath
                             ? "create " + std::string(snippet.at("title").as_string())
                             : "add " + std::string(snippet.at("playlistId").as_string()));
        }
      }
      return seen;
    }
    for (const RecordedHttpRequest& request : web_.http().requests()) {
      // Cuts the 13 characters of the prefix by length, so "/youtubei/v1/like/like" becomes
      // "like/like". The view points into request.path and is used only within this iteration.
      const std::string_view endpoint =
          std::string_view(request.path).substr(std::string_view("/youtubei/v1/").size());
      // Here the endpoint, not the HTTP method, separates reads from writes. Every endpoint but
      // these two is treated as a write.
      if (endpoint == "browse" || endpoint == "search") continue;
      const boost::json::value body = boost::json::parse(request.body);
      const boost::json::object& object = body.as_object();
      if (endpoint == "like/like" || endpoint == "like/removelike") {
        seen.push_back((endpoint == "like/like" ? "like " : "unlike ") +
                       std::string(object.at("target").at("videoId").as_string()));
      } else if (endpoint == "playlist/delete") {
        seen.push_back("delete " + std::string(object.at("playlistId").as_string()));
      } else if (endpoint == "playlist/create") {
        seen.push_back("create " + std::string(object.at("title").as_string()));
      } else {
        // The fallback for all other endpoints; it needs a top-level "playlistId", and at() throws
        // without one.
        seen.push_back("add " + std::string(object.at("playlistId").as_string()));
      }
    }
    return seen;
  }

  // The catalogue searches so far on the side of `mode`.
  std::vector<RecordedHttpRequest> searches(YouTubeAuthMode mode) const {
    // These are raw requests, so their number can be compared across modes but their paths and
    // contents belong to one side.
    return isOAuth(mode) ? data_.requests(FakeYouTubeDataAPI::kSearchPath) : web_.requests("search");
  }

  // Declaration order matters from here on: connector_ comes last because its initialiser uses the
  // fakes' addresses, the keychain and the limiter, and it is therefore destroyed before them.
  FakeYouTubeMusicService web_{FakeYouTubeMusicService::Session{kCookie, "2", "sap-1"}};
  FakeYouTubeDataAPI data_;
  KeychainStore keychain_{"test-service", std::make_shared<InMemoryKeychainBackend>()};
  std::shared_ptr<RequestRateLimiter> limiter_ = std::make_shared<RequestRateLimiter>(
      YouTubeMusicConnector::kRequestsPerSecond, [] { return std::uint64_t{0}; },
      [](std::uint64_t, std::stop_token) { return true; });
  // All three Google addresses lead to the same fake, which is why token requests share a log with
  // the writes. The sleeper returns at once, so resends cost no real time.
  YouTubeMusicConnector connector_{keychain_,
                                   YouTubeMusicConnector::Environment{
                                       .webClientOrigin = web_.origin(),
                                       .googleAuthorizationBaseURL = data_.baseURL(),
                                       .googleTokenBaseURL = data_.baseURL(),
                                       .dataAPIBaseURL = data_.baseURL(),
                                       .httpClient = std::make_shared<CurlHttpClient>(),
                                       .sleeper = [](std::uint64_t, std::stop_token) { return true; },
                                       .rateLimiter = limiter_,
                                   }};
};

// The same, run once per mode.
class YouTubeMusicEachModeFixture : public YouTubeMusicBothModesFixture,
                                    public ::testing::WithParamInterface<YouTubeAuthMode> {
 protected:
  // GetParam() is valid only while a parameterised test runs, so these helpers belong in TEST_P
  // bodies.
  static YouTubeAuthMode mode() { return GetParam(); }
  static PlatformSettings settings() { return settingsFor(GetParam()); }
  // This and the overloads below hide the base versions that take a mode; to reach the other side,
  // a test must qualify the call with YouTubeMusicBothModesFixture.
  static std::string videoID(std::size_t index) {
    return YouTubeMusicBothModesFixture::videoID(GetParam(), index);
  }
  static Track referencedTrack(std::size_t index) {
    return YouTubeMusicBothModesFixture::referencedTrack(GetParam(), index);
  }
  void addPlaylist(const std::string& id, std::vector<std::string> videoIDs = {}) {
    YouTubeMusicBothModesFixture::addPlaylist(GetParam(), id, std::move(videoIDs));
  }
  std::vector<std::string> liked() const { return YouTubeMusicBothModesFixture::liked(GetParam()); }
  std::map<std::string, std::vector<std::string>> playlists() const {
    return YouTubeMusicBothModesFixture::playlists(GetParam());
  }
  std::vector<std::string> writes() const { return YouTubeMusicBothModesFixture::writes(GetParam()); }
  std::vector<RecordedHttpRequest> searches() const {
    return YouTubeMusicBothModesFixture::searches(GetParam());
  }
};

// gtest finds this by argument-dependent lookup, so it has to stay in the enum's namespace.
inline void PrintTo(YouTubeAuthMode mode, std::ostream* out) {
  *out << (mode == YouTubeAuthMode::oauth ? "oauth" : "webSession");
}

// Name generator for instantiating the suite. gtest accepts only letters, digits and underscores
// here, and the names must differ.
inline std::string modeName(const ::testing::TestParamInfo<YouTubeAuthMode>& info) {
  return info.param == YouTubeAuthMode::oauth ? "DataAPI" : "BrowserSession";
}

}  // namespace mervane
