#include "tests/fakes/fake_qobuz_service.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "tests/fakes/song_fixture.h"

namespace mervane {

namespace {

constexpr std::size_t kMaxLimit = 500;

FakeHttpResponse failure(int status, std::string message) {
  return FakeHttpResponse::json(boost::json::serialize(boost::json::object{
                                    {"status", "error"}, {"code", status}, {"message", message}}),
                                status);
}

template <class Number>
std::optional<Number> parseNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::int64_t>> parseIDs(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::vector<std::int64_t> ids;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text->find(',', start);
    const std::optional<std::int64_t> id =
        parseNumber<std::int64_t>(text->substr(start, comma == std::string::npos ? comma : comma - start));
    if (!id) return std::nullopt;
    ids.push_back(*id);
    if (comma == std::string::npos) return ids;
    start = comma + 1;
  }
}

std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return result;
}

}  // namespace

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

FakeQobuzService::FakeQobuzService(std::string appID, std::string userAuthToken)
    : appID_(std::move(appID)), userAuthToken_(std::move(userAuthToken)) {
  setUser(R"({"id":12345,"display_name":"Test User","login":"tester"})");
  for (std::size_t i = 0; i < song_fixture::kSongs.size(); ++i)
    addToCatalog(trackObject(i));
  const auto serve = [this](const std::string& method, std::string_view endpoint, FakeHttpHandler handler) {
    http_.handle(
        method, std::string(kRoot) + std::string(endpoint),
        [this, handler = std::move(handler)](const RecordedHttpRequest& request) {
          if (request.header("X-App-Id") != appID_ || request.header("X-User-Auth-Token") != userAuthToken_)
            return failure(401, "User authentication is required");
          if (!request.body.empty()) return failure(400, "Parameters go into the query");
          return handler(request);
        });
  };

  serve("GET", "user/get", [this](const RecordedHttpRequest&) {
    std::lock_guard lock(mutex_);
    return FakeHttpResponse::json(user_);
  });
  serve("GET", "favorite/getUserFavorites", [this](const RecordedHttpRequest& request) {
    if (request.queryValue("type") != "tracks") return failure(400, "Invalid type");
    std::lock_guard lock(mutex_);
    std::vector<boost::json::value> entries;
    for (const std::int64_t id : favorites_)
      entries.emplace_back(catalog_.at(id));
    return listPage(request, "tracks", entries);
  });
  serve("GET", "playlist/getUserPlaylists", [this](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    std::vector<boost::json::value> entries;
    for (const FakeQobuzPlaylist& playlist : playlists_)
      entries.emplace_back(playlistObject(playlist, request.queryValue("extra") == "tracks"));
    return listPage(request, "playlists", entries);
  });
  serve("GET", "track/search", [this](const RecordedHttpRequest& request) {
    const std::optional<std::string> query = request.queryValue("query");
    const std::optional<std::size_t> limit = parseNumber<std::size_t>(request.queryValue("limit"));
    if (!query || !limit) return failure(400, "Invalid search");
    boost::json::array items;
    const std::string wanted = lowered(*query);
    std::lock_guard lock(mutex_);
    for (const auto& [id, track] : catalog_) {
      if (items.size() == *limit) break;
      if (wanted.find(lowered(track.at("title").get_string())) != std::string::npos) items.push_back(track);
    }
    const std::size_t total = items.size();
    return FakeHttpResponse::json(boost::json::serialize(
        boost::json::object{{"tracks", boost::json::object{{"total", total}, {"items", std::move(items)}}}}));
  });
  serve("POST", "favorite/create", [this](const RecordedHttpRequest& request) {
    const std::optional<std::vector<std::int64_t>> ids = parseIDs(request.queryValue("track_ids"));
    std::lock_guard lock(mutex_);
    if (!ids || !knownTracksLocked(*ids)) return failure(400, "Invalid track_ids");
    for (const std::int64_t id : *ids) {
      if (std::find(favorites_.begin(), favorites_.end(), id) == favorites_.end()) favorites_.push_back(id);
    }
    return FakeHttpResponse::json(R"({"status":"success"})");
  });
  serve("POST", "playlist/create", [this](const RecordedHttpRequest& request) {
    const std::optional<std::string> name = request.queryValue("name");
    if (!name || name->empty()) return failure(400, "Missing name");
    std::lock_guard lock(mutex_);
    FakeQobuzPlaylist playlist{.id = nextPlaylistID_++,
                               .name = *name,
                               .description = request.queryValue("description").value_or(""),
                               .isPublic = request.queryValue("is_public") == "true",
                               .isCollaborative = request.queryValue("is_collaborative") == "true"};
    playlists_.push_back(playlist);
    return FakeHttpResponse::json(boost::json::serialize(playlistObject(playlist, false)));
  });
  serve("POST", "playlist/update", [this](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    FakeQobuzPlaylist* playlist = playlistLocked(request.queryValue("playlist_id"));
    if (playlist == nullptr) return failure(404, "Playlist not found");
    if (const std::optional<std::string> name = request.queryValue("name")) playlist->name = *name;
    if (const std::optional<std::string> description = request.queryValue("description"))
      playlist->description = *description;
    if (const std::optional<std::string> isPublic = request.queryValue("is_public"))
      playlist->isPublic = *isPublic == "true";
    if (const std::optional<std::string> collaborative = request.queryValue("is_collaborative"))
      playlist->isCollaborative = *collaborative == "true";
    return FakeHttpResponse::json(boost::json::serialize(playlistObject(*playlist, false)));
  });
  serve("POST", "playlist/delete", [this](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    FakeQobuzPlaylist* playlist = playlistLocked(request.queryValue("playlist_id"));
    if (playlist == nullptr) return failure(404, "Playlist not found");
    const std::int64_t id = playlist->id;
    std::erase_if(playlists_, [id](const FakeQobuzPlaylist& entry) { return entry.id == id; });
    return FakeHttpResponse::json(R"({"status":"success"})");
  });
  serve("POST", "playlist/addTracks", [this](const RecordedHttpRequest& request) {
    const std::optional<std::vector<std::int64_t>> ids = parseIDs(request.queryValue("track_ids"));
    std::lock_guard lock(mutex_);
    if (!ids || !knownTracksLocked(*ids)) return failure(400, "Invalid track_ids");
    FakeQobuzPlaylist* playlist = playlistLocked(request.queryValue("playlist_id"));
    if (playlist == nullptr) return failure(404, "Playlist not found");
    playlist->trackIDs.insert(playlist->trackIDs.end(), ids->begin(), ids->end());
    return FakeHttpResponse::json(boost::json::serialize(playlistObject(*playlist, false)));
  });
}

std::vector<RecordedHttpRequest> FakeQobuzService::requests(std::string_view method,
                                                            std::string_view endpoint) const {
  return http_.requests(method, std::string(kRoot) + std::string(endpoint));
}

void FakeQobuzService::setUser(std::string json) {
  std::lock_guard lock(mutex_);
  user_ = std::move(json);
}

void FakeQobuzService::setPageCap(std::size_t cap) {
  std::lock_guard lock(mutex_);
  pageCap_ = cap;
}

void FakeQobuzService::addToCatalog(boost::json::object track) {
  std::lock_guard lock(mutex_);
  const std::int64_t id = track.at("id").as_int64();
  catalog_.insert_or_assign(id, std::move(track));
}

bool FakeQobuzService::knownTracksLocked(const std::vector<std::int64_t>& ids) const {
  return std::all_of(ids.begin(), ids.end(), [this](std::int64_t id) { return catalog_.contains(id); });
}

void FakeQobuzService::favorite(std::int64_t trackID) {
  std::lock_guard lock(mutex_);
  favorites_.push_back(trackID);
}

std::int64_t FakeQobuzService::addPlaylist(FakeQobuzPlaylist playlist) {
  std::lock_guard lock(mutex_);
  if (playlist.id == 0) playlist.id = nextPlaylistID_++;
  playlists_.push_back(std::move(playlist));
  return playlists_.back().id;
}

std::vector<std::int64_t> FakeQobuzService::favoriteIDs() const {
  std::lock_guard lock(mutex_);
  return favorites_;
}

std::vector<FakeQobuzPlaylist> FakeQobuzService::playlists() const {
  std::lock_guard lock(mutex_);
  return playlists_;
}

FakeHttpResponse FakeQobuzService::listPage(const RecordedHttpRequest& request, std::string_view key,
                                            const std::vector<boost::json::value>& entries) {
  const std::optional<std::size_t> limit = parseNumber<std::size_t>(request.queryValue("limit"));
  const std::optional<std::size_t> offset =
      request.queryValue("offset") ? parseNumber<std::size_t>(request.queryValue("offset")) : std::size_t{0};
  if (!limit || *limit < 1 || *limit > kMaxLimit || !offset) return failure(400, "Invalid limit or offset");
  boost::json::array items;
  const std::size_t end = std::min({entries.size(), *offset + *limit, *offset + pageCap_});
  for (std::size_t i = std::min(*offset, end); i < end; ++i)
    items.push_back(entries[i]);
  boost::json::object list{
      {"offset", *offset}, {"limit", *limit}, {"total", entries.size()}, {"items", std::move(items)}};
  return FakeHttpResponse::json(boost::json::serialize(boost::json::object{{key, std::move(list)}}));
}

FakeQobuzPlaylist* FakeQobuzService::playlistLocked(const std::optional<std::string>& id) {
  const std::optional<std::int64_t> number = parseNumber<std::int64_t>(id);
  if (!number) return nullptr;
  const auto found = std::find_if(playlists_.begin(), playlists_.end(),
                                  [&](const FakeQobuzPlaylist& playlist) { return playlist.id == *number; });
  return found == playlists_.end() ? nullptr : &*found;
}

boost::json::object FakeQobuzService::playlistObject(const FakeQobuzPlaylist& playlist,
                                                     bool withTracks) const {
  boost::json::object object{
      {"id", playlist.id},
      {"name", playlist.name},
      {"description", playlist.description},
      {"is_public", playlist.isPublic},
      {"is_collaborative", playlist.isCollaborative},
      {"images300", boost::json::array{}},
      {"tracks_count", playlist.trackIDs.size()},
  };
  if (withTracks) {
    boost::json::array items;
    for (const std::int64_t id : playlist.trackIDs)
      items.push_back(catalog_.at(id));
    object["tracks"] = boost::json::object{{"total", playlist.trackIDs.size()}, {"items", std::move(items)}};
  }
  return object;
}

}  // namespace mervane
