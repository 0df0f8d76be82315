/*
 * Imitates the part of the Spotify Web API that deals with liked songs, playlists and track
 * search, over an in-memory account. Handlers are registered on http_ and wrapped by accounts_,
 * which deals with the bearer token before they run. Fixed routes are set up in the constructor,
 * while each playlist gets its own when it is added, whether by a test or by a create request.
 * Paged reads go through listPage, which builds the page with fakePage and then applies a fault
 * set by breakPage. The account's data is shared between test and handlers under mutex_; helpers
 * ending in "Locked", and listPage, expect it to be held.
 */
#include "tests/fakes/fake_spotify_service.h"

#include <algorithm>
#include <charconv>
#include <utility>
#include <variant>

#include "core/connectors/url_encoding.h"

namespace mervane {

namespace {

// Bounds both the liked songs and the playlist listing; the songs of one playlist have the larger
// bound below.
constexpr std::size_t kLibraryPageLimit = 50;
constexpr std::size_t kPlaylistPageLimit = 100;
constexpr std::size_t kSearchLimit = 50;
constexpr std::size_t kWriteLimit = 50;
// Counts URIs per playlist write, so a client storing 250 songs needs three requests, of 100, 100
// and 50.
constexpr std::size_t kItemsWriteLimit = 100;
// A cursor is the offset between these two marks, so offset 50 is "c%50==". The percent sign makes
// encoding matter: sent raw, "%50" would be decoded as the letter P and the cursor refused.
constexpr std::string_view kCursorPrefix = "c%";
constexpr std::string_view kCursorSuffix = "==";

FakeHttpResponse badRequest(std::string message) {
  boost::json::object error{{"status", 400}, {"message", std::move(message)}};
  return FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"error", std::move(error)}}),
                                400);
}

// Accepts digits only and needs the text to be used up: "20" gives 20, while "", "-1", "20x" and a
// number too large for size_t give nullopt.
std::optional<std::size_t> parseCount(std::string_view text) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The page a paged GET asks for: its "limit" (default 20, at most `maximum`) and its cursor's offset.
std::optional<std::pair<std::size_t, std::size_t>> pageRequest(const RecordedHttpRequest& request,
                                                               std::size_t maximum) {
  std::size_t limit = 20;
  if (const std::optional<std::string> text = request.queryValue("limit")) {
    const std::optional<std::size_t> parsed = parseCount(*text);
    // A limit out of range is refused rather than clamped, so a client asking for too much gets an
    // error instead of a shorter page.
    if (!parsed || *parsed < 1 || *parsed > maximum) return std::nullopt;
    limit = *parsed;
  }
  std::size_t offset = 0;
  if (const std::optional<std::string> cursor = request.queryValue("cursor")) {
    const std::optional<std::size_t> parsed = fakePageOffset(*cursor);
    if (!parsed) return std::nullopt;
    offset = *parsed;
  }
  // Both halves have the same type, so swapping them would still compile; listPage unpacks them as
  // limit, then offset.
  return std::pair{limit, offset};
}

// The texts of one member of a JSON request body, when it is a list of at most `maximum` texts.
std::optional<std::vector<std::string>> bodyTexts(const RecordedHttpRequest& request, std::string_view key,
                                                  std::size_t maximum) {
  boost::system::error_code error;
  const boost::json::value body = boost::json::parse(request.body, error);
  // Each step passes on a null pointer from the one before, so the single test on `list` covers
  // broken JSON, a body that is no object, a missing member and a member that is no list.
  const boost::json::object* object = error ? nullptr : body.if_object();
  const boost::json::value* member = object != nullptr ? object->if_contains(key) : nullptr;
  const boost::json::array* list = member != nullptr ? member->if_array() : nullptr;
  // An empty list is accepted, which lets a playlist be emptied by a PUT without URIs.
  if (list == nullptr || list->size() > maximum) return std::nullopt;
  std::vector<std::string> texts;
  for (const boost::json::value& element : *list) {
    // One element of another type refuses the whole list; nothing is skipped silently.
    if (!element.is_string()) return std::nullopt;
    texts.emplace_back(element.get_string());
  }
  return texts;
}

// Changes only the letters A to Z, whatever the locale; bytes of accented letters stay as they
// are, so "É" and "é" remain different.
std::string lowered(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return result;
}

}  // namespace

// Cuts one page out of `items` and links it to its neighbours. With 120 items, limit 50 and offset
// 100, `end` is 120: the page holds items 100 to 119, "next" is null and "previous" leads to
// offset 50.
boost::json::object fakePage(const std::vector<boost::json::value>& items, std::size_t offset,
                             std::size_t limit, const std::string& pageAddress) {
  const auto link = [&](std::size_t at) {
    std::string address = pageAddress + "?limit=" + std::to_string(limit);
    // The first page is addressed without a cursor.
    if (at == 0) return address;
    const std::string cursor = std::string(kCursorPrefix) + std::to_string(at) + std::string(kCursorSuffix);
    return address + "&cursor=" + percentEncodeQueryValue(cursor);
  };
  boost::json::array page;
  const std::size_t end = std::min(items.size(), offset + limit);
  // An offset beyond the list is pulled back to `end`, which gives an empty page instead of
  // reading out of range.
  for (std::size_t i = std::min(offset, end); i < end; ++i)
    page.push_back(items[i]);
  boost::json::object reply{
      {"href", link(offset)}, {"items", std::move(page)}, {"limit", limit},        {"next", nullptr},
      {"offset", offset},     {"previous", nullptr},      {"total", items.size()},
  };
  if (end < items.size()) reply["next"] = link(end);
  // The comparison keeps the unsigned subtraction from wrapping: offset 30 with limit 50 leads
  // back to 0.
  if (offset > 0) reply["previous"] = link(offset > limit ? offset - limit : 0);
  return reply;
}

// Undoes the cursor built in fakePage. The two marks have no character in common, so they can't
// overlap and both removals stay within the text; "c%==" leaves nothing between them and gives
// nullopt.
std::optional<std::size_t> fakePageOffset(std::string_view cursor) {
  if (!cursor.starts_with(kCursorPrefix) || !cursor.ends_with(kCursorSuffix)) return std::nullopt;
  cursor.remove_prefix(kCursorPrefix.size());
  cursor.remove_suffix(kCursorSuffix.size());
  return parseCount(cursor);
}

// Members are initialised in the order of their declaration, so http_ has to be declared before
// accounts_, which receives it, and accounts_ before clock_: the clock is copied into the options
// first and moved from afterwards.
FakeSpotifyService::FakeSpotifyService(std::string clientID, std::function<Date()> clock,
                                       std::uint16_t redirectPort)
    : accounts_(
          http_,
          FakeOAuthServer::Options{
              .authorizePath = "/authorize",
              .tokenPath = "/api/token",
              .client = {.clientID = std::move(clientID),
                         .clientSecret = std::nullopt,
                         .redirectURI = "http://127.0.0.1:" + std::to_string(redirectPort) + "/callback"},
              .clock = clock}),
      clock_(std::move(clock)) {
  // Also registers the create route under this user id, which needs http_ and accounts_ to be
  // ready.
  setProfile("user-1", R"("Test User")");
  const auto guarded = [this](FakeHttpHandler handler) {
    return accounts_.requiringBearer(std::move(handler));
  };
  http_.handle("GET", "/v1/me", guarded([this](const RecordedHttpRequest&) {
                 std::lock_guard lock(mutex_);
                 return FakeHttpResponse::json(profile_);
               }));
  http_.handle("GET", "/v1/me/tracks", guarded([this](const RecordedHttpRequest& request) {
                 std::lock_guard lock(mutex_);
                 return listPage(request, "/v1/me/tracks", liked_, kLibraryPageLimit);
               }));
  http_.handle(
      "GET", "/v1/me/playlists", guarded([this](const RecordedHttpRequest& request) {
        std::lock_guard lock(mutex_);
        std::vector<boost::json::value> listing;
        // listing_ mixes raw JSON entries with playlist ids. Ids are resolved on each request, so
        // a renamed playlist shows its new name, and an id without a playlist is left out.
        for (const auto& listed : listing_) {
          if (const auto* raw = std::get_if<boost::json::value>(&listed)) {
            listing.push_back(*raw);
          } else if (const FakeSpotifyPlaylist* playlist = playlistLocked(std::get<std::string>(listed))) {
            listing.push_back(listingEntryLocked(*playlist));
          }
        }
        return listPage(request, "/v1/me/playlists", listing, kLibraryPageLimit);
      }));
  http_.handle(
      "GET", "/v1/search", guarded([this](const RecordedHttpRequest& request) {
        const std::optional<std::string> query = request.queryValue("q");
        // Search has no default limit: a missing one becomes an empty text, which parseCount
        // refuses.
        const std::optional<std::size_t> limit = parseCount(request.queryValue("limit").value_or(""));
        if (!query || request.queryValue("type") != "track" || !limit || *limit < 1 ||
            *limit > kSearchLimit) {
          return badRequest("Invalid search");
        }
        std::lock_guard lock(mutex_);
        boost::json::array items;
        const std::string wanted = lowered(*query);
        for (const auto& [id, value] : catalog_) {
          if (items.size() == *limit) break;
          const boost::json::object& track = value.get_object();
          bool hit = false;
          // An ISRC query compares everything after the five characters of "isrc:" exactly,
          // including case. The track must have an "external_ids" object, since at() throws
          // without one.
          if (query->starts_with("isrc:")) {
            const boost::json::value* isrc = track.at("external_ids").get_object().if_contains("isrc");
            hit = isrc != nullptr && isrc->is_string() && query->substr(5) == isrc->get_string();
          } else {
            // The name is looked for in the query, not the other way round: a song "Hello" is
            // found by "hello some artist" but not by "hel".
            hit = wanted.find(lowered(std::string_view(track.at("name").get_string()))) != std::string::npos;
          }
          if (hit) items.push_back(track);
        }
        // "next" is null even when the limit cut the search short, so there is no second page to
        // follow.
        boost::json::object tracks{{"items", std::move(items)}, {"next", nullptr}};
        return FakeHttpResponse::json(
            boost::json::serialize(boost::json::object{{"tracks", std::move(tracks)}}));
      }));
  http_.handle("PUT", "/v1/me/tracks", guarded([this](const RecordedHttpRequest& request) {
                 const auto ids = bodyTexts(request, "ids", kWriteLimit);
                 if (!ids) return badRequest("Invalid ids");
                 std::lock_guard lock(mutex_);
                 // Checks the ids in a pass of its own, so that one unknown id refuses the request
                 // before anything is liked.
                 for (const std::string& id : *ids) {
                   if (!catalog_.contains(id)) return badRequest("Unknown track " + id);
                 }
                 // Read once, so all songs of one request carry the same time.
                 const std::string addedAt = formatISO8601(clock_()).value_or("");
                 for (const std::string& id : *ids) {
                   // Looks at liked_ as it grows, so an id repeated within the request is stored
                   // once. A song liked earlier keeps its place and its old "added_at".
                   const bool present =
                       std::any_of(liked_.begin(), liked_.end(), [&](const boost::json::value& entry) {
                         const boost::json::value* track =
                             entry.is_object() ? entry.get_object().if_contains("track") : nullptr;
                         return track != nullptr && track->is_object() &&
                                track->get_object().at("id") == id.c_str();
                       });
                   if (!present)
                     liked_.push_back(boost::json::object{{"added_at", addedAt}, {"track", catalog_.at(id)}});
                 }
                 return FakeHttpResponse::json("{}");
               }));
  http_.handle(
      "DELETE", "/v1/me/tracks", guarded([this](const RecordedHttpRequest& request) {
        const auto ids = bodyTexts(request, "ids", kWriteLimit);
        if (!ids) return badRequest("Invalid ids");
        std::lock_guard lock(mutex_);
        // Ids that aren't liked, or not even in the catalogue, are no error here. Raw entries
        // without a readable track id match nothing and stay.
        std::erase_if(liked_, [&](const boost::json::value& entry) {
          const boost::json::value* track =
              entry.is_object() ? entry.get_object().if_contains("track") : nullptr;
          const boost::json::value* id =
              track != nullptr && track->is_object() ? track->get_object().if_contains("id") : nullptr;
          return id != nullptr && id->is_string() &&
                 std::find(ids->begin(), ids->end(), std::string_view(id->get_string())) != ids->end();
        });
        return FakeHttpResponse::json("{}");
      }));
  http_.handle("POST", "/v1/me/playlists",
               guarded([this](const RecordedHttpRequest& request) { return createPlaylist(request); }));
}

// Takes the display name as finished JSON, so a text brings its own quotes and null can be given
// as well; the id is plain text and gets escaped here.
void FakeSpotifyService::setProfile(std::string id, std::string displayNameJSON) {
  {
    std::lock_guard lock(mutex_);
    profile_ = R"({"id":)" + boost::json::serialize(boost::json::value(id)) + R"(,"display_name":)" +
               displayNameJSON + "}";
    // Playlists without an owner of their own take this id when they are listed, so changing the
    // profile changes their owner too.
    userID_ = id;
  }
  serveUserPlaylists(id);
}

boost::json::object FakeSpotifyService::trackObject(std::string id, std::string name, std::string artist,
                                                    std::string album, std::int64_t durationMs,
                                                    std::string isrc) {
  // Used for both the track and its album, so album artist and track artist are always the same.
  const boost::json::array artists{boost::json::object{{"name", std::move(artist)}, {"type", "artist"}}};
  return boost::json::object{
      {"type", "track"},
      {"id", id},
      {"uri", "spotify:track:" + id},
      {"href", "https://api.spotify.com/v1/tracks/" + id},
      {"name", std::move(name)},
      {"artists", artists},
      {"album", boost::json::object{{"name", std::move(album)},
                                    {"type", "album"},
                                    {"artists", artists},
                                    {"images", boost::json::array{}},
                                    {"release_date", "2001-05-01"},
                                    {"release_date_precision", "day"}}},
      {"duration_ms", durationMs},
      {"explicit", false},
      {"external_ids", boost::json::object{{"isrc", std::move(isrc)}}},
      {"is_local", false},
      {"popularity", 0},
      {"preview_url", nullptr},
  };
}

// Replaces a track with the same id. Likes and playlist entries hold copies made when they were
// added, so they keep the earlier version.
void FakeSpotifyService::addToCatalog(boost::json::object track) {
  std::lock_guard lock(mutex_);
  // Copied out first, because the track is moved from on the next line.
  const std::string id(track.at("id").as_string());
  catalog_[id] = std::move(track);
}

// The song must be in the catalogue, else at() throws. Unlike the PUT route, this doesn't look for
// an existing like, so a test can list a song twice.
void FakeSpotifyService::like(const std::string& trackID, std::string addedAt) {
  std::lock_guard lock(mutex_);
  liked_.push_back(boost::json::object{{"added_at", std::move(addedAt)}, {"track", catalog_.at(trackID)}});
}

// Takes any JSON, even null, which is why the readers of liked_ ask for an object before looking
// for "track".
void FakeSpotifyService::addLikedEntry(boost::json::value entry) {
  std::lock_guard lock(mutex_);
  liked_.push_back(std::move(entry));
}

// Stores the playlist and its place in the listing under one lock, so no listing request sees one
// without the other. The routes follow after the lock is released.
void FakeSpotifyService::addPlaylist(FakeSpotifyPlaylist playlist) {
  const std::string id = playlist.id;
  {
    std::lock_guard lock(mutex_);
    playlists_.push_back(std::move(playlist));
    listing_.emplace_back(id);
  }
  servePlaylist(id);
}

// The playlist must have been added before and the song must be in the catalogue.
void FakeSpotifyService::addToPlaylist(const std::string& playlistID, const std::string& trackID) {
  std::lock_guard lock(mutex_);
  playlistLocked(playlistID)->entries.push_back(playlistEntryLocked(trackID));
}

// The entry is served exactly as given, at its place among the playlists added before and after
// it.
void FakeSpotifyService::addListingEntry(boost::json::value entry) {
  std::lock_guard lock(mutex_);
  listing_.emplace_back(std::move(entry));
}

// `path` is the one listPage is called with, such as "/v1/me/tracks", without a query. The page
// index depends on the client's limit: offset 40 is page 2 at limit 20 but page 0 at limit 50. A
// fault stays in force for later requests, and a second one for the same page replaces it.
void FakeSpotifyService::breakPage(const std::string& path, std::size_t pageIndex, PageFault fault) {
  std::lock_guard lock(mutex_);
  faults_.insert_or_assign(std::pair{path, pageIndex}, fault);
}

// Call with mutex_ held. `path` serves both as the address for the links and as the key for
// faults, so it has to match the route.
FakeHttpResponse FakeSpotifyService::listPage(const RecordedHttpRequest& request, const std::string& path,
                                              const std::vector<boost::json::value>& items,
                                              std::size_t maximum) {
  const auto page = pageRequest(request, maximum);
  if (!page) return badRequest("Invalid limit or cursor");
  const auto [limit, offset] = *page;
  boost::json::object reply = fakePage(items, offset, limit, baseURL() + path);
  // pageRequest lets no limit below 1 through, so the division is always defined.
  if (const auto fault = faults_.find(std::pair{path, offset / limit}); fault != faults_.end()) {
    switch (fault->second) {
      case PageFault::serverError:
        return FakeHttpResponse::json(R"({"error":{"status":500,"message":"Server error"}})", 500);
      // Keeps status 200, so a client can notice the fault only by the content type or by failing
      // to parse the body.
      case PageFault::notJSON:
        return FakeHttpResponse{.status = 200,
                                .headers = {{"Content-Type", "text/html"}},
                                .body = "<html><body>Upstream error</body></html>"};
      case PageFault::linksToItself:
        // Overrides even the null of a last page, so a client that follows "next" without noticing
        // the repeat never finishes.
        reply["next"] = reply["href"];
        break;
    }
  }
  return FakeHttpResponse::json(boost::json::serialize(reply));
}

// Copies the track and records the present user and time, so later changes to the catalogue or the
// profile don't reach the entry.
boost::json::object FakeSpotifyService::playlistEntryLocked(const std::string& trackID) const {
  return boost::json::object{
      {"added_at", formatISO8601(clock_()).value_or("")},
      {"added_by",
       boost::json::object{{"id", userID_}, {"type", "user"}, {"uri", "spotify:user:" + userID_}}},
      {"is_local", false},
      {"primary_color", nullptr},
      {"track", catalog_.at(trackID)},
      {"video_thumbnail", boost::json::object{{"url", nullptr}}},
  };
}

// Reports only the number of songs and where to get them. "snapshot_id" is the same "s" that
// writes answer, so it can't be used to detect a change.
boost::json::object FakeSpotifyService::listingEntryLocked(const FakeSpotifyPlaylist& playlist) const {
  const std::string ownerID = playlist.ownerID.empty() ? userID_ : playlist.ownerID;
  const std::string address = baseURL() + "/v1/playlists/" + playlist.id;
  return boost::json::object{
      {"collaborative", playlist.collaborative},
      {"description", playlist.description},
      {"href", address},
      {"id", playlist.id},
      {"images", playlist.images},
      {"name", playlist.name},
      {"owner",
       boost::json::object{
           {"display_name", ownerID}, {"id", ownerID}, {"type", "user"}, {"uri", "spotify:user:" + ownerID}}},
      {"primary_color", nullptr},
      {"public", playlist.isPublic},
      {"snapshot_id", "s"},
      {"tracks", boost::json::object{{"href", address + "/tracks"}, {"total", playlist.entries.size()}}},
      {"type", "playlist"},
      {"uri", "spotify:playlist:" + playlist.id},
  };
}

// Gives one id per entry in liked order, repeats included, and passes over raw entries that have
// no track object.
std::vector<std::string> FakeSpotifyService::likedIDs() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const boost::json::value& entry : liked_) {
    const boost::json::value* track = entry.is_object() ? entry.get_object().if_contains("track") : nullptr;
    if (track != nullptr && track->is_object()) ids.emplace_back(track->get_object().at("id").as_string());
  }
  return ids;
}

std::vector<FakeSpotifyPlaylist> FakeSpotifyService::playlists() const {
  std::lock_guard lock(mutex_);
  return playlists_;
}

// The pointer leads into playlists_, so it holds only under mutex_ and until a playlist is added
// or removed.
FakeSpotifyPlaylist* FakeSpotifyService::playlistLocked(const std::string& id) {
  const auto found = std::find_if(playlists_.begin(), playlists_.end(),
                                  [&](const FakeSpotifyPlaylist& playlist) { return playlist.id == id; });
  return found == playlists_.end() ? nullptr : &*found;
}

// Registers the routes of one playlist. The handlers keep its id and look it up on each request,
// because a pointer would dangle once playlists_ grows or shrinks. The routes outlast the
// playlist: after a delete, reads and writes find nothing and get 400.
void FakeSpotifyService::servePlaylist(const std::string& id) {
  const std::string path = "/v1/playlists/" + id;
  const auto guarded = [this](FakeHttpHandler handler) {
    return accounts_.requiringBearer(std::move(handler));
  };
  // Both addresses read the same songs, but each is its own key for breakPage: a fault on
  // "/tracks" leaves "/items" working.
  for (const std::string suffix : {"/tracks", "/items"}) {
    http_.handle("GET", path + suffix, guarded([this, id, path, suffix](const RecordedHttpRequest& request) {
                   std::lock_guard lock(mutex_);
                   const FakeSpotifyPlaylist* playlist = playlistLocked(id);
                   if (playlist == nullptr) return badRequest("Unknown playlist");
                   return listPage(request, path + suffix, playlist->entries, kPlaylistPageLimit);
                 }));
  }
  // Makes the handlers for both PUT, which replaces the songs, and POST, which appends them.
  const auto writeItems = [this, id](bool replace) {
    return [this, id, replace](const RecordedHttpRequest& request) {
      const auto uris = bodyTexts(request, "uris", kItemsWriteLimit);
      if (!uris) return badRequest("Invalid uris");
      std::lock_guard lock(mutex_);
      FakeSpotifyPlaylist* playlist = playlistLocked(id);
      if (playlist == nullptr) return badRequest("Unknown playlist");
      // Entries are gathered here first, so an unknown URI in the middle leaves the playlist
      // unchanged, even when replacing.
      std::vector<boost::json::value> entries;
      for (const std::string& uri : *uris) {
        constexpr std::string_view kPrefix = "spotify:track:";
        // "spotify:track:abc" gives "abc".
        const std::string trackID = uri.starts_with(kPrefix) ? uri.substr(kPrefix.size()) : std::string();
        if (!catalog_.contains(trackID)) return badRequest("Unknown URI " + uri);
        entries.push_back(playlistEntryLocked(trackID));
      }
      if (replace) playlist->entries.clear();
      playlist->entries.insert(playlist->entries.end(), entries.begin(), entries.end());
      return FakeHttpResponse::json(R"({"snapshot_id":"s"})", replace ? 200 : 201);
    };
  };
  http_.handle("PUT", path + "/tracks", guarded(writeItems(true)));
  http_.handle("POST", path + "/tracks", guarded(writeItems(false)));
  http_.handle("PUT", path, guarded([this, id](const RecordedHttpRequest& request) {
                 boost::system::error_code error;
                 const boost::json::value body = boost::json::parse(request.body, error);
                 const boost::json::object* details = error ? nullptr : body.if_object();
                 const boost::json::value* name = details != nullptr ? details->if_contains("name") : nullptr;
                 // The name is required even when only another detail is to change; the other
                 // members may be left out and then keep their values.
                 if (name == nullptr || !name->is_string()) return badRequest("Invalid details");
                 std::lock_guard lock(mutex_);
                 FakeSpotifyPlaylist* playlist = playlistLocked(id);
                 if (playlist == nullptr) return badRequest("Unknown playlist");
                 playlist->name = std::string(name->get_string());
                 if (const boost::json::value* value = details->if_contains("description"))
                   playlist->description = *value;
                 if (const boost::json::value* value = details->if_contains("public"))
                   playlist->isPublic = *value;
                 if (const boost::json::value* value = details->if_contains("collaborative"))
                   playlist->collaborative = *value;
                 return FakeHttpResponse::json("{}");
               }));
  http_.handle("DELETE", path + "/followers", guarded([this, id](const RecordedHttpRequest&) {
                 std::lock_guard lock(mutex_);
                 std::erase_if(playlists_,
                               [&](const FakeSpotifyPlaylist& playlist) { return playlist.id == id; });
                 // Raw listing entries hold no id text in the variant, so they stay even if their
                 // JSON carries the same id.
                 std::erase_if(listing_, [&](const auto& listed) {
                   const std::string* listedID = std::get_if<std::string>(&listed);
                   return listedID != nullptr && *listedID == id;
                 });
                 return FakeHttpResponse::json("{}");
               }));
}

void FakeSpotifyService::serveUserPlaylists(const std::string& userID) {
  const std::optional<std::string> segment = percentEncodePathSegment(userID);
  // An id that can't be written as a path segment gets no route of its own; creating through
  // "/v1/me/playlists" still works.
  if (!segment) return;
  http_.handle("POST", "/v1/users/" + *segment + "/playlists",
               accounts_.requiringBearer(
                   [this](const RecordedHttpRequest& request) { return createPlaylist(request); }));
}

// Takes mutex_ itself, and so does addPlaylist, so the caller must not hold it. The optional
// details are stored as the JSON that came in.
FakeHttpResponse FakeSpotifyService::createPlaylist(const RecordedHttpRequest& request) {
  boost::system::error_code error;
  const boost::json::value body = boost::json::parse(request.body, error);
  const boost::json::object* details = error ? nullptr : body.if_object();
  const boost::json::value* name = details != nullptr ? details->if_contains("name") : nullptr;
  if (name == nullptr || !name->is_string()) return badRequest("Invalid playlist");
  FakeSpotifyPlaylist playlist{.id = {}, .name = std::string(name->get_string()), .ownerID = {}};
  if (const boost::json::value* value = details->if_contains("description")) playlist.description = *value;
  if (const boost::json::value* value = details->if_contains("public")) playlist.isPublic = *value;
  if (const boost::json::value* value = details->if_contains("collaborative"))
    playlist.collaborative = *value;
  {
    // The block ends the lock before addPlaylist takes it again. A counter at 0 gives the id
    // "new1".
    std::lock_guard lock(mutex_);
    playlist.id = "new" + std::to_string(++created_);
  }
  const std::string id = playlist.id;
  // Registers the playlist's routes before the reply is returned, so the client can use the new id
  // at once.
  addPlaylist(std::move(playlist));
  return FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"id", id}}), 201);
}

// The handlers use this object's members, so serving has to end while they still exist.
FakeSpotifyService::~FakeSpotifyService() {
  http_.stop();
}

}  // namespace mervane
