/*
 * Reads a Qobuz account into one snapshot, searches the catalogue and carries out a reviewed sync
 * plan. Requests all pass through send(), which loads the credentials, encodes the items and hands
 * over to the request loop. Lists are paged by readList() through a ListingReader whose bounds
 * span a whole read, and track objects become records in parseQobuzTrack(). The order inside
 * apply() matters: account check, matching, favourites, playlists, then a closing read, with the
 * references found while matching deciding which songs the later writes can carry.
 */
#include "core/connectors/qobuz/qobuz_connector.h"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "core/connectors/apply_steps.h"
#include "core/connectors/batches.h"
#include "core/connectors/replace_difference.h"
#include "core/connectors/reply_detail.h"
#include "core/connectors/search_query.h"
#include "core/connectors/song_collection.h"
#include "core/connectors/strict_json_values.h"
#include "core/connectors/undone_work_warnings.h"
#include "core/connectors/url_encoding.h"
#include "core/model/cancellation_error.h"
#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

constexpr std::string_view kNotConnected =
    "Qobuz is not connected. Open Connections & Master to configure credentials.";
constexpr std::string_view kInvalidIdentifier = "Invalid Qobuz identifier.";
// Stands for an account whose id is not known; apply() skips its account comparison when either
// side holds this value.
constexpr std::string_view kDefaultAccountID = "qobuz-user";
constexpr std::string_view kDefaultAccountName = "Qobuz";
// Entries asked for per page of a list.
constexpr std::string_view kFavoritesPage = "500";
constexpr std::string_view kPlaylistsPage = "200";
constexpr std::string_view kPlaylistSongsPage = "500";
// Ids a favourites or playlist write carries at most.
constexpr std::size_t kIDsPerWrite = 200;
// Servers refuse a request line of 8 KB or more; a write keeps its line to this length at most.
constexpr std::size_t kMaxRequestLine = 8000;

using QueryItem = QobuzConnector::QueryItem;

QueryItem item(std::string name, std::string value) {
  return ServiceQueryItem::text(std::move(name), std::move(value));
}

// Marks the values as ids, so that encoding can refuse one and send() fails before a request goes
// out; text given through item() is not held to that rule.
QueryItem identifiers(std::string name, std::vector<std::string> ids) {
  return ServiceQueryItem::ids(std::move(name), std::move(ids));
}

std::string flag(bool value) {
  return value ? "true" : "false";
}

// The explicit length of 3 keeps NUL in the set: a view built from the literal alone would stop
// there and look for CR and LF only.
bool holdsLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Every reply is taken as it comes: no status is sent again, no wait is asked for and a 401 renews
// nothing; any reply outside 2xx fails with its status.
RequestPolicy requestPolicy() {
  RequestPolicy policy;
  policy.failure = [](const HttpResponse& reply) {
    return "Qobuz API error (HTTP " + std::to_string(reply.status) +
           redirectNote(reply, kRedirectTargetCodePoints) + ").";
  };
  policy.timeout = std::chrono::seconds(60);
  return policy;
}

// Where a page of a list keeps its entries: {"<key>": {"total": n, "items": [...]}}; the service's error
// object, {"status": "error", "message": ...}, fails the page.
ListingReader::Shape pageShape(std::string key) {
  // The key is taken by value and copied into the lambda, because the shape is used after this
  // call has returned.
  return ListingReader::Shape{
      .entries = [key](const ListingReader::Page& page) -> const boost::json::value* {
        return loose_json::member(loose_json::object(&page, key), "items");
      },
      .errorOf = [](const ListingReader::Page& page) -> std::optional<std::string> {
        if (loose_json::text(&page, "status") != "error") return std::nullopt;
        const std::optional<std::string_view> message = loose_json::text(&page, "message");
        // An error object with an empty or absent message still fails the page, under a general
        // text.
        return message && !message->empty() ? std::string(*message) : "Qobuz answered with an error";
      },
      .onPage = {},
  };
}

// The ids of the songs of a playlist's listing entry when it embeds all of them (a "tracks" object whose
// "items" hold at least its "total", when it gives one), counted against the read's bounds, with each
// song's first record put into `embedded` (a collection of the read, which counts it); nothing when it
// embeds none, or only some.
std::optional<std::vector<std::string>> embeddedSongs(const ListingReader& reader,
                                                      const boost::json::object& playlist,
                                                      SongCollection& embedded) {
  const boost::json::object* tracks = loose_json::object(&playlist, "tracks");
  const boost::json::value* items = loose_json::member(tracks, "items");
  if (items == nullptr || !items->is_array()) return std::nullopt;
  const std::optional<std::int64_t> total = loose_json::wholeNumber(tracks, "total");
  // A "total" of 120 beside 50 items means the listing was cut short, so the playlist has to be
  // read on its own. Without a total the items are taken as the whole list.
  if (total && *total > static_cast<std::int64_t>(items->get_array().size())) return std::nullopt;
  // Counted from the array's size before parsing, so entries that turn out to be unreadable weigh
  // on the bound as well.
  reader.countEntries(items->get_array().size());
  std::vector<std::string> ids;
  for (const boost::json::value& item : items->get_array()) {
    if (const boost::json::object* entry = item.if_object()) {
      if (std::optional<PlatformTrackSnapshot> song = QobuzConnector::parseQobuzTrack(*entry, false, false)) {
        // Counted at each appearance: a song listed twice keeps two ids in the list, though it has
        // one record in `embedded`.
        reader.keepBytes(song->nativeID.size());
        ids.push_back(song->nativeID);
        embedded.put(std::move(*song), false);
      }
    }
  }
  // An empty list differs from nothing: fetchSnapshot() takes it as a playlist without songs and
  // sends no request for it.
  return ids;
}

// Runs a request whose failure the caller tolerates: false when it failed. Cancellation is never tolerated.
template <class Request>
bool tolerating(Request&& request) {
  try {
    request();
    return true;
  } catch (const CancellationError&) {
    // The first matching handler wins, so this one stands before the general one. A cancellation
    // swallowed there would count as a failed write and the run would carry on.
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

QobuzConnector::QobuzConnector(KeychainStore keychain) : QobuzConnector(std::move(keychain), Environment{}) {}

QobuzConnector::QobuzConnector(KeychainStore keychain, Environment environment)
    : keychain_(std::move(keychain)),
      apiRoot_(std::move(environment.apiBaseURL) + "/api.json/0.2/"),
      requests_(requestPolicy(), std::move(environment.httpClient), std::move(environment.rateLimiter),
                &RequestRateLimiter::sleepUnlessStopped),
      clock_(std::move(environment.clock)),
      maxPages_(environment.maxPages),
      maxEntries_(environment.maxEntries),
      maxKeptBytes_(environment.maxKeptBytes) {}

void QobuzConnector::saveCredentials(const QobuzCredentials& credentials) const {
  if (!credentials.isComplete()) throw MervaneError("Enter both Qobuz App ID and User Auth Token.");
  // Both values travel as request headers, where a line break would end the header and begin
  // another.
  if (holdsLineBreak(credentials.appID) || holdsLineBreak(credentials.userAuthToken))
    throw MervaneError("Credentials must not contain line breaks.");
  keychain_.setCodable(credentials, kKeychainAccount);
}

void QobuzConnector::disconnect() const {
  keychain_.removeCredentials(kKeychainAccount, displayName(platform()));
}

// No request is sent, so "connected" means that a complete record is stored, not that the service
// accepts it.
PlatformConnectionState QobuzConnector::connectionState(const PlatformSettings& settings,
                                                        std::stop_token) const {
  try {
    const std::optional<QobuzCredentials> stored = keychain_.getCodable<QobuzCredentials>(kKeychainAccount);
    if (stored && stored->isComplete())
      return PlatformConnectionState::connected(
          settings.accountName.value_or(std::string(kDefaultAccountName)));
  } catch (const KeychainUnavailableError& error) {
    // Kept apart from needsSetup: the credentials may well be stored, and asking for them again
    // would mislead the user.
    return PlatformConnectionState::error(error.message());
  }
  return PlatformConnectionState::needsSetup("Add Qobuz App ID & Auth Token");
}

std::string QobuzConnector::apiRequest(std::string_view endpoint, const std::vector<QueryItem>& query,
                                       std::string_view method, std::stop_token stop) const {
  return send(endpoint, query, std::nullopt, method, std::move(stop));
}

std::string QobuzConnector::postForm(std::string_view endpoint, const std::vector<QueryItem>& form,
                                     std::stop_token stop) const {
  return send(endpoint, {}, form, "POST", std::move(stop));
}

// The presence of `form`, not its content, selects the "Content-Type" header: an absent form gives
// an empty body without that header, while an empty form still sends it.
std::string QobuzConnector::send(std::string_view endpoint, const std::vector<QueryItem>& query,
                                 const std::optional<std::vector<QueryItem>>& form, std::string_view method,
                                 std::stop_token stop) const {
  const std::optional<QobuzCredentials> credentials =
      keychain_.getCodable<QobuzCredentials>(kKeychainAccount);
  if (!credentials || !credentials->isComplete()) throw MervaneError(std::string(kNotConnected));

  const std::optional<std::string> queryText = encodeServiceQuery(query);
  const std::optional<std::string> formText = form ? encodeServiceQuery(*form) : std::string();
  // An id that names nothing, or a directory, must not reach the service as one.
  if (!queryText || !formText) throw MervaneError(std::string(kInvalidIdentifier));
  // The endpoint is joined to the address as it is. A "?" or "#" would end the path early, a "%"
  // or backslash could bring in another spelling of a separator, and ".." could climb out of
  // "/api.json/0.2/".
  if (endpoint.empty() || endpoint.find_first_of(" ?#%\\") != std::string_view::npos ||
      endpoint.find("..") != std::string_view::npos)
    throw MervaneError("Invalid Qobuz API URL.");

  HttpRequest request{
      .method = std::string(method),
      .url = apiRoot_ + std::string(endpoint) + (queryText->empty() ? "" : "?" + *queryText),
      .headers = {},
      .body = *formText,
  };
  // Refers to this call's `credentials` and `form`, so the callback must not be kept beyond it.
  const auto authorize = [&](HttpRequest& sent, bool, std::stop_token) {
    // The header list is replaced, not extended, so running the callback twice on one request does
    // not double the credentials.
    sent.headers = {{"X-App-Id", credentials->appID}, {"X-User-Auth-Token", credentials->userAuthToken}};
    if (form) sent.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  };
  return requests_.send(std::move(request), authorize, std::move(stop)).body;
}

std::optional<PlatformTrackSnapshot> QobuzConnector::parseQobuzTrack(const boost::json::object& object,
                                                                     bool inLibrary, bool isFavorite) {
  std::optional<std::string> id = loose_json::idText(&object, "id");
  const std::optional<std::string_view> title = loose_json::text(&object, "title");
  if (!id || !title) return std::nullopt;

  PlatformTrackSnapshot track{.nativeID = std::move(*id), .title = toNFC(*title)};
  // Built from `track.nativeID` because `id` was moved from just above.
  track.uri = std::string(kTrackLinkBase) + track.nativeID;
  const boost::json::object* album = loose_json::object(&object, "album");
  // The song's own performer wins. An absent or empty name falls back to the album's artist and
  // then to an empty string, so a guest's song on a compilation keeps the guest's name.
  if (const std::optional<std::string_view> performer =
          loose_json::text(loose_json::object(&object, "performer"), "name");
      performer && !performer->empty()) {
    track.artist = toNFC(*performer);
  } else {
    track.artist = toNFC(loose_json::text(loose_json::object(album, "artist"), "name").value_or(""));
  }
  track.album = toNFC(loose_json::text(album, "title").value_or(""));
  // Seconds become milliseconds, 215 giving 215000. The range is checked before multiplying
  // because signed overflow is undefined; a value outside it leaves the duration untouched.
  if (const std::optional<std::int64_t> seconds = loose_json::wholeNumber(&object, "duration");
      seconds && *seconds <= INT64_MAX / 1000 && *seconds >= INT64_MIN / 1000)
    track.durationMs = *seconds * 1000;
  if (const std::optional<std::string_view> isrc = loose_json::text(&object, "isrc"))
    track.isrc = std::string(*isrc);
  track.inLibrary = inLibrary;
  track.isFavorite = isFavorite;
  return PlatformTrackSnapshot::normalized(std::move(track));
}

// The spans point into `ids`, so the caller has to keep that list alive and unchanged while it
// walks the batches.
std::vector<std::span<const std::string>> QobuzConnector::trackBatches(
    std::string_view endpoint, const std::vector<QueryItem>& leading,
    const std::vector<std::string>& ids) const {
  std::vector<QueryItem> items = leading;
  // Added without ids, so that the fixed part allows for the parameter's name while the batching
  // accounts for the ids.
  items.push_back(identifiers("track_ids", {}));
  // "POST <address>?<query> HTTP/1.1", counting the whole address, which is longer than the path the line
  // holds.
  const std::size_t fixed = std::string_view("POST ").size() + apiRoot_.size() + endpoint.size() + 1 +
                            encodeServiceQuery(items).value_or("").size() +
                            std::string_view(" HTTP/1.1").size();
  // For "favorite/create" at the default address the fixed part is 5 + 35 + 15 + 1 + 9 = 65 bytes
  // plus the encoded items; the ids share what is left of 8,000.
  return requestLineBatches(ids, kIDsPerWrite, fixed, kMaxRequestLine);
}

QobuzConnector::Account QobuzConnector::fetchAccount(std::stop_token stop) const {
  const std::string body = apiRequest("user/get", {}, "GET", std::move(stop));
  // Owns the parsed document that `user` and the text views below point into, so it has to outlive
  // them.
  boost::json::value storage;
  const boost::json::object* user = loose_json::parseObject(body, storage);
  if (user == nullptr) throw MervaneError("Could not read Qobuz user profile.");
  Account account;
  // A missing id is no error here: fetchSnapshot() then keeps the id it took from the settings,
  // and apply() has nothing to compare.
  account.id = loose_json::idText(user, "id");
  // The login steps in only when "display_name" is absent or not text. An empty display name
  // leaves the account without a name, and callers use their own default.
  std::optional<std::string_view> name = loose_json::text(user, "display_name");
  if (!name) name = loose_json::text(user, "login");
  if (name && !name->empty()) account.name = toNFC(*name);
  return account;
}

void QobuzConnector::readList(const ListingReader& reader, std::string_view list, std::string_view endpoint,
                              const std::vector<QueryItem>& query, std::string_view listKey,
                              std::stop_token stop, const ListingReader::EachEntry& each) const {
  reader.readOffsets(
      list,
      [&](std::int64_t offset) {
        std::vector<QueryItem> pageQuery = query;
        // The first page goes out with the plain query; later ones work on a fresh copy, so
        // offsets do not pile up from page to page.
        if (offset > 0) pageQuery.push_back(item("offset", std::to_string(offset)));
        // `stop` is copied for each page: moving it would leave the requests after the first
        // without a token that can stop them.
        return apiRequest(endpoint, pageQuery, "GET", stop);
      },
      pageShape(std::string(listKey)),
      [&](const ListingReader::Page& page) {
        return loose_json::wholeNumber(loose_json::object(&page, listKey), "total");
      },
      each);
}

PlaylistSongs QobuzConnector::readPlaylistSongs(const ListingReader& reader, const std::string& id,
                                                const std::string& name, const SongCollection& known,
                                                std::stop_token stop) const {
  PlaylistSongs songs(reader);
  readList(reader, ListingReader::playlistSongs(name), "playlist/get",
           {identifiers("playlist_id", {id}), item("extra", "tracks"),
            item("limit", std::string(kPlaylistSongsPage))},
           "tracks", stop, [&](const boost::json::object& entry) {
             // Both flags stay false because being on a playlist does not put a song in the
             // library; in a snapshot only the favourites list sets them.
             if (std::optional<PlatformTrackSnapshot> song = parseQobuzTrack(entry, false, false))
               songs.add(std::move(*song), known);
           });
  return songs;
}

PlatformSnapshot QobuzConnector::fetchSnapshot(const PlatformSettings& settings, std::stop_token stop) const {
  PlatformSnapshot snapshot{
      .platform = MusicPlatform::qobuz,
      .accountID = settings.accountID.value_or(std::string(kDefaultAccountID)),
      .accountName = settings.accountName.value_or(std::string(kDefaultAccountName)),
  };
  // Has to come before the playlists, whose ownership is decided by comparing the owner's id with
  // the account id settled here.
  Account account = fetchAccount(stop);
  if (account.id) snapshot.accountID = std::move(*account.id);
  if (account.name) snapshot.accountName = std::move(*account.name);

  // One reader serves the whole snapshot, so favourites, playlists and their songs add up against
  // the same entry and byte bounds.
  const ListingReader reader("Qobuz", maxPages_, maxEntries_, maxKeptBytes_, stop);
  SongCollection songs(reader);
  // Favourites go first: when a playlist later lists the same song, `songs` already holds the
  // record with both flags set and the playlist copy is dropped.
  readList(reader, "favorites", "favorite/getUserFavorites",
           {item("type", "tracks"), item("limit", std::string(kFavoritesPage))}, "tracks", stop,
           [&](const boost::json::object& entry) {
             if (std::optional<PlatformTrackSnapshot> song = parseQobuzTrack(entry, true, true))
               songs.put(std::move(*song), true);
           });

  // The listing first, then the songs of each playlist that it does not embed.
  // Embedded songs are kept once each, apart, until the playlists before them have been read.
  std::vector<std::pair<PlatformPlaylistSnapshot, std::optional<std::vector<std::string>>>> listed;
  SongCollection embedded(reader);
  readList(reader, "playlists", "playlist/getUserPlaylists",
           {item("limit", std::string(kPlaylistsPage)), item("extra", "tracks")}, "playlists", stop,
           [&](const boost::json::object& entry) {
             std::optional<std::string> id = loose_json::idText(&entry, "id");
             const std::optional<std::string_view> name = loose_json::text(&entry, "name");
             // An entry that lacks either is passed over and does not fail the snapshot.
             if (!id || !name) return;
             PlatformPlaylistSnapshot playlist{
                 .nativeID = std::move(*id),
                 .name = toNFC(*name),
                 .summary = toNFC(loose_json::text(&entry, "description").value_or("")),
             };
             // An optional without a value never equals a string, so a playlist whose owner cannot
             // be read counts as not owned.
             playlist.isOwned =
                 loose_json::idText(loose_json::object(&entry, "owner"), "id") == snapshot.accountID;
             playlist.isPublic = loose_json::boolean(&entry, "is_public");
             playlist.isCollaborative = loose_json::boolean(&entry, "is_collaborative");
             // One entry that is not a string drops the artwork altogether. The emptiness test has
             // to stand before all_of(), which is true for an empty array and would let front()
             // run on nothing.
             if (const boost::json::value* images = loose_json::member(&entry, "images300");
                 images != nullptr && images->is_array() && !images->get_array().empty() &&
                 std::all_of(images->get_array().begin(), images->get_array().end(),
                             [](const boost::json::value& image) { return image.is_string(); })) {
               playlist.artworkURL = std::string(std::string_view(images->get_array().front().get_string()));
             }
             // Counted while the playlist still holds its text; the next statement moves it away.
             reader.keep(playlist);
             listed.emplace_back(std::move(playlist), embeddedSongs(reader, entry, embedded));
           });

  for (auto& [playlist, embeddedIDs] : listed) {
    if (embeddedIDs) {
      for (const std::string& id : *embeddedIDs) {
        // find() needs no null check because embeddedSongs() stored a record for each id it
        // returned. Nor is a record moved out twice: if playlists A and B both embed song 7, A
        // takes the record and B finds the id in `songs`.
        if (!songs.contains(id)) songs.adopt(std::move(*embedded.find(id)));
      }
      playlist.trackNativeIDs = std::move(*embeddedIDs);
    } else {
      // Passing `songs` as the known collection brings back full records only for songs not seen
      // yet, while the id list stays complete.
      PlaylistSongs read = readPlaylistSongs(reader, playlist.nativeID, playlist.name, songs, stop);
      playlist.trackNativeIDs = std::move(read.nativeIDs);
      // Merged before the next playlist is read, so that read already knows these songs.
      songs.putAll(std::move(read.newSongs));
    }
    // The moment of this read, not a time of change reported by the service.
    playlist.updatedAt = clock_();
    snapshot.playlists.push_back(std::move(playlist));
  }

  snapshot.tracks = std::move(songs).take();
  snapshot.capturedAt = clock_();
  return snapshot;
}

std::vector<PlatformTrackSnapshot> QobuzConnector::searchCandidates(const std::string& query,
                                                                    std::int64_t limit,
                                                                    const PlatformSettings&,
                                                                    std::stop_token stop) const {
  const std::string body = apiRequest(
      "track/search", {item("query", boundedSearchQuery(query)), item("limit", std::to_string(limit))}, "GET",
      std::move(stop));
  boost::json::value storage;
  const boost::json::array* items =
      loose_json::objectList(loose_json::object(loose_json::parseObject(body, storage), "tracks"), "items");
  std::vector<PlatformTrackSnapshot> results;
  if (items == nullptr) return results;
  // The service may list more than it was asked for; a limit below 1 asks for no particular number.
  const std::size_t most = limit > 0 ? static_cast<std::size_t>(limit) : items->size();
  for (const boost::json::value& entry : *items) {
    // Only entries that parse count towards the limit: with a limit of 10 and 12 entries, the
    // third lacking a title, the results are entries 1, 2 and 4 to 11.
    if (results.size() == most) break;
    // get_object() does not test the value's kind; this relies on objectList() yielding objects
    // only.
    if (std::optional<PlatformTrackSnapshot> track = parseQobuzTrack(entry.get_object(), true, false))
      results.push_back(std::move(*track));
  }
  return results;
}

std::optional<PlatformTrackRef> QobuzConnector::searchTrack(const Track& track,
                                                            const PlatformSettings& settings,
                                                            const TrackMatcher& matcher,
                                                            std::stop_token stop) const {
  const std::optional<CandidateMatch> match = matcher.bestMatch(
      track, searchCandidates(songSearchQuery(track), 10, settings, std::move(stop)), MusicPlatform::qobuz);
  if (!match) return std::nullopt;
  return referenceFromMatch(MusicPlatform::qobuz, *match, kTrackLinkBase, track.isFavorite, clock_());
}

PlatformApplyOutcome QobuzConnector::apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                                           const PlatformSettings& settings, const TrackMatcher& matcher,
                                           MatchCache matchCache, const SyncProgressHandler& onProgress,
                                           std::stop_token stop) const {
  ApplyContext context =
      startApply(MusicPlatform::qobuz, plan, library, matcher, std::move(matchCache), onProgress, stop);
  // Done before any write, so a mismatch leaves the account as it was. A plan with an empty or
  // default account id has nothing to compare and costs no request.
  if (!plan.expectedAccountID.empty() && plan.expectedAccountID != kDefaultAccountID) {
    const Account account = fetchAccount(stop);
    const std::string liveID = account.id.value_or("");
    if (!liveID.empty() && liveID != kDefaultAccountID && liveID != plan.expectedAccountID) {
      throw MervaneError("Connected Qobuz account (" +
                         account.name.value_or(std::string(kDefaultAccountName)) +
                         ") does not match the reviewed plan/backup account. Re-review the plan first.");
    }
  }

  const MatchList matchList = buildMatchList(plan, context.index, MatchListOrder::addsThenFavorites);
  // A search that throws ends the run here, still ahead of the first write to the account.
  matchTracks(context, matchList.tracks, "Matching songs on Qobuz", "No confident Qobuz catalog match",
              [&](const Track& track) { return searchTrack(track, settings, matcher, stop); });
  // A reference into `context`, not a copy, so it must not be used once completeApply() has taken
  // the context.
  const auto& refs = context.result.updatedRefs;

  std::vector<std::string> favorites;
  for (const Track* track : matchList.direct()) {
    // A song without a reference has no id to send and is left out of the batches.
    if (const auto ref = refs.find(track->id); ref != refs.end()) favorites.push_back(ref->second.nativeID);
  }
  if (!favorites.empty()) {
    for (const std::span<const std::string> batch : trackBatches("favorite/create", {}, favorites))
      apiRequest("favorite/create",
                 {identifiers("track_ids", std::vector<std::string>(batch.begin(), batch.end()))}, "POST",
                 stop);
    // Reached only when no batch failed. One write serves both purposes, so each song sent counts
    // as added, but only those the plan lists to favourite count as favourited: adding A and B and
    // favouriting C, all matched, gives 3 and 1.
    context.result.addedToLibrary = static_cast<std::int64_t>(favorites.size());
    context.result.favorited = std::count_if(plan.tracksToFavorite.begin(), plan.tracksToFavorite.end(),
                                             [&](const Track& track) { return refs.contains(track.id); });
  }

  UndoneWork undone = undoneWorkOf(plan);
  FailedWrites failed;
  // The songs a playlist holds now; absent when they cannot be read whole.
  const ListingReader reader("Qobuz", maxPages_, maxEntries_, maxKeptBytes_, stop);
  const auto currentSongs = [&](const std::string& playlistID,
                                const std::string& name) -> std::optional<std::vector<std::string>> {
    std::vector<std::string> held;
    // `held` is assigned only after the whole read has returned, so a read that breaks off yields
    // nothing, not a partial list. Records are of no use here, hence the empty known collection.
    if (!tolerating(
            [&] { held = readPlaylistSongs(reader, playlistID, name, SongCollection(), stop).nativeIDs; }))
      return std::nullopt;
    return held;
  };

  for (const PlaylistSyncOp& op : plan.playlistOps) {
    throwIfStopped(context);
    if (op.action == PlaylistSyncOp::Action::remove) {
      // An operation without a native id has nothing to delete on the service and only moves the
      // progress on.
      if (op.existingNativeID) {
        if (tolerating([&] {
              apiRequest("playlist/delete", {identifiers("playlist_id", {*op.existingNativeID})}, "POST",
                         stop);
            })) {
          ++context.result.playlistsDeleted;
        } else {
          ++failed.playlistDeletions;
        }
      }
      advanceProgress(context, "Syncing Qobuz playlists", op.name);
      continue;
    }

    std::vector<std::string> nativeIDs;
    // Keeps the order of the plan and drops songs without a match, so the playlist can end up
    // shorter than the library's.
    for (const std::string& trackID : op.trackIDs) {
      if (const auto ref = refs.find(trackID); ref != refs.end()) nativeIDs.push_back(ref->second.nativeID);
    }
    // One of the two branches below settles these: where to append and what. `appendable` turns
    // false only when a replace cannot read the playlist's present songs.
    std::string target;
    std::vector<std::string> toAppend;
    bool appendable = true;
    // A replace that names no native playlist has nothing to update and takes the creating branch.
    if (op.action == PlaylistSyncOp::Action::replaceTracks && op.existingNativeID) {
      target = *op.existingNativeID;
      // Names and descriptions go in the body: a long description would push the request line past what
      // the front servers take, and the rename would be lost with it.
      std::vector<QueryItem> form{identifiers("playlist_id", {target}), item("name", op.name),
                                  item("description", op.summary)};
      // An unset flag is left out of an update, whereas creation below sends it as false.
      if (op.isPublic) form.push_back(item("is_public", flag(*op.isPublic)));
      if (op.isCollaborative) form.push_back(item("is_collaborative", flag(*op.isCollaborative)));
      if (tolerating([&] { postForm("playlist/update", form, stop); })) {
        ++context.result.playlistsUpdated;
      } else {
        ++failed.playlistUpdates;
      }
      // Runs even when the update was refused: a failed rename does not keep new songs from being
      // added.
      if (const std::optional<std::vector<std::string>> current = currentSongs(target, op.name)) {
        // If the playlist holds A and B and the plan wants B and C, only C is appended. A stays,
        // since nothing is removed here, and the playlist is reported as keeping songs.
        ReplaceDifference difference = replaceDifference(*current, nativeIDs);
        toAppend = std::move(difference.toAppend);
        if (difference.keepsUnlisted) ++undone.playlistsKeepingTracks;
      } else {
        // Appending without knowing what the playlist holds would list its songs twice.
        appendable = false;
      }
    } else {
      // Not wrapped in tolerating(): without the new playlist's id there would be nowhere to
      // append, so a failure ends the run.
      const std::string body = postForm("playlist/create",
                                        {item("name", op.name), item("description", op.summary),
                                         item("is_public", flag(op.isPublic.value_or(false))),
                                         item("is_collaborative", flag(op.isCollaborative.value_or(false)))},
                                        stop);
      boost::json::value storage;
      std::optional<std::string> id = loose_json::idText(loose_json::parseObject(body, storage), "id");
      if (!id) throw MervaneError("Qobuz did not return a playlist ID for “" + op.name + "”.");
      target = std::move(*id);
      ++context.result.playlistsCreated;
      // `nativeIDs` is empty of use after this move. The check on it below is reached only when
      // `appendable` is false, which this branch does not set.
      toAppend = std::move(nativeIDs);
    }
    if (!appendable) {
      // With no matched songs there was nothing to append, so the unread playlist is not counted
      // as a failed add.
      if (!nativeIDs.empty()) ++failed.playlistAdds;
    } else {
      const std::vector<QueryItem> leading{identifiers("playlist_id", {target})};
      for (const std::span<const std::string> batch : trackBatches("playlist/addTracks", leading, toAppend)) {
        // Starts from the same `leading` items that trackBatches() measured; adding others here
        // would push the request line past its limit.
        std::vector<QueryItem> query = leading;
        query.push_back(identifiers("track_ids", std::vector<std::string>(batch.begin(), batch.end())));
        // A refused batch ends the playlist's appends: it never holds a later batch without an earlier one.
        if (!tolerating([&] { apiRequest("playlist/addTracks", query, "POST", stop); })) {
          ++failed.playlistAdds;
          break;
        }
      }
    }
    // Recorded even when the update or some appends failed, because the playlist exists and a
    // later run can address it by this id.
    context.result.updatedPlaylistIDs[op.playlistID] = target;
    advanceProgress(context, "Syncing Qobuz playlists", op.name);
  }

  // Comes after the last write, so that the snapshot shows what the run changed.
  closingRead(context, [&] { return fetchSnapshot(settings, stop); });
  // Turned into text only now, when the counts of all playlist operations are final.
  for (std::string& line : undoneWorkWarnings("Qobuz", undone, failed))
    context.result.warnings.push_back(std::move(line));
  return completeApply(std::move(context), "Qobuz sync complete");
}

}  // namespace mervane
