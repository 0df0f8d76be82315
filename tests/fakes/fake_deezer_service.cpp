#include "tests/fakes/fake_deezer_service.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/connectors/url_encoding.h"
#include "tests/fakes/song_fixture.h"

namespace mervane {

namespace {

constexpr std::int64_t kUserID = 987;

FakeHttpResponse errorObject(std::string type, std::string message, int code) {
  return FakeHttpResponse::json(boost::json::serialize(boost::json::object{
      {"error",
       boost::json::object{{"type", std::move(type)}, {"message", std::move(message)}, {"code", code}}}}));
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

const FakeHttpResponse kTrue = FakeHttpResponse::json("true");

}  // namespace

boost::json::object FakeDeezerService::trackObject(std::size_t index) {
  const song_fixture::FixtureSong& song = song_fixture::kSongs.at(index);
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

FakeDeezerService::FakeDeezerService(std::string accessToken) : accessToken_(std::move(accessToken)) {
  setUser(R"({"id":987,"name":"Test User"})");
  for (std::size_t i = 0; i < song_fixture::kSongs.size(); ++i)
    addToCatalog(trackObject(i));
  const auto serve = [this](const std::string& method, const std::string& path, FakeHttpHandler handler) {
    http_.handle(method, path, [this, handler = std::move(handler)](const RecordedHttpRequest& request) {
      const auto items = request.queryItems();
      if (items.empty() || items.back().first != "access_token" || items.back().second != accessToken_)
        return errorObject("OAuthException", "Invalid OAuth access token.", 300);
      if (!request.body.empty()) return errorObject("ParameterException", "Unexpected body", 500);
      return handler(request);
    });
  };
  serve_ = serve;

  serve("GET", "/user/me", [this](const RecordedHttpRequest&) {
    std::lock_guard lock(mutex_);
    return FakeHttpResponse::json(user_);
  });
  serve("GET", "/user/me/tracks", [this](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    std::vector<boost::json::value> entries;
    for (const std::int64_t id : favorites_)
      entries.push_back(catalog_.at(id));
    return listPage(request, entries);
  });
  serve("POST", "/user/me/tracks", [this](const RecordedHttpRequest& request) {
    const std::optional<std::int64_t> id = parseNumber<std::int64_t>(request.queryValue("track_id"));
    std::lock_guard lock(mutex_);
    if (!id || !catalog_.contains(*id)) return errorObject("DataException", "no data", 800);
    if (std::find(favorites_.begin(), favorites_.end(), *id) == favorites_.end()) favorites_.push_back(*id);
    return kTrue;
  });
  serve("GET", "/user/me/playlists", [this](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    std::vector<boost::json::value> entries;
    for (const FakeDeezerPlaylist& playlist : playlists_) {
      entries.push_back(boost::json::object{
          {"id", playlist.id},
          {"title", playlist.title},
          {"description", playlist.description},
          {"public", playlist.isPublic},
          {"collaborative", playlist.isCollaborative},
          {"picture_medium", "https://cdn.example/playlist/" + std::to_string(playlist.id)},
          {"creator", boost::json::object{{"id", playlist.creatorID.value_or(kUserID)}}},
          {"nb_tracks", playlist.trackIDs.size()},
      });
    }
    return listPage(request, entries);
  });
  serve("POST", "/user/me/playlists", [this](const RecordedHttpRequest& request) {
    const std::optional<std::string> title = request.queryValue("title");
    if (!title || title->empty()) return errorObject("ParameterException", "Missing title", 500);
    const std::int64_t id = addPlaylist(FakeDeezerPlaylist{.title = *title});
    return FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"id", id}}));
  });
  serve("GET", "/search", [this](const RecordedHttpRequest& request) {
    const std::optional<std::string> query = request.queryValue("q");
    const std::optional<std::size_t> limit = parseNumber<std::size_t>(request.queryValue("limit"));
    if (!query || !limit) return errorObject("ParameterException", "Missing q or limit", 500);
    boost::json::array data;
    const std::string wanted = lowered(*query);
    std::lock_guard lock(mutex_);
    for (const auto& [id, track] : catalog_) {
      if (data.size() == *limit) break;
      if (wanted.find(lowered(track.at("title").get_string())) != std::string::npos) data.push_back(track);
    }
    const std::size_t total = data.size();
    return FakeHttpResponse::json(
        boost::json::serialize(boost::json::object{{"data", std::move(data)}, {"total", total}}));
  });
}

void FakeDeezerService::servePlaylist(std::int64_t id) {
  const std::string path = "/playlist/" + std::to_string(id);
  serve_("GET", path + "/tracks", [this, id](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    const FakeDeezerPlaylist* playlist = playlistLocked(id);
    if (playlist == nullptr) return errorObject("DataException", "no data", 800);
    std::vector<boost::json::value> entries;
    for (const std::int64_t track : playlist->trackIDs)
      entries.push_back(catalog_.at(track));
    return listPage(request, entries);
  });
  serve_("POST", path, [this, id](const RecordedHttpRequest& request) {
    std::lock_guard lock(mutex_);
    FakeDeezerPlaylist* playlist = playlistLocked(id);
    if (playlist == nullptr) return errorObject("DataException", "no data", 800);
    if (const std::optional<std::string> title = request.queryValue("title")) playlist->title = *title;
    if (const std::optional<std::string> description = request.queryValue("description"))
      playlist->description = *description;
    if (const std::optional<std::string> isPublic = request.queryValue("public"))
      playlist->isPublic = *isPublic == "true";
    if (const std::optional<std::string> collaborative = request.queryValue("collaborative"))
      playlist->isCollaborative = *collaborative == "true";
    return kTrue;
  });
  serve_("DELETE", path, [this, id](const RecordedHttpRequest&) {
    std::lock_guard lock(mutex_);
    if (playlistLocked(id) == nullptr) return errorObject("DataException", "no data", 800);
    std::erase_if(playlists_, [id](const FakeDeezerPlaylist& playlist) { return playlist.id == id; });
    return kTrue;
  });
  serve_("POST", path + "/tracks", [this, id](const RecordedHttpRequest& request) {
    const std::optional<std::vector<std::int64_t>> songs = parseIDs(request.queryValue("songs"));
    std::lock_guard lock(mutex_);
    FakeDeezerPlaylist* playlist = playlistLocked(id);
    if (!songs || playlist == nullptr ||
        !std::all_of(songs->begin(), songs->end(),
                     [this](std::int64_t song) { return catalog_.contains(song); }))
      return errorObject("DataException", "no data", 800);
    playlist->trackIDs.insert(playlist->trackIDs.end(), songs->begin(), songs->end());
    return kTrue;
  });
}

void FakeDeezerService::setUser(std::string json) {
  std::lock_guard lock(mutex_);
  user_ = std::move(json);
}

void FakeDeezerService::setPageCap(std::size_t cap) {
  std::lock_guard lock(mutex_);
  pageCap_ = cap;
}

void FakeDeezerService::addToCatalog(boost::json::object track) {
  std::lock_guard lock(mutex_);
  const std::int64_t id = track.at("id").as_int64();
  catalog_.insert_or_assign(id, std::move(track));
}

void FakeDeezerService::favorite(std::int64_t trackID) {
  std::lock_guard lock(mutex_);
  favorites_.push_back(trackID);
}

std::int64_t FakeDeezerService::addPlaylist(FakeDeezerPlaylist playlist) {
  std::int64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (playlist.id == 0) playlist.id = nextPlaylistID_++;
    id = playlist.id;
    playlists_.push_back(std::move(playlist));
  }
  servePlaylist(id);
  return id;
}

std::vector<std::int64_t> FakeDeezerService::favoriteIDs() const {
  std::lock_guard lock(mutex_);
  return favorites_;
}

std::vector<FakeDeezerPlaylist> FakeDeezerService::playlists() const {
  std::lock_guard lock(mutex_);
  return playlists_;
}

FakeHttpResponse FakeDeezerService::listPage(const RecordedHttpRequest& request,
                                             const std::vector<boost::json::value>& entries) {
  const std::size_t limit = parseNumber<std::size_t>(request.queryValue("limit")).value_or(25);
  const std::optional<std::size_t> index =
      request.queryValue("index") ? parseNumber<std::size_t>(request.queryValue("index")) : std::size_t{0};
  if (!index) return errorObject("ParameterException", "Bad index", 500);
  const std::size_t end = std::min({entries.size(), *index + limit, *index + pageCap_});
  boost::json::array data;
  for (std::size_t i = std::min(*index, end); i < end; ++i)
    data.push_back(entries[i]);
  boost::json::object page{{"data", std::move(data)}, {"total", entries.size()}};
  if (end < entries.size()) {
    page["next"] = baseURL() + request.path + "?limit=" + std::to_string(limit) +
                   "&access_token=" + percentEncodeQueryValue(accessToken_) + "&index=" + std::to_string(end);
  }
  return FakeHttpResponse::json(boost::json::serialize(page));
}

FakeDeezerPlaylist* FakeDeezerService::playlistLocked(std::int64_t id) {
  const auto found = std::find_if(playlists_.begin(), playlists_.end(),
                                  [id](const FakeDeezerPlaylist& playlist) { return playlist.id == id; });
  return found == playlists_.end() ? nullptr : &*found;
}

}  // namespace mervane
