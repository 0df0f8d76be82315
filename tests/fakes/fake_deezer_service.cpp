/*
 * Answers Deezer-style API requests from an account kept in memory. The constructor fills the
 * catalogue and registers the fixed routes, while addPlaylist() registers further routes for each
 * playlist it stores. A request passes the token guard, then its handler locks mutex_ and reads or
 * changes favorites_ and playlists_; list handlers gather all their entries and leave the cutting
 * into pages to listPage(). Playlist handlers keep an id and look the playlist up on each request,
 * so they notice when it has been deleted.
 */
#include "tests/fakes/fake_deezer_service.h"

#include <algorithm>
#include <utility>

#include "core/connectors/url_encoding.h"
#include "tests/fakes/song_fixture.h"

namespace mervane {

namespace {

FakeHttpResponse errorObject(std::string type, std::string message, int code) {
  return FakeHttpResponse::json(boost::json::serialize(boost::json::object{
      {"error",
       boost::json::object{{"type", std::move(type)}, {"message", std::move(message)}, {"code", code}}}}));
}

const FakeHttpResponse kTrue = FakeHttpResponse::json("true");

}  // namespace

std::string FakeDeezerService::requestLine(const RecordedHttpRequest& request) {
  return request.requestLine();
}

boost::json::object FakeDeezerService::trackObject(std::size_t index) {
  const song_fixture::FixtureSong& song = song_fixture::kSongs.at(index);
  // Song 3 gets id 2004, artist id 103 and album id 303. The song id must stay a signed 64-bit
  // integer, because addToCatalog() reads it with as_int64(), which throws for another kind.
  const std::int64_t id = fixtureID(index);
  return boost::json::object{
      {"id", id},
      {"title", song.title},
      {"link", "https://www.deezer.com/track/" + std::to_string(id)},
      {"duration", song.durationMs / 1000},
      {"isrc", song.isrc},
      {"artist", boost::json::object{{"id", 100 + index}, {"name", song.artist}}},
      {"album", boost::json::object{{"id", 300 + index}, {"title", song.album}}},
      {"type", "track"},
  };
}

FakeHttpResponse FakeDeezerService::errorReply(std::string message) {
  return errorObject("DataException", std::move(message), 800);
}

// The guard reads accessToken_, which is initialised only after the base class. That works because
// no route exists until the constructor body calls serve(), so the guard cannot run earlier.
FakeDeezerService::FakeDeezerService(std::string accessToken)
    : FakeCredentialsAPIService(
          R"({"id":987,"name":"Test User"})", 1000,
          [this](const RecordedHttpRequest& request) -> std::optional<FakeHttpResponse> {
            const auto items = request.queryItems();
            // The position counts as well as the value: "?limit=5&access_token=T" passes,
            // "?access_token=T&limit=5" is refused. The empty check must come first, since back()
            // needs an item.
            if (items.empty() || items.back().first != "access_token" || items.back().second != accessToken_)
              return errorObject("OAuthException", "Invalid OAuth access token.", 300);
            if (!hasFormOrNoBody(request)) return errorObject("ParameterException", "Unexpected body", 500);
            return std::nullopt;
          }),
      accessToken_(std::move(accessToken)) {
  for (std::size_t i = 0; i < song_fixture::kSongs.size(); ++i)
    addToCatalog(trackObject(i));

  serve("GET", "/user/me", [this](const RecordedHttpRequest&) {
    std::lock_guard lock(mutex_);
    return FakeHttpResponse::json(user_);
  });
  // Shared by two routes, so the favourites and the "Loved Tracks" playlist show the same songs in
  // the order they were added. The lock is held through listPage(), which relies on it.
  const auto favoritesPage = [this](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    std::vector<boost::json::value> entries;
    for (const std::int64_t id : favorites_)
      entries.push_back(catalog_.at(id));
    return listPage(request, entries);
  };
  serve("GET", "/user/me/tracks", favoritesPage);
  serve("GET", "/playlist/" + std::to_string(kLovedTracksID) + "/tracks", favoritesPage);
  serve("POST", "/user/me/tracks", [this](const RecordedHttpRequest& request) {
    const std::optional<std::int64_t> id = parseNumber<std::int64_t>(parameter(request, "track_id"));
    std::lock_guard lock(mutex_);
    if (!id || !catalog_.contains(*id)) return errorReply("no data");
    // Adding a favourite again succeeds without a second entry, unlike favorite(), which appends
    // regardless.
    if (std::find(favorites_.begin(), favorites_.end(), *id) == favorites_.end()) favorites_.push_back(*id);
    return kTrue;
  });
  serve("GET", "/user/me/playlists", [this](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    std::vector<boost::json::value> entries;
    // Built anew for each request, so its track count follows favorites_. It takes entry 0, which
    // puts the first stored playlist at index 1 for paging and for replacePage().
    entries.push_back(boost::json::object{
        {"id", kLovedTracksID},
        {"title", "Loved Tracks"},
        {"public", true},
        {"collaborative", false},
        {"is_loved_track", true},
        {"picture_medium", "https://cdn.example/playlist/" + std::to_string(kLovedTracksID)},
        {"creator", boost::json::object{{"id", kUserID}}},
        {"nb_tracks", favorites_.size()},
        {"type", "playlist"},
    });
    for (const FakeDeezerPlaylist& playlist : playlists_) {
      entries.push_back(boost::json::object{
          {"id", playlist.id},
          {"title", playlist.title},
          {"description", playlist.description},
          {"public", playlist.isPublic},
          {"collaborative", playlist.isCollaborative},
          {"is_loved_track", false},
          {"picture_medium", "https://cdn.example/playlist/" + std::to_string(playlist.id)},
          {"creator", boost::json::object{{"id", playlist.creatorID.value_or(kUserID)}}},
          {"nb_tracks", playlist.trackIDs.size()},
          {"type", "playlist"},
      });
    }
    return listPage(request, entries);
  });
  serve("POST", "/user/me/playlists", [this](const RecordedHttpRequest& request) {
    const std::optional<std::string> title = parameter(request, "title");
    if (!title || title->empty()) return errorObject("ParameterException", "Missing title", 500);
    // Called without mutex_ held, because addPlaylist() locks it. The new playlist's routes are
    // registered before the reply goes out, so the client can use the id at once.
    const std::int64_t id = addPlaylist(FakeDeezerPlaylist{.title = *title});
    return FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"id", id}}));
  });
  serve("GET", "/search", [this](const RecordedHttpRequest& request) {
    const std::optional<std::string> query = parameter(request, "q");
    // Unlike in listPage(), the limit has no default here: a missing or malformed one is refused.
    const std::optional<std::size_t> limit = parseNumber<std::size_t>(parameter(request, "limit"));
    if (!query || !limit) return errorObject("ParameterException", "Missing q or limit", 500);
    std::lock_guard lock(mutex_);
    boost::json::array data = searchLocked(*query, *limit);
    // Taken before data is moved away. It counts the songs returned, so a limit of 2 with five
    // matches gives a total of 2.
    const std::size_t total = data.size();
    return FakeHttpResponse::json(
        boost::json::serialize(boost::json::object{{"data", std::move(data)}, {"total", total}}));
  });
}

// The handlers capture the id and not a pointer, because adding or erasing in playlists_ can move
// its elements. The routes stay registered after a DELETE and then answer "no data".
void FakeDeezerService::servePlaylist(std::int64_t id) {
  const std::string path = "/playlist/" + std::to_string(id);
  serve("GET", path + "/tracks", [this, id](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    const FakeDeezerPlaylist* playlist = playlistLocked(id);
    if (playlist == nullptr) return errorReply("no data");
    std::vector<boost::json::value> entries;
    // at() throws for an id outside the catalogue, so playlists handed to addPlaylist() must hold
    // known songs; the POST route checks this itself.
    for (const std::int64_t track : playlist->trackIDs)
      entries.push_back(catalog_.at(track));
    return listPage(request, entries);
  });
  serve("POST", path, [this, id](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    FakeDeezerPlaylist* playlist = playlistLocked(id);
    if (playlist == nullptr) return errorReply("no data");
    // Each detail changes only when its parameter was sent; the others keep their value.
    if (const std::optional<std::string> title = parameter(request, "title")) playlist->title = *title;
    if (const std::optional<std::string> description = parameter(request, "description"))
      playlist->description = *description;
    // Any text other than exactly "true" makes the playlist private, "True" and "1" included.
    if (const std::optional<std::string> isPublic = parameter(request, "public"))
      playlist->isPublic = *isPublic == "true";
    if (const std::optional<std::string> collaborative = parameter(request, "collaborative"))
      playlist->isCollaborative = *collaborative == "true";
    return kTrue;
  });
  serve("DELETE", path, [this, id](const RecordedHttpRequest&) {
    std::lock_guard lock(mutex_);
    // Checked before erasing, so deleting the same playlist twice gives an error the second time.
    if (playlistLocked(id) == nullptr) return errorReply("no data");
    std::erase_if(playlists_, [id](const FakeDeezerPlaylist& playlist) { return playlist.id == id; });
    return kTrue;
  });
  serve("POST", path + "/tracks", [this, id](const RecordedHttpRequest& request) {
    const std::optional<std::vector<std::int64_t>> songs = parseIDs(parameter(request, "songs"));
    std::lock_guard lock(mutex_);
    FakeDeezerPlaylist* playlist = playlistLocked(id);
    // All or nothing: one unknown id or unreadable piece rejects the request before any song is
    // appended.
    if (!songs || playlist == nullptr || !knownTracksLocked(*songs)) return errorReply("no data");
    playlist->trackIDs.insert(playlist->trackIDs.end(), songs->begin(), songs->end());
    return kTrue;
  });
}

std::int64_t FakeDeezerService::addPlaylist(FakeDeezerPlaylist playlist) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // A caller's own id does not advance the counter, so it should stay clear of the numbers
    // handed out from 7001 upwards.
    if (playlist.id == 0) playlist.id = nextPlaylistID_++;
    // Copied out because the playlist is moved from on the next line, while the id is still needed
    // for the routes and the result.
    id = playlist.id;
    playlists_.push_back(std::move(playlist));
  }
  servePlaylist(id);
  return id;
}

std::vector<FakeDeezerPlaylist> FakeDeezerService::playlists() const {
  std::lock_guard lock(mutex_);
  return playlists_;
}

FakeHttpResponse FakeDeezerService::listPage(const RecordedHttpRequest& request,
                                             const std::vector<boost::json::value>& entries) {
  // A missing or malformed limit falls back to 25, whereas a malformed index is an error and only
  // an absent one means 0.
  const std::size_t limit = parseNumber<std::size_t>(parameter(request, "limit")).value_or(25);
  const std::optional<std::size_t> index =
      parameter(request, "index") ? parseNumber<std::size_t>(parameter(request, "index")) : std::size_t{0};
  if (!index) return errorObject("ParameterException", "Bad index", 500);
  // Replacements are keyed by the request path, so one set for "/user/me/tracks" does not touch
  // the "Loved Tracks" route, though both list the same songs.
  if (std::optional<FakeHttpResponse> replaced = takeReplacedPageLocked(request.path, *index))
    return std::move(*replaced);
  // With 60 entries and limit 25, index 25 gives [25, 50) and a link to index 50; index 50 gives
  // [50, 60) and no link. A page cap of 10 turns index 0 into [0, 10) and links to index 10, still
  // with limit 25.
  const auto [begin, end] = pageLocked(*index, limit, entries.size());
  boost::json::array data;
  for (std::size_t i = begin; i < end; ++i)
    data.push_back(entries[i]);
  boost::json::object page{{"data", std::move(data)}, {"total", entries.size()}};
  if (end < entries.size()) {
    // The token is encoded because it may hold characters such as "&". The index comes after it
    // here, while the guard wants the token last, so a client has to end the query with its token
    // when it follows the link.
    page["next"] = baseURL() + request.path + "?limit=" + std::to_string(limit) +
                   "&access_token=" + percentEncodeQueryValue(accessToken_) + "&index=" + std::to_string(end);
  }
  return FakeHttpResponse::json(boost::json::serialize(page));
}

// Call with mutex_ held, and drop the pointer before unlocking or changing playlists_, as either
// can leave it dangling.
FakeDeezerPlaylist* FakeDeezerService::playlistLocked(std::int64_t id) {
  const auto found = std::find_if(playlists_.begin(), playlists_.end(),
                                  [id](const FakeDeezerPlaylist& playlist) { return playlist.id == id; });
  return found == playlists_.end() ? nullptr : &*found;
}

FakeDeezerService::~FakeDeezerService() {
  // The base destructor stops the server too, but it runs after accessToken_ and playlists_ are
  // destroyed, which is too late for handlers that read them.
  http().stop();
}

}  // namespace mervane
