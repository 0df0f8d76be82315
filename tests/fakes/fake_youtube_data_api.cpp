/*
 * Serves the parts of the YouTube Data API that a client under test calls, from an in-memory
 * account. The constructor registers every route, and each handler checks its query strictly,
 * works on the shared state under mutex_ and sends a rejected request through refuse(), which
 * records the problem for problems() and answers 400. The three paged listings (liked videos,
 * playlists, playlist items) go through page(), which cuts the slice and issues the token that
 * leads to the next one. liked_ and the playlists hold only video ids, which the listings look up
 * in catalog_, so a video has to be in the catalogue before a listing reaches its id.
 */
#include "tests/fakes/fake_youtube_data_api.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <utility>

#include "tests/fakes/song_fixture.h"

namespace mervane {

namespace {

// Upper bound page() accepts for "maxResults"; 0 or 51 is refused rather than clamped.
constexpr std::size_t kMaxResults = 50;
constexpr std::size_t kMaxSearchResults = 20;

// Follows the keys of path down through nested objects and returns the text at the end. A missing
// key, a step into something that is no object and a final value that is no string all give
// nullopt, so callers need one check for every malformed shape.
std::optional<std::string> textAt(const boost::json::value& root,
                                  std::initializer_list<std::string_view> path) {
  const boost::json::value* value = &root;
  for (std::string_view key : path) {
    const boost::json::object* object = value->if_object();
    value = object != nullptr ? object->if_contains(key) : nullptr;
    if (value == nullptr) return std::nullopt;
  }
  if (!value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// The request's body as JSON; null when it is none.
boost::json::value jsonBody(const RecordedHttpRequest& request) {
  // The overload with an error code keeps malformed input from throwing out of a handler.
  boost::system::error_code error;
  boost::json::value body = boost::json::parse(request.body, error);
  // A null body makes each later textAt() return nullopt, so broken JSON is refused by the same
  // checks as a missing field.
  return error ? boost::json::value() : body;
}

FakeHttpResponse noContent() {
  FakeHttpResponse reply;
  reply.status = 204;
  return reply;
}

// An empty body sent with a Content-Type header still counts as having a body.
bool bodyless(const RecordedHttpRequest& request) {
  return request.body.empty() && !request.header("Content-Type");
}
// Tokens contain "%", "=" and "/" on purpose of their form: they must be percent-encoded when put
// into a query, and readToken() compares with the plain text.
constexpr std::string_view kTokenPrefix = "pg%2F";
constexpr std::string_view kTokenSuffix = "=/=";

// The inverse of pageToken(): "pg%2Fliked_20=/=" gives {"liked", 20}. Anything of another form
// gives nullopt. Prefix and suffix cannot overlap, so both can be removed once both have matched.
std::optional<std::pair<std::string, std::size_t>> readToken(std::string_view token) {
  if (!token.starts_with(kTokenPrefix) || !token.ends_with(kTokenSuffix)) return std::nullopt;
  token.remove_prefix(kTokenPrefix.size());
  token.remove_suffix(kTokenSuffix.size());
  // Splits at the last underscore because a list key may contain some itself: "items:a_b_40" is
  // key "items:a_b" and offset 40.
  const std::size_t split = token.rfind('_');
  if (split == std::string_view::npos) return std::nullopt;
  std::size_t offset = 0;
  const std::string_view digits = token.substr(split + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  // Checking end as well as error rejects trailing characters such as "20x", which from_chars
  // alone would read as 20. No digits at all, or a number too large, sets error.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair{std::string(token.substr(0, split)), offset};
}

// The search writes its snippets' texts as HTML does: "&", "<", ">", '"' and "'" as references.
std::string htmlEscaped(std::string_view text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

// Drops the fraction of a second and never writes hours: 225000 ms is 225 s and gives "PT3M45S",
// while 3600000 ms gives "PT60M0S".
std::string isoDuration(std::int64_t durationMs) {
  const std::int64_t seconds = durationMs / 1000;
  char text[48];
  // The casts match %lld, since std::int64_t is not long long on every platform.
  std::snprintf(text, sizeof text, "PT%lldM%lldS", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

// Builds the OAuth server on the same HTTP service as the API, then registers the routes. The
// handlers capture this, so the object has to stay at its address for as long as http_ serves.
FakeYouTubeDataAPI::FakeYouTubeDataAPI(Options options)
    : oauth_(http_, FakeOAuthServer::Options{
                        .authorizePath = "/o/oauth2/v2/auth",
                        .tokenPath = "/token",
                        .client = {.clientID = std::move(options.clientID),
                                   .clientSecret = std::move(options.clientSecret),
                                   .redirectURI = "http://127.0.0.1:" + std::to_string(options.redirectPort) +
                                                  "/callback"},
                        .clock = std::move(options.clock)}) {
  // Wraps each handler registered below; a new route needs the same wrapper to be subject to the
  // bearer check.
  const auto guarded = [this](FakeHttpHandler handler) { return oauth_.requiringBearer(std::move(handler)); };
  http_.handle("GET", std::string(kChannelsPath), guarded([this](const RecordedHttpRequest& request) {
                 std::lock_guard lock(mutex_);
                 // Compares the whole query as text, so the same parameters in another order are
                 // refused too.
                 if (request.query != "part=snippet&mine=true")
                   return refuse("channels query " + request.query);
                 boost::json::object channel{{"kind", "youtube#channel"},
                                             {"id", channelID_},
                                             {"snippet", boost::json::object{{"title", channelTitle_}}}};
                 return FakeHttpResponse::json(
                     boost::json::serialize(boost::json::object{{"items", boost::json::array{channel}}}));
               }));
  http_.handle("GET", std::string(kVideosPath), guarded([this](const RecordedHttpRequest& request) {
                 std::lock_guard lock(mutex_);
                 // page() calls the entry function before it returns, so the lookups in it run
                 // under the lock taken above.
                 return page(
                     request, "liked", {"myRating=like", "part=snippet,contentDetails"},
                     [this](std::size_t index) {
                       // at() throws for an id the catalogue lacks, and like() does not check for
                       // that, so the video must have been added by the time this page is read.
                       return boost::json::value(videoResource(catalog_.at(liked_[index])));
                     },
                     liked_.size());
               }));
  http_.handle("GET", std::string(kPlaylistsPath), guarded([this](const RecordedHttpRequest& request) {
                 std::lock_guard lock(mutex_);
                 return page(
                     request, "playlists", {"mine=true", "part=snippet,contentDetails"},
                     [this](std::size_t index) {
                       const FakeYouTubeDataPlaylist& playlist = playlists_[index];
                       return boost::json::value(boost::json::object{
                           {"kind", "youtube#playlist"},
                           {"id", playlist.id},
                           {"snippet", boost::json::object{{"title", playlist.title},
                                                           {"description", playlist.description}}},
                           {"contentDetails", boost::json::object{{"itemCount", playlist.videoIDs.size()}}}});
                     },
                     playlists_.size());
               }));
  http_.handle(
      "GET", std::string(kPlaylistItemsPath), guarded([this](const RecordedHttpRequest& request) {
        std::lock_guard lock(mutex_);
        const std::vector<std::pair<std::string, std::string>> items = request.queryItems();
        // The playlist id is needed before page() can run, since it selects both the entries and
        // the list key. page() then checks the full query again, including the first parameter.
        if (items.size() < 2 || items[1].first != "playlistId")
          return refuse("playlistItems query " + request.query);
        const std::string id = items[1].second;
        const auto playlist = std::find_if(playlists_.begin(), playlists_.end(),
                                           [&](const auto& each) { return each.id == id; });
        if (playlist == playlists_.end()) return refuse("unknown playlist " + id);
        // Putting the id into the list key ties tokens to one playlist: a token issued for
        // "items:A" is refused for "items:B". The iterator stays valid because the lock is held
        // throughout.
        return page(
            request, "items:" + id, {"part=snippet", "playlistId=*"},
            [this, playlist](std::size_t index) {
              return boost::json::value(playlistItemResource(catalog_.at(playlist->videoIDs[index])));
            },
            playlist->videoIDs.size());
      }));
  // This handler and the ones below forward to methods that take mutex_ themselves, so the lambdas
  // must not lock it.
  http_.handle("GET", std::string(kSearchPath),
               guarded([this](const RecordedHttpRequest& request) { return search(request); }));
  http_.handle("POST", std::string(kRatePath),
               guarded([this](const RecordedHttpRequest& request) { return rate(request); }));
  http_.handle("POST", std::string(kPlaylistsPath),
               guarded([this](const RecordedHttpRequest& request) { return insertPlaylist(request); }));
  http_.handle("DELETE", std::string(kPlaylistsPath),
               guarded([this](const RecordedHttpRequest& request) { return deletePlaylist(request); }));
  http_.handle("POST", std::string(kPlaylistItemsPath),
               guarded([this](const RecordedHttpRequest& request) { return insertPlaylistItem(request); }));
}

// Answers with the catalogue videos that match the query text, in catalogue order and up to
// "maxResults". There is one page only: the reply has no nextPageToken.
FakeHttpResponse FakeYouTubeDataAPI::search(const RecordedHttpRequest& request) {
  std::lock_guard lock(mutex_);
  const std::vector<std::pair<std::string, std::string>> items = request.queryItems();
  // The prefix fixes the first three parameters and their order as raw text; the count and the two
  // names then fix the rest.
  if (!request.query.starts_with("part=snippet&type=video&videoCategoryId=10&maxResults=") ||
      items.size() != 5 || items[3].first != "maxResults" || items[4].first != "q")
    return refuse("search query " + request.query);
  std::size_t maxResults = 0;
  const std::string& digits = items[3].second;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), maxResults);
  if (error != std::errc() || end != digits.data() + digits.size() || maxResults == 0 ||
      maxResults > kMaxSearchResults)
    return refuse("search maxResults " + digits);
  const std::string& text = items[4].second;
  boost::json::array results;
  for (const auto& [id, video] : catalog_) {
    // Tested before the match, so the loop ends as soon as the reply is full.
    if (results.size() == maxResults) break;
    // A video matches if the query contains its title, as "Some Artist Some Title" does, or if its
    // title or channel name contains the query. The comparison is case-sensitive, and an empty
    // query matches every video.
    if (text.find(video.title) == std::string::npos && video.title.find(text) == std::string::npos &&
        video.channelTitle.find(text) == std::string::npos)
      continue;
    // Here "id" is an object holding the video id, whereas videoResource() writes it as a plain
    // string. Only the two snippet texts are escaped.
    results.push_back(boost::json::object{
        {"kind", "youtube#searchResult"},
        {"id", boost::json::object{{"kind", "youtube#video"}, {"videoId", video.id}}},
        {"snippet", boost::json::object{{"title", htmlEscaped(video.title)},
                                        {"channelTitle", htmlEscaped(video.channelTitle)}}}});
  }
  return FakeHttpResponse::json(boost::json::serialize(
      boost::json::object{{"kind", "youtube#searchListResponse"}, {"items", std::move(results)}}));
}

// Sets or clears the like of one catalogue video. The parameters must come as "id", then "rating",
// and the only ratings taken are "like" and "none".
FakeHttpResponse FakeYouTubeDataAPI::rate(const RecordedHttpRequest& request) {
  std::lock_guard lock(mutex_);
  const std::vector<std::pair<std::string, std::string>> items = request.queryItems();
  if (!bodyless(request)) return refuse("rate with a body");
  if (items.size() != 2 || items[0].first != "id" || items[1].first != "rating" ||
      (items[1].second != "like" && items[1].second != "none"))
    return refuse("rate query " + request.query);
  const std::string& id = items[0].second;
  if (!catalog_.contains(id)) return refuse("unknown video " + id);
  // Removing first serves both ratings: "none" needs nothing more and does no harm on a video not
  // liked, and a repeated "like" moves the video to the end instead of listing it twice.
  std::erase(liked_, id);
  if (items[1].second == "like") liked_.push_back(id);
  return noContent();
}

// Creates an empty playlist from a JSON body and returns its resource with the new id, which later
// item inserts and deletes refer to.
FakeHttpResponse FakeYouTubeDataAPI::insertPlaylist(const RecordedHttpRequest& request) {
  std::lock_guard lock(mutex_);
  const boost::json::value body = jsonBody(request);
  const std::optional<std::string> title = textAt(body, {"snippet", "title"});
  const std::optional<std::string> description = textAt(body, {"snippet", "description"});
  // The description must be present but may be empty. A missing privacyStatus is an empty
  // optional, which compares unequal to "private" and is refused as well.
  if (request.query != "part=snippet,status" || !title || !description ||
      textAt(body, {"status", "privacyStatus"}) != "private")
    return refuse("playlist insert " + request.query + " " + request.body);
  // size() counts bytes, not characters, so a UTF-8 "é" uses up two.
  if (description->size() > kMaxDescriptionBytes)
    return refuse("playlist description of " + std::to_string(description->size()) + " bytes");
  // The counter rises only once every check has passed, and deleting a playlist does not lower it,
  // so a generated id is not handed out a second time.
  FakeYouTubeDataPlaylist playlist{
      .id = "PLd" + std::to_string(++createdPlaylists_), .title = *title, .description = *description};
  // Built before the playlist is moved into the list, as its strings are copied from there.
  boost::json::object reply{
      {"kind", "youtube#playlist"},
      {"id", playlist.id},
      {"snippet", boost::json::object{{"title", playlist.title}, {"description", playlist.description}}},
      {"status", boost::json::object{{"privacyStatus", "private"}}}};
  playlists_.push_back(std::move(playlist));
  return FakeHttpResponse::json(boost::json::serialize(reply));
}

// Removes one playlist by id. A second delete of the same id is refused as unknown rather than
// answered with 204.
FakeHttpResponse FakeYouTubeDataAPI::deletePlaylist(const RecordedHttpRequest& request) {
  std::lock_guard lock(mutex_);
  const std::vector<std::pair<std::string, std::string>> items = request.queryItems();
  if (!bodyless(request)) return refuse("playlist delete with a body");
  if (items.size() != 1 || items[0].first != "id") return refuse("playlist delete " + request.query);
  const auto found =
      std::find_if(playlists_.begin(), playlists_.end(),
                   [&](const FakeYouTubeDataPlaylist& each) { return each.id == items[0].second; });
  if (found == playlists_.end()) return refuse("unknown playlist " + items[0].second);
  playlists_.erase(found);
  return noContent();
}

// Appends a catalogue video to an existing playlist and answers with the item resource. The same
// video may be added repeatedly, and each insert makes an entry of its own.
FakeHttpResponse FakeYouTubeDataAPI::insertPlaylistItem(const RecordedHttpRequest& request) {
  std::lock_guard lock(mutex_);
  const boost::json::value body = jsonBody(request);
  const std::optional<std::string> playlistID = textAt(body, {"snippet", "playlistId"});
  const std::optional<std::string> videoID = textAt(body, {"snippet", "resourceId", "videoId"});
  // An absent playlistID equals no id, so a body without one ends up as "not found" and needs no
  // separate check.
  const auto found = std::find_if(playlists_.begin(), playlists_.end(),
                                  [&](const FakeYouTubeDataPlaylist& each) { return each.id == playlistID; });
  // The test of videoID has to stay ahead of the catalogue lookup, which dereferences it.
  if (request.query != "part=snippet" || found == playlists_.end() || !videoID ||
      !catalog_.contains(*videoID) || textAt(body, {"snippet", "resourceId", "kind"}) != "youtube#video")
    return refuse("playlist item " + request.query + " " + request.body);
  found->videoIDs.push_back(*videoID);
  return FakeHttpResponse::json(boost::json::serialize(playlistItemResource(catalog_.at(*videoID))));
}

// Returns a copy made under the lock, so the caller's list does not change while requests go on.
std::vector<std::string> FakeYouTubeDataAPI::likedVideoIDs() const {
  std::lock_guard lock(mutex_);
  return liked_;
}

std::vector<FakeYouTubeDataPlaylist> FakeYouTubeDataAPI::playlists() const {
  std::lock_guard lock(mutex_);
  return playlists_;
}

// Derives a video from the fixture song at this 0-based index: index 0 becomes "ytd01" and index
// 11 "ytd12". An index past the fixture throws from at().
FakeYouTubeVideo FakeYouTubeDataAPI::fixtureVideo(std::size_t index) {
  const song_fixture::FixtureSong& song = song_fixture::kSongs.at(index);
  char id[16];
  std::snprintf(id, sizeof id, "ytd%02zu", index + 1);
  return FakeYouTubeVideo{.id = id,
                          .title = std::string(song.title),
                          .channelTitle = std::string(song.artist) + " - Topic",
                          .categoryID = "10",
                          .duration = isoDuration(song.durationMs)};
}

// An absent category or duration leaves its key out. "contentDetails" itself is always written, if
// need be as an empty object.
boost::json::object FakeYouTubeDataAPI::videoResource(const FakeYouTubeVideo& video) {
  boost::json::object snippet{{"title", video.title}, {"channelTitle", video.channelTitle}};
  if (video.categoryID) snippet["categoryId"] = *video.categoryID;
  boost::json::object details;
  if (video.duration) details["duration"] = *video.duration;
  return boost::json::object{{"kind", "youtube#video"},
                             {"id", video.id},
                             {"snippet", std::move(snippet)},
                             {"contentDetails", std::move(details)}};
}

// The video's id sits under "resourceId", and its channel under "videoOwnerChannelTitle" instead
// of "channelTitle". Category and duration are not part of this resource.
boost::json::object FakeYouTubeDataAPI::playlistItemResource(const FakeYouTubeVideo& video) {
  boost::json::object snippet{
      {"title", video.title},
      {"videoOwnerChannelTitle", video.channelTitle},
      {"resourceId", boost::json::object{{"kind", "youtube#video"}, {"videoId", video.id}}}};
  return boost::json::object{{"kind", "youtube#playlistItem"}, {"snippet", std::move(snippet)}};
}

// Builds a listing body from ready-made entries. Unlike the replies of page() it has no
// "pageInfo", and the token is written as given, without any check.
std::string FakeYouTubeDataAPI::listPage(boost::json::array entries,
                                         std::optional<std::string> nextPageToken) {
  boost::json::object reply{{"kind", "youtube#listResponse"}, {"items", std::move(entries)}};
  if (nextPageToken) reply["nextPageToken"] = *nextPageToken;
  return boost::json::serialize(reply);
}

// The offset is the index of the next page's first entry, not a page number: key "liked" and
// offset 20 give "pg%2Fliked_20=/=".
std::string FakeYouTubeDataAPI::pageToken(std::string_view listKey, std::size_t offset) {
  return std::string(kTokenPrefix) + std::string(listKey) + "_" + std::to_string(offset) +
         std::string(kTokenSuffix);
}

void FakeYouTubeDataAPI::setChannel(std::string id, std::string title) {
  std::lock_guard lock(mutex_);
  channelID_ = std::move(id);
  channelTitle_ = std::move(title);
}

// The key is the offset at which a page starts, so with 20 entries a page the second page is
// offset 20. The reply is used for every matching request until it is replaced or cleared.
void FakeYouTubeDataAPI::setPageReply(std::string_view listKey, std::size_t offset, FakeHttpResponse reply) {
  std::lock_guard lock(mutex_);
  scriptedPages_.insert_or_assign(std::pair{std::string(listKey), offset}, std::move(reply));
}

void FakeYouTubeDataAPI::clearPageReplies() {
  std::lock_guard lock(mutex_);
  scriptedPages_.clear();
}

void FakeYouTubeDataAPI::setPageSize(std::size_t size) {
  std::lock_guard lock(mutex_);
  // A size of 0 would give empty pages whose token leads back to the same offset, and a client
  // following them would never finish.
  pageSize_ = std::max<std::size_t>(size, 1);
}

void FakeYouTubeDataAPI::addVideo(FakeYouTubeVideo video) {
  std::lock_guard lock(mutex_);
  // The key is copied out first, because video is moved from in the next statement.
  std::string id = video.id;
  catalog_.insert_or_assign(std::move(id), std::move(video));
}

// Takes no lock itself, since addVideo() locks for each song; a request arriving meanwhile may see
// part of the fixture.
void FakeYouTubeDataAPI::addFixtureVideos() {
  for (std::size_t i = 0; i < song_fixture::kSongs.size(); ++i)
    addVideo(fixtureVideo(i));
}

// Appends without the checks of rate(): the id may be unknown to the catalogue or already liked,
// in which case it is listed twice.
void FakeYouTubeDataAPI::like(const std::string& videoID) {
  std::lock_guard lock(mutex_);
  liked_.push_back(videoID);
}

void FakeYouTubeDataAPI::addPlaylist(FakeYouTubeDataPlaylist playlist) {
  std::lock_guard lock(mutex_);
  playlists_.push_back(std::move(playlist));
}

std::vector<std::string> FakeYouTubeDataAPI::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

// Records the problem and builds the 400 reply. It takes no lock, so the caller must hold mutex_.
// The text is copied into problems_ before it is moved into the message.
FakeHttpResponse FakeYouTubeDataAPI::refuse(std::string problem) {
  problems_.push_back(problem);
  boost::json::object error{{"code", 400}, {"message", std::move(problem)}};
  return FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"error", std::move(error)}}),
                                400);
}

// Answers one page of a listing of count entries: it checks the query, takes the offset from the
// token (0 without one), gives a scripted reply precedence and otherwise builds the slice through
// entry. The caller must hold mutex_, as for refuse().
FakeHttpResponse FakeYouTubeDataAPI::page(const RecordedHttpRequest& request, std::string_view listKey,
                                          const std::vector<std::string>& expectedItems,
                                          const std::function<boost::json::value(std::size_t)>& entry,
                                          std::size_t count) {
  // The leading items must arrive as written ("*" takes any value), then "maxResults", then at most a
  // page token.
  std::vector<std::string_view> raw;
  // Splits the query by hand to compare its leading items exactly as sent; queryItems() below
  // supplies the values of the remaining ones.
  std::string_view rest = request.query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    raw.push_back(rest.substr(0, amp));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  const std::size_t leading = expectedItems.size();
  // With two expected items this allows three parts, or four with a page token.
  if (raw.size() < leading + 1 || raw.size() > leading + 2) return refuse("query " + request.query);
  for (std::size_t i = 0; i < leading; ++i) {
    const std::string& expected = expectedItems[i];
    // For "playlistId=*" only the star is cut off, so the item must still start with
    // "playlistId=".
    const bool any = expected.ends_with("=*");
    if (any ? !raw[i].starts_with(expected.substr(0, expected.size() - 1)) : raw[i] != expected)
      return refuse("query " + request.query);
  }
  const std::vector<std::pair<std::string, std::string>> items = request.queryItems();
  if (items[leading].first != "maxResults") return refuse("query " + request.query);
  std::size_t maxResults = 0;
  const std::string& digits = items[leading].second;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), maxResults);
  if (error != std::errc() || end != digits.data() + digits.size() || maxResults == 0 ||
      maxResults > kMaxResults)
    return refuse("maxResults " + digits);
  std::size_t offset = 0;
  if (raw.size() == leading + 2) {
    if (items[leading + 1].first != "pageToken") return refuse("query " + request.query);
    const auto token = readToken(items[leading + 1].second);
    // A token of another list is refused, and so is an offset beyond the end, which can arise when
    // the list has shrunk since the token was issued. An offset equal to count is accepted and
    // gives an empty page.
    if (!token || token->first != listKey || token->second > count)
      return refuse("unknown page token for " + std::string(listKey));
    offset = token->second;
  }
  // Looked up only after the query has passed every check, so a scripted page does not hide a
  // malformed request.
  if (const auto scripted = scriptedPages_.find(std::pair{std::string(listKey), offset});
      scripted != scriptedPages_.end())
    return scripted->second;
  // The smaller of the requested and the configured size applies. With 45 entries, offset 40,
  // maxResults 50 and page size 20, the end is min(45, 60) = 45, which leaves entries 40 to 44.
  const std::size_t pageEnd = std::min(count, offset + std::min(maxResults, pageSize_));
  boost::json::array entries;
  for (std::size_t i = offset; i < pageEnd; ++i)
    entries.push_back(entry(i));
  boost::json::object reply{{"kind", "youtube#listResponse"},
                            {"pageInfo", boost::json::object{{"totalResults", count}}},
                            {"items", std::move(entries)}};
  // Written only while entries remain, so its absence marks the last page. With 45 entries and
  // pages of 20, the first page ends at 20 and its token carries that offset.
  if (pageEnd < count) reply["nextPageToken"] = pageToken(listKey, pageEnd);
  return FakeHttpResponse::json(boost::json::serialize(reply));
}

// Stops the service before the members are destroyed, because the handlers reach them through
// this.
FakeYouTubeDataAPI::~FakeYouTubeDataAPI() {
  http_.stop();
}

}  // namespace mervane
