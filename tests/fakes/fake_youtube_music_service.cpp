/*
 * Answers YouTube Music web requests over a local HTTP service from an in-memory song catalogue, a
 * liked list and playlists, so tests can run a client against it. A request first passes
 * refusal(), which checks credentials, signature, query items and client context; browse requests
 * then go through answer() to a scripted reply or a page built on the spot, and the other
 * endpoints go through handleEndpoint() to a function that searches or changes the lists. Pages
 * vary on purpose in how they carry the next token, the video id and the row wrapping. Tests add
 * songs before the likes and playlists that name them are served, because rows are looked up in
 * the catalogue by video id. The lists, session, page sizes and scripted replies are shared
 * between test and server threads under one mutex.
 */
#include "tests/fakes/fake_youtube_music_service.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <utility>

#include "tests/fakes/song_fixture.h"

namespace mervane {

namespace {

// The two list ids that page() lays out itself. Other ids, apart from suggestions, are looked up
// as a playlist's id with "VL" in front.
constexpr std::string_view kLikedSongs = "FEmusic_liked_videos";
constexpr std::string_view kLibraryPlaylists = "FEmusic_liked_playlists";
// Starts the list id of the suggestions that follow an owned playlist.
constexpr std::string_view kSuggestions = "SUGGEST";
// The prefix and suffix put "%", "+", "/" and "=" into each token, characters that change meaning
// in a query unless they are encoded. A token that comes back with "%3D" turned into "=" no longer
// starts with the prefix, so readToken() rejects it.
constexpr std::string_view kTokenPrefix = "4qmF%3D";
constexpr std::string_view kTokenSuffix = "+/=";
// Compared as opaque text: search() refuses a request whose "params" differs from it in a single
// character.
constexpr std::string_view kSongsFilter = "EgWKAQIIAWoKEAkQBRAKEAMQBA%3D%3D";
// Limits both the songs of one create request and the actions of one edit request: 100 pass, 101
// get a 400.
constexpr std::size_t kMaxPlaylistBatch = 100;

// Accepts a null object and gives nullopt for a missing key or a value that is not a string.
// Lookups can therefore be chained, as in textOf(objectOf(&body, "target"), "videoId"), with a
// single check at the end.
std::optional<std::string> textOf(const boost::json::object* object, std::string_view key) {
  const boost::json::value* value = object != nullptr ? object->if_contains(key) : nullptr;
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

const boost::json::object* objectOf(const boost::json::object* object, std::string_view key) {
  const boost::json::value* value = object != nullptr ? object->if_contains(key) : nullptr;
  return value != nullptr ? value->if_object() : nullptr;
}

// Like objectOf(), returns a pointer into the parsed body, null when the key is missing or holds
// another type. The pointer is good only while that body lives.
const boost::json::array* arrayOf(const boost::json::object* object, std::string_view key) {
  const boost::json::value* value = object != nullptr ? object->if_contains(key) : nullptr;
  return value != nullptr ? value->if_array() : nullptr;
}

// Puts the status both in the JSON error body and on the HTTP reply, so a client may read either.
FakeHttpResponse refused(int status, std::string message) {
  boost::json::object error{{"code", status}, {"message", std::move(message)}};
  return FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"error", std::move(error)}}),
                                status);
}

// Gives lowercase hex, two digits a byte, so 40 characters for SHA-1. refusal() compares the
// result as text, which means a client signing in uppercase hex is refused.
std::string sha1Hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha1(), nullptr);
  std::string hex;
  // Two hex digits and the terminating zero that snprintf writes.
  char pair[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

// Drops the part below a second and shows hours only from 3600 seconds on. 225000 ms gives "3:45"
// and 3725000 ms gives "1:02:05"; minutes are padded to two digits only behind an hour.
std::string durationText(std::int64_t durationMs) {
  const std::int64_t seconds = durationMs / 1000;
  char text[48];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return text;
}

boost::json::object runs(std::initializer_list<std::string_view> texts) {
  boost::json::array list;
  for (std::string_view text : texts)
    list.push_back(boost::json::object{{"text", text}});
  return boost::json::object{{"runs", std::move(list)}};
}

// A run that links to a page of the catalogue, as artist and album names are written.
boost::json::object linkedRun(std::string_view text, std::string_view browseID, std::string_view pageType) {
  return boost::json::object{
      {"text", text},
      {"navigationEndpoint",
       boost::json::object{
           {"clickTrackingParams", "CO8MEMn0AhgAIhMI"},
           {"browseEndpoint",
            boost::json::object{{"browseId", browseID},
                                {"browseEndpointContextSupportedConfigs",
                                 boost::json::object{{"browseEndpointContextMusicConfig",
                                                      boost::json::object{{"pageType", pageType}}}}}}}}}};
}

// Takes finished runs instead of plain texts, so that a column can mix linked runs with unlinked
// separators and lengths.
boost::json::object flexColumn(boost::json::array columnRuns) {
  return boost::json::object{
      {"musicResponsiveListItemFlexColumnRenderer",
       boost::json::object{{"text", boost::json::object{{"runs", std::move(columnRuns)}}},
                           {"displayPriority", "MUSIC_RESPONSIVE_LIST_ITEM_COLUMN_DISPLAY_PRIORITY_HIGH"}}}};
}

boost::json::object nextContinuation(const std::string& token) {
  return boost::json::object{{"nextContinuationData",
                              boost::json::object{{"continuation", token}, {"clickTrackingParams", "CA=="}}}};
}

// The first page of a playlist, as the service answers its browse id: the header in the tabs, the song
// shelf in the secondary contents (none for an empty playlist), and the section list around the shelf
// continuing, when `suggestions` is set, into songs the service suggests adding (listed first, as a reader
// must not rely on the order).
boost::json::object playlistFirstPage(const std::string& title, std::optional<boost::json::object> shelf,
                                      const std::optional<std::string>& suggestions) {
  // The suggestions token goes on the section list, while the playlist's own next token is inside
  // the shelf. A reader that takes the first continuation it meets would add songs that are not in
  // the playlist.
  boost::json::object sectionList;
  if (suggestions) sectionList["continuations"] = boost::json::array{nextContinuation(*suggestions)};
  boost::json::array sections;
  if (shelf) sections.push_back(boost::json::object{{"musicPlaylistShelfRenderer", std::move(*shelf)}});
  sectionList["contents"] = std::move(sections);
  sectionList["trackingParams"] = "CB4Qui8iEwi9";
  boost::json::object header{
      {"musicResponsiveHeaderRenderer",
       boost::json::object{{"title", runs({title})}, {"subtitle", runs({"Playlist"})}}}};
  return boost::json::object{
      {"responseContext", boost::json::object{{"visitorData", "CgtWaXNpdG9yRGF0YQ%3D%3D"}}},
      {"contents",
       boost::json::object{
           {"twoColumnBrowseResultsRenderer",
            boost::json::object{
                {"secondaryContents", boost::json::object{{"sectionListRenderer", std::move(sectionList)}}},
                {"tabs",
                 boost::json::array{boost::json::object{
                     {"tabRenderer",
                      boost::json::object{
                          {"content",
                           boost::json::object{{"sectionListRenderer",
                                                boost::json::object{{"contents", boost::json::array{std::move(
                                                                                     header)}}}}}}}}}}}}}}},
      {"trackingParams", "CAAQhGciEwi9"}};
}

// The token of the page of `listID` that starts at `offset`.
std::string tokenFor(const std::string& listID, std::size_t offset) {
  // For list "VLPLnew1" and offset 2 this gives "4qmF%3DVLPLnew1_2+/=". readToken() is the
  // inverse, so the two must change together.
  return std::string(kTokenPrefix) + listID + "_" + std::to_string(offset) + std::string(kTokenSuffix);
}

std::optional<std::pair<std::string, std::size_t>> readToken(std::string_view token) {
  if (!token.starts_with(kTokenPrefix) || !token.ends_with(kTokenSuffix)) return std::nullopt;
  token.remove_prefix(kTokenPrefix.size());
  token.remove_suffix(kTokenSuffix.size());
  // Splits at the last underscore because list ids contain underscores themselves:
  // "FEmusic_liked_videos_100" must give the list "FEmusic_liked_videos" and offset 100.
  const std::size_t split = token.rfind('_');
  if (split == std::string_view::npos) return std::nullopt;
  std::size_t offset = 0;
  const std::string_view digits = token.substr(split + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), offset);
  // The digits must be consumed to the end, so an empty offset or one with trailing characters
  // makes the whole token unreadable instead of being cut to a number.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return std::pair{std::string(token.substr(0, split)), offset};
}

boost::json::object tile(std::string_view browseID, std::string_view title, boost::json::array menuItems) {
  return boost::json::object{
      {"musicTwoRowItemRenderer",
       boost::json::object{
           {"title", runs({title})},
           {"subtitle", runs({"Playlist"})},
           {"navigationEndpoint",
            boost::json::object{{"browseEndpoint", boost::json::object{{"browseId", browseID}}}}},
           {"menu",
            boost::json::object{{"menuRenderer", boost::json::object{{"items", std::move(menuItems)}}}}},
       }},
  };
}

// Ownership shows in one of two ways: a delete entry nested in a confirmation dialog, or an edit
// entry. page() alternates between them, so a reader has to recognise both.
boost::json::array ownedMenu(const std::string& id, bool deleteOnly) {
  if (deleteOnly) {
    return boost::json::array{boost::json::object{
        {"menuServiceItemRenderer",
         boost::json::object{
             {"text", runs({"Delete playlist"})},
             {"serviceEndpoint",
              boost::json::object{
                  {"confirmDialogEndpoint",
                   boost::json::object{
                       {"content", boost::json::object{{"deletePlaylistEndpoint",
                                                        boost::json::object{{"playlistId", id}}}}}}}}}}}}};
  }
  return boost::json::array{boost::json::object{
      {"menuNavigationItemRenderer",
       boost::json::object{{"text", runs({"Edit playlist"})},
                           {"navigationEndpoint", boost::json::object{{"playlistEditEndpoint", {}}}}}}}};
}

// The menu of a playlist that is not the user's own: it offers saving to the library and has
// neither the delete nor the edit entry of ownedMenu().
boost::json::array followedMenu(const std::string& id) {
  return boost::json::array{boost::json::object{
      {"toggleMenuServiceItemRenderer",
       boost::json::object{{"defaultText", runs({"Save to library"})},
                           {"defaultServiceEndpoint",
                            boost::json::object{{"likeEndpoint", boost::json::object{{"target", id}}}}}}}}};
}

// A page of `items`: the first page inside the browse result's tabs, a continuation page in one of the two
// shapes; `token` names the next page.
// The item at the end of a shelf that continues it.
boost::json::object continuationItem(const std::string& token) {
  return boost::json::object{
      {"continuationItemRenderer",
       boost::json::object{
           {"trigger", "CONTINUATION_TRIGGER_ON_ITEM_SHOWN"},
           {"continuationEndpoint",
            boost::json::object{
                {"continuationCommand",
                 boost::json::object{{"token", token}, {"request", "CONTINUATION_REQUEST_TYPE_BROWSE"}}}}}}}};
}

// Builds pages of the liked songs (`rows` true) and of the library tiles (`rows` false). The flag
// picks the key of the item list and the name of the renderer around it; `first` picks the outer
// wrapping, and `commandShape` where the token goes and how a later page is wrapped.
boost::json::object pageOf(boost::json::array items, bool first, bool rows,
                           const std::optional<std::string>& token, bool commandShape) {
  const std::string_view itemsKey = rows ? "contents" : "items";
  boost::json::object container;
  // The token item must be appended before the items are moved into the container below;
  // afterwards the list here is no longer the one that is sent.
  if (token && commandShape) {
    items.push_back(continuationItem(*token));
  }
  container[itemsKey] = std::move(items);
  if (token && !commandShape) {
    container["continuations"] = boost::json::array{
        boost::json::object{{"nextContinuationData", boost::json::object{{"continuation", *token},
                                                                         {"clickTrackingParams", "CA=="}}}}};
  }
  boost::json::object reply{
      {"responseContext", boost::json::object{{"visitorData", "CgtWaXNpdG9yRGF0YQ%3D%3D"}}}};
  if (first) {
    boost::json::object shelf{{rows ? "musicShelfRenderer" : "gridRenderer", std::move(container)}};
    reply["contents"] = boost::json::object{
        {"singleColumnBrowseResultsRenderer",
         boost::json::object{
             {"tabs", boost::json::array{boost::json::object{
                          {"tabRenderer",
                           boost::json::object{
                               {"content", boost::json::object{
                                               {"sectionListRenderer",
                                                boost::json::object{{"contents", boost::json::array{std::move(
                                                                                     shelf)}}}}}}}}}}}}}};
  } else if (commandShape) {
    // In this shape the items are sent bare in an append action, without the shelf or grid around
    // them. Their key inside the container therefore does not appear in the reply.
    boost::json::value list = std::move(container[itemsKey]);
    reply["onResponseReceivedActions"] = boost::json::array{boost::json::object{
        {"appendContinuationItemsAction", boost::json::object{{"continuationItems", std::move(list)}}}}};
  } else {
    reply["continuationContents"] =
        boost::json::object{{rows ? "musicShelfContinuation" : "gridContinuation", std::move(container)}};
  }
  return reply;
}

}  // namespace

// The handlers capture `this`, which is why the destructor stops the service before the members
// go. Browse is registered directly since answer() does its own checking and locking; the other
// endpoints share handleEndpoint().
FakeYouTubeMusicService::FakeYouTubeMusicService(Session session, Clock clock)
    : clock_(std::move(clock)), session_(std::move(session)) {
  http_.handle("POST", std::string(kBrowsePath),
               [this](const RecordedHttpRequest& request) { return answer(request); });
  handleEndpoint("search", [this](const boost::json::object& body) { return search(body); });
  handleEndpoint("like/like", [this](const boost::json::object& body) { return setLike(body, true); });
  handleEndpoint("like/removelike", [this](const boost::json::object& body) { return setLike(body, false); });
  handleEndpoint("playlist/create", [this](const boost::json::object& body) { return createPlaylist(body); });
  handleEndpoint("playlist/delete", [this](const boost::json::object& body) { return deletePlaylist(body); });
  handleEndpoint("browse/edit_playlist",
                 [this](const boost::json::object& body) { return editPlaylist(body); });
}

void FakeYouTubeMusicService::handleEndpoint(
    std::string_view endpoint, std::function<FakeHttpResponse(const boost::json::object& body)> write) {
  http_.handle("POST", "/youtubei/v1/" + std::string(endpoint),
               [this, write = std::move(write)](const RecordedHttpRequest& request) {
                 // Runs before the lock below because refusal() locks the same mutex to copy the
                 // session. `write` then runs with the mutex held, so the functions registered
                 // here must not lock it again.
                 if (std::optional<FakeHttpResponse> refusedReply = refusal(request))
                   return std::move(*refusedReply);
                 // Parses without an error code: refusal() has already turned away bodies that are
                 // not a JSON object with the expected context.
                 const boost::json::value body = boost::json::parse(request.body);
                 std::lock_guard lock(mutex_);
                 return write(body.get_object());
               });
}

// Runs under the lock taken in handleEndpoint(), as do the functions below that change the lists.
FakeHttpResponse FakeYouTubeMusicService::search(const boost::json::object& body) const {
  const std::optional<std::string> query = textOf(&body, "query");
  if (!query || textOf(&body, "params") != kSongsFilter) return refused(400, "Expected a song search.");
  boost::json::array rows;
  for (const auto& [id, song] : catalog_) {
    // A song matches when the query contains its title, or when its title or artist contains the
    // query. A query of artist and title together thus finds the song by the first test, and part
    // of a title by the second. The comparison is case-sensitive and ignores the album.
    if (query->find(song.title) != std::string::npos || song.title.find(*query) != std::string::npos ||
        song.artist.find(*query) != std::string::npos)
      rows.push_back(songRow(song, rows.size() % 2 == 1, RowShape::search));
  }
  boost::json::array sections;
  if (!rows.empty()) {
    // The service shows its top result above the song shelf, so the first hit is listed twice.
    sections.push_back(boost::json::object{
        {"musicCardShelfRenderer", boost::json::object{{"contents", boost::json::array{rows.front()}}}}});
  }
  // The shelf is sent even without hits, with an empty list and no card above it. The card has to
  // be built first, because the rows are moved away here.
  sections.push_back(
      boost::json::object{{"musicShelfRenderer",
                           boost::json::object{{"title", runs({"Songs"})}, {"contents", std::move(rows)}}}});
  boost::json::object reply{
      {"contents",
       boost::json::object{
           {"tabbedSearchResultsRenderer",
            boost::json::object{
                {"tabs", boost::json::array{boost::json::object{
                             {"tabRenderer",
                              boost::json::object{
                                  {"content",
                                   boost::json::object{
                                       {"sectionListRenderer",
                                        boost::json::object{{"contents", std::move(sections)}}}}}}}}}}}}}}};
  return FakeHttpResponse::json(boost::json::serialize(reply));
}

FakeHttpResponse FakeYouTubeMusicService::setLike(const boost::json::object& body, bool liked) {
  const std::optional<std::string> videoID = textOf(objectOf(&body, "target"), "videoId");
  if (!videoID || !catalog_.contains(*videoID)) return refused(400, "Unknown video.");
  // Erasing before appending keeps a video from being listed twice after a like and moves a
  // repeated like to the end: liking a when the list is a, b gives b, a. Removing a video that is
  // not liked changes nothing and still answers "{}".
  std::erase(liked_, *videoID);
  if (liked) liked_.push_back(*videoID);
  return FakeHttpResponse::json("{}");
}

FakeHttpResponse FakeYouTubeMusicService::createPlaylist(const boost::json::object& body) {
  const std::optional<std::string> title = textOf(&body, "title");
  const std::optional<std::string> description = textOf(&body, "description");
  const boost::json::array* videoIDs = arrayOf(&body, "videoIds");
  // Title, description, privacy and the id array must all be present with the right type; an empty
  // description or an empty array is fine.
  if (!title || !description || textOf(&body, "privacyStatus") != "PRIVATE" || videoIDs == nullptr ||
      videoIDs->size() > kMaxPlaylistBatch)
    return refused(400, "Invalid playlist.");
  FakeYouTubeMusicPlaylist playlist{.id = "PLnew" + std::to_string(++createdPlaylists_),
                                    .title = *title,
                                    .owned = true,
                                    .videoIDs = {},
                                    .description = *description};
  // The playlist is stored only after all its ids have been checked, so an unknown video leaves no
  // half-filled playlist behind. Repeated ids are kept in the order sent.
  for (const boost::json::value& id : *videoIDs) {
    if (!id.is_string() || !catalog_.contains(std::string(id.get_string())))
      return refused(400, "Unknown video.");
    playlist.videoIDs.emplace_back(id.get_string());
  }
  // Worked out before the playlist is moved into the list. With the switch on, the first playlist
  // is answered as "VLPLnew1" but stored as "PLnew1", and the delete and edit endpoints know only
  // the stored form, so a client has to strip the prefix.
  const std::string answered = (createAnswersBrowseID_ ? "VL" : "") + playlist.id;
  playlists_.push_back(std::move(playlist));
  return FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"playlistId", answered}}));
}

FakeHttpResponse FakeYouTubeMusicService::deletePlaylist(const boost::json::object& body) {
  const std::optional<std::string> id = textOf(&body, "playlistId");
  // A missing "playlistId" leaves `id` empty, which equals no playlist's id, so it ends in the
  // same refusal as an unknown one.
  const auto found =
      std::find_if(playlists_.begin(), playlists_.end(),
                   [&](const FakeYouTubeMusicPlaylist& playlist) { return playlist.id == id; });
  if (found == playlists_.end()) return refused(400, "Unknown playlist.");
  playlists_.erase(found);
  return FakeHttpResponse::json("{}");
}

FakeHttpResponse FakeYouTubeMusicService::editPlaylist(const boost::json::object& body) {
  const std::optional<std::string> id = textOf(&body, "playlistId");
  const boost::json::array* actions = arrayOf(&body, "actions");
  const auto found =
      std::find_if(playlists_.begin(), playlists_.end(),
                   [&](const FakeYouTubeMusicPlaylist& playlist) { return playlist.id == id; });
  if (found == playlists_.end() || actions == nullptr || actions->size() > kMaxPlaylistBatch)
    return refused(400, "Invalid playlist edit.");
  // Ids are collected first and appended together after the loop. One bad action among many
  // therefore refuses the request and leaves the playlist unchanged.
  std::vector<std::string> added;
  for (const boost::json::value& action : *actions) {
    // An action that is not an object gives a null pointer here, which textOf() turns into
    // nullopt, so the check below refuses it.
    const std::optional<std::string> videoID = textOf(action.if_object(), "addedVideoId");
    if (textOf(action.if_object(), "action") != "ACTION_ADD_VIDEO" || !videoID ||
        !catalog_.contains(*videoID))
      return refused(400, "Invalid playlist action.");
    added.push_back(*videoID);
  }
  // New songs go to the end in the order of the actions, and songs the playlist already holds are
  // added again, not skipped.
  found->videoIDs.insert(found->videoIDs.end(), added.begin(), added.end());
  return FakeHttpResponse::json(boost::json::serialize(boost::json::object{{"status", "STATUS_SUCCEEDED"}}));
}

// Whole seconds since the Unix epoch. A clock handed to the constructor must use the same unit,
// since refusal() compares it with the timestamp of the signature.
std::int64_t FakeYouTubeMusicService::systemSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string FakeYouTubeMusicService::fixtureVideoID(std::size_t index) {
  char id[16];
  // The index counts from 0 and the id from 1, so index 0 gives "ytv01" and index 9 gives "ytv10".
  std::snprintf(id, sizeof id, "ytv%02zu", index + 1);
  return id;
}

FakeYouTubeMusicSong FakeYouTubeMusicService::fixtureSong(std::size_t index) {
  const song_fixture::FixtureSong& song = song_fixture::kSongs.at(index);
  return FakeYouTubeMusicSong{.videoID = fixtureVideoID(index),
                              .title = std::string(song.title),
                              .artist = std::string(song.artist),
                              .album = std::string(song.album),
                              .durationMs = song.durationMs};
}

// Builds one song row in the layout of the given shape. The title link and the play button carry
// the video id in each row; `idOnlyUnderPlayButton` merely leaves out "playlistItemData", the most
// direct place to read it.
boost::json::object FakeYouTubeMusicService::songRow(const FakeYouTubeMusicSong& song,
                                                     bool idOnlyUnderPlayButton, RowShape shape) {
  const boost::json::object watch{{"watchEndpoint", boost::json::object{{"videoId", song.videoID}}}};
  boost::json::object titleRun{{"text", song.title}, {"navigationEndpoint", watch}};
  const boost::json::object artistRun = linkedRun(song.artist, "UC" + song.videoID, "MUSIC_PAGE_TYPE_ARTIST");
  const boost::json::object albumRun =
      linkedRun(song.album, "MPREb_" + song.videoID, "MUSIC_PAGE_TYPE_ALBUM");
  boost::json::array columns{flexColumn(boost::json::array{std::move(titleRun)})};
  boost::json::array fixedColumns;
  if (shape == RowShape::search) {
    // Search rows hold artist, album and length in one column, and no fixed column.
    boost::json::array details{artistRun};
    // Without an album its separator goes too, leaving artist and length. A reader cannot take the
    // second text of the column for the album: it may be the length.
    if (!song.album.empty()) {
      details.push_back(boost::json::object{{"text", " \xE2\x80\xA2 "}});
      details.push_back(albumRun);
    }
    details.push_back(boost::json::object{{"text", " \xE2\x80\xA2 "}});
    details.push_back(boost::json::object{{"text", durationText(song.durationMs)}});
    columns.push_back(flexColumn(std::move(details)));
  } else {
    columns.push_back(flexColumn(boost::json::array{artistRun}));
    if (shape == RowShape::publicPlaylist) {
      // Another's playlist shows how often each song was played before its album.
      columns.push_back(flexColumn(boost::json::array{
          boost::json::object{{"text", std::to_string(song.videoID.size() * 137) + "K plays"}}}));
    }
    // A song without an album has one column fewer instead of an empty one, so in another's
    // playlist the play count is then the last column.
    if (!song.album.empty()) columns.push_back(flexColumn(boost::json::array{albumRun}));
    fixedColumns.push_back(boost::json::object{
        {"musicResponsiveListItemFixedColumnRenderer",
         boost::json::object{{"text", runs({durationText(song.durationMs)})},
                             {"size", "MUSIC_RESPONSIVE_LIST_ITEM_FIXED_COLUMN_SIZE_SMALL"}}}});
  }
  boost::json::object row{
      {"thumbnail", boost::json::object{{"musicThumbnailRenderer", boost::json::object{}}}},
      {"overlay",
       boost::json::object{
           {"musicItemThumbnailOverlayRenderer",
            boost::json::object{
                {"content",
                 boost::json::object{{"musicPlayButtonRenderer",
                                      boost::json::object{{"playNavigationEndpoint", watch}}}}}}}}},
      {"flexColumns", std::move(columns)},
  };
  // Search rows leave the list empty, and the key is then missing altogether, not present with an
  // empty array.
  if (!fixedColumns.empty()) row["fixedColumns"] = std::move(fixedColumns);
  // The menu links the album as well; it is no column and says nothing of the row's album.
  row["menu"] = boost::json::object{
      {"menuRenderer",
       boost::json::object{
           {"items", boost::json::array{boost::json::object{
                         {"menuNavigationItemRenderer",
                          boost::json::object{{"text", runs({"Go to album"})},
                                              {"navigationEndpoint",
                                               linkedRun("Go to album", "MPREb_menu", "MUSIC_PAGE_TYPE_ALBUM")
                                                   .at("navigationEndpoint")}}}}}}}}};
  if (!idOnlyUnderPlayButton) {
    row["playlistItemData"] =
        boost::json::object{{"videoId", song.videoID}, {"playlistSetVideoId", "56B44F6D10557CC6"}};
  }
  return boost::json::object{{"musicResponsiveListItemRenderer", std::move(row)}};
}

void FakeYouTubeMusicService::setSession(Session session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

void FakeYouTubeMusicService::setPageSizes(PageSizes sizes) {
  std::lock_guard lock(mutex_);
  sizes_ = sizes;
}

void FakeYouTubeMusicService::addSong(FakeYouTubeMusicSong song) {
  std::lock_guard lock(mutex_);
  // Copied out first, because `song` is moved from in the same call that needs the key. Adding an
  // id again replaces the earlier song.
  std::string key = song.videoID;
  catalog_.insert_or_assign(std::move(key), std::move(song));
}

void FakeYouTubeMusicService::addFixtureSongs() {
  for (std::size_t i = 0; i < song_fixture::kSongs.size(); ++i)
    addSong(fixtureSong(i));
}

// Does not look at the catalogue, and unlike the like endpoint it keeps duplicates. The song must
// have been added by the time a page showing it is built, since page() fetches it with at(), which
// throws for an unknown id.
void FakeYouTubeMusicService::like(const std::string& videoID) {
  std::lock_guard lock(mutex_);
  liked_.push_back(videoID);
}

// The same holds for the playlist's video ids: they are looked up only when a page is served.
void FakeYouTubeMusicService::addPlaylist(FakeYouTubeMusicPlaylist playlist) {
  std::lock_guard lock(mutex_);
  playlists_.push_back(std::move(playlist));
}

void FakeYouTubeMusicService::setCreateAnswersBrowseID(bool browseID) {
  std::lock_guard lock(mutex_);
  createAnswersBrowseID_ = browseID;
}

// Returns a copy made under the lock, so a test can inspect it while the service goes on changing
// the list.
std::vector<std::string> FakeYouTubeMusicService::likedVideoIDs() const {
  std::lock_guard lock(mutex_);
  return liked_;
}

std::vector<FakeYouTubeMusicPlaylist> FakeYouTubeMusicService::playlists() const {
  std::lock_guard lock(mutex_);
  return playlists_;
}

// Returns the reply for a request that fails a check, or nullopt when it may go on. Credentials
// and signature come first and give 401; the form of the request comes after and gives 400, so a
// client with both problems sees the 401.
std::optional<FakeHttpResponse> FakeYouTubeMusicService::refusal(const RecordedHttpRequest& request) const {
  Session session;
  {
    // The session is copied and the lock released at once, so the rest of the checks work on one
    // consistent session even if setSession() runs meanwhile.
    std::lock_guard lock(mutex_);
    session = session_;
  }
  const std::string expectedOrigin = origin();
  if (request.header("Cookie") != session.cookieHeader ||
      request.header("X-Goog-AuthUser") != session.authUser || request.header("Origin") != expectedOrigin ||
      request.header("X-Origin") != expectedOrigin || request.header("Referer") != expectedOrigin + "/") {
    return refused(401, "Request is missing required authentication credential.");
  }
  const std::string authorization = request.header("Authorization").value_or("");
  constexpr std::string_view kScheme = "SAPISIDHASH ";
  // The expected form is "SAPISIDHASH <seconds>_<hex>". The scheme holds no underscore, so the
  // first one found after a matching scheme ends the timestamp.
  const std::size_t underscore = authorization.find('_');
  if (!authorization.starts_with(kScheme) || underscore == std::string::npos)
    return refused(401, "Invalid authorization scheme.");
  const std::string timestamp = authorization.substr(kScheme.size(), underscore - kScheme.size());
  std::int64_t seconds = 0;
  const auto [end, error] = std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), seconds);
  // The timestamp may be up to 300 seconds off in either direction: with the clock at 1000, 700
  // and 1300 pass while 699 and 1301 fail. The hash covers the timestamp as sent, the session's
  // sapisid and the origin, joined by single spaces.
  if (error != std::errc() || end != timestamp.data() + timestamp.size() ||
      std::max(seconds, clock_()) - std::min(seconds, clock_()) > 300 ||
      authorization.substr(underscore + 1) !=
          sha1Hex(timestamp + " " + session.sapisid + " " + expectedOrigin)) {
    return refused(401, "Invalid signature.");
  }

  // The whole header value is compared, so a charset parameter after the type is refused.
  if (request.header("Content-Type") != "application/json") return refused(400, "Expected JSON.");
  const auto items = request.queryItems();
  if (items.empty() || items.front() != std::pair<std::string, std::string>{"prettyPrint", "false"})
    return refused(400, "Expected prettyPrint=false first.");
  // A continuation needs exactly four items in this order: prettyPrint, ctoken, continuation with
  // the same token, and type=next. Without a ctoken only prettyPrint may be there, so a lone
  // "continuation" is refused as well.
  if (const std::optional<std::string> ctoken = request.queryValue("ctoken")) {
    if (items.size() != 4 || items[1].first != "ctoken" ||
        items[2] != std::pair{std::string("continuation"), *ctoken} ||
        items[3] != std::pair<std::string, std::string>{"type", "next"})
      return refused(400, "Continuation items disagree.");
  } else if (items.size() != 1) {
    return refused(400, "Unexpected query items.");
  }
  boost::system::error_code parseError;
  // With an error code the parser does not throw. Broken JSON, a body that is not an object and a
  // missing context all end in the same 400 below.
  const boost::json::value body = boost::json::parse(request.body, parseError);
  const boost::json::object* object = parseError ? nullptr : body.if_object();
  const boost::json::value* context = object != nullptr ? object->if_contains("context") : nullptr;
  const boost::json::object expectedContext{
      {"client",
       boost::json::object{
           {"clientName", "WEB_REMIX"}, {"clientVersion", "1.20250101.01.00"}, {"hl", "en"}, {"gl", "US"}}}};
  // The context is compared as a whole: an additional client field is refused, while the order of
  // the members does not matter.
  if (context == nullptr || *context != expectedContext) return refused(400, "Invalid client context.");
  // The browse replies carry "visitorData" themselves, so a client that echoes it is caught here.
  // The raw body is searched, which finds the word at any depth.
  if (request.body.find("visitorData") != std::string::npos || request.header("X-Goog-Visitor-Id"))
    return refused(400, "Visitor data is not expected.");
  return std::nullopt;
}

FakeHttpResponse FakeYouTubeMusicService::answer(const RecordedHttpRequest& request) const {
  if (std::optional<FakeHttpResponse> refusedReply = refusal(request)) return std::move(*refusedReply);
  std::lock_guard lock(mutex_);
  // The list id and offset being asked for. A ctoken decides alone, even if the body also names a
  // browse id; a browse id means offset 0. It stays empty for an unreadable token or a missing id,
  // which leads to the 400 below.
  std::optional<std::pair<std::string, std::size_t>> target;
  if (const std::optional<std::string> ctoken = request.queryValue("ctoken")) {
    target = readToken(*ctoken);
  } else {
    const boost::json::value body = boost::json::parse(request.body);
    const boost::json::value* browseID = body.get_object().if_contains("browseId");
    if (browseID != nullptr && browseID->is_string())
      target = std::pair{std::string(browseID->get_string()), 0};
  }
  if (target) {
    // Looked up before the page is built, so a scripted reply works even for a list that does not
    // exist. It still comes after refusal(), so a badly signed request does not receive it.
    if (const auto scripted = scriptedPages_.find(*target); scripted != scriptedPages_.end())
      return scripted->second;
  }
  std::optional<boost::json::object> reply;
  if (target) reply = page(target->first, target->second);
  if (!reply) return refused(400, "Unknown browse id or continuation.");
  return FakeHttpResponse::json(boost::json::serialize(*reply));
}

void FakeYouTubeMusicService::clearPageReplies() {
  std::lock_guard lock(mutex_);
  scriptedPages_.clear();
}

// The offset has to be one the client really asks for: with 2 rows a page a playlist's pages start
// at 0, 2 and 4, and a reply set for 3 is not reached by following tokens. The list id of a
// playlist includes its "VL". A second reply for the same page replaces the first.
void FakeYouTubeMusicService::setPageReply(const std::string& listID, std::size_t offset,
                                           FakeHttpResponse reply) {
  std::lock_guard lock(mutex_);
  scriptedPages_.insert_or_assign(std::pair{listID, offset}, std::move(reply));
}

// Gives the page the service would build itself, passing over scripted replies, so a test can take
// a genuine page and alter it.
std::optional<boost::json::object> FakeYouTubeMusicService::servedPage(const std::string& listID,
                                                                       std::size_t offset) const {
  std::lock_guard lock(mutex_);
  return page(listID, offset);
}

// Expects the mutex to be held by the caller, as do the page functions it calls. The suggestions
// prefix is tested first; what is neither that nor one of the two fixed lists is treated as a
// playlist, and nullopt means there is no such playlist.
std::optional<boost::json::object> FakeYouTubeMusicService::page(const std::string& listID,
                                                                 std::size_t offset) const {
  if (listID.starts_with(kSuggestions)) return suggestionsPage(listID.substr(kSuggestions.size()));
  if (listID != kLikedSongs && listID != kLibraryPlaylists) return playlistPage(listID, offset);
  const bool rows = listID == kLikedSongs;
  const std::size_t size = rows ? sizes_.likedRows : sizes_.tiles;
  const std::size_t total = rows ? liked_.size() : playlists_.size();
  // An offset past the end runs no loop and yields an empty page without a token.
  const std::size_t end = std::min(total, offset + size);
  boost::json::array items;
  // These three tiles come on top of the page size and do not count in the offset: with 2 tiles a
  // page the first page can hold five, yet its token says 2. The last one has an edit menu but an
  // album's browse id, so a reader that goes by the menu alone would take it for an owned
  // playlist.
  if (!rows && offset == 0) {
    items.push_back(tile("VLLM", "Liked Music", {}));
    items.push_back(tile("VLSE", "Episodes for Later", {}));
    items.push_back(tile("MPREb_album1", "An Album", ownedMenu("album", false)));
  }
  for (std::size_t i = offset; i < end; ++i) {
    if (rows) {
      items.push_back(listedRow(catalog_.at(liked_[i]), i, RowShape::playlist));
    } else {
      const FakeYouTubeMusicPlaylist& playlist = playlists_[i];
      items.push_back(tile("VL" + playlist.id, playlist.title,
                           playlist.owned ? ownedMenu(playlist.id, i % 2 == 1) : followedMenu(playlist.id)));
    }
  }
  // Pages 1, 3 and so on use the command shape. With 100 rows a page, offset 100 is page 1 and
  // offset 200 is page 2, back in the plain shape. A size of 0 is caught here to avoid dividing by
  // it.
  const std::size_t pageNumber = size == 0 ? 0 : offset / size;
  std::optional<std::string> token;
  if (end < total) token = tokenFor(listID, end);
  return pageOf(std::move(items), offset == 0, rows, token, pageNumber % 2 == 1);
}

boost::json::object FakeYouTubeMusicService::listedRow(const FakeYouTubeMusicSong& song, std::size_t index,
                                                       RowShape shape) const {
  // The position in the whole list decides, not the one on the page. Rows 2, 5 and 8 lack
  // "playlistItemData", rows 4, 9 and 14 are wrapped in a section, and row 14 is the first to be
  // both.
  boost::json::object row = songRow(song, index % 3 == 2, shape);
  // Some rows stand inside renderers that mean nothing to a reader.
  if (index % 5 != 4) return row;
  return boost::json::object{
      {"itemSectionRenderer", boost::json::object{{"contents", boost::json::array{std::move(row)}}}}};
}

std::optional<boost::json::object> FakeYouTubeMusicService::playlistPage(const std::string& listID,
                                                                         std::size_t offset) const {
  // Playlists are stored under their bare id and browsed with "VL" in front, so "VLPLnew1" finds
  // "PLnew1" while browsing "PLnew1" itself finds nothing.
  const auto playlist =
      std::find_if(playlists_.begin(), playlists_.end(),
                   [&](const FakeYouTubeMusicPlaylist& p) { return "VL" + p.id == listID; });
  if (playlist == playlists_.end()) return std::nullopt;
  const std::size_t size = sizes_.playlistRows;
  const std::size_t total = playlist->videoIDs.size();
  const std::size_t end = std::min(total, offset + size);
  const RowShape shape = playlist->owned ? RowShape::playlist : RowShape::publicPlaylist;
  boost::json::array items;
  for (std::size_t i = offset; i < end; ++i)
    items.push_back(listedRow(catalog_.at(playlist->videoIDs[i]), i, shape));
  std::optional<std::string> token;
  if (end < total) token = tokenFor(listID, end);
  // Every other page continues with an item at the end of the shelf instead of the shelf's own list.
  const bool commandShape = size != 0 && (offset / size) % 2 == 1;
  // Unlike in pageOf(), only the place of the token changes here; later pages keep the same
  // continuation wrapper in both shapes. The item has to be added before the rows are moved into
  // the shelf.
  if (token && commandShape) {
    items.push_back(continuationItem(*token));
  }
  boost::json::object shelf{{"playlistId", playlist->id}, {"contents", std::move(items)}};
  if (token && !commandShape) shelf["continuations"] = boost::json::array{nextContinuation(*token)};
  if (offset == 0) {
    std::optional<std::string> suggestions;
    // For "VLPLnew1" the token names the list "SUGGESTVLPLnew1" at offset 0. When it comes back,
    // page() strips the prefix and hands "VLPLnew1" to suggestionsPage(). Playlists that are not
    // owned get no such token.
    if (playlist->owned) suggestions = tokenFor(std::string(kSuggestions) + listID, 0);
    // The service shows no song shelf at all for a playlist without songs.
    if (total == 0) return playlistFirstPage(playlist->title, std::nullopt, suggestions);
    return playlistFirstPage(playlist->title, std::move(shelf), suggestions);
  }
  return boost::json::object{
      {"responseContext", boost::json::object{{"visitorData", "CgtWaXNpdG9yRGF0YQ%3D%3D"}}},
      {"continuationContents", boost::json::object{{"musicPlaylistShelfContinuation", std::move(shelf)}}}};
}

// The suggestions are one page without a further token. They arrive as a section list continuation
// with an ordinary music shelf, not as a playlist shelf, and that difference lets a reader tell
// them from the playlist's songs.
std::optional<boost::json::object> FakeYouTubeMusicService::suggestionsPage(const std::string& listID) const {
  const auto playlist =
      std::find_if(playlists_.begin(), playlists_.end(),
                   [&](const FakeYouTubeMusicPlaylist& p) { return "VL" + p.id == listID; });
  if (playlist == playlists_.end()) return std::nullopt;
  // Up to three catalogue songs the playlist lacks, else its own first song again.
  boost::json::array rows;
  for (const auto& [id, song] : catalog_) {
    if (rows.size() == 3) break;
    if (std::find(playlist->videoIDs.begin(), playlist->videoIDs.end(), id) == playlist->videoIDs.end())
      rows.push_back(songRow(song, false, RowShape::playlist));
  }
  // Reached when the playlist already holds the whole catalogue. Repeating one of its songs keeps
  // the page from being empty, so a reader that wrongly follows the token still ends up with a
  // wrong song count.
  if (rows.empty() && !playlist->videoIDs.empty())
    rows.push_back(songRow(catalog_.at(playlist->videoIDs.front()), false, RowShape::playlist));
  return boost::json::object{
      {"responseContext", boost::json::object{{"visitorData", "CgtWaXNpdG9yRGF0YQ%3D%3D"}}},
      {"continuationContents",
       boost::json::object{
           {"sectionListContinuation",
            boost::json::object{{"contents", boost::json::array{boost::json::object{
                                                 {"musicShelfRenderer",
                                                  boost::json::object{{"title", runs({"Suggestions"})},
                                                                      {"contents", std::move(rows)}}}}}}}}}}};
}

FakeYouTubeMusicService::~FakeYouTubeMusicService() {
  // Members are destroyed after this body has run, so stopping here means the handlers no longer
  // use the lists and the mutex when those go.
  http_.stop();
}

}  // namespace mervane
