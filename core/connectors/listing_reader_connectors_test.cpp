/*
 * Runs the connectors' whole-account reads against fake services and checks, word for word, the
 * error a read ends with when it passes a bound, or the snapshot when it stays within. FakeAccount
 * hides how the services differ: a test picks an entry of services(), makes a new account, fills
 * it with songs, likes and playlists, and calls a read that builds the real connector on the
 * fake's address. The sign-in is stored in an in-memory keychain when the account is made, and
 * texts have to be set before the songs and playlists that use them. Two services appear twice,
 * once for each of the ways their connector can read.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "core/connectors/applemusic/apple_music_connector.h"
#include "core/connectors/deezer/deezer_connector.h"
#include "core/connectors/listing_reader.h"
#include "core/connectors/qobuz/qobuz_connector.h"
#include "core/connectors/spotify/spotify_connector.h"
#include "core/connectors/tidal/tidal_connector.h"
#include "core/connectors/youtubemusic/youtube_music_connector.h"
#include "core/connectors/youtubemusic/youtube_web_session_credentials.h"
#include "core/platform/media_library_reader.h"
#include "tests/fakes/fake_deezer_service.h"
#include "tests/fakes/fake_qobuz_service.h"
#include "tests/fakes/fake_spotify_service.h"
#include "tests/fakes/fake_tidal_service.h"
#include "tests/fakes/fake_youtube_data_api.h"
#include "tests/fakes/fake_youtube_music_service.h"
#include "tests/fakes/in_memory_keychain_backend.h"
#include "tests/fakes/script_runner_stub.h"
#include "tests/support/failure_message.h"
#include "tests/support/temporary_folder.h"

// Every service's read of an account ends at the read's bound on songs, playlists and playlist entries
// together, whatever holds them: many liked songs, many playlists, or one long playlist. The accounts hold
// three times the bound, so that a read that does not keep to the bound still ends, with a snapshot.

namespace mervane {
namespace MERVANE_TEST_FILE_ID {

// The first test writes this number out as "100" in the message it expects, so the two change
// together.
constexpr std::size_t kBound = 100;
// Tests that must stay clear of the entry bound read with 10 * kMany, which is 3,000.
constexpr int kMany = 300;

// Which part of an account fill() makes long. Not to be confused with ListingReader::Shape, which
// describes a page.
enum class Shape { likedSongs, playlists, oneLongPlaylist };

// Without a default case a compiler can warn about a shape that is missing here; the return at the
// end serves only a value outside the enum.
const char* nameOf(Shape shape) {
  switch (shape) {
    case Shape::likedSongs:
      return "liked songs";
    case Shape::playlists:
      return "playlists";
    case Shape::oneLongPlaylist:
      return "one long playlist";
  }
  return "";
}

// The infinite rate is there so that reads of many pages are not spaced out. Each call makes a new
// limiter, so no read shares one with another.
std::shared_ptr<RequestRateLimiter> unlimited() {
  return std::make_shared<RequestRateLimiter>(std::numeric_limits<double>::infinity());
}

// One service's fake account, filled through three steps, and its connector's read with a bound.
class FakeAccount {
 public:
  // Needed because the accounts are deleted through std::unique_ptr<FakeAccount>.
  virtual ~FakeAccount() = default;
  // Song `n` in the catalogue the account draws from.
  virtual void addSong(int n) = 0;
  // `n` is a song that addSong was already given.
  virtual void like(int n) = 0;
  // Songs are named by number, and each account turns a number into an id by the same rule in
  // addSong, like and addPlaylist. An empty `songs` makes an empty playlist.
  virtual void addPlaylist(int p, const std::vector<int>& songs) = 0;
  // Reads through readSnapshot, so that texts are cut as a read keeps them. The Apple Music reads have no
  // bound on kept bytes of their own (what the Music app hands over is bounded) and ignore the second one.
  virtual BoundedSnapshot readBounded(std::size_t maxEntries, std::size_t maxKeptBytes) = 0;
  // For tests about entries alone: the byte bound is the default 500 MB, far above what 300 short
  // titles take.
  PlatformSnapshot read(std::size_t maxEntries) {
    return readBounded(maxEntries, ListingReader::kDefaultMaxKeptBytes).snapshot;
  }

  // The title of songs and the name of playlists added from now on.
  void setText(std::string text) { text_ = std::move(text); }

  // Makes the liked songs a list of `pages` empty pages, each leading to the next by a new link or token of
  // `length` bytes; false for a service whose pages lead on otherwise.
  virtual bool pageByLongLinks(std::size_t /*length*/, std::int64_t /*pages*/) { return false; }

  // The playlists shape adds no song at all, so the 300 empty playlists have to pass the bound by
  // themselves. The other two shapes share the loop: one likes every song and makes no playlist,
  // the other likes none and puts all 300 into playlist 0.
  void fill(Shape shape) {
    if (shape == Shape::playlists) {
      for (int p = 0; p < kMany; ++p)
        addPlaylist(p, {});
      return;
    }
    std::vector<int> songs;
    for (int n = 0; n < kMany; ++n) {
      addSong(n);
      // The like follows its song at once, which AppleMusicScriptAccount::like depends on.
      if (shape == Shape::likedSongs) like(n);
      songs.push_back(n);
    }
    if (shape == Shape::oneLongPlaylist) addPlaylist(0, songs);
  }

 protected:
  // Held in memory and new for each account, so no test touches the system's keychain or sees
  // another's sign-in.
  KeychainStore keychain_{"test-service", std::make_shared<InMemoryKeychainBackend>()};
  // Read at the moment a song or playlist is added, so setText() changes nothing that is already
  // there. The two Apple Music accounts use fixed texts and ignore it.
  std::string text_ = "Song";
};

std::string songID(int n) {
  return "song" + std::to_string(n);
}

// The link or token that leads to page `page`: `start` and the page's number, padded to `length` bytes.
std::string leadingTo(std::string start, std::int64_t page, std::size_t length) {
  // The "-" closes the number, so that the padding cannot run into it: leadingTo("t", 7, 6) gives
  // "t7-xxx", which pageLedTo reads back as 7.
  start += std::to_string(page) + "-";
  // `length` covers the whole result, the address in `start` included. A `length` below what is
  // already there cuts nothing, because losing digits would lead to another page.
  start.resize(std::max(length, start.size()), 'x');
  return start;
}

// The number of the page a link's "page" item or a token leads to (the digits after its first letter);
// 0 for the first page, which has none.
std::int64_t pageLedTo(const std::optional<std::string>& value) {
  if (!value || value->size() < 2) return 0;
  // stoll stops at the first character that is no digit, so "p12-xxx" gives 12. It throws when no
  // digit follows the first letter, so `start` has to end in exactly one letter before the number.
  return std::stoll(value->substr(1));
}

// An empty page `page` of `pages`, as `emptyPage` holds it; unless it is the last, `lead` adds to it the
// link or token to the next page, made by leadingTo with `start`.
FakeHttpResponse longLinkPage(boost::json::object emptyPage, std::int64_t page, std::int64_t pages,
                              const std::string& start, std::size_t length,
                              const std::function<void(boost::json::object& page, std::string next)>& lead) {
  // Of 100 pages, page 98 leads to page 99 and page 99 to none, which ends the list. `emptyPage`
  // is a copy, so what `lead` writes stays in this one reply.
  if (page + 1 < pages) lead(emptyPage, leadingTo(start, page + 1, length));
  return FakeHttpResponse::json(boost::json::serialize(emptyPage));
}

// A Spotify account whose one fake server stands for both the accounts service and the web API.
class SpotifyAccount : public FakeAccount {
 public:
  SpotifyAccount() {
    // The tokens come from the fake itself and are stored under the connector's own keychain
    // account, so the read starts out signed in.
    keychain_.setCodable(service_.accounts().issueTokens(), SpotifyConnector::kKeychainAccount);
  }
  void addSong(int n) override {
    // Puts the song into the catalogue only; it enters the account through like() or
    // addPlaylist().
    service_.addToCatalog(FakeSpotifyService::trackObject(songID(n), text_, "Artist", "Album", 1000, ""));
  }
  void like(int n) override { service_.like(songID(n)); }
  void addPlaylist(int p, const std::vector<int>& songs) override {
    const std::string id = "pl" + std::to_string(p);
    // The playlist has to exist first, since its songs are then added one by one under its id.
    service_.addPlaylist({.id = id, .name = text_});
    for (const int n : songs)
      service_.addToPlaylist(id, songID(n));
  }
  bool pageByLongLinks(std::size_t length, std::int64_t pages) override {
    // The link stays on the fake's origin and below its base address, as readLinked refuses any
    // other. With the "p" added below it ends in "page=p1-xxx…", and the next request carries that
    // item back.
    const std::string link = service_.baseURL() + "/v1/me/tracks?limit=50&page=";
    // The handler runs during the read, after this function has returned, so it captures `link`,
    // `length` and `pages` by value.
    service_.http().handle("GET", "/v1/me/tracks", [=](const RecordedHttpRequest& request) {
      return longLinkPage({{"items", boost::json::array{}}}, pageLedTo(request.queryValue("page")), pages,
                          link + "p", length,
                          [](boost::json::object& page, std::string next) { page["next"] = next; });
    });
    return true;
  }
  BoundedSnapshot readBounded(std::size_t maxEntries, std::size_t maxKeptBytes) override {
    PlatformSettings settings;
    settings.spotifyClientID = "spotify-client";
    // The sleeper returns at once, so a wait the connector asks for takes no time in the test.
    return SpotifyConnector(keychain_, {.accountsBaseURL = service_.baseURL(),
                                        .webAPIBaseURL = service_.baseURL(),
                                        .httpClient = std::make_shared<CurlHttpClient>(),
                                        .sleeper = [](std::uint64_t, std::stop_token) { return true; },
                                        .rateLimiter = unlimited(),
                                        .maxEntries = maxEntries,
                                        .maxKeptBytes = maxKeptBytes})
        .readSnapshot(settings, {});
  }

 private:
  FakeSpotifyService service_;
};

// A Deezer account; its ids are numbers, and its playlists are handed to the fake complete.
class DeezerAccount : public FakeAccount {
 public:
  DeezerAccount() { keychain_.set(R"({"accessToken":"deezer-token"})", DeezerConnector::kKeychainAccount); }
  // Song 7 is 500007 wherever it appears: in the catalogue, among the favourites and in playlists.
  static std::int64_t idOf(int n) { return 500'000 + n; }
  void addSong(int n) override {
    // Track 0 of the fake serves as a pattern; with its id and title replaced, the songs differ by
    // id alone.
    boost::json::object track = FakeDeezerService::trackObject(0);
    track["id"] = idOf(n);
    track["title"] = text_;
    service_.addToCatalog(std::move(track));
  }
  void like(int n) override { service_.favorite(idOf(n)); }
  bool pageByLongLinks(std::size_t length, std::int64_t pages) override {
    // Same scheme as for Spotify, with the page's list under "data" instead of "items".
    const std::string link = service_.baseURL() + "/user/me/tracks?limit=50&page=";
    service_.http().handle("GET", "/user/me/tracks", [=](const RecordedHttpRequest& request) {
      return longLinkPage({{"data", boost::json::array{}}}, pageLedTo(request.queryValue("page")), pages,
                          link + "p", length,
                          [](boost::json::object& page, std::string next) { page["next"] = next; });
    });
    return true;
  }
  // The playlist's number is not used: playlists get no id here and may all carry the same title.
  void addPlaylist(int, const std::vector<int>& songs) override {
    FakeDeezerPlaylist playlist{.title = text_};
    for (const int n : songs)
      playlist.trackIDs.push_back(idOf(n));
    service_.addPlaylist(std::move(playlist));
  }
  BoundedSnapshot readBounded(std::size_t maxEntries, std::size_t maxKeptBytes) override {
    return DeezerConnector(keychain_, {.apiBaseURL = service_.baseURL(),
                                       .httpClient = std::make_shared<CurlHttpClient>(),
                                       .rateLimiter = unlimited(),
                                       .maxEntries = maxEntries,
                                       .maxKeptBytes = maxKeptBytes})
        .readSnapshot({}, {});
  }

 private:
  FakeDeezerService service_;
};

// A Qobuz account. It does not override pageByLongLinks, so the test of long links passes over it.
class QobuzAccount : public FakeAccount {
 public:
  QobuzAccount() {
    // The sign-in is written as the JSON text itself, with the app id beside the user's token.
    keychain_.set(R"({"appID":"qobuz-app","userAuthToken":"qobuz-token"})", QobuzConnector::kKeychainAccount);
  }
  static std::int64_t idOf(int n) { return 500'000 + n; }
  void addSong(int n) override {
    boost::json::object track = FakeQobuzService::trackObject(0);
    track["id"] = idOf(n);
    track["title"] = text_;
    service_.addToCatalog(std::move(track));
  }
  void like(int n) override { service_.favorite(idOf(n)); }
  void addPlaylist(int, const std::vector<int>& songs) override {
    FakeQobuzPlaylist playlist{.name = text_};
    for (const int n : songs)
      playlist.trackIDs.push_back(idOf(n));
    service_.addPlaylist(std::move(playlist));
  }
  BoundedSnapshot readBounded(std::size_t maxEntries, std::size_t maxKeptBytes) override {
    return QobuzConnector(keychain_, {.apiBaseURL = service_.baseURL(),
                                      .httpClient = std::make_shared<CurlHttpClient>(),
                                      .rateLimiter = unlimited(),
                                      .maxEntries = maxEntries,
                                      .maxKeptBytes = maxKeptBytes})
        .readSnapshot({}, {});
  }

 private:
  FakeQobuzService service_;
};

// A Tidal account; one fake server answers for authorization, tokens and the API.
class TidalAccount : public FakeAccount {
 public:
  TidalAccount() {
    keychain_.setCodable(service_.accounts().issueTokens(), TidalConnector::kKeychainAccount);
  }
  void addSong(int n) override { service_.addSong(songID(n), text_, "Artist", "Album", 1000, ""); }
  void like(int n) override { service_.collect(songID(n)); }
  bool pageByLongLinks(std::size_t length, std::int64_t pages) override {
    // The path contains the user's id, so it has to name the user that the connector reads for;
    // otherwise the handler is not the one that gets the request.
    const std::string path = "/v2/userCollections/user-1/relationships/tracks";
    const std::string link = service_.baseURL() + path + "?countryCode=US&page=";
    service_.http().handle("GET", path, [=](const RecordedHttpRequest& request) {
      return longLinkPage({{"data", boost::json::array{}}, {"included", boost::json::array{}}},
                          pageLedTo(request.queryValue("page")), pages, link + "p", length,
                          [](boost::json::object& page, std::string next) {
                            // Here the next link sits in a "links" object and not directly on the
                            // page, so `lead` adds the whole object. The last page has no such
                            // object.
                            page["links"] = boost::json::object{{"next", next}};
                          });
    });
    return true;
  }
  void addPlaylist(int p, const std::vector<int>& songs) override {
    // The items are filled in before the playlist is handed over, as it is moved into the fake.
    FakeTidalPlaylist playlist{.id = "pl" + std::to_string(p), .name = text_};
    for (const int n : songs)
      playlist.items.push_back(songID(n));
    service_.addPlaylist(std::move(playlist));
  }
  BoundedSnapshot readBounded(std::size_t maxEntries, std::size_t maxKeptBytes) override {
    PlatformSettings settings;
    settings.tidalClientID = "tidal-client";
    return TidalConnector(keychain_, {.authorizationBaseURL = service_.baseURL(),
                                      .tokenBaseURL = service_.baseURL(),
                                      .apiBaseURL = service_.baseURL(),
                                      .httpClient = std::make_shared<CurlHttpClient>(),
                                      .rateLimiter = unlimited(),
                                      .maxEntries = maxEntries,
                                      .maxKeptBytes = maxKeptBytes})
        .readSnapshot(settings, {});
  }

 private:
  FakeTidalService service_;
};

// YouTube Music read through the web client's session, signed in by cookie; YouTubeDataAPIAccount
// covers the other way.
class YouTubeMusicSessionAccount : public FakeAccount {
 public:
  // The SAPISID value in this cookie is given to the fake a second time, on its own, where
  // service_ is built; the two have to stay the same.
  static constexpr const char* kCookie = "SID=test; SAPISID=test-sapisid";
  YouTubeMusicSessionAccount() {
    keychain_.setCodable(YouTubeWebSessionCredentials(kCookie, "0", std::nullopt),
                         YouTubeMusicConnector::kWebSessionKeychainAccount);
    // With pages of 50, the 300 entries of a filled account take six pages, so the read has to
    // follow continuations to pass the bound.
    service_.setPageSizes({.likedRows = 50, .tiles = 50, .playlistRows = 50});
  }
  void addSong(int n) override {
    service_.addSong({.videoID = songID(n), .title = text_, .artist = "Artist", .album = "Album"});
  }
  void like(int n) override { service_.like(songID(n)); }
  // One handler answers every browse request, whichever list it is for. A request without "ctoken"
  // counts as page 0; later ones carry the token from the page before.
  bool pageByLongLinks(std::size_t length, std::int64_t pages) override {
    service_.http().handle(
        "POST", std::string(FakeYouTubeMusicService::kBrowsePath), [=](const RecordedHttpRequest& request) {
          return longLinkPage(
              {{"continuationContents", {{"musicShelfContinuation", {{"contents", boost::json::array{}}}}}}},
              pageLedTo(request.queryValue("ctoken")), pages, "c", length,
              [](boost::json::object& page, std::string next) {
                // The keys have to match those of the empty page above: operator[] would add a
                // misspelt one as null, and as_object() would then throw.
                page["continuationContents"]
                    .as_object()["musicShelfContinuation"]
                    .as_object()["continuations"] = boost::json::array{
                    {{"nextContinuationData", boost::json::object{{"continuation", next}}}}};
              });
        });
    return true;
  }
  void addPlaylist(int p, const std::vector<int>& songs) override {
    FakeYouTubeMusicPlaylist playlist{.id = "PL" + std::to_string(p), .title = text_};
    for (const int n : songs)
      playlist.videoIDs.push_back(songID(n));
    service_.addPlaylist(std::move(playlist));
  }
  BoundedSnapshot readBounded(std::size_t maxEntries, std::size_t maxKeptBytes) override {
    // Only the web client's origin leads to the fake. The Google addresses point elsewhere on the
    // local machine, so a session read that used them would not get its answers from the fake.
    return YouTubeMusicConnector(keychain_, {.webClientOrigin = service_.origin(),
                                             .googleAuthorizationBaseURL = "http://127.0.0.1:9",
                                             .googleTokenBaseURL = "http://127.0.0.1:9",
                                             .dataAPIBaseURL = "http://127.0.0.1:9",
                                             .httpClient = std::make_shared<CurlHttpClient>(),
                                             .sleeper = [](std::uint64_t, std::stop_token) { return true; },
                                             .rateLimiter = unlimited(),
                                             .maxEntries = maxEntries,
                                             .maxKeptBytes = maxKeptBytes})
        .readSnapshot({}, {});
  }

 private:
  // Takes the same cookie and "0" as the credentials in the constructor; a change on one side only
  // would leave the connector signed in as someone the fake does not expect.
  FakeYouTubeMusicService service_{{kCookie, "0", "test-sapisid"}};
};

// YouTube Music read through the Data API with OAuth tokens.
class YouTubeDataAPIAccount : public FakeAccount {
 public:
  YouTubeDataAPIAccount() {
    keychain_.setCodable(service_.oauth().issueTokens(), YouTubeMusicConnector::kOAuthKeychainAccount);
  }
  void addSong(int n) override {
    service_.addVideo({.id = songID(n), .title = text_, .channelTitle = "Artist - Topic"});
  }
  void like(int n) override { service_.like(songID(n)); }
  // Pages lead on by a token and not a link, so the whole `length` is the token's own. The
  // connector sends it back as "pageToken".
  bool pageByLongLinks(std::size_t length, std::int64_t pages) override {
    service_.http().handle(
        "GET", std::string(FakeYouTubeDataAPI::kVideosPath), [=](const RecordedHttpRequest& request) {
          return longLinkPage(
              {{"items", boost::json::array{}}}, pageLedTo(request.queryValue("pageToken")), pages, "t",
              length, [](boost::json::object& page, std::string next) { page["nextPageToken"] = next; });
        });
    return true;
  }
  void addPlaylist(int p, const std::vector<int>& songs) override {
    FakeYouTubeDataPlaylist playlist{.id = "PL" + std::to_string(p), .title = text_};
    for (const int n : songs)
      playlist.videoIDs.push_back(songID(n));
    service_.addPlaylist(std::move(playlist));
  }
  BoundedSnapshot readBounded(std::size_t maxEntries, std::size_t maxKeptBytes) override {
    PlatformSettings settings;
    // This setting goes with the OAuth tokens stored in the constructor.
    settings.youtubeAuthMode = YouTubeAuthMode::oauth;
    settings.youtubeClientID = "google-client";
    // The reverse of the session account: the Google addresses lead to the fake, and the web
    // client's origin is a host that the test does not serve.
    return YouTubeMusicConnector(keychain_, {.webClientOrigin = "https://music.example",
                                             .googleAuthorizationBaseURL = service_.baseURL(),
                                             .googleTokenBaseURL = service_.baseURL(),
                                             .dataAPIBaseURL = service_.baseURL(),
                                             .httpClient = std::make_shared<CurlHttpClient>(),
                                             .sleeper = [](std::uint64_t, std::stop_token) { return true; },
                                             .rateLimiter = unlimited(),
                                             .maxEntries = maxEntries,
                                             .maxKeptBytes = maxKeptBytes})
        .readSnapshot(settings, {});
  }

 private:
  FakeYouTubeDataAPI service_;
};

// The Music app's library as the system's media-library reader hands it over.
class AppleMusicMediaLibraryAccount : public FakeAccount, public MediaLibraryReader {
 public:
  // The same `n` always gives the same persistent id, so a song in the library, the master
  // playlist and an ordinary playlist is one song.
  static MediaLibraryItem item(int n) {
    return MediaLibraryItem{.persistentID = 0x1000u + static_cast<std::uint64_t>(n),
                            .mediaKind = kMediaKindSong,
                            .title = "Song"};
  }
  void addSong(int n) override { library_.allMediaItems.push_back(item(n)); }
  // A liked song is an item of the library's master playlist here, not a mark on the song.
  void like(int n) override { master().items.push_back(item(n)); }
  void addPlaylist(int p, const std::vector<int>& songs) override {
    // Playlist ids start at 0x9000 and song ids at 0x1000, so 300 of each stay apart: the last
    // song is 0x112B.
    MediaLibraryPlaylist playlist{.persistentID = 0x9000u + static_cast<std::uint64_t>(p),
                                  .name = "Playlist"};
    for (const int n : songs)
      playlist.items.push_back(item(n));
    library_.allPlaylists.push_back(std::move(playlist));
  }
  // The connector wants a shared_ptr to the reader, and the account is that reader. The pointer is
  // made from an empty owner and `this`, so it owns nothing and does not delete the account; the
  // account has to outlive the connector, which is local here.
  BoundedSnapshot readBounded(std::size_t maxEntries, std::size_t /*maxKeptBytes*/) override {
    // The script runner is never reached: a library read that fails on its size is not read again.
    const AppleMusicConnector connector(
        keychain_, "/nonexistent/osascript",
        std::shared_ptr<const MediaLibraryReader>(std::shared_ptr<void>(), this), &now,
        std::string(AppleMusicConnector::kDefaultWebAPIBaseURL), std::make_shared<CurlHttpClient>(),
        unlimited(), maxEntries);
    return connector.readSnapshot({}, {});
  }
  // Hands over a copy of what was filled in so far, whatever name is asked for.
  MediaLibrary open(std::string_view) const override { return library_; }

 private:
  // Makes the master playlist at the first like and keeps it in front. Ordinary playlists are
  // added at the back, so looking at the front is enough to find it. The reference holds only
  // until another playlist is added.
  MediaLibraryPlaylist& master() {
    if (library_.allPlaylists.empty() || !library_.allPlaylists.front().isMaster)
      library_.allPlaylists.insert(library_.allPlaylists.begin(), MediaLibraryPlaylist{.isMaster = true});
    return library_.allPlaylists.front();
  }

  MediaLibrary library_;
};

// The Music app's library as the reading script prints it.
class AppleMusicScriptAccount : public FakeAccount {
 public:
  static std::string idOf(int n) {
    // Sixteen hexadecimal digits and the closing zero byte; song 0 is "0000000000001000".
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016X", 0x1000 + n);
    return digits;
  }
  void addSong(int n) override {
    // A song starts with "inLibrary" false, so one that is only in a playlist is listed without
    // being in the library; like() changes the flag.
    tracks_.push_back(boost::json::object{{"nativeID", idOf(n)}, {"title", "Song"}, {"inLibrary", false}});
  }
  // Called right after addSong(n).
  void like(int) override { tracks_.back().as_object()["inLibrary"] = true; }
  void addPlaylist(int p, const std::vector<int>& songs) override {
    boost::json::array ids;
    for (const int n : songs)
      ids.emplace_back(idOf(n));
    // idOf adds 0x1000 itself, so playlist 0 gets 0x9000, well clear of the songs' ids.
    playlists_.push_back(boost::json::object{
        {"nativeID", idOf(0x8000 + p)}, {"name", "Playlist"}, {"trackNativeIDs", std::move(ids)}});
  }
  BoundedSnapshot readBounded(std::size_t maxEntries, std::size_t /*maxKeptBytes*/) override {
    // Built anew at each read from the tracks and playlists collected so far. It is declared
    // before the connector that is given its path, so it is still there while the connector reads.
    const ScriptRunnerStub runner(
        folder_.path(), boost::json::serialize(boost::json::object{
                            {"libPID", "ABCDEF0123456789"}, {"tracks", tracks_}, {"playlists", playlists_}}));
    const auto noLibrary = std::make_shared<NoMediaLibrary>();
    const AppleMusicConnector connector(keychain_, runner.path(), noLibrary, &now,
                                        std::string(AppleMusicConnector::kDefaultWebAPIBaseURL),
                                        std::make_shared<CurlHttpClient>(), unlimited(), maxEntries);
    return connector.readSnapshot({}, {});
  }

 private:
  // Reports no library and throws when opened, which leaves the script's output as the source of
  // the read.
  struct NoMediaLibrary : MediaLibraryReader {
    MediaLibrary open(std::string_view) const override { throw std::runtime_error("no media library"); }
    bool isPresent() const override { return false; }
  };

  test::TemporaryFolder folder_;
  boost::json::array tracks_;
  boost::json::array playlists_;
};

// One way of reading one service. `name` is what the error messages begin with, so it may occur
// twice; the tests add the index to their traces to tell such entries apart.
struct Service {
  std::string name;
  std::function<std::unique_ptr<FakeAccount>()> make;
};

const std::vector<Service>& services() {
  // The order matters: tests of the byte bound run over the first kListingServices entries, so a
  // service that ignores that bound has to stay behind them. The list is built once, at first use.
  static const std::vector<Service> all{
      {"Spotify", [] { return std::make_unique<SpotifyAccount>(); }},
      {"Deezer", [] { return std::make_unique<DeezerAccount>(); }},
      {"Qobuz", [] { return std::make_unique<QobuzAccount>(); }},
      {"Tidal", [] { return std::make_unique<TidalAccount>(); }},
      {"YouTube Music", [] { return std::make_unique<YouTubeMusicSessionAccount>(); }},
      {"YouTube Music", [] { return std::make_unique<YouTubeDataAPIAccount>(); }},
      {"Apple Music", [] { return std::make_unique<AppleMusicMediaLibraryAccount>(); }},
      {"Apple Music", [] { return std::make_unique<AppleMusicScriptAccount>(); }},
  };
  return all;
}

TEST(ServiceReadBound, AReadEndsAtTheBoundNamingTheServiceWhateverHoldsTheEntries) {
  for (std::size_t s = 0; s < services().size(); ++s) {
    const Service& service = services()[s];
    for (const Shape shape : {Shape::likedSongs, Shape::playlists, Shape::oneLongPlaylist}) {
      SCOPED_TRACE(service.name + " (" + std::to_string(s) + "), " + nameOf(shape));
      // A new account for each shape, because fill() adds to what is there and two shapes in one
      // account would hide which of them passed the bound.
      const std::unique_ptr<FakeAccount> account = service.make();
      account->fill(shape);
      // A read that ignored the bound would return a snapshot of 300 entries, and the comparison
      // with this message would fail.
      EXPECT_EQ(failureMessage([&] { account->read(kBound); }),
                service.name +
                    " holds more than 100 songs, playlists and playlist entries, more than Mervane reads; "
                    "nothing was changed.");
    }
  }
}

TEST(ServiceReadBound, AnAccountWithinTheBoundIsReadWhole) {
  for (std::size_t s = 0; s < services().size(); ++s) {
    const Service& service = services()[s];
    SCOPED_TRACE(service.name + " (" + std::to_string(s) + ")");
    const std::unique_ptr<FakeAccount> account = service.make();
    account->fill(Shape::oneLongPlaylist);
    // 3,000 leaves room for the 300 songs and their playlist even where a song is counted more
    // than once, as a playlist entry and as a resource beside it.
    const PlatformSnapshot snapshot = account->read(10 * kMany);
    // ASSERT stops the test here when the playlist is missing; the next line would otherwise index
    // an empty vector.
    ASSERT_EQ(snapshot.playlists.size(), 1u);
    EXPECT_EQ(snapshot.playlists[0].trackNativeIDs.size(), static_cast<std::size_t>(kMany));
    // The songs reach the snapshot through the playlist or the library alone, as none is liked,
    // and each appears once.
    EXPECT_EQ(snapshot.tracks.size(), static_cast<std::size_t>(kMany));
  }
}

// The services whose listing reads keep to the bound on kept bytes (the first six above).
constexpr std::size_t kListingServices = 6;

TEST(ServiceReadBound, AReadOfLongTextsEndsAtTheByteBoundNamingTheService) {
  // Every song title and playlist name is cut to 32,767 characters and still kept: 300 of them pass 1 MB
  // long before the bound on entries.
  for (std::size_t s = 0; s < kListingServices; ++s) {
    const Service& service = services()[s];
    for (const Shape shape : {Shape::likedSongs, Shape::playlists, Shape::oneLongPlaylist}) {
      SCOPED_TRACE(service.name + " (" + std::to_string(s) + "), " + nameOf(shape));
      const std::unique_ptr<FakeAccount> account = service.make();
      // Has to come before fill(), which copies the text into every song and playlist it adds.
      account->setText(std::string(40'000, 'a'));
      account->fill(shape);
      // 30 texts of 32,767 bytes make 983,010 and the 31st brings them to 1,015,777, so the bound
      // of 1,000,000 is passed by then at the latest, ids and other texts coming on top.
      EXPECT_EQ(failureMessage([&] { account->readBounded(10 * kMany, 1'000'000); }),
                service.name +
                    " holds more than 1 MB of song and playlist texts, more than Mervane reads; nothing was "
                    "changed.");
    }
  }
}

TEST(ServiceReadBound, TextsAreCutAsTheyAreReadSoOnlyTheirKeptPartCounts) {
  // A playlist name and a song title of two million characters each: whole they would pass the bound of
  // 200 KB, cut they keep 32,767 bytes each, and the read reports both as shortened.
  for (std::size_t s = 0; s < kListingServices; ++s) {
    const Service& service = services()[s];
    SCOPED_TRACE(service.name + " (" + std::to_string(s) + ")");
    const std::unique_ptr<FakeAccount> account = service.make();
    account->setText(std::string(2'000'000, 'a'));
    // The song goes in before the playlist that names it, as in fill(). It is not liked, so the
    // playlist is its only way into the account.
    account->addSong(0);
    account->addPlaylist(0, {0});
    // The two cut texts take 65,534 of the 200,000 bytes, which leaves ample room for ids and the
    // other short texts.
    const BoundedSnapshot read = account->readBounded(10 * kMany, 200'000);
    ASSERT_EQ(read.snapshot.playlists.size(), 1u);
    EXPECT_EQ(read.snapshot.playlists[0].name, std::string(kMostTextCharacters, 'a'));
    ASSERT_EQ(read.snapshot.tracks.size(), 1u);
    EXPECT_EQ(read.snapshot.tracks[0].title, std::string(kMostTextCharacters, 'a'));
    // One for the playlist's name and one for the song's title; a higher number would mean that a
    // text was counted twice.
    EXPECT_EQ(read.shortenedTexts, 2);
  }
}

TEST(ServiceReadBound, EmptyPagesOfLongLinksEndAtTheByteBoundNamingTheService) {
  // Every page of the liked songs is empty and leads on by a new link or token of 2,000 bytes (long, yet
  // short enough for a request line that a front server takes): only what the read follows of them fills
  // the bound of 20 KB. The 100 pages lead on by ten times that, so that a read that does not count them
  // reads them all, soon.
  std::size_t paged = 0;
  for (std::size_t s = 0; s < services().size(); ++s) {
    const Service& service = services()[s];
    const std::unique_ptr<FakeAccount> account = service.make();
    // The base class answers false, so services that do not page by links or tokens are passed
    // over.
    if (!account->pageByLongLinks(2'000, 100)) continue;
    SCOPED_TRACE(service.name + " (" + std::to_string(s) + ")");
    // Counted so that a service that stops taking part is noticed at the end, where the loop alone
    // would pass over it in silence.
    ++paged;
    // Ten links of 2,000 bytes come to exactly 20,000, which is still allowed, so the eleventh
    // ends the read at the latest. No songs or playlists were added, and the message is the one
    // for links because a link passed the bound.
    EXPECT_EQ(failureMessage([&] { account->readBounded(10 * kMany, 20'000); }),
              service.name +
                  " holds more than 20 KB of song and playlist texts and paging links, more than Mervane "
                  "reads; nothing was changed.");
  }
  // Spotify, Deezer and Tidal by links, YouTube Music by continuation tokens and by page tokens.
  EXPECT_EQ(paged, 5u);
}

}  // namespace MERVANE_TEST_FILE_ID
}  // namespace mervane
