/*
 * Serves an in-memory music account over HTTP as JSON:API documents, with the sign-in routes left
 * to accounts_. The constructor registers the routes whose paths are fixed; adding a song or
 * playlist, or changing the user, stores the data first and then registers the routes whose paths
 * contain its id or search text. The account routes go through guarded, and most handlers read or
 * change the shared members under mutex_, so a write shows in later reads. Paged lists share
 * listingPage, which decodes the cursor, applies a scripted fault and builds the links. Methods
 * that register routes take the mutex themselves or do without it, so they are called after it is
 * released.
 */
#include "tests/fakes/fake_tidal_service.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/connectors/url_encoding.h"
#include "tests/fakes/song_fixture.h"

namespace mervane {

namespace {

// Used both ways: replies carry it as their Content-Type, and guarded demands it of requests.
constexpr std::string_view kMediaType = "application/vnd.api+json";
// The most ids one POST to the collection may carry: 20 pass, 21 get 400 and nothing is stored.
constexpr std::size_t kCollectionWriteLimit = 20;
constexpr std::size_t kPlaylistItemsWriteLimit = 50;
// The query name "page[cursor]" in percent-encoded form with its equals sign. listingPage uses
// this one spelling both to drop the old cursor from a query and to write the new one.
constexpr std::string_view kCursorItem = "page%5Bcursor%5D=";
// Offset 20 becomes the cursor "c%20==". A client that decodes it once too often turns "%20" into
// a space, so the prefix check in listingPage fails and it gets 400.
constexpr std::string_view kCursorPrefix = "c%";
constexpr std::string_view kCursorSuffix = "==";

// Errors take this path too, so a client sees the same media type whatever the status.
FakeHttpResponse jsonAPI(const boost::json::value& document, int status = 200) {
  FakeHttpResponse response;
  response.status = status;
  response.headers = {{"Content-Type", std::string(kMediaType)}};
  response.body = boost::json::serialize(document);
  return response;
}

// For writes that answer with a status alone; no Content-Type is set because there is no body.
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

// Accepts a value only when the digits fill the whole text: "12" gives 12, while "", "-1", "12x"
// and a number too large for size_t give nothing.
std::optional<std::size_t> parseCount(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The ids of a JSON:API body {"data": [{"id": ..., "type": "tracks"}, ...]}; nothing when malformed.
std::optional<std::vector<std::string>> trackIDsOf(const RecordedHttpRequest& request) {
  // With an error code the parser reports malformed text here instead of throwing out of the
  // handler.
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
    // One bad element rejects the whole list, so a handler never works on part of a request. An
    // empty "data" array passes and gives an empty list, which the callers turn down themselves.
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
  // Returns a copy, because the parsed body ends with this function.
  return data->get_object();
}

// The paths the request's "include" asks for, split at commas.
std::vector<std::string> includesOf(const RecordedHttpRequest& request) {
  std::vector<std::string> paths;
  const std::string value = request.queryValue("include").value_or("");
  // A view into value, which therefore has to outlive the loop; the pieces stored in paths are
  // copies.
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    // Skips empty pieces: "tracks,,tracks.albums" gives "tracks" and "tracks.albums". Without a
    // comma, find returns npos and substr takes all that is left.
    if (comma != 0) paths.emplace_back(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  return paths;
}

// Matches whole paths, so asking for "tracks.artists" does not also ask for "tracks".
bool asks(const std::vector<std::string>& includes, std::string_view path) {
  return std::find(includes.begin(), includes.end(), path) != includes.end();
}

// A to-many relationship naming one resource, or none for an empty id.
boost::json::object relationship(std::string_view type, const std::string& id) {
  boost::json::array data;
  if (!id.empty()) data.push_back(boost::json::object{{"id", id}, {"type", type}});
  return boost::json::object{{"data", std::move(data)}};
}

// "/v2/x" as the service writes its links: relative to the API base, which ends in "/v2".
std::string linkPath(std::string_view path) {
  return std::string(path.starts_with("/v2/") ? path.substr(3) : path);
}

// Writes minutes and seconds but no hours: 185500 ms gives "PT3M5.5S", 45000 gives "PT45S" and
// 3600000 gives "PT60M0S". The seconds are written even when they are zero.
std::string isoDuration(std::int64_t durationMs) {
  std::string text = "PT";
  if (durationMs >= 60000) text += std::to_string(durationMs / 60000) + "M";
  text += std::to_string(durationMs % 60000 / 1000);
  if (const std::int64_t millis = durationMs % 1000; millis != 0) {
    // Adding 1000 keeps the leading zeros: 50 ms becomes "1050", then "050", and "05" once
    // trailing zeros go. The loop stops in time because millis is not zero, so some digit other
    // than 0 remains.
    std::string fraction = std::to_string(1000 + millis).substr(1);
    while (fraction.back() == '0')
      fraction.pop_back();
    text += "." + fraction;
  }
  return text + "S";
}

}  // namespace

// The client is a public one, with no secret, and its redirect address is built from redirectPort.
// Handlers capture this, so the object must stay where it was built while it serves.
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
  // Fills userReply_ and userID_ and registers the collection routes of the first user, so the
  // account can be used without further setup.
  setUser("user-1", R"({"username":"tester"})");
  http_.handle("GET", "/v2/users/me", guarded([this](const RecordedHttpRequest&) {
                 std::lock_guard lock(mutex_);
                 // Built from userReply_ on each request, so a later setUser shows without
                 // registering this route again.
                 FakeHttpResponse response = FakeHttpResponse::json(userReply_);
                 response.headers = {{"Content-Type", std::string(kMediaType)}};
                 return response;
               }));
  // A missing owner filter compares unequal to userID_ and gets 400 just like a wrong one.
  http_.handle("GET", "/v2/playlists", guarded([this](const RecordedHttpRequest& request) {
                 std::lock_guard lock(mutex_);
                 if (request.queryValue("filter[owners.id]") != userID_) return badRequest("Unknown owner");
                 std::vector<std::string> ids;
                 for (const FakeTidalPlaylist& playlist : playlists_)
                   ids.push_back(playlist.id);
                 // The ids were gathered under the same lock, which listingPage relies on when it
                 // looks each one up in playlists_. No relationship is named, which makes it write
                 // whole playlist resources.
                 return listingPage(request, ids, "/v2/playlists", std::nullopt);
               }));
  // Not locked here, because createPlaylist takes the mutex itself.
  http_.handle("POST", "/v2/playlists",
               guarded([this](const RecordedHttpRequest& request) { return createPlaylist(request); }));
  http_.handle("GET", "/v2/tracks", guarded([this](const RecordedHttpRequest& request) {
                 const std::optional<std::string> isrc = request.queryValue("filter[isrc]");
                 if (!isrc) return badRequest("Missing filter");
                 const std::vector<std::string> includes = includesOf(request);
                 std::lock_guard lock(mutex_);
                 boost::json::array data;
                 boost::json::array included;
                 // Holds addresses of entries in related_. Two songs by one artist lead to the
                 // same entry, so comparing pointers is enough to send that artist once.
                 std::vector<const boost::json::object*> seen;
                 for (const auto& [id, resource] : catalog_) {
                   const boost::json::value* value =
                       resource.get_object().at("attributes").get_object().if_contains("isrc");
                   // Entries without an ISRC, such as the videos of addVideo, drop out here. If
                   // nothing matches, the reply is still a 200 with empty lists.
                   if (value == nullptr || *value != isrc->c_str()) continue;
                   data.push_back(resource);
                   for (const boost::json::object* other : relatedLocked(
                            resource.get_object(), asks(includes, "artists"), asks(includes, "albums"))) {
                     if (std::find(seen.begin(), seen.end(), other) != seen.end()) continue;
                     seen.push_back(other);
                     included.push_back(*other);
                   }
                 }
                 return jsonAPI(boost::json::object{{"data", std::move(data)},
                                                    {"included", std::move(included)},
                                                    {"links", boost::json::object{{"self", "/tracks"}}}});
               }));
}

// Wraps a handler in the header checks, and those in the bearer check of accounts_. The wrapper
// owns the handler it was given.
FakeHttpHandler FakeTidalService::guarded(FakeHttpHandler handler) const {
  return accounts_.requiringBearer([handler = std::move(handler)](const RecordedHttpRequest& request) {
    // Compares the whole header, so the media type with a parameter appended is turned down too.
    if (request.header("Accept") != kMediaType) return badRequest("Accept must be the JSON:API media type");
    const std::optional<std::string> contentType = request.header("Content-Type");
    // Without a body, any Content-Type is an error, also on GET and DELETE; with a body it must
    // equal kMediaType, and a missing header counts as different.
    if (request.body.empty() ? contentType.has_value() : contentType != kMediaType)
      return badRequest("Content-Type must be the JSON:API media type exactly when a body is sent");
    return handler(request);
  });
}

// attributesJSON is spliced in unparsed, so a test can send "null" or any other shape; without a
// value the "attributes" member is left out altogether.
void FakeTidalService::setUser(std::string id, std::optional<std::string> attributesJSON) {
  {
    std::lock_guard lock(mutex_);
    // The id goes through the serializer so that quotes in it are escaped. For "user-1" with a
    // username the text is
    // {"data":{"id":"user-1","type":"users","attributes":{"username":"tester"}}}.
    userReply_ = R"({"data":{"id":)" + boost::json::serialize(boost::json::value(id)) + R"(,"type":"users")" +
                 (attributesJSON ? R"(,"attributes":)" + *attributesJSON : std::string()) + "}}";
    userID_ = std::move(id);
  }
  // Comes after the block above has released the mutex, which serveUser locks again.
  serveUser();
}

// Registers the collection routes under the current user's id. The tracks live in collection_, not
// per user, so a new user id leads to the same collection.
void FakeTidalService::serveUser() {
  std::string userID;
  {
    std::lock_guard lock(mutex_);
    userID = userID_;
  }
  const std::optional<std::string> segment = percentEncodePathSegment(userID);
  // An id that cannot be written as a path segment gets no collection routes.
  if (!segment) return;
  const std::string path = "/v2/userCollections/" + *segment + "/relationships/tracks";
  // The handler keeps its own copy of path, which listingPage needs for the links and for finding
  // scripted faults.
  http_.handle("GET", path, guarded([this, path](const RecordedHttpRequest& request) {
                 std::lock_guard lock(mutex_);
                 return listingPage(request, collection_, path, "tracks");
               }));
  http_.handle("POST", path, guarded([this](const RecordedHttpRequest& request) {
                 const std::optional<std::vector<std::string>> ids = trackIDsOf(request);
                 // An empty list counts as malformed, so a client must not send a write with
                 // nothing to add.
                 if (!ids || ids->empty()) return badRequest("Invalid track list");
                 if (ids->size() > kCollectionWriteLimit) return badRequest("Too many items");
                 std::lock_guard lock(mutex_);
                 // Checks all ids before the next loop stores the first, so a request with one
                 // unknown track leaves the collection as it was.
                 for (const std::string& id : *ids) {
                   if (!catalog_.contains(id)) return badRequest("Unknown track " + id);
                 }
                 for (const std::string& id : *ids) {
                   // A track already collected, or repeated within the request, is passed over and
                   // keeps its place; the reply is 204 all the same.
                   if (std::find(collection_.begin(), collection_.end(), id) == collection_.end())
                     collection_.push_back(id);
                 }
                 return empty(204);
               }));
}

// Pads to two digits and counts from one: index 0 gives "tid01", 9 gives "tid10" and 99 gives
// "tid100".
std::string FakeTidalService::fixtureID(std::size_t index) {
  const std::string number = std::to_string(index + 1);
  return "tid" + std::string(number.size() < 2 ? 2 - number.size() : 0, '0') + number;
}

// Ids follow the position in kSongs, so a test can name song i as fixtureID(i).
void FakeTidalService::addFixtureSongs() {
  for (std::size_t i = 0; i < song_fixture::kSongs.size(); ++i) {
    const song_fixture::FixtureSong& song = song_fixture::kSongs[i];
    addSong(fixtureID(i), song.title, song.artist, song.album, song.durationMs, song.isrc);
  }
}

// Deriving the id from the name gives songs by the same artist one shared resource. An empty name
// gives an empty id, which relationship turns into an empty list.
std::string FakeTidalService::artistID(std::string_view name) {
  return name.empty() ? std::string() : "ar-" + percentEncodeQueryValue(name);
}

// Depends on the title alone, so equal titles by different artists share one album resource.
std::string FakeTidalService::albumID(std::string_view title) {
  return title.empty() ? std::string() : "al-" + percentEncodeQueryValue(title);
}

boost::json::object FakeTidalService::artistResource(std::string_view name) {
  return boost::json::object{
      {"id", artistID(name)}, {"type", "artists"}, {"attributes", boost::json::object{{"name", name}}}};
}

boost::json::object FakeTidalService::albumResource(std::string_view title) {
  return boost::json::object{
      {"id", albumID(title)}, {"type", "albums"}, {"attributes", boost::json::object{{"title", title}}}};
}

// Names artist and album by id and type only; their names travel in separate resources, which
// addSong supplies and a reply adds when "include" asks for them.
boost::json::object FakeTidalService::trackResource(const std::string& id, std::string_view title,
                                                    std::string_view artist, std::string_view album,
                                                    std::int64_t durationMs, std::string_view isrc) {
  return boost::json::object{
      {"id", id},
      {"type", "tracks"},
      {"attributes",
       boost::json::object{{"title", title}, {"duration", isoDuration(durationMs)}, {"isrc", isrc}}},
      {"relationships", boost::json::object{{"artists", relationship("artists", artistID(artist))},
                                            {"albums", relationship("albums", albumID(album))}}},
  };
}

void FakeTidalService::addSong(const std::string& id, std::string_view title, std::string_view artist,
                               std::string_view album, std::int64_t durationMs, std::string_view isrc) {
  // An empty artist or album adds no resource, in step with the empty relationship that
  // trackResource writes for it.
  std::vector<boost::json::object> related;
  if (!artist.empty()) related.push_back(artistResource(artist));
  if (!album.empty()) related.push_back(albumResource(album));
  addToCatalog(trackResource(id, title, artist, album, durationMs, isrc), std::move(related));
}

// The track needs a text "id" and an "attributes" object, and each related resource a text "type"
// and "id"; otherwise the at and as_ calls throw. Adding an id again replaces the stored resource.
void FakeTidalService::addToCatalog(boost::json::object track, std::vector<boost::json::object> related) {
  const std::string id(track.at("id").as_string());
  {
    std::lock_guard lock(mutex_);
    for (boost::json::object& resource : related) {
      // Keys look like "artists/<id>". relatedLocked builds the same key from the relationship's
      // name, so a resource is found only if its type equals that name. The key is made before the
      // resource is moved away.
      std::string key =
          std::string(resource.at("type").as_string()) + "/" + std::string(resource.at("id").as_string());
      related_[std::move(key)] = std::move(resource);
    }
    // Stores a copy, since serveSearch still needs the track below.
    catalog_[id] = track;
  }
  // Runs after the related resources are stored, because the search text takes the artist names
  // from them.
  serveSearch(track);
}

// Returns the artists first, then the albums, in the order the track names them. The caller must
// hold the mutex and finish with the pointers before releasing it, since addToCatalog may
// overwrite the resources they point at.
std::vector<const boost::json::object*> FakeTidalService::relatedLocked(const boost::json::object& track,
                                                                        bool artists, bool albums) const {
  std::vector<const boost::json::object*> found;
  const boost::json::value* relationships = track.if_contains("relationships");
  if (relationships == nullptr || !relationships->is_object()) return found;
  for (const std::string_view name : {std::string_view("artists"), std::string_view("albums")}) {
    if (!(name == "artists" ? artists : albums)) continue;
    const boost::json::value* named = relationships->get_object().if_contains(name);
    const boost::json::value* data =
        named != nullptr && named->is_object() ? named->get_object().if_contains("data") : nullptr;
    // A relationship that is absent, null or without a list counts as empty, so tracks of odd
    // shapes can still be served.
    if (data == nullptr || !data->is_array()) continue;
    for (const boost::json::value& identifier : data->get_array()) {
      const auto entry =
          related_.find(std::string(name) + "/" + std::string(identifier.at("id").as_string()));
      // An identifier whose resource was never added is passed over, so a reply can name an artist
      // that its "included" lacks.
      if (entry != related_.end()) found.push_back(&entry->second);
    }
  }
  return found;
}

// Puts an entry of another type in the catalogue, so that lists can mix videos with tracks. It
// gets no relationships and no search route.
void FakeTidalService::addVideo(const std::string& id, const std::string& title) {
  std::lock_guard lock(mutex_);
  catalog_[id] = boost::json::object{
      {"id", id}, {"type", "videos"}, {"attributes", boost::json::object{{"title", title}}}};
}

// Checks nothing, unlike the POST route: an id can be collected twice or be missing from the
// catalogue, and listingPage then lists it as it stands.
void FakeTidalService::collect(const std::string& id) {
  std::lock_guard lock(mutex_);
  collection_.push_back(id);
}

void FakeTidalService::addPlaylist(FakeTidalPlaylist playlist) {
  // Copied first, because the playlist is moved into the list before its routes are registered.
  const std::string id = playlist.id;
  {
    std::lock_guard lock(mutex_);
    playlists_.push_back(std::move(playlist));
  }
  servePlaylist(id);
}

void FakeTidalService::setPageSize(std::size_t size) {
  std::lock_guard lock(mutex_);
  // At least 1, because listingPage divides by the page size, and a page of none would link to
  // itself for ever.
  pageSize_ = std::max<std::size_t>(size, 1);
}

std::size_t FakeTidalService::pageSize() const {
  std::lock_guard lock(mutex_);
  return pageSize_;
}

// Here path is the full request path with "/v2" and encoded ids, and page counts from 0 in steps
// of the page size. The fault strikes once; scripting the same page again before that replaces it.
void FakeTidalService::scriptPage(const std::string& path, std::size_t page, FakeTidalPageFault fault) {
  std::lock_guard lock(mutex_);
  faults_[{path, page}] = fault;
}

std::vector<std::string> FakeTidalService::collectionIDs() const {
  std::lock_guard lock(mutex_);
  // Hands out a copy made under the lock, so later requests do not change what the test holds.
  return collection_;
}

std::vector<FakeTidalPlaylist> FakeTidalService::playlists() const {
  std::lock_guard lock(mutex_);
  return playlists_;
}

// The pointer holds only while the caller keeps the mutex and leaves the list's length alone, as
// adding or erasing playlists can move the elements.
FakeTidalPlaylist* FakeTidalService::playlistLocked(const std::string& id) {
  const auto found = std::find_if(playlists_.begin(), playlists_.end(),
                                  [&](const FakeTidalPlaylist& playlist) { return playlist.id == id; });
  return found == playlists_.end() ? nullptr : &*found;
}

// Called with the mutex held. With a relationship, ids are catalogue entries written as
// identifiers plus optional "included" resources; without one, they are playlists written whole,
// and each must be in playlists_.
FakeHttpResponse FakeTidalService::listingPage(const RecordedHttpRequest& request,
                                               const std::vector<std::string>& ids, const std::string& path,
                                               std::optional<std::string_view> relationship) const {
  std::size_t offset = 0;
  // No cursor means the first page. Otherwise prefix and suffix are cut off and the rest must be a
  // number: "c%20==" leaves "20", while "c%==" leaves nothing and gets 400.
  if (const std::optional<std::string> cursor = request.queryValue("page[cursor]")) {
    std::string_view text = *cursor;
    if (!text.starts_with(kCursorPrefix) || !text.ends_with(kCursorSuffix)) return badRequest("Bad cursor");
    text.remove_prefix(kCursorPrefix.size());
    text.remove_suffix(kCursorSuffix.size());
    const std::optional<std::size_t> parsed = parseCount(text);
    if (!parsed) return badRequest("Bad cursor");
    offset = *parsed;
  }
  std::optional<FakeTidalPageFault> fault;
  // With 20 to a page, offset 40 is page 2. The fault is removed as it is found, so a client that
  // retries gets the usual page; a bad cursor returns earlier and uses up no fault.
  if (const auto found = faults_.find({path, offset / pageSize_}); found != faults_.end()) {
    fault = found->second;
    faults_.erase(found);
  }
  if (fault == FakeTidalPageFault::failing || fault == FakeTidalPageFault::errorDocument) {
    // Both faults send the same error body. With errorDocument it comes under status 200, so only
    // a client that looks for "errors" in the body notices.
    const int status = fault == FakeTidalPageFault::failing ? 500 : 200;
    return jsonAPI(
        boost::json::object{{"errors", boost::json::array{boost::json::object{
                                           {"status", std::to_string(500)}, {"detail", "Internal error"}}}}},
        status);
  }
  if (fault == FakeTidalPageFault::notJSON) {
    FakeHttpResponse page;
    page.headers = {{"Content-Type", "text/html"}};
    page.body = "<html><body>Service unavailable</body></html>";
    return page;
  }

  const std::vector<std::string> includes = includesOf(request);
  // For the relationship "tracks" the paths are "tracks", "tracks.artists" and "tracks.albums".
  // The playlist listing names no relationship, so its "include" has no effect.
  const bool withResources = relationship && asks(includes, *relationship);
  const bool withArtists = relationship && asks(includes, std::string(*relationship) + ".artists");
  const bool withAlbums = relationship && asks(includes, std::string(*relationship) + ".albums");
  boost::json::array data;
  boost::json::array included;
  std::vector<std::string> seen;  // "<type>/<id>" of every included resource: each goes out once
  const auto include = [&](const boost::json::object& resource) {
    std::string key =
        std::string(resource.at("type").as_string()) + "/" + std::string(resource.at("id").as_string());
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) return;
    seen.push_back(std::move(key));
    included.push_back(resource);
  };
  // Both ends are clamped to the list: offset 50 in a list of 10 gives start and end 10, hence an
  // empty page without a "next" link.
  const std::size_t end = std::min(ids.size(), offset + pageSize_);
  for (std::size_t i = std::min(offset, end); i < end; ++i) {
    if (relationship) {
      const boost::json::value* resource = catalog_.if_contains(ids[i]);
      // An id the catalogue lacks is still listed, as a track, but nothing is included for it; the
      // client then has an identifier without details.
      const std::string type =
          resource != nullptr ? std::string(resource->at("type").as_string()) : std::string("tracks");
      data.push_back(boost::json::object{{"id", ids[i]}, {"type", type}});
      if (resource == nullptr) continue;
      for (const boost::json::object* other : relatedLocked(resource->get_object(), withArtists, withAlbums))
        include(*other);
      if (withResources) include(resource->get_object());
    } else {
      // The result is used without a check, which holds because the caller took ids from
      // playlists_ under the same lock.
      const auto playlist = std::find_if(playlists_.begin(), playlists_.end(),
                                         [&](const FakeTidalPlaylist& p) { return p.id == ids[i]; });
      boost::json::object attributes{{"name", playlist->name}, {"description", playlist->description}};
      // Left out, not null, when the playlist has no access type.
      if (playlist->accessType) attributes["accessType"] = *playlist->accessType;
      data.push_back(
          boost::json::object{{"id", ids[i]}, {"type", "playlists"}, {"attributes", std::move(attributes)}});
    }
  }

  // The query of this listing without its cursor, for the links.
  std::string query;
  std::string_view rest = request.query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    // The other items are kept exactly as sent, each followed by "&", so the cursor can be
    // appended directly: "include=items&page%5Bcursor%5D=x" leaves "include=items&".
    if (!item.starts_with(kCursorItem)) query += std::string(item) + "&";
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  // The cursor is encoded once more for the query, so its percent sign travels as "%25". A client
  // has to follow the link as given.
  const auto pageLink = [&](std::size_t start) {
    const std::string cursor =
        std::string(kCursorPrefix) + std::to_string(start) + std::string(kCursorSuffix);
    return linkPath(path) + "?" + query + std::string(kCursorItem) + percentEncodeQueryValue(cursor);
  };
  boost::json::object links{{"self", linkPath(path)}};
  if (fault == FakeTidalPageFault::repeatedLink) {
    // Points back at this page's own offset, even on the last page. The fault is already used up,
    // so a client that follows the link gets the same items with the regular links.
    links["next"] = pageLink(offset);
  } else if (end < ids.size()) {
    // Present only while items remain; its absence is how a client learns that the list has ended.
    links["next"] = pageLink(end);
  }
  boost::json::object reply{{"data", std::move(data)}, {"links", std::move(links)}};
  // Sent for relationship lists even when empty, and not at all for the playlist listing.
  if (relationship) reply["included"] = std::move(included);
  return jsonAPI(reply);
}

// The handlers keep the id, not a pointer, and look the playlist up on each request. Once it is
// deleted, its routes therefore answer 400.
void FakeTidalService::servePlaylist(const std::string& id) {
  const std::optional<std::string> segment = percentEncodePathSegment(id);
  // A playlist whose id cannot be a path segment is still listed but gets no routes of its own.
  if (!segment) return;
  const std::string path = "/v2/playlists/" + *segment;
  const std::string itemsPath = path + "/relationships/items";
  http_.handle("GET", itemsPath, guarded([this, id, itemsPath](const RecordedHttpRequest& request) {
                 std::lock_guard lock(mutex_);
                 const FakeTidalPlaylist* playlist = playlistLocked(id);
                 if (playlist == nullptr) return badRequest("Unknown playlist");
                 return listingPage(request, playlist->items, itemsPath, "items");
               }));
  http_.handle("POST", itemsPath, guarded([this, id](const RecordedHttpRequest& request) {
                 const std::optional<std::vector<std::string>> ids = trackIDsOf(request);
                 if (!ids || ids->empty()) return badRequest("Invalid track list");
                 if (ids->size() > kPlaylistItemsWriteLimit) return badRequest("Too many items");
                 std::lock_guard lock(mutex_);
                 FakeTidalPlaylist* playlist = playlistLocked(id);
                 if (playlist == nullptr) return badRequest("Unknown playlist");
                 // As with the collection, all ids are checked before any is stored, so a refused
                 // request changes nothing.
                 for (const std::string& trackID : *ids) {
                   if (!catalog_.contains(trackID)) return badRequest("Unknown track " + trackID);
                 }
                 // Appends in request order and keeps repeats, so unlike the collection a playlist
                 // can hold a track more than once.
                 playlist->items.insert(playlist->items.end(), ids->begin(), ids->end());
                 return empty(201);
               }));
  http_.handle("PATCH", path, guarded([this, id](const RecordedHttpRequest& request) {
                 const std::optional<boost::json::object> data = playlistData(request);
                 // The document has to repeat the id from the path; a missing or different one
                 // gets 400.
                 if (!data || data->if_contains("id") == nullptr || data->at("id") != id.c_str())
                   return badRequest("Invalid playlist document");
                 const boost::json::value* attributes = data->if_contains("attributes");
                 if (attributes == nullptr || !attributes->is_object()) return badRequest("No attributes");
                 std::lock_guard lock(mutex_);
                 FakeTidalPlaylist* playlist = playlistLocked(id);
                 if (playlist == nullptr) return badRequest("Unknown playlist");
                 // Only members given as text are applied. An absent, null or otherwise shaped
                 // member leaves its field unchanged, and the reply is still 204.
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
                 // Asked first because erasing nothing would look like success; a second DELETE of
                 // the same playlist gets 400.
                 if (playlistLocked(id) == nullptr) return badRequest("Unknown playlist");
                 std::erase_if(playlists_,
                               [&](const FakeTidalPlaylist& playlist) { return playlist.id == id; });
                 return empty(204);
               }));
}

// There is no matching at request time: each song gets one route for the exact text "<artists>
// <title>", so artist "Ann" and title "Song" answer only the search "Ann Song". Several artists
// are joined with ", ".
void FakeTidalService::serveSearch(const boost::json::object& track) {
  const boost::json::value* title = track.at("attributes").as_object().if_contains("title");
  // A track without a text title stays in the catalogue but cannot be searched for.
  if (title == nullptr || !title->is_string()) return;
  std::string artists;
  {
    std::lock_guard lock(mutex_);
    for (const boost::json::object* artist : relatedLocked(track, true, false)) {
      if (!artists.empty()) artists += ", ";
      // An artist resource needs a text "name" among its attributes, or this throws.
      artists += artist->at("attributes").at("name").as_string();
    }
  }
  const std::optional<std::string> segment =
      percentEncodePathSegment(artists + " " + std::string(title->get_string()));
  if (!segment) return;
  const std::string path = "/v2/searchResults/" + *segment + "/relationships/tracks";
  http_.handle(
      "GET", path, guarded([this, track, path](const RecordedHttpRequest& request) {
        const std::vector<std::string> includes = includesOf(request);
        boost::json::array included;
        {
          std::lock_guard lock(mutex_);
          for (const boost::json::object* other :
               relatedLocked(track, asks(includes, "tracks.artists"), asks(includes, "tracks.albums")))
            included.push_back(*other);
        }
        if (asks(includes, "tracks")) included.push_back(track);
        return jsonAPI(boost::json::object{
            {"data", boost::json::array{boost::json::object{{"id", track.at("id")}, {"type", "tracks"}}}},
            {"included", std::move(included)},
            {"links", boost::json::object{{"self", linkPath(path)}}}});
      }));
}

// Must be called without the mutex, which it takes for the id and addPlaylist takes again.
FakeHttpResponse FakeTidalService::createPlaylist(const RecordedHttpRequest& request) {
  const std::optional<boost::json::object> data = playlistData(request);
  // Each step passes null on when a member is missing or has the wrong shape, so the single check
  // of name covers the whole document. The pointers lead into data, which lives until the return.
  const boost::json::value* attributes = data ? data->if_contains("attributes") : nullptr;
  const boost::json::object* fields = attributes != nullptr ? attributes->if_object() : nullptr;
  const boost::json::value* name = fields != nullptr ? fields->if_contains("name") : nullptr;
  if (name == nullptr || !name->is_string()) return badRequest("Invalid playlist document");
  FakeTidalPlaylist playlist{.id = {}, .name = std::string(name->get_string())};
  // Optional: a description that is not text is ignored rather than refused.
  if (const boost::json::value* text = fields->if_contains("description"); text && text->is_string())
    playlist.description = std::string(text->get_string());
  if (const boost::json::value* access = fields->if_contains("accessType"); access && access->is_string())
    playlist.accessType = std::string(access->get_string());
  {
    std::lock_guard lock(mutex_);
    // Counted under the lock so that simultaneous requests get different ids; the first is
    // "pl-new-1".
    playlist.id = "pl-new-" + std::to_string(++created_);
  }
  const std::string id = playlist.id;
  // Stores the playlist and registers its routes before the reply names the id, so the client can
  // use it at once.
  addPlaylist(std::move(playlist));
  return jsonAPI(boost::json::object{{"data", boost::json::object{{"id", id}, {"type", "playlists"}}}}, 201);
}

FakeTidalService::~FakeTidalService() {
  // The handlers use this object's members, which are destroyed after this body, so serving has to
  // end first.
  http_.stop();
}

}  // namespace mervane
