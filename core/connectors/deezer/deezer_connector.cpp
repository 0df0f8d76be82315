/*
 * Reads a Deezer account into snapshots, searches the catalogue and carries out sync plans over
 * HTTP. Requests pass through send(), which takes the stored token and adds it as the last query
 * item; list reads reach it through readList(), which strips the token from next links first.
 * Writes go through write() or writeForm(), which also look for a refusal in the body of a
 * successful reply. apply() matches songs, adds them to the library, works through the playlist
 * operations in plan order and hands a fresh fetchSnapshot() to the closing read; the failures it
 * tolerates are counted and end up as warnings.
 */
#include "core/connectors/deezer/deezer_connector.h"

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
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

constexpr std::string_view kNotConnected = "Deezer is not connected. Open Connections & Master to connect.";
// Stands for an account whose profile could not be read. apply() takes this value as no knowledge
// of the account and leaves out its account comparison.
constexpr std::string_view kDefaultAccountID = "deezer-user";
constexpr std::string_view kDefaultAccountName = "Deezer";
// Entries asked for per page of a list.
constexpr std::string_view kFavoritesPage = "500";
constexpr std::string_view kPlaylistsPage = "200";
constexpr std::string_view kPlaylistSongsPage = "500";
// Servers refuse a request line of 8 KB or more; a write keeps its line to this length at most.
constexpr std::size_t kMaxRequestLine = 8000;

ServiceQueryItem item(std::string name, std::string value) {
  return ServiceQueryItem::text(std::move(name), std::move(value));
}

std::string flag(bool value) {
  return value ? "true" : "false";
}

// Whether `address` can be sent as it is: no blanks, control characters, bytes beyond ASCII or fragment.
bool isSendable(std::string_view address) {
  // An empty address has to be refused separately, because all_of() is true for an empty range.
  return !address.empty() && std::all_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && c != '#';
  });
}

// The address without its "access_token" items, which the request adds again as the last one.
std::string withoutToken(std::string_view address) {
  const std::size_t mark = address.find('?');
  if (mark == std::string_view::npos) return std::string(address);
  std::string kept(address.substr(0, mark));
  std::string_view query = address.substr(mark + 1);
  // A '?' goes in front of the first item kept and '&' in front of later ones, whichever items are
  // dropped: "p?access_token=T&index=25" becomes "p?index=25", and "p?access_token=T" becomes "p"
  // without a '?'.
  char separator = '?';
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const std::string_view pair = query.substr(0, end);
    // The name is compared whole, up to the '=' or the end of the item, so "access_token_x=1" is
    // kept. Empty items, as between the signs of "a=1&&b=2", are dropped.
    if (!pair.empty() && pair.substr(0, pair.find('=')) != "access_token") {
      kept += separator;
      kept += pair;
      separator = '&';
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return kept;
}

// Every reply is taken as it comes: no status is sent again, no wait is asked for and nothing is renewed;
// any reply outside 2xx fails with its status.
RequestPolicy requestPolicy() {
  RequestPolicy policy;
  policy.failure = [](const HttpResponse& reply) {
    return "Deezer API error (HTTP " + std::to_string(reply.status) +
           redirectNote(reply, kRedirectTargetCodePoints) + ").";
  };
  policy.timeout = std::chrono::seconds(60);
  return policy;
}

// The message of the service's error object when `reply` is one: {"error": {"type", "message", "code"}},
// answered with status 200.
std::optional<std::string> errorOf(const boost::json::object& reply) {
  const boost::json::value* error = reply.if_contains("error");
  // An absent or null `error` means no error. Any other value makes the reply a failure, and one
  // without a usable message gets the fixed text below.
  if (error == nullptr || error->is_null()) return std::nullopt;
  const std::optional<std::string_view> message = loose_json::text(error->if_object(), "message");
  if (message && !message->empty()) return std::string(*message);
  return "Deezer answered with an error";
}

// Where a page of a list keeps its entries: {"data": [...], "next": ...}.
const ListingReader::Shape& pageShape() {
  // Built on the first call and shared by reference afterwards; it holds nothing that belongs to a
  // particular read.
  static const ListingReader::Shape shape{
      .entries = [](const ListingReader::Page& page) { return page.if_contains("data"); },
      .errorOf = &errorOf,
      .onPage = {},
  };
  return shape;
}

// Runs a request whose failure the caller tolerates: false when it failed. Cancellation is never tolerated.
template <class Request>
bool tolerating(Request&& request) {
  try {
    request();
    return true;
  } catch (const CancellationError&) {
    // Handlers are tried in order, so this one has to stand before the general one, where a
    // cancellation could be taken for an ordinary failure and the run would go on.
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

DeezerConnector::DeezerConnector(KeychainStore keychain)
    : DeezerConnector(std::move(keychain), Environment{}) {}

// The base gets its closing slash here, so the paths used by the methods start without one:
// "user/me", not "/user/me".
DeezerConnector::DeezerConnector(KeychainStore keychain, Environment environment)
    : keychain_(std::move(keychain)),
      apiBase_(std::move(environment.apiBaseURL) + "/"),
      requests_(requestPolicy(), std::move(environment.httpClient), std::move(environment.rateLimiter),
                &RequestRateLimiter::sleepUnlessStopped),
      clock_(std::move(environment.clock)),
      maxPages_(environment.maxPages),
      maxEntries_(environment.maxEntries),
      maxKeptBytes_(environment.maxKeptBytes) {}

// Stores the token before asking whose it is, because fetchCurrentUser() goes through send(),
// which takes the token from the keychain and not from a parameter. Once the profile is known, a
// second store replaces the record with one that also holds the account's ID and name.
SignedInAccount DeezerConnector::saveAccessToken(std::string_view token, std::stop_token stop) const {
  const DeezerCredentials tokenOnly = DeezerCredentials::make(token);
  if (!tokenOnly.isComplete()) throw MervaneError("Enter a Deezer OAuth access token.");
  keychain_.setCodable(tokenOnly, kKeychainAccount);
  std::optional<SignedInAccount> account;
  try {
    account = fetchCurrentUser(std::move(stop));
  } catch (const std::exception&) {
    // The token stays stored although the profile could not be read; the caller gets the
    // placeholder account instead of an error.
    return SignedInAccount{.accountID = std::string(kDefaultAccountID),
                           .displayName = std::string(kDefaultAccountName)};
  }
  keychain_.setCodable(
      DeezerCredentials::make(tokenOnly.accessToken, account->accountID, account->displayName),
      kKeychainAccount);
  return *account;
}

void DeezerConnector::disconnect() const {
  keychain_.removeCredentials(kKeychainAccount, displayName(platform()));
}

// Answers from the stored record without sending a request, so "connected" means that a complete
// token is stored, not that Deezer still accepts it. A keychain that cannot be reached becomes an
// error state rather than an exception.
PlatformConnectionState DeezerConnector::connectionState(const PlatformSettings& settings,
                                                         std::stop_token) const {
  std::optional<DeezerCredentials> stored;
  try {
    stored = keychain_.getCodable<DeezerCredentials>(kKeychainAccount);
  } catch (const KeychainUnavailableError& error) {
    return PlatformConnectionState::error(error.message());
  }
  if (!stored || !stored->isComplete()) return PlatformConnectionState::needsSetup("Add Deezer Access Token");
  // The name stored with the token goes before the one in the settings, and "Deezer" is the last
  // resort.
  if (stored->userName) return PlatformConnectionState::connected(*stored->userName);
  return PlatformConnectionState::connected(settings.accountName.value_or(std::string(kDefaultAccountName)));
}

// Encodes an id as one part of a path. An id the encoder gives no result for ends in an error, not
// in a request to some other path.
std::string DeezerConnector::pathSegment(std::string_view id) {
  std::optional<std::string> segment = percentEncodePathSegment(id);
  if (!segment) throw MervaneError("Invalid Deezer identifier.");
  return std::move(*segment);
}

// Builds the whole address from a path below the API base and its query items, still without the
// token, which send() adds.
std::string DeezerConnector::address(std::string_view path,
                                     const std::vector<ServiceQueryItem>& query) const {
  const std::optional<std::string> queryText = encodeServiceQuery(query);
  if (!queryText) throw MervaneError("Invalid Deezer identifier.");
  // Without items there is no '?' either; send() looks for one to decide how to attach the token.
  std::string address = apiBase_ + std::string(path) + (queryText->empty() ? "" : "?" + *queryText);
  // A '?' inside the path would turn the one added above into part of a value, so query items have
  // to come through `query`. The finished address is checked as a whole, which covers the
  // configured base as well.
  if (path.empty() || path.find('?') != std::string_view::npos || !isSendable(address))
    throw MervaneError("Invalid Deezer API URL.");
  return address;
}

// Returns the body unchecked, and a 2xx reply may still hold an error object. Callers that write
// use write() instead; callers that read look for the fields they need and treat their absence as
// a failure or as no result.
std::string DeezerConnector::apiRequest(std::string_view path, const std::vector<ServiceQueryItem>& query,
                                        std::string_view method, std::stop_token stop) const {
  return send(address(path, query), method, std::nullopt, std::move(stop));
}

// Sends the items as a form body, so their length does not count towards the request line, which
// holds just the path and the token.
std::string DeezerConnector::postForm(std::string_view path, const std::vector<ServiceQueryItem>& form,
                                      std::stop_token stop) const {
  std::optional<std::string> body = encodeServiceQuery(form);
  if (!body) throw MervaneError("Invalid Deezer identifier.");
  return send(address(path, {}), "POST", std::move(body), std::move(stop));
}

// Expects an address without a token. The credentials are read again on each call, so a token that
// is replaced or removed in the keychain takes effect with the next request.
std::string DeezerConnector::send(const std::string& address, std::string_view method,
                                  std::optional<std::string> form, std::stop_token stop) const {
  const std::optional<DeezerCredentials> credentials =
      keychain_.getCodable<DeezerCredentials>(kKeychainAccount);
  if (!credentials || !credentials->isComplete()) throw MervaneError(std::string(kNotConnected));
  // "playlist/7/tracks" gets "?access_token=T", while "user/me/tracks?limit=500" gets
  // "&access_token=T". The token is percent-encoded so that signs such as '&' in it cannot end the
  // item early.
  const std::string withToken = address + (address.find('?') == std::string::npos ? "?" : "&") +
                                "access_token=" + percentEncodeQueryValue(credentials->accessToken);
  // Sets the address when the request is authorized, which is why the request below starts with an
  // empty one. The lambda refers to a local, so it must not be kept beyond this call.
  const auto authorize = [&](HttpRequest& request, bool, std::stop_token) { request.url = withToken; };
  HttpRequest request{.method = std::string(method), .url = {}, .headers = {}, .body = {}};
  if (form) {
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = std::move(*form);
  }
  return requests_.send(std::move(request), authorize, std::move(stop)).body;
}

// Cuts `ids` into the lists apply() posts one after another. `encodedToken` has to be encoded the
// way send() does it, or the length counted here would differ from the one sent.
std::vector<std::span<const std::string>> DeezerConnector::songBatches(std::string_view path,
                                                                       const std::vector<std::string>& ids,
                                                                       std::string_view encodedToken) const {
  // "POST <address>?songs=...&access_token=<token> HTTP/1.1", counting the whole address, which is longer
  // than the path the line holds.
  const std::size_t fixed =
      std::string_view("POST ").size() + address(path, {ServiceQueryItem::ids("songs", {})}).size() +
      std::string_view("&access_token=").size() + encodedToken.size() + std::string_view(" HTTP/1.1").size();
  // The count limit is the whole list, so the length alone decides the cuts. With 200 fixed bytes
  // the ids may cost 8000 - 200 + 1 = 7801; ids of nine digits cost 10 with their comma, so 780 go
  // into one request.
  return requestLineBatches(ids, ids.size(), fixed, kMaxRequestLine);
}

// Without the check in accepted() a refused write would return normally, and tolerating() in
// apply() would count it as done.
std::string DeezerConnector::write(std::string_view path, const std::vector<ServiceQueryItem>& query,
                                   std::string_view method, std::stop_token stop) const {
  return accepted(apiRequest(path, query, method, std::move(stop)));
}

std::string DeezerConnector::writeForm(std::string_view path, const std::vector<ServiceQueryItem>& form,
                                       std::stop_token stop) const {
  return accepted(postForm(path, form, std::move(stop)));
}

// Hands the body back unchanged, because apply() reads the ID of a new playlist from it. A body
// that is not a JSON object, such as a plain true, counts as accepted.
std::string DeezerConnector::accepted(std::string body) {
  boost::json::value storage;
  // The service answers a refused write with status 200 and an error object.
  if (const boost::json::object* reply = loose_json::parseObject(body, storage)) {
    if (const std::optional<std::string> message = errorOf(*reply)) {
      std::string_view text = *message;
      // The sentence below adds its own full stop: "Invalid id." gives "Deezer refused the
      // request: Invalid id." and not two stops at the end.
      while (text.ends_with('.'))
        text.remove_suffix(1);
      throw MervaneError("Deezer refused the request: " + std::string(text) + ".");
    }
  }
  return body;
}

// The ID is required and the name is not. An error object sent with status 200 has no "id" at its
// top level, so it ends in the same exception as an unreadable profile.
SignedInAccount DeezerConnector::fetchCurrentUser(std::stop_token stop) const {
  const std::string body = apiRequest("user/me", {}, "GET", std::move(stop));
  // The parsed object lives in `storage`, which therefore has to stay in scope until the fields
  // have been copied out.
  boost::json::value storage;
  const boost::json::object* user = loose_json::parseObject(body, storage);
  std::optional<std::string> id = loose_json::idText(user, "id");
  if (!id) throw MervaneError("Could not read Deezer user profile.");
  const std::optional<std::string_view> name = loose_json::text(user, "name");
  return SignedInAccount{.accountID = std::move(*id),
                         .displayName = name ? toNFC(*name) : std::string(kDefaultAccountName)};
}

// Turns one entry of a list or a search into a track, or into nothing when it lacks an ID or a
// title; callers skip those. The two flags come from the caller, which knows the list the entry
// was read from.
std::optional<PlatformTrackSnapshot> DeezerConnector::parseDeezerTrack(const boost::json::object& object,
                                                                       bool inLibrary, bool isFavorite) {
  std::optional<std::string> id = loose_json::idText(&object, "id");
  const std::optional<std::string_view> title = loose_json::text(&object, "title");
  if (!id || !title) return std::nullopt;

  PlatformTrackSnapshot track{.nativeID = std::move(*id), .title = toNFC(*title)};
  const std::optional<std::string_view> link = loose_json::text(&object, "link");
  // An entry without a link gets one made from its ID, so `uri` is filled either way.
  track.uri = link ? std::string(*link) : std::string(kTrackLinkBase) + track.nativeID;
  track.artist = toNFC(loose_json::text(loose_json::object(&object, "artist"), "name").value_or(""));
  track.album = toNFC(loose_json::text(loose_json::object(&object, "album"), "title").value_or(""));
  // Seconds become milliseconds, 215 becoming 215000. The bounds keep the product within 64 bits,
  // since signed overflow is undefined; a duration outside them is treated like a missing one.
  if (const std::optional<std::int64_t> seconds = loose_json::wholeNumber(&object, "duration");
      seconds && *seconds <= INT64_MAX / 1000 && *seconds >= INT64_MIN / 1000)
    track.durationMs = *seconds * 1000;
  if (const std::optional<std::string_view> isrc = loose_json::text(&object, "isrc"))
    track.isrc = std::string(*isrc);
  track.inLibrary = inLibrary;
  track.isFavorite = isFavorite;
  return PlatformTrackSnapshot::normalized(std::move(track));
}

// Hands the entries of a paged list to `each`. The first address is built from `path` and `query`;
// the later ones are the service's own next links, and a page whose link is absent or empty is the
// last.
void DeezerConnector::readList(const ListingReader& reader, std::string_view list, std::string_view path,
                               const std::vector<ServiceQueryItem>& query, std::stop_token stop,
                               const ListingReader::EachEntry& each) const {
  std::string first;
  try {
    first = address(path, query);
  } catch (const MervaneError& error) {
    // A bad address fails before the reader has fetched anything, so the error is turned into the
    // reader's own kind here, with the name of the list.
    throw reader.incomplete(list, error.message());
  }
  // A next link carries the token; the request puts the stored one back as the last item.
  reader.readLinked(
      list, first, apiBase_,
      [&](const std::string& url) { return send(withoutToken(url), "GET", std::nullopt, stop); }, pageShape(),
      [](const ListingReader::Page& page) -> std::optional<std::string> {
        const std::optional<std::string_view> next = loose_json::text(&page, "next");
        if (!next || next->empty()) return std::nullopt;
        return std::string(*next);
      },
      each);
}

// Returns the playlist's song IDs and, apart from them, the songs that are new compared with
// `known`. fetchSnapshot() passes what it has gathered so far; apply() needs just the IDs and
// passes an empty collection.
PlaylistSongs DeezerConnector::readPlaylistSongs(const ListingReader& reader, const std::string& playlistID,
                                                 const std::string& name, const SongCollection& known,
                                                 std::stop_token stop) const {
  PlaylistSongs songs(reader);
  std::string path;
  try {
    path = "playlist/" + pathSegment(playlistID) + "/tracks";
  } catch (const MervaneError& error) {
    throw reader.incomplete(ListingReader::playlistSongs(name), error.message());
  }
  readList(reader, ListingReader::playlistSongs(name), path, {item("limit", std::string(kPlaylistSongsPage))},
           stop, [&](const boost::json::object& entry) {
             // An entry without an ID or a title is missing from the IDs as well as from the
             // songs.
             if (std::optional<PlatformTrackSnapshot> song = parseDeezerTrack(entry, false, false))
               songs.add(std::move(*song), known);
           });
  return songs;
}

PlatformSnapshot DeezerConnector::fetchSnapshot(const PlatformSettings&, std::stop_token stop) const {
  // Read first, because the ownership of each playlist is decided by comparing its creator with
  // this account. If it fails, no snapshot is made.
  const SignedInAccount account = fetchCurrentUser(stop);
  const ListingReader reader("Deezer", maxPages_, maxEntries_, maxKeptBytes_, stop);
  // The favourites go in before the playlists are read, so a favourite that is also in a playlist
  // is already known there.
  SongCollection songs(reader);
  readList(reader, "favorites", "user/me/tracks", {item("limit", std::string(kFavoritesPage))}, stop,
           [&](const boost::json::object& entry) {
             if (std::optional<PlatformTrackSnapshot> song = parseDeezerTrack(entry, true, true))
               songs.put(std::move(*song), true);
           });

  // The listing first, then the songs of each playlist. The loved-tracks playlist holds the favourites,
  // read above.
  std::vector<PlatformPlaylistSnapshot> playlists;
  readList(reader, "playlists", "user/me/playlists", {item("limit", std::string(kPlaylistsPage))}, stop,
           [&](const boost::json::object& entry) {
             std::optional<std::string> id = loose_json::idText(&entry, "id");
             const std::optional<std::string_view> title = loose_json::text(&entry, "title");
             // The flag is optional, and an absent one does not equal true, so a playlist without
             // it is kept.
             if (!id || !title || loose_json::boolean(&entry, "is_loved_track") == true) return;
             PlatformPlaylistSnapshot playlist{
                 .nativeID = std::move(*id),
                 .name = toNFC(*title),
                 .summary = toNFC(loose_json::text(&entry, "description").value_or("")),
             };
             const std::optional<std::string> creator =
                 loose_json::idText(loose_json::object(&entry, "creator"), "id");
             // A playlist that names no creator is taken as the user's own.
             playlist.isOwned = !creator || *creator == account.accountID;
             playlist.isPublic = loose_json::boolean(&entry, "public");
             playlist.isCollaborative = loose_json::boolean(&entry, "collaborative");
             if (const std::optional<std::string_view> picture = loose_json::text(&entry, "picture_medium"))
               playlist.artworkURL = std::string(*picture);
             // Has to come before the move, which would leave the reader an emptied playlist to
             // look at.
             reader.keep(playlist);
             playlists.push_back(std::move(playlist));
           });
  for (PlatformPlaylistSnapshot& playlist : playlists) {
    // New songs join `songs` before the next playlist is read, so that one is compared with the
    // favourites and with the playlists before it.
    PlaylistSongs read = readPlaylistSongs(reader, playlist.nativeID, playlist.name, songs, stop);
    playlist.trackNativeIDs = std::move(read.nativeIDs);
    songs.putAll(std::move(read.newSongs));
    // The local time at which the songs were read, not a date from the service.
    playlist.updatedAt = clock_();
  }

  // The capture time is taken after the last list has been read, so it marks the end of the read
  // and not its start.
  return PlatformSnapshot{.platform = MusicPlatform::deezer,
                          .accountID = account.accountID,
                          .accountName = account.displayName,
                          .capturedAt = clock_(),
                          .tracks = std::move(songs).take(),
                          .playlists = std::move(playlists)};
}

// Returns tracks in the order the service lists them, marked as in the library but not as
// favourites. A reply without a "data" list, an error object included, gives an empty result and
// not an exception.
std::vector<PlatformTrackSnapshot> DeezerConnector::searchCandidates(const std::string& query,
                                                                     std::int64_t limit,
                                                                     const PlatformSettings&,
                                                                     std::stop_token stop) const {
  const std::string body =
      apiRequest("search", {item("q", boundedSearchQuery(query)), item("limit", std::to_string(limit))},
                 "GET", std::move(stop));
  boost::json::value storage;
  const boost::json::array* data = loose_json::objectList(loose_json::parseObject(body, storage), "data");
  std::vector<PlatformTrackSnapshot> results;
  if (data == nullptr) return results;
  // The service may list more than it was asked for; a limit below 1 asks for no particular number.
  const std::size_t most = limit > 0 ? static_cast<std::size_t>(limit) : data->size();
  for (const boost::json::value& entry : *data) {
    // Counts the tracks kept, not the entries seen: with a limit of 2, an unusable entry followed
    // by two good ones still gives both.
    if (results.size() == most) break;
    if (std::optional<PlatformTrackSnapshot> track = parseDeezerTrack(entry.get_object(), true, false))
      results.push_back(std::move(*track));
  }
  return results;
}

// Asks for ten candidates and leaves the choice to the matcher. Nothing returned means that no
// candidate matched; a failed request throws.
std::optional<PlatformTrackRef> DeezerConnector::searchTrack(const Track& track,
                                                             const PlatformSettings& settings,
                                                             const TrackMatcher& matcher,
                                                             std::stop_token stop) const {
  const std::optional<CandidateMatch> match = matcher.bestMatch(
      track, searchCandidates(songSearchQuery(track), 10, settings, std::move(stop)), MusicPlatform::deezer);
  if (!match) return std::nullopt;
  return referenceFromMatch(MusicPlatform::deezer, *match, kTrackLinkBase, track.isFavorite, clock_());
}

// Single library adds, playlist updates, deletions and appends may fail and are counted. A missing
// token, a different account or a playlist that cannot be created throws and ends the run, and
// what was written before that stays on Deezer. Cancellation also passes through the tolerated
// steps.
PlatformApplyOutcome DeezerConnector::apply(const PlatformSyncPlan& plan, const MusicLibrary& library,
                                            const PlatformSettings& settings, const TrackMatcher& matcher,
                                            MatchCache matchCache, const SyncProgressHandler& onProgress,
                                            std::stop_token stop) const {
  ApplyContext context =
      startApply(MusicPlatform::deezer, plan, library, matcher, std::move(matchCache), onProgress, stop);
  // Checked before the first request. The token read here serves just to measure the request lines
  // in songBatches(); send() takes its own from the keychain.
  const std::optional<DeezerCredentials> credentials =
      keychain_.getCodable<DeezerCredentials>(kKeychainAccount);
  if (!credentials || !credentials->isComplete()) throw MervaneError(std::string(kNotConnected));
  const std::string encodedToken = percentEncodeQueryValue(credentials->accessToken);
  // Compares accounts before anything is written, and just when both sides hold a real ID, since
  // an empty or placeholder one says nothing. A plan for "123" run while "456" is connected
  // throws; a plan with the placeholder goes ahead without asking for the profile.
  if (!plan.expectedAccountID.empty() && plan.expectedAccountID != kDefaultAccountID) {
    const SignedInAccount account = fetchCurrentUser(stop);
    if (!account.accountID.empty() && account.accountID != kDefaultAccountID &&
        account.accountID != plan.expectedAccountID) {
      throw MervaneError("Connected Deezer account (" + account.displayName +
                         ") does not match the reviewed plan/backup account. Re-review the plan first.");
    }
  }

  const MatchList matchList = buildMatchList(plan, context.index, MatchListOrder::addsThenFavorites);
  matchTracks(context, matchList.tracks, "Matching songs on Deezer", "No confident Deezer catalog match",
              [&](const Track& track) { return searchTrack(track, settings, matcher, stop); });
  // Refers into `context`, so `context` must not be moved from while references are still looked
  // up; that waits until the closing return.
  const auto& refs = context.result.updatedRefs;

  std::set<std::string> added;
  std::int64_t failedLibraryAdds = 0;
  for (const Track* track : matchList.direct()) {
    // A song without a Deezer reference is passed over here and is not counted as a failed add.
    const auto ref = refs.find(track->id);
    if (ref == refs.end()) continue;
    // One request per song, so a refusal costs that song alone and the others still go through.
    if (tolerating([&] {
          write("user/me/tracks", {ServiceQueryItem::ids("track_id", {ref->second.nativeID})}, "POST", stop);
        })) {
      ++context.result.addedToLibrary;
      added.insert(track->id);
    } else {
      ++failedLibraryAdds;
    }
  }
  // Deezer keeps favourites in the same list the loop above adds to, the one fetchSnapshot() reads
  // them from. No further request is needed, and a favourite counts as set when its add succeeded.
  context.result.favorited = std::count_if(plan.tracksToFavorite.begin(), plan.tracksToFavorite.end(),
                                           [&](const Track& track) { return added.contains(track.id); });

  UndoneWork undone = undoneWorkOf(plan);
  FailedWrites failed;
  const ListingReader reader("Deezer", maxPages_, maxEntries_, maxKeptBytes_, stop);
  for (const PlaylistSyncOp& op : plan.playlistOps) {
    throwIfStopped(context);
    if (op.action == PlaylistSyncOp::Action::remove) {
      // A playlist that has no Deezer ID has nothing to delete there.
      if (op.existingNativeID) {
        // The path is built inside the tolerated call, so an invalid ID counts as a failed
        // deletion and does not end the run.
        if (tolerating([&] { write("playlist/" + pathSegment(*op.existingNativeID), {}, "DELETE", stop); })) {
          ++context.result.playlistsDeleted;
        } else {
          ++failed.playlistDeletions;
        }
      }
      // Progress moves on whether the deletion worked, failed or had no target.
      advanceProgress(context, "Syncing Deezer playlists", op.name);
      continue;
    }

    // The plan's order is kept, and songs without a reference are left out.
    std::vector<std::string> nativeIDs;
    for (const std::string& trackID : op.trackIDs) {
      if (const auto ref = refs.find(trackID); ref != refs.end()) nativeIDs.push_back(ref->second.nativeID);
    }
    // Titles, descriptions and flags go in the body: a long description would push the request line past
    // what the front servers take, and the rename or the description would be lost with it.
    std::vector<ServiceQueryItem> details;
    // A flag the plan leaves unset is not sent at all, rather than sent as false.
    if (op.isPublic) details.push_back(item("public", flag(*op.isPublic)));
    if (op.isCollaborative) details.push_back(item("collaborative", flag(*op.isCollaborative)));

    std::string target;
    std::vector<std::string> toAppend;
    bool appendable = true;
    // A replace that has no Deezer ID to work on takes the other branch and creates the playlist.
    if (op.action == PlaylistSyncOp::Action::replaceTracks && op.existingNativeID) {
      target = *op.existingNativeID;
      // The description goes along even when it is empty; leaving it out would give the service no
      // sign that it was cleared.
      details.insert(details.begin(), {item("title", op.name), item("description", op.summary)});
      // A failure here does not keep the songs from being updated below.
      if (tolerating([&] { writeForm("playlist/" + pathSegment(target), details, stop); })) {
        ++context.result.playlistsUpdated;
      } else {
        ++failed.playlistUpdates;
      }
      std::vector<std::string> current;
      // The songs are read from Deezer now, not taken from the plan, so what changed there in the
      // meantime is seen. When the read fails, `toAppend` stays empty.
      appendable = tolerating(
          [&] { current = readPlaylistSongs(reader, target, op.name, SongCollection(), stop).nativeIDs; });
      if (appendable) {
        ReplaceDifference difference = replaceDifference(current, nativeIDs);
        toAppend = std::move(difference.toAppend);
        // The code sends appends and no removals, so songs the plan does not list stay in the
        // playlist; the count turns into a warning at the end.
        if (difference.keepsUnlisted) ++undone.playlistsKeepingTracks;
      }
    } else {
      // Not tolerated, unlike the other playlist writes: without the new ID there is nothing to
      // add songs to or to record. The description and flags follow in a second request, which
      // needs that ID for its path.
      const std::string body = writeForm("user/me/playlists", {item("title", op.name)}, stop);
      boost::json::value storage;
      std::optional<std::string> id = loose_json::idText(loose_json::parseObject(body, storage), "id");
      if (!id) throw MervaneError("Deezer did not return a playlist ID for “" + op.name + "”.");
      target = std::move(*id);
      // The second request is left out when there is neither a description nor a flag to set.
      if (!op.summary.empty() || !details.empty()) {
        details.insert(details.begin(), item("description", op.summary));
        if (!tolerating([&] { writeForm("playlist/" + pathSegment(target), details, stop); }))
          ++failed.playlistUpdates;
      }
      ++context.result.playlistsCreated;
      // A new playlist is empty, so the whole list is appended. `nativeIDs` is read again below
      // just when `appendable` is false, which cannot happen on this branch, so it may be moved
      // from.
      toAppend = std::move(nativeIDs);
    }
    // A refused batch ends the playlist's appends: it never holds a later batch without an earlier one, and
    // the next run appends the rest in order.
    const auto appendInBatches = [&] {
      const std::string tracksPath = "playlist/" + pathSegment(target) + "/tracks";
      // The batches are views into `toAppend`, which must not change while they are being sent.
      // The first exception leaves the loop and with it the remaining batches.
      for (const std::span<const std::string> batch : songBatches(tracksPath, toAppend, encodedToken))
        write(tracksPath, {ServiceQueryItem::ids("songs", {batch.begin(), batch.end()})}, "POST", stop);
    };
    if (!appendable) {
      // Appending without knowing what the playlist holds would list its songs twice.
      if (!nativeIDs.empty()) ++failed.playlistAdds;
    } else if (!toAppend.empty() && !tolerating(appendInBatches)) {
      // Counts playlists, not batches or songs. Batches accepted before the failure stay in the
      // playlist.
      ++failed.playlistAdds;
    }
    // Recorded even when details or songs failed, so a playlist just created stays tied to the
    // library's playlist.
    context.result.updatedPlaylistIDs[op.playlistID] = target;
    advanceProgress(context, "Syncing Deezer playlists", op.name);
  }

  // Comes after the last write, so that the snapshot read here can show what the run changed.
  closingRead(context, [&] { return fetchSnapshot(settings, stop); });
  for (std::string& line : undoneWorkWarnings("Deezer", undone, failed))
    context.result.warnings.push_back(std::move(line));
  // Counted apart from `failed`, so it gets its own line after the playlist warnings.
  if (failedLibraryAdds != 0) {
    context.result.warnings.push_back(std::to_string(failedLibraryAdds) +
                                      " song(s) could not be added to the Deezer library.");
  }
  return completeApply(std::move(context), "Deezer sync complete");
}

}  // namespace mervane
