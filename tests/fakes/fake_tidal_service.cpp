#include "tests/fakes/fake_tidal_service.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/connectors/url_encoding.h"
#include "tests/fakes/song_fixture.h"

namespace mervane {

namespace {

constexpr std::string_view kMediaType = "application/vnd.api+json";
constexpr std::size_t kCollectionWriteLimit = 20;
constexpr std::string_view kCursorItem = "page%5Bcursor%5D=";
constexpr std::string_view kCursorPrefix = "c%";
constexpr std::string_view kCursorSuffix = "==";

FakeHttpResponse jsonAPI(const boost::json::value& document, int status = 200) {
  FakeHttpResponse response;
  response.status = status;
  response.headers = {{"Content-Type", std::string(kMediaType)}};
  response.body = boost::json::serialize(document);
  return response;
}

FakeHttpResponse empty(int status) {
  FakeHttpResponse response;
  response.status = status;
  return response;
}

FakeHttpResponse badRequest(std::string detail) {
  return jsonAPI(boost::json::object{{"errors", boost::json::array{boost::json::object{
                                                    {"status", "400"}, {"detail", std::move(detail)}}}}},
                 400);
}

std::optional<std::size_t> parseCount(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The ids of a JSON:API body {"data": [{"id": ..., "type": "tracks"}, ...]}; nothing when malformed.
std::optional<std::vector<std::string>> trackIDsOf(const RecordedHttpRequest& request) {
  boost::system::error_code error;
  const boost::json::value body = boost::json::parse(request.body, error);
  const boost::json::object* document = error ? nullptr : body.if_object();
  const boost::json::value* data = document != nullptr ? document->if_contains("data") : nullptr;
  if (data == nullptr || !data->is_array()) return std::nullopt;
  std::vector<std::string> ids;
  for (const boost::json::value& element : data->get_array()) {
    const boost::json::object* resource = element.if_object();
    if (resource == nullptr) return std::nullopt;
    const boost::json::value* id = resource->if_contains("id");
    const boost::json::value* type = resource->if_contains("type");
    if (id == nullptr || !id->is_string() || type == nullptr || *type != "tracks") return std::nullopt;
    ids.emplace_back(id->get_string());
  }
  return ids;
}

// The "data" object of a playlist document, when its type is "playlists".
std::optional<boost::json::object> playlistData(const RecordedHttpRequest& request) {
  boost::system::error_code error;
  const boost::json::value body = boost::json::parse(request.body, error);
  const boost::json::object* document = error ? nullptr : body.if_object();
  const boost::json::value* data = document != nullptr ? document->if_contains("data") : nullptr;
  if (data == nullptr || !data->is_object()) return std::nullopt;
  const boost::json::value* type = data->get_object().if_contains("type");
  if (type == nullptr || *type != "playlists") return std::nullopt;
  return data->get_object();
}

std::string isoDuration(std::int64_t durationMs) {
  std::string text = "PT";
  if (durationMs >= 60000) text += std::to_string(durationMs / 60000) + "M";
  text += std::to_string(durationMs % 60000 / 1000);
  if (const std::int64_t millis = durationMs % 1000; millis != 0) {
    std::string fraction = std::to_string(1000 + millis).substr(1);
    while (fraction.back() == '0')
      fraction.pop_back();
    text += "." + fraction;
  }
  return text + "S";
}

}  // namespace

FakeTidalService::FakeTidalService(std::string clientID, std::function<Date()> clock,
                                   std::uint16_t redirectPort)
    : accounts_(http_, FakeOAuthServer::Options{
                           .authorizePath = "/authorize",
                           .tokenPath = "/v1/oauth2/token",
                           .client = {.clientID = std::move(clientID),
                                      .clientSecret = std::nullopt,
                                      .redirectURI =
                                          "http://127.0.0.1:" + std::to_string(redirectPort) + "/callback"},
                           .clock = std::move(clock)}) {
  setUser("user-1", R"({"username":"tester"})");
  http_.handle("GET", "/v2/users/me", guarded([this](const RecordedHttpRequest&) {
                 std::lock_guard lock(mutex_);
                 FakeHttpResponse response = FakeHttpResponse::json(userReply_);
                 response.headers = {{"Content-Type", std::string(kMediaType)}};
                 return response;
               }));
  http_.handle("GET", "/v2/playlists", guarded([this](const RecordedHttpRequest& request) {
                 std::lock_guard lock(mutex_);
                 if (request.queryValue("filter[owners.id]") != userID_) return badRequest("Unknown owner");
                 std::vector<std::string> ids;
                 for (const FakeTidalPlaylist& playlist : playlists_)
                   ids.push_back(playlist.id);
                 return listingPage(request, ids, "/v2/playlists", false);
               }));
  http_.handle("POST", "/v2/playlists",
               guarded([this](const RecordedHttpRequest& request) { return createPlaylist(request); }));
  http_.handle("GET", "/v2/tracks", guarded([this](const RecordedHttpRequest& request) {
                 const std::optional<std::string> isrc = request.queryValue("filter[isrc]");
                 if (!isrc) return badRequest("Missing filter");
                 std::lock_guard lock(mutex_);
                 boost::json::array data;
                 for (const auto& [id, resource] : catalog_) {
                   const boost::json::value* value =
                       resource.get_object().at("attributes").get_object().if_contains("isrc");
                   if (value != nullptr && *value == isrc->c_str()) data.push_back(resource);
                 }
                 return jsonAPI(boost::json::object{{"data", std::move(data)}});
               }));
}

FakeHttpHandler FakeTidalService::guarded(FakeHttpHandler handler) const {
  return accounts_.requiringBearer([handler = std::move(handler)](const RecordedHttpRequest& request) {
    if (request.header("Accept") != kMediaType) return badRequest("Accept must be the JSON:API media type");
    const std::optional<std::string> contentType = request.header("Content-Type");
    if (request.body.empty() ? contentType.has_value() : contentType != kMediaType)
      return badRequest("Content-Type must be the JSON:API media type exactly when a body is sent");
    return handler(request);
  });
}

void FakeTidalService::setUser(std::string id, std::optional<std::string> attributesJSON) {
  {
    std::lock_guard lock(mutex_);
    userReply_ = R"({"data":{"id":)" + boost::json::serialize(boost::json::value(id)) + R"(,"type":"users")" +
                 (attributesJSON ? R"(,"attributes":)" + *attributesJSON : std::string()) + "}}";
    userID_ = std::move(id);
  }
  serveUser();
}

void FakeTidalService::serveUser() {
  std::string userID;
  {
    std::lock_guard lock(mutex_);
    userID = userID_;
  }
  const std::optional<std::string> segment = percentEncodePathSegment(userID);
  if (!segment) return;
  const std::string path = "/v2/userCollections/" + *segment + "/relationships/tracks";
  http_.handle("GET", path, guarded([this, path](const RecordedHttpRequest& request) {
                 std::lock_guard lock(mutex_);
                 return listingPage(request, collection_, path, true);
               }));
  http_.handle("POST", path, guarded([this](const RecordedHttpRequest& request) {
                 const std::optional<std::vector<std::string>> ids = trackIDsOf(request);
                 if (!ids || ids->empty()) return badRequest("Invalid track list");
                 if (ids->size() > kCollectionWriteLimit) return badRequest("Too many items");
                 std::lock_guard lock(mutex_);
                 for (const std::string& id : *ids) {
                   if (!catalog_.contains(id)) return badRequest("Unknown track " + id);
                 }
                 for (const std::string& id : *ids) {
                   if (std::find(collection_.begin(), collection_.end(), id) == collection_.end())
                     collection_.push_back(id);
                 }
                 return empty(204);
               }));
}

std::string FakeTidalService::fixtureID(std::size_t index) {
  const std::string number = std::to_string(index + 1);
  return "tid" + std::string(number.size() < 2 ? 2 - number.size() : 0, '0') + number;
}

void FakeTidalService::addFixtureSongs() {
  for (std::size_t i = 0; i < song_fixture::kSongs.size(); ++i) {
    const song_fixture::FixtureSong& song = song_fixture::kSongs[i];
    addToCatalog(
        trackResource(fixtureID(i), song.title, song.artist, song.album, song.durationMs, song.isrc));
  }
}

boost::json::object FakeTidalService::trackResource(const std::string& id, std::string_view title,
                                                    std::string_view artist, std::string_view album,
                                                    std::int64_t durationMs, std::string_view isrc) {
  return boost::json::object{
      {"id", id},
      {"type", "tracks"},
      {"attributes", boost::json::object{{"title", title},
                                         {"artistName", artist},
                                         {"albumTitle", album},
                                         {"duration", isoDuration(durationMs)},
                                         {"isrc", isrc}}},
  };
}

void FakeTidalService::addToCatalog(boost::json::object track) {
  const std::string id(track.at("id").as_string());
  {
    std::lock_guard lock(mutex_);
    catalog_[id] = track;
  }
  serveSearch(track);
}

void FakeTidalService::addVideo(const std::string& id, const std::string& title) {
  std::lock_guard lock(mutex_);
  catalog_[id] = boost::json::object{
      {"id", id}, {"type", "videos"}, {"attributes", boost::json::object{{"title", title}}}};
}

void FakeTidalService::collect(const std::string& id) {
  std::lock_guard lock(mutex_);
  collection_.push_back(id);
}

void FakeTidalService::addPlaylist(FakeTidalPlaylist playlist) {
  const std::string id = playlist.id;
  {
    std::lock_guard lock(mutex_);
    playlists_.push_back(std::move(playlist));
  }
  servePlaylist(id);
}

std::vector<std::string> FakeTidalService::collectionIDs() const {
  std::lock_guard lock(mutex_);
  return collection_;
}

std::vector<FakeTidalPlaylist> FakeTidalService::playlists() const {
  std::lock_guard lock(mutex_);
  return playlists_;
}

FakeTidalPlaylist* FakeTidalService::playlistLocked(const std::string& id) {
  const auto found = std::find_if(playlists_.begin(), playlists_.end(),
                                  [&](const FakeTidalPlaylist& playlist) { return playlist.id == id; });
  return found == playlists_.end() ? nullptr : &*found;
}

FakeHttpResponse FakeTidalService::listingPage(const RecordedHttpRequest& request,
                                               const std::vector<std::string>& ids, const std::string& path,
                                               bool withResources) const {
  std::size_t offset = 0;
  if (const std::optional<std::string> cursor = request.queryValue("page[cursor]")) {
    std::string_view text = *cursor;
    if (!text.starts_with(kCursorPrefix) || !text.ends_with(kCursorSuffix)) return badRequest("Bad cursor");
    text.remove_prefix(kCursorPrefix.size());
    text.remove_suffix(kCursorSuffix.size());
    const std::optional<std::size_t> parsed = parseCount(text);
    if (!parsed) return badRequest("Bad cursor");
    offset = *parsed;
  }
  boost::json::array data;
  boost::json::array included;
  const std::size_t end = std::min(ids.size(), offset + kPageSize);
  for (std::size_t i = std::min(offset, end); i < end; ++i) {
    if (withResources) {
      const boost::json::value* resource = catalog_.if_contains(ids[i]);
      const std::string type =
          resource != nullptr ? std::string(resource->at("type").as_string()) : std::string("tracks");
      data.push_back(boost::json::object{{"id", ids[i]}, {"type", type}});
      if (resource != nullptr) included.push_back(*resource);
    } else {
      const auto playlist = std::find_if(playlists_.begin(), playlists_.end(),
                                         [&](const FakeTidalPlaylist& p) { return p.id == ids[i]; });
      boost::json::object attributes{{"name", playlist->name}, {"description", playlist->description}};
      if (playlist->accessType) attributes["accessType"] = *playlist->accessType;
      data.push_back(
          boost::json::object{{"id", ids[i]}, {"type", "playlists"}, {"attributes", std::move(attributes)}});
    }
  }
  boost::json::object links{{"self", path}};
  if (end < ids.size()) {
    std::string query;
    std::string_view rest = request.query;
    while (!rest.empty()) {
      const std::size_t amp = rest.find('&');
      const std::string_view item = rest.substr(0, amp);
      if (!item.starts_with(kCursorItem)) query += std::string(item) + "&";
      rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    const std::string cursor = std::string(kCursorPrefix) + std::to_string(end) + std::string(kCursorSuffix);
    links["next"] = path + "?" + query + std::string(kCursorItem) + percentEncodeQueryValue(cursor);
  }
  boost::json::object reply{{"data", std::move(data)}, {"links", std::move(links)}};
  if (withResources) reply["included"] = std::move(included);
  return jsonAPI(reply);
}

void FakeTidalService::servePlaylist(const std::string& id) {
  const std::optional<std::string> segment = percentEncodePathSegment(id);
  if (!segment) return;
  const std::string path = "/v2/playlists/" + *segment;
  const std::string itemsPath = path + "/relationships/items";
  http_.handle("GET", itemsPath, guarded([this, id, itemsPath](const RecordedHttpRequest& request) {
                 std::lock_guard lock(mutex_);
                 const FakeTidalPlaylist* playlist = playlistLocked(id);
                 if (playlist == nullptr) return badRequest("Unknown playlist");
                 return listingPage(request, playlist->items, itemsPath, true);
               }));
  http_.handle("POST", itemsPath, guarded([this, id](const RecordedHttpRequest& request) {
                 const std::optional<std::vector<std::string>> ids = trackIDsOf(request);
                 if (!ids || ids->empty()) return badRequest("Invalid track list");
                 std::lock_guard lock(mutex_);
                 FakeTidalPlaylist* playlist = playlistLocked(id);
                 if (playlist == nullptr) return badRequest("Unknown playlist");
                 for (const std::string& trackID : *ids) {
                   if (!catalog_.contains(trackID)) return badRequest("Unknown track " + trackID);
                 }
                 playlist->items.insert(playlist->items.end(), ids->begin(), ids->end());
                 return empty(201);
               }));
  http_.handle("PATCH", path, guarded([this, id](const RecordedHttpRequest& request) {
                 const std::optional<boost::json::object> data = playlistData(request);
                 if (!data || data->if_contains("id") == nullptr || data->at("id") != id.c_str())
                   return badRequest("Invalid playlist document");
                 const boost::json::value* attributes = data->if_contains("attributes");
                 if (attributes == nullptr || !attributes->is_object()) return badRequest("No attributes");
                 std::lock_guard lock(mutex_);
                 FakeTidalPlaylist* playlist = playlistLocked(id);
                 if (playlist == nullptr) return badRequest("Unknown playlist");
                 const boost::json::object& fields = attributes->get_object();
                 if (const boost::json::value* name = fields.if_contains("name"); name && name->is_string())
                   playlist->name = std::string(name->get_string());
                 if (const boost::json::value* text = fields.if_contains("description");
                     text && text->is_string())
                   playlist->description = std::string(text->get_string());
                 if (const boost::json::value* access = fields.if_contains("accessType");
                     access && access->is_string())
                   playlist->accessType = std::string(access->get_string());
                 return empty(204);
               }));
  http_.handle("DELETE", path, guarded([this, id](const RecordedHttpRequest&) {
                 std::lock_guard lock(mutex_);
                 if (playlistLocked(id) == nullptr) return badRequest("Unknown playlist");
                 std::erase_if(playlists_,
                               [&](const FakeTidalPlaylist& playlist) { return playlist.id == id; });
                 return empty(204);
               }));
}

void FakeTidalService::serveSearch(const boost::json::object& track) {
  const boost::json::object& attributes = track.at("attributes").as_object();
  const boost::json::value* artist = attributes.if_contains("artistName");
  const boost::json::value* title = attributes.if_contains("title");
  if (artist == nullptr || !artist->is_string() || title == nullptr || !title->is_string()) return;
  const std::optional<std::string> segment =
      percentEncodePathSegment(std::string(artist->get_string()) + " " + std::string(title->get_string()));
  if (!segment) return;
  http_.handle(
      "GET", "/v2/searchResults/" + *segment + "/relationships/tracks",
      guarded([track](const RecordedHttpRequest&) {
        return jsonAPI(boost::json::object{
            {"data", boost::json::array{boost::json::object{{"id", track.at("id")}, {"type", "tracks"}}}},
            {"included", boost::json::array{track}}});
      }));
}

FakeHttpResponse FakeTidalService::createPlaylist(const RecordedHttpRequest& request) {
  const std::optional<boost::json::object> data = playlistData(request);
  const boost::json::value* attributes = data ? data->if_contains("attributes") : nullptr;
  const boost::json::object* fields = attributes != nullptr ? attributes->if_object() : nullptr;
  const boost::json::value* name = fields != nullptr ? fields->if_contains("name") : nullptr;
  if (name == nullptr || !name->is_string()) return badRequest("Invalid playlist document");
  FakeTidalPlaylist playlist{.id = {}, .name = std::string(name->get_string())};
  if (const boost::json::value* text = fields->if_contains("description"); text && text->is_string())
    playlist.description = std::string(text->get_string());
  if (const boost::json::value* access = fields->if_contains("accessType"); access && access->is_string())
    playlist.accessType = std::string(access->get_string());
  {
    std::lock_guard lock(mutex_);
    playlist.id = "pl-new-" + std::to_string(++created_);
  }
  const std::string id = playlist.id;
  addPlaylist(std::move(playlist));
  return jsonAPI(boost::json::object{{"data", boost::json::object{{"id", id}, {"type", "playlists"}}}}, 201);
}

}  // namespace mervane
