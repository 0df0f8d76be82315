/*
 * Answers Qobuz-style requests from an in-memory account, so that client code can be run against
 * it in tests. The constructor hands the base class a check for credentials and body form, fills
 * the catalogue from the song fixture and registers one handler per endpoint. The handlers share
 * the catalogue, favourites and playlists, and hold mutex_ while they touch them; helpers ending
 * in "Locked", and listPage, count on that lock being held already. Reads build their entries in
 * stored order and let listPage cut out the page, while writes change the same lists, so later
 * reads show them.
 */
#include "tests/fakes/fake_qobuz_service.h"

#include <algorithm>
#include <utility>

#include "tests/fakes/song_fixture.h"

namespace mervane {

namespace {

// Serves both as the base class's page size and as listPage's upper bound: "limit" 500 is accepted
// and 501 gets a 400.
constexpr std::size_t kMaxLimit = 500;

// The status goes out twice, as the HTTP status and as "code" in the body, so a client can look at
// either.
FakeHttpResponse failure(int status, std::string message) {
  return FakeHttpResponse::json(boost::json::serialize(boost::json::object{
                                    {"status", "error"}, {"code", status}, {"message", message}}),
                                status);
}

}  // namespace

std::string FakeQobuzService::requestLine(const RecordedHttpRequest& request) {
  return request.requestLine();
}

boost::json::object FakeQobuzService::trackObject(std::size_t index) {
  const song_fixture::FixtureSong& song = song_fixture::kSongs.at(index);
  return boost::json::object{
      {"id", fixtureID(index)},
      {"title", song.title},
      {"performer", boost::json::object{{"name", song.artist}}},
      {"album",
       boost::json::object{{"title", song.album}, {"artist", boost::json::object{{"name", song.artist}}}}},
      {"duration", song.durationMs / 1000},
      {"isrc", song.isrc},
  };
}

// The check passed to the base class reads appID_ and userAuthToken_, which are constructed only
// after the base, so the base constructor may store it but must not call it.
FakeQobuzService::FakeQobuzService(std::string appID, std::string userAuthToken)
    : FakeCredentialsAPIService(
          R"({"id":12345,"display_name":"Test User","login":"tester"})", kMaxLimit,
          [this](const RecordedHttpRequest& request) -> std::optional<FakeHttpResponse> {
            // Credentials come first: a request with a wrong token and a wrong body gets 401, not
            // 400.
            if (request.header("X-App-Id") != appID_ || request.header("X-User-Auth-Token") != userAuthToken_)
              return failure(401, "User authentication is required");
            if (!hasFormOrNoBody(request)) return failure(400, "Parameters go into the query or a form");
            return std::nullopt;
          }),
      appID_(std::move(appID)),
      userAuthToken_(std::move(userAuthToken)) {
  for (std::size_t i = 0; i < song_fixture::kSongs.size(); ++i)
    addToCatalog(trackObject(i));
  const auto route = [this](const std::string& method, std::string_view endpoint, FakeHttpHandler handler) {
    serve(method, path(endpoint), std::move(handler));
  };

  route("GET", "user/get", [this](const RecordedHttpRequest&) {
    std::lock_guard lock(mutex_);
    return FakeHttpResponse::json(user_);
  });
  // The type check needs only the request, so it runs before the lock is taken.
  route("GET", "favorite/getUserFavorites", [this](const RecordedHttpRequest& request) {
    if (parameter(request, "type") != "tracks") return failure(400, "Invalid type");
    std::lock_guard lock(mutex_);
    std::vector<boost::json::value> entries;
    for (const std::int64_t id : favorites_)
      entries.emplace_back(catalog_.at(id));
    return listPage(request, "tracks", entries);
  });
  route("GET", "playlist/getUserPlaylists", [this](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    std::vector<boost::json::value> entries;
    for (const FakeQobuzPlaylist& playlist : playlists_)
      entries.emplace_back(playlistObject(playlist));
    return listPage(request, "playlists", entries);
  });
  // Has two reply shapes. Without "extra" "tracks" the bare playlist object is returned and paging
  // parameters are ignored; with it, listPage adds the songs to that object, and "limit" becomes
  // mandatory.
  route("GET", "playlist/get", [this](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    // A missing or non-numeric "playlist_id" also comes back as nullptr, so it ends in the same
    // 404 as an unknown id.
    const FakeQobuzPlaylist* playlist = playlistLocked(parameter(request, "playlist_id"));
    if (playlist == nullptr) return failure(404, "Playlist not found");
    if (parameter(request, "extra") != "tracks")
      return FakeHttpResponse::json(boost::json::serialize(playlistObject(*playlist)));
    std::vector<boost::json::value> entries;
    for (const std::int64_t id : playlist->trackIDs)
      entries.emplace_back(catalog_.at(id));
    return listPage(request, "tracks", entries, playlistObject(*playlist));
  });
  route("GET", "track/search", [this](const RecordedHttpRequest& request) {
    const std::optional<std::string> query = parameter(request, "query");
    const std::optional<std::size_t> limit = parseNumber<std::size_t>(parameter(request, "limit"));
    if (!query || !limit) return failure(400, "Invalid search");
    std::lock_guard lock(mutex_);
    boost::json::array items = searchLocked(*query, *limit);
    // Must be read before the items are moved into the reply.
    const std::size_t total = items.size();
    return FakeHttpResponse::json(boost::json::serialize(
        boost::json::object{{"tracks", boost::json::object{{"total", total}, {"items", std::move(items)}}}}));
  });
  route("POST", "favorite/create", [this](const RecordedHttpRequest& request) {
    const std::optional<std::vector<std::int64_t>> ids = parseIDs(parameter(request, "track_ids"));
    std::lock_guard lock(mutex_);
    // The whole list is checked before the first write, so a refused request leaves the favourites
    // as they were.
    if (!ids || !knownTracksLocked(*ids)) return failure(400, "Invalid track_ids");
    for (const std::int64_t id : *ids) {
      // A song already among the favourites keeps its place; ids 1001, 1002, 1001 on an empty list
      // store two entries.
      if (std::find(favorites_.begin(), favorites_.end(), id) == favorites_.end()) favorites_.push_back(id);
    }
    return FakeHttpResponse::json(R"({"status":"success"})");
  });
  route("POST", "playlist/create", [this](const RecordedHttpRequest& request) {
    const std::optional<std::string> name = parameter(request, "name");
    if (!name || name->empty()) return failure(400, "Missing name");
    std::lock_guard lock(mutex_);
    // The counter is read and advanced under the lock, so two simultaneous requests can't get the
    // same number. ownerID stays absent, which playlistObject reports as the account's own user.
    FakeQobuzPlaylist playlist{.id = nextPlaylistID_++,
                               .name = *name,
                               .description = parameter(request, "description").value_or(""),
                               .isPublic = parameter(request, "is_public") == "true",
                               .isCollaborative = parameter(request, "is_collaborative") == "true"};
    playlists_.push_back(playlist);
    return FakeHttpResponse::json(boost::json::serialize(playlistObject(playlist)));
  });
  route("POST", "playlist/update", [this](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    FakeQobuzPlaylist* playlist = playlistLocked(parameter(request, "playlist_id"));
    if (playlist == nullptr) return failure(404, "Playlist not found");
    // Only parameters that are present change anything: leaving out "is_public" keeps the flag,
    // whereas sending any value but "true" clears it.
    if (const std::optional<std::string> name = parameter(request, "name")) playlist->name = *name;
    if (const std::optional<std::string> description = parameter(request, "description"))
      playlist->description = *description;
    if (const std::optional<std::string> isPublic = parameter(request, "is_public"))
      playlist->isPublic = *isPublic == "true";
    if (const std::optional<std::string> collaborative = parameter(request, "is_collaborative"))
      playlist->isCollaborative = *collaborative == "true";
    return FakeHttpResponse::json(boost::json::serialize(playlistObject(*playlist)));
  });
  route("POST", "playlist/delete", [this](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    FakeQobuzPlaylist* playlist = playlistLocked(parameter(request, "playlist_id"));
    if (playlist == nullptr) return failure(404, "Playlist not found");
    // Copied because `playlist` points into playlists_, whose elements erase_if shifts while the
    // comparison is still running.
    const std::int64_t id = playlist->id;
    std::erase_if(playlists_, [id](const FakeQobuzPlaylist& entry) { return entry.id == id; });
    return FakeHttpResponse::json(R"({"status":"success"})");
  });
  route("POST", "playlist/addTracks", [this](const RecordedHttpRequest& request) {
    const std::optional<std::vector<std::int64_t>> ids = parseIDs(parameter(request, "track_ids"));
    std::lock_guard lock(mutex_);
    // Songs are checked before the playlist is looked up, so a request with both unknown gets 400
    // rather than 404.
    if (!ids || !knownTracksLocked(*ids)) return failure(400, "Invalid track_ids");
    FakeQobuzPlaylist* playlist = playlistLocked(parameter(request, "playlist_id"));
    if (playlist == nullptr) return failure(404, "Playlist not found");
    // Appends without looking for repeats, unlike "favorite/create": adding 1001 twice lists it
    // twice.
    playlist->trackIDs.insert(playlist->trackIDs.end(), ids->begin(), ids->end());
    return FakeHttpResponse::json(boost::json::serialize(playlistObject(*playlist)));
  });
}

std::vector<RecordedHttpRequest> FakeQobuzService::requests(std::string_view method,
                                                            std::string_view endpoint) const {
  return http_.requests(method, path(endpoint));
}

// A nonzero id is stored as given and doesn't move the counter, so it should differ from the ids
// handed out from 5001 upwards; playlistLocked finds only the first match.
std::int64_t FakeQobuzService::addPlaylist(FakeQobuzPlaylist playlist) {
  std::lock_guard lock(mutex_);
  if (playlist.id == 0) playlist.id = nextPlaylistID_++;
  playlists_.push_back(std::move(playlist));
  // The argument has been moved from, so the id is read back from the stored element.
  return playlists_.back().id;
}

// Returns a copy taken under the lock, which the caller can inspect while requests go on changing
// the account.
std::vector<FakeQobuzPlaylist> FakeQobuzService::playlists() const {
  std::lock_guard lock(mutex_);
  return playlists_;
}

// Call with mutex_ held. Checks the paging parameters, then looks for a scripted page, and only
// then cuts the range out of `entries`. The result is added to `page` under `key`, so fields
// already there, such as a playlist's name, are kept beside it.
FakeHttpResponse FakeQobuzService::listPage(const RecordedHttpRequest& request, std::string_view key,
                                            const std::vector<boost::json::value>& entries,
                                            boost::json::object page) {
  const std::optional<std::size_t> limit = parseNumber<std::size_t>(parameter(request, "limit"));
  // An absent offset means 0, but one that is present and unreadable stays empty and is refused
  // below.
  const std::optional<std::size_t> offset =
      parameter(request, "offset") ? parseNumber<std::size_t>(parameter(request, "offset")) : std::size_t{0};
  if (!limit || *limit < 1 || *limit > kMaxLimit || !offset) return failure(400, "Invalid limit or offset");
  // Comes after the range check, so a request with a bad limit gets its 400 even where a page has
  // been replaced.
  if (std::optional<FakeHttpResponse> replaced = takeReplacedPageLocked(request.path, *offset))
    return std::move(*replaced);
  boost::json::array items;
  const auto [begin, end] = pageLocked(*offset, *limit, entries.size());
  for (std::size_t i = begin; i < end; ++i)
    items.push_back(entries[i]);
  // "limit" echoes the request and "total" counts all entries, so neither tells how many items
  // this page holds.
  page[key] = boost::json::object{
      {"offset", *offset}, {"limit", *limit}, {"total", entries.size()}, {"items", std::move(items)}};
  return FakeHttpResponse::json(boost::json::serialize(page));
}

// The pointer leads into playlists_: use it only under mutex_ and not after an element has been
// added or erased.
FakeQobuzPlaylist* FakeQobuzService::playlistLocked(const std::optional<std::string>& id) {
  const std::optional<std::int64_t> number = parseNumber<std::int64_t>(id);
  if (!number) return nullptr;
  const auto found = std::find_if(playlists_.begin(), playlists_.end(),
                                  [&](const FakeQobuzPlaylist& playlist) { return playlist.id == *number; });
  return found == playlists_.end() ? nullptr : &*found;
}

boost::json::object FakeQobuzService::playlistObject(const FakeQobuzPlaylist& playlist) const {
  // An absent owner and an explicit 12345 give the same result, the account's own user; any other
  // id is named "someone".
  const std::int64_t owner = playlist.ownerID.value_or(kUserID);
  return boost::json::object{
      {"id", playlist.id},
      {"name", playlist.name},
      {"description", playlist.description},
      {"is_public", playlist.isPublic},
      {"is_collaborative", playlist.isCollaborative},
      {"images300", boost::json::array{}},
      {"tracks_count", playlist.trackIDs.size()},
      {"owner", boost::json::object{{"id", owner}, {"name", owner == kUserID ? "tester" : "someone"}}},
  };
}

// Leaving this to the base destructor would be too late, since playlists_ and the credentials are
// destroyed before it runs.
FakeQobuzService::~FakeQobuzService() {
  http().stop();
}

}  // namespace mervane
