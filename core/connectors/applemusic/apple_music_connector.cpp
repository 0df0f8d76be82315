/*
 * Reads and changes an Apple Music library by two routes: the Music app on this computer, through
 * a media library reader or scripts given to a runner, and Apple's web API, over HTTP with two
 * tokens from the keychain. A library read tries the reader first and falls back to the script;
 * both yield a snapshot and count its entries against the same limit. Song searches combine that
 * snapshot with the web catalogue. Web requests wait for a shared rate limiter, and ids and names
 * are checked or encoded before they enter a script or an address.
 */
#include "core/connectors/applemusic/apple_music_connector.h"

#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/connectors/applemusic/music_app_replies.h"
#include "core/connectors/applemusic/music_app_scripts.h"
#include "core/connectors/apply_steps.h"
#include "core/connectors/keychain_accounts.h"
#include "core/connectors/loose_json.h"
#include "core/connectors/reply_detail.h"
#include "core/connectors/search_query.h"
#include "core/connectors/subprocess_runner.h"
#include "core/connectors/url_encoding.h"
#include "core/engine/candidate_index.h"
#include "core/model/count_text.h"
#include "core/model/mervane_error.h"
#include "core/model/text_search.h"
#include "core/model/track.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// Seconds as plain numbers, since they go to the subprocess runner; the HTTP timeouts below are
// chrono durations.
constexpr double kScriptTimeoutSeconds = 120;
constexpr double kDuplicateRemovalTimeoutSeconds = 180;
constexpr std::chrono::seconds kCatalogTimeout{30};
constexpr std::chrono::seconds kWriteTimeout{60};
// Caps what a caller of searchCandidates may ask of the catalogue; the local search is not bound
// by it.
constexpr std::int64_t kMaxCatalogCandidates = 20;
// Number of text search results weighed when a match for one track is sought.
constexpr std::size_t kMatchSearchLimit = 8;
constexpr std::string_view kRatingBody = R"({"type":"rating","attributes":{"value":1}})";
constexpr std::string_view kInvalidIdentifier = "Invalid Apple Music identifier.";
constexpr std::string_view kPrivacyReason = "Allow Music.app access in System Settings > Privacy";
constexpr std::string_view kNoMusicAppReason = "The Music app is not available on this computer";
constexpr std::string_view kTokensWithoutMusicAppReason =
    "Cloud API tokens saved; the Music app is not available on this computer";

// Standard base64 on one line: a line break inside the text would make the script's decoder give up.
std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. Five bytes need 4 * ((5 + 2) / 3) + 1 = 9; the call returns 8, and the
  // resize cuts off the NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// Drops malformed ids silently and keeps the order and repeats of the rest.
std::vector<std::string> validPersistentIDs(const std::vector<std::string>& ids) {
  std::vector<std::string> valid;
  std::copy_if(ids.begin(), ids.end(), std::back_inserter(valid), isValidApplePersistentID);
  return valid;
}

boost::json::array jsonTexts(const std::vector<std::string>& texts) {
  boost::json::array array;
  array.reserve(texts.size());
  for (const std::string& text : texts)
    array.emplace_back(text);
  return array;
}

// Groups digits as the default locale does, such as 12,345 in US English; if ICU reports an error,
// the plain digits serve instead.
std::string formattedForLocale(std::int64_t count) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text = icu::number::NumberFormatter::withLocale(icu::Locale::getDefault())
                                      .formatInt(count, status)
                                      .toString(status);
  if (U_FAILURE(status)) return std::to_string(count);
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Sixteen digits and the closing NUL fill the buffer. Leading zeros matter: 0x1A becomes
// 000000000000001A, and since ids are compared as text, songs and playlist members must be written
// in this one form.
std::string formatPersistentID(std::uint64_t id) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llX", static_cast<unsigned long long>(id));
  return digits;
}

bool holdsLineBreakOrNul(std::string_view text) {
  // The explicit length 3 is needed because a view made from the bare literal would stop before
  // its NUL.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Expects a name already in lower case and accepts the British and the American spelling.
bool isFavoritesName(std::string_view lowerName) {
  return lowerName == "favourite songs" || lowerName == "favorite songs";
}

// The pointer leads into `library.allPlaylists`, so the library must outlive it; callers also
// compare it by address. Null means that no playlist is marked as master.
const MediaLibraryPlaylist* masterPlaylistOf(const MediaLibrary& library) {
  const auto master = std::find_if(library.allPlaylists.begin(), library.allPlaylists.end(),
                                   [](const MediaLibraryPlaylist& playlist) { return playlist.isMaster; });
  return master == library.allPlaylists.end() ? nullptr : &*master;
}

// Turns zero and negative numbers into "not given", so that a year or track number of 0 is not
// stored as a real one.
std::optional<std::int64_t> positive(std::int64_t number) {
  if (number >= 1) return number;
  return std::nullopt;
}

PlatformTrackSnapshot trackOf(const MediaLibraryItem& item, std::string nativeID, bool inLibrary,
                              bool isFavorite) {
  const MediaLibraryAlbum& album = item.album;
  std::string artist;
  // An artist entry without a name falls through to the album artist; if that is missing too, the
  // artist stays empty.
  if (item.artist && item.artist->name) {
    artist = toNFC(*item.artist->name);
  } else if (album.albumArtist) {
    artist = toNFC(*album.albumArtist);
  }
  // Texts are composed to NFC so that an accented title compares equal whether the library holds
  // it as one character or as letter plus accent.
  return PlatformTrackSnapshot::normalized({
      .nativeID = std::move(nativeID),
      .title = toNFC(item.title),
      .artist = std::move(artist),
      .album = toNFC(album.title.value_or("")),
      .albumArtist = toNFC(album.albumArtist.value_or("")),
      .durationMs = item.totalTime,
      .year = positive(item.year),
      .genre = toNFC(item.genre),
      .trackNumber = positive(item.trackNumber),
      .discNumber = positive(album.discNumber),
      .inLibrary = inLibrary,
      .isFavorite = isFavorite,
      .dateAdded = item.addedDate,
  });
}

// An id going into an address must not be able to leave its place: "", "." and ".." would point the
// request, tokens and all, at another endpoint.
void requireUsableIdentifier(std::string_view id) {
  if (id.empty() || id == "." || id == "..") throw MervaneError(std::string(kInvalidIdentifier));
}

// "DE" becomes "de" and an empty storefront becomes "us". Text that cannot form a path segment is
// refused, because the request built from it would carry the tokens.
std::string storefrontSegment(std::string_view storefront) {
  // Blanks are not trimmed: they stay part of the segment, encoded.
  const std::string code = storefront.empty() ? std::string("us") : lowercased(storefront);
  std::optional<std::string> segment = percentEncodePathSegment(code);
  if (!segment) throw MervaneError(std::string(kInvalidIdentifier));
  return std::move(*segment);
}

std::optional<PlatformTrackSnapshot> catalogSong(const boost::json::object* resource) {
  const std::optional<std::string_view> id = loose_json::text(resource, "id");
  const boost::json::object* attributes = loose_json::object(resource, "attributes");
  const std::optional<std::string_view> name = loose_json::text(attributes, "name");
  // Id and name are the only required parts. A missing address leaves the uri unset, a missing
  // length counts as 0, and missing artist or album texts become empty.
  if (!id || !name) return std::nullopt;
  const std::optional<std::string_view> url = loose_json::text(attributes, "url");
  return PlatformTrackSnapshot::normalized({
      .nativeID = std::string(*id),
      .uri = url ? std::optional<std::string>(*url) : std::nullopt,
      .title = std::string(*name),
      .artist = std::string(loose_json::text(attributes, "artistName").value_or("")),
      .album = std::string(loose_json::text(attributes, "albumName").value_or("")),
      .durationMs = loose_json::integer(attributes, "durationInMillis").value_or(0),
      .isrc = loose_json::isrc(attributes, "isrc"),
      .inLibrary = true,
  });
}

// At most `most` songs, however many the reply lists.
std::vector<PlatformTrackSnapshot> catalogSongs(std::string_view body, std::size_t most) {
  // Owns the parsed tree that the pointers below lead into, so it has to live until the songs are
  // built.
  boost::json::value reply;
  const boost::json::object* top = loose_json::parseObject(body, reply);
  if (top == nullptr) return {};
  const boost::json::array* resources = loose_json::objectList(top, "data");
  // Two reply shapes arrive here: a lookup by ISRC lists its songs under "data", a text search
  // under "results", "songs", "data".
  if (resources == nullptr) {
    resources =
        loose_json::objectList(loose_json::object(loose_json::object(top, "results"), "songs"), "data");
  }
  std::vector<PlatformTrackSnapshot> tracks;
  if (resources == nullptr) return tracks;
  for (const boost::json::value& resource : *resources) {
    // Counts songs kept, not entries seen: one without an id or name does not use up a place.
    if (tracks.size() == most) break;
    if (std::optional<PlatformTrackSnapshot> track = catalogSong(resource.if_object()))
      tracks.push_back(std::move(*track));
  }
  return tracks;
}

// Splits at single blanks and skips empty pieces. For "a  b", "a" ends at 1, the piece starting at
// 2 is empty, and "b" runs from 3 to the end at 4; start then becomes 5 and the loop stops.
std::vector<std::string> queryWords(std::string_view trimmedQuery) {
  const std::string lower = lowercased(trimmedQuery);
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= lower.size()) {
    const std::size_t end = std::min(lower.find(' ', start), lower.size());
    if (end > start) words.push_back(lower.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

// The snapshot read through the media library and the apply step both ask this. They must agree: a
// playlist written under a name that the read skips would never be seen again.
bool AppleMusicConnector::isReservedPlaylistName(std::string_view name) {
  const std::string lowerName = lowercased(name);
  return lowerName == "library" || lowerName == "music" || lowerName == "downloaded" ||
         isFavoritesName(lowerName);
}

// Opens and checks nothing. The methods dereference the library reader, HTTP client and rate
// limiter without a null test, so a caller has to supply all three.
AppleMusicConnector::AppleMusicConnector(KeychainStore keychain, std::string scriptRunnerPath,
                                         std::shared_ptr<const MediaLibraryReader> mediaLibraryReader,
                                         Clock clock, std::string webAPIBaseURL,
                                         std::shared_ptr<HttpClient> httpClient,
                                         std::shared_ptr<RequestRateLimiter> rateLimiter,
                                         std::size_t maxEntries)
    : keychain_(std::move(keychain)),
      rateLimiter_(std::move(rateLimiter)),
      scriptRunnerPath_(std::move(scriptRunnerPath)),
      mediaLibraryReader_(std::move(mediaLibraryReader)),
      clock_(std::move(clock)),
      webAPIBaseURL_(std::move(webAPIBaseURL)),
      httpClient_(std::move(httpClient)),
      maxEntries_(maxEntries) {}

// Does not look at the setting that turns the web API on; callers test that first, which spares a
// keychain read when it is off. An unavailable keychain surfaces as an exception.
bool AppleMusicConnector::hasWebAPICredentials() const {
  const std::optional<AppleMusicAPICredentials> credentials =
      keychain_.getCodable<AppleMusicAPICredentials>(kAppleMusicAPIKeychainAccount);
  return credentials && credentials->isComplete();
}

// Both checks come before the write, so a refused pair leaves the stored one in place. Trimming
// removes line breaks only at the ends, so "ab\ncd" still gets this far; in a header, the break
// could end the line early.
void AppleMusicConnector::saveWebAPICredentials(const AppleMusicAPICredentials& credentials) const {
  if (!credentials.isComplete())
    throw MervaneError("Enter both an Apple Music Developer Token and a Music User Token.");
  // Both tokens end up as HTTP header values.
  if (holdsLineBreakOrNul(credentials.developerToken) || holdsLineBreakOrNul(credentials.musicUserToken))
    throw MervaneError("Credentials must not contain line breaks.");
  keychain_.setCodable(credentials, kAppleMusicAPIKeychainAccount);
}

void AppleMusicConnector::clearWebAPICredentials() const {
  keychain_.removeCredentials(kAppleMusicAPIKeychainAccount, displayName(platform()));
}

// Either way into the library is enough. For the script runner, the error_code overload turns an
// unreadable path into false instead of an exception, and the regular-file test rules out a
// directory, which can pass X_OK as well.
bool AppleMusicConnector::musicAppAvailable() const {
  if (mediaLibraryReader_->isPresent()) return true;
  std::error_code unreadable;
  return std::filesystem::is_regular_file(scriptRunnerPath_, unreadable) &&
         ::access(scriptRunnerPath_.c_str(), X_OK) == 0;
}

PlatformConnectionState AppleMusicConnector::connectionState(const PlatformSettings& settings,
                                                             std::stop_token stop) const {
  if (!musicAppAvailable()) {
    // The catalogue half may be usable, but a library that cannot be read must never pass for connected:
    // imports, backups and syncs would all fail on it.
    bool tokensSaved = false;
    // An unavailable keychain only costs the mention of saved tokens here, as the answer is "needs
    // setup" either way.
    try {
      tokensSaved = settings.appleMusicUseWebAPI && hasWebAPICredentials();
    } catch (const KeychainUnavailableError&) {
    }
    return PlatformConnectionState::needsSetup(
        std::string(tokensSaved ? kTokensWithoutMusicAppReason : kNoMusicAppReason));
  }
  // Here the keychain decides the answer, so its failure is reported as an error. With complete
  // tokens the method returns at once, without opening the library.
  try {
    if (settings.appleMusicUseWebAPI && hasWebAPICredentials())
      return PlatformConnectionState::connected("Apple Music (Cloud API + Mac)");
  } catch (const KeychainUnavailableError& error) {
    return PlatformConnectionState::error(error.message());
  }
  // The reader is tried first, and the script runs only when it gives no count. An empty library
  // gives 0, which is still a count and shows as connected.
  std::optional<std::int64_t> count = songCountViaMediaLibrary();
  if (!count) {
    try {
      count = songCountViaScript(std::move(stop));
    } catch (...) {
      // Whatever the script throws is shown as a missing permission.
      return PlatformConnectionState::needsSetup(std::string(kPrivacyReason));
    }
  }
  return PlatformConnectionState::connected(
      "Music.app (" + countTextWith(formattedForLocale(*count), *count, "song", "songs") + ")");
}

// The reader blocks without looking at `stop`; it runs to its end on the calling thread, as it would in a
// task of its own that the caller waits for.
std::optional<std::int64_t> AppleMusicConnector::songCountViaMediaLibrary() const {
  // Exceptions become "no count", which sends the caller on to the script.
  try {
    const MediaLibrary library = mediaLibraryReader_->open(kMediaLibraryAPIVersion);
    const auto isSong = [](const MediaLibraryItem& item) { return item.mediaKind == kMediaKindSong; };
    const MediaLibraryPlaylist* master = masterPlaylistOf(library);
    // Both branches name existing vectors, so the reference binds without a copy. With no master
    // playlist, the songs among all media items are counted.
    const std::vector<MediaLibraryItem>& items = master ? master->items : library.allMediaItems;
    return std::count_if(items.begin(), items.end(), isSong);
  } catch (...) {
    return std::nullopt;
  }
}

std::int64_t AppleMusicConnector::songCountViaScript(std::stop_token stop) const {
  const std::string output = runJXA(MusicAppScripts::kTrackCount, kScriptTimeoutSeconds, std::move(stop));
  // The white space around the script's output has to go before parsing; a reply that is not a
  // number is an error, not a count of 0.
  const std::optional<std::int64_t> count = parseMusicAppInteger(trimmingWhitespaceAndNewlines(output));
  if (!count) throw MervaneError("Could not read Music.app track count.");
  return *count;
}

PlatformSnapshot AppleMusicConnector::fetchSnapshot(const PlatformSettings&, std::stop_token stop) const {
  // Said in the words the rest of the program uses, rather than as the runner that could not be started.
  if (!musicAppAvailable())
    throw MervaneError(std::string(kNoMusicAppReason) + ", so its library cannot be read.");
  try {
    return fetchSnapshotViaMediaLibrary();
  } catch (const ReadBoundError&) {
    // The script would read the same library and count it against the same limit, so falling back
    // would only repeat the failure.
    throw;
  } catch (...) {
    // Whatever else stopped the reader, the script reads the same library.
  }
  return fetchSnapshotViaScript(std::move(stop));
}

PlatformSnapshot AppleMusicConnector::fetchSnapshotViaMediaLibrary() const {
  const MediaLibrary library = mediaLibraryReader_->open(kMediaLibraryAPIVersion);
  const MediaLibraryPlaylist* master = masterPlaylistOf(library);

  // Membership comes from the master playlist where there is one; otherwise every song item counts
  // as part of the library.
  std::unordered_set<std::uint64_t> inLibrary;
  for (const MediaLibraryItem& item : master ? master->items : library.allMediaItems) {
    if (item.mediaKind == kMediaKindSong) inLibrary.insert(item.persistentID);
  }
  std::unordered_set<std::uint64_t> favorites;
  for (const MediaLibraryPlaylist& playlist : library.allPlaylists) {
    // A playlist gives favorites by its distinguished kind or by its name; either is enough. Other
    // media in it do no harm, since the set is only asked about songs.
    if (playlist.distinguishedKind != kDistinguishedKindLovedSongs &&
        !isFavoritesName(lowercased(playlist.name)))
      continue;
    for (const MediaLibraryItem& item : playlist.items)
      favorites.insert(item.persistentID);
  }

  // One counter runs through songs, playlists and playlist members, each counted before it is
  // stored. Two songs and a playlist holding both make 2 + 1 + 2 = 5 entries.
  const ListingReader counter = entryCounter();
  std::vector<PlatformTrackSnapshot> tracks;
  tracks.reserve(library.allMediaItems.size());
  std::unordered_set<std::uint64_t> taken;
  for (const MediaLibraryItem& item : library.allMediaItems) {
    // The kind is tested first, so only songs enter `taken`; a failed insert means that the id has
    // been listed already. Songs outside the master playlist are kept, with inLibrary false.
    if (item.mediaKind != kMediaKindSong || !taken.insert(item.persistentID).second) continue;
    counter.countEntries(1);
    tracks.push_back(trackOf(item, formatPersistentID(item.persistentID),
                             inLibrary.contains(item.persistentID), favorites.contains(item.persistentID)));
  }

  // Taken once, so that the snapshot and its playlists carry the same time.
  const Date readAt = clock_();
  std::vector<PlatformPlaylistSnapshot> playlists;
  for (const MediaLibraryPlaylist& playlist : library.allPlaylists) {
    // Leaves out the master by address, then system playlists, those of a kind other than regular,
    // and reserved names.
    if (&playlist == master || playlist.distinguishedKind != kDistinguishedKindNone ||
        playlist.kind != kPlaylistKindRegular || isReservedPlaylistName(playlist.name))
      continue;
    counter.countEntries(1);
    std::vector<std::string> trackNativeIDs;
    // Members keep their order and repeats; items that are not songs are neither listed nor
    // counted.
    for (const MediaLibraryItem& item : playlist.items) {
      if (item.mediaKind != kMediaKindSong) continue;
      counter.countEntries(1);
      trackNativeIDs.push_back(formatPersistentID(item.persistentID));
    }
    playlists.push_back(PlatformPlaylistSnapshot{
        .nativeID = formatPersistentID(playlist.persistentID),
        .name = toNFC(playlist.name),
        .trackNativeIDs = std::move(trackNativeIDs),
        .isOwned = true,
        .updatedAt = readAt,
    });
  }

  // The account id is built from the master playlist's id, or from 0 without a master. The apply
  // step compares it with the one in the reviewed plan, so a change of format would make older
  // plans look foreign.
  return PlatformSnapshot{
      .platform = MusicPlatform::appleMusic,
      .accountID = "local-music-" + formatPersistentID(master ? master->persistentID : 0),
      .accountName = "Music.app on this computer",
      .capturedAt = readAt,
      .tracks = std::move(tracks),
      .playlists = std::move(playlists),
  };
}

PlatformSnapshot AppleMusicConnector::fetchSnapshotViaScript(std::stop_token stop) const {
  const std::string output = runJXA(MusicAppScripts::kReadLibrary, kScriptTimeoutSeconds, std::move(stop));
  PlatformSnapshot snapshot = parseMusicAppLibraryOutput(output, clock_());
  const ListingReader counter = entryCounter();
  // The script's reply arrives whole, so counting follows parsing. The sum is formed as in the
  // other read: songs, plus one for each playlist, plus its members.
  counter.countEntries(snapshot.tracks.size());
  for (const PlatformPlaylistSnapshot& playlist : snapshot.playlists)
    counter.countEntries(1 + playlist.trackNativeIDs.size());
  return snapshot;
}

// Used for its entry limit alone; the page limit keeps its default and no pages are fetched
// through it.
ListingReader AppleMusicConnector::entryCounter() const {
  return ListingReader(std::string(displayName(platform())), ListingReader::kDefaultMaxPages, maxEntries_,
                       {});
}

// Describes a library song, with its own library and favorite marks, as opposed to a catalogue
// hit; uri and ISRC stay unset. The caller supplies the time.
PlatformTrackRef AppleMusicConnector::localMatchReference(const CandidateMatch& match, Date matchedAt) {
  const PlatformTrackSnapshot& song = match.track;
  return PlatformTrackRef{
      .platform = MusicPlatform::appleMusic,
      .nativeID = song.nativeID,
      .uri = std::nullopt,
      .title = song.title,
      .artist = song.artist,
      .album = song.album,
      .durationMs = song.durationMs,
      .isrc = std::nullopt,
      .inLibrary = song.inLibrary,
      .isFavorite = song.isFavorite,
      .confidence = match.confidence,
      .matchedAt = matchedAt,
  };
}

// Gives nothing when the setting is off, no pair is stored or a token is empty, so callers need a
// single test. A keychain failure still passes through as an exception.
std::optional<AppleMusicAPICredentials> AppleMusicConnector::usableWebAPICredentials(
    const PlatformSettings& settings) const {
  if (!settings.appleMusicUseWebAPI) return std::nullopt;
  std::optional<AppleMusicAPICredentials> credentials =
      keychain_.getCodable<AppleMusicAPICredentials>(kAppleMusicAPIKeychainAccount);
  if (!credentials || !credentials->isComplete()) return std::nullopt;
  return credentials;
}

// The storefront is encoded but `leaf` goes in as it is, so it must be a fixed word: "US" with
// "search" gives /v1/catalog/us/search. Callers append their own query, hence the empty list.
std::optional<std::string> AppleMusicConnector::catalogURL(std::string_view storefront,
                                                           std::string_view leaf) const {
  return urlWithQueryItems(webAPIBaseURL_,
                           "/v1/catalog/" + storefrontSegment(storefront) + "/" + std::string(leaf), {});
}

std::vector<PlatformTrackSnapshot> AppleMusicConnector::searchCandidates(const std::string& query,
                                                                         std::int64_t limit,
                                                                         const PlatformSettings& settings,
                                                                         std::stop_token stop) const {
  const std::string_view trimmed = trimmingWhitespaceAndNewlines(query);
  // A query of white space alone ends here; it would otherwise cost a full library read without a
  // word to look for.
  if (trimmed.empty()) return {};
  if (const std::optional<AppleMusicAPICredentials> credentials = usableWebAPICredentials(settings)) {
    const std::optional<std::string> base = catalogURL(settings.appleMusicStorefront, "search");
    if (base) {
      // Keeps the catalogue limit between 1 and 20: 0 becomes 1 and 50 becomes 20.
      const std::int64_t catalogLimit = std::min(std::max<std::int64_t>(limit, 1), kMaxCatalogCandidates);
      const std::string url = *base + "?types=songs&limit=" + std::to_string(catalogLimit) +
                              "&term=" + percentEncodeQueryItem(boundedSearchQuery(trimmed));
      std::vector<PlatformTrackSnapshot> found =
          fetchAppleMusicCatalogCandidates(url, *credentials, static_cast<std::size_t>(catalogLimit), stop);
      // An empty answer falls through to the local library, but rejected credentials or a rate
      // limit throw and end the search.
      if (!found.empty()) return found;
    }
  }

  const PlatformSnapshot snapshot = fetchSnapshot(settings, std::move(stop));
  // Every word is looked for in one pass over a song's texts, whatever the words and texts hold.
  const PartsSearcher words(queryWords(trimmed));
  // Only raised to at least 1 here; a limit of 50 stays 50 for the local search.
  const std::size_t wanted = static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
  std::vector<PlatformTrackSnapshot> kept;
  for (const PlatformTrackSnapshot& track : snapshot.tracks) {
    if (kept.size() == wanted) break;
    // The blanks between the fields keep a word from matching across them: "bc" is not found in
    // title "ab" followed by artist "cd".
    if (words.allFoundIn(lowercased(track.title + " " + track.artist + " " + track.album)))
      kept.push_back(track);
  }
  return kept;
}

std::optional<PlatformTrackRef> AppleMusicConnector::searchTrack(const Track& track,
                                                                 const PlatformSettings& settings,
                                                                 const TrackMatcher& matcher,
                                                                 std::stop_token stop) const {
  // The whole library is read for one track, and a local match spares the catalogue requests. The
  // songs are moved into the index because the snapshot is not used again.
  PlatformSnapshot snapshot = fetchSnapshot(settings, stop);
  const CandidateIndex index(std::move(snapshot.tracks), MusicPlatform::appleMusic);
  if (const std::optional<CandidateMatch> match = matcher.bestMatch(track, index))
    return localMatchReference(*match, clock_());
  if (const std::optional<AppleMusicAPICredentials> credentials = usableWebAPICredentials(settings))
    return searchAppleMusicCatalog(track, *credentials, settings.appleMusicStorefront, matcher,
                                   std::move(stop));
  return std::nullopt;
}

std::optional<PlatformTrackRef> AppleMusicConnector::searchAppleMusicCatalog(
    const Track& track, const AppleMusicAPICredentials& credentials, std::string_view storefront,
    const TrackMatcher& matcher, std::stop_token stop) const {
  const auto referenceOf = [this](const CandidateMatch& match) {
    return referenceFromMatch(MusicPlatform::appleMusic, match, std::nullopt, false, clock_());
  };

  // The ISRC lookup goes first as the more exact key, but its hits still have to pass the matcher.
  // If none does, the text search below follows, so one track can cost two requests.
  if (track.isrc && !track.isrc->empty()) {
    // The ISRC goes out as the library stores it: as an encoded query value, even "." or ".." cannot change
    // the address.
    if (const std::optional<std::string> base = catalogURL(storefront, "songs")) {
      const std::string url = *base + "?" + percentEncodeQueryItem("filter[isrc]") + "=" +
                              percentEncodeQueryValue(boundedSearchQuery(*track.isrc));
      // No cap on the songs kept: one recording can appear on several releases, and the matcher
      // should see them all.
      const std::vector<PlatformTrackSnapshot> found =
          fetchAppleMusicCatalogCandidates(url, credentials, std::numeric_limits<std::size_t>::max(), stop);
      if (const std::optional<CandidateMatch> match =
              matcher.bestMatch(track, found, MusicPlatform::appleMusic))
        return referenceOf(*match);
    }
  }

  const std::string term = songSearchQuery(track);
  const std::optional<std::string> base = catalogURL(storefront, "search");
  if (!base) return std::nullopt;
  const std::string url = *base + "?types=songs&limit=" + std::to_string(kMatchSearchLimit) +
                          "&term=" + percentEncodeQueryItem(term);
  // The same limit goes into the address and into the reading of the reply, so a longer reply is
  // cut to 8 songs.
  const std::vector<PlatformTrackSnapshot> found =
      fetchAppleMusicCatalogCandidates(url, credentials, kMatchSearchLimit, std::move(stop));
  if (const std::optional<CandidateMatch> match = matcher.bestMatch(track, found, MusicPlatform::appleMusic))
    return referenceOf(*match);
  return std::nullopt;
}

// Puts the two token headers before the request's own. It neither waits for the rate limiter nor
// looks at the status; both are left to the callers.
HttpResponse AppleMusicConnector::sendWebAPIRequest(HttpRequest request,
                                                    const AppleMusicAPICredentials& credentials,
                                                    std::stop_token stop) const {
  std::vector<HttpHeader> headers{{"Authorization", "Bearer " + credentials.developerToken},
                                  {"Music-User-Token", credentials.musicUserToken}};
  headers.insert(headers.end(), request.headers.begin(), request.headers.end());
  request.headers = std::move(headers);
  return httpClient_->send(request, std::move(stop));
}

std::vector<PlatformTrackSnapshot> AppleMusicConnector::fetchAppleMusicCatalogCandidates(
    const std::string& url, const AppleMusicAPICredentials& credentials, std::size_t most,
    std::stop_token stop) const {
  rateLimiter_->waitTurn(stop);
  const HttpResponse response = sendWebAPIRequest(
      HttpRequest{.method = "GET", .url = url, .headers = {}, .body = {}, .timeout = kCatalogTimeout},
      credentials, std::move(stop));
  // Refused tokens and rate limiting throw, because the user can act on them. Other statuses
  // outside 200 to 299, such as 404 or 500, count as "nothing found".
  if (response.status == 401 || response.status == 403) {
    throw MervaneError("Apple Music Cloud API credentials expired or unauthorized (HTTP " +
                       std::to_string(response.status) + ").");
  }
  if (response.status == 429)
    throw MervaneError("Apple Music Cloud API rate limited (HTTP 429). Try again shortly.");
  if (response.status < 200 || response.status > 299) return {};
  return catalogSongs(response.body, most);
}

void AppleMusicConnector::addCatalogSongsToAppleMusicLibrary(const std::vector<std::string>& songIDs,
                                                             const AppleMusicAPICredentials& credentials,
                                                             std::stop_token stop) const {
  rateLimiter_->waitTurn(stop);
  std::string ids;
  for (const std::string& id : songIDs) {
    // Checked before encoding, as percent-encoding leaves dots unchanged and an empty id would
    // leave a gap in the list.
    requireUsableIdentifier(id);
    if (!ids.empty()) ids += ",";
    // Only the ids are encoded; the commas between them stay bare as separators, as in 123,456.
    ids += percentEncodeQueryValue(id);
  }
  const std::optional<std::string> base = urlWithQueryItems(webAPIBaseURL_, "/v1/me/library", {});
  if (!base) return;
  const HttpResponse response =
      sendWebAPIRequest(HttpRequest{.method = "POST",
                                    .url = *base + "?" + percentEncodeQueryItem("ids[songs]") + "=" + ids,
                                    .headers = {},
                                    .body = {},
                                    .timeout = kWriteTimeout},
                        credentials, std::move(stop));
  // A redirect counts as a failure too, and its target is added to the message.
  if (response.status < 200 || response.status > 299) {
    throw MervaneError("Apple Music Web API rejected adding catalog songs (HTTP " +
                       std::to_string(response.status) + redirectNote(response, kRedirectTargetCodePoints) +
                       ").");
  }
}

// Marking sends a PUT with a rating value of 1; unmarking sends a DELETE, which takes the rating
// away and needs no body.
void AppleMusicConnector::setAppleMusicWebRating(std::string_view songID, bool favorited,
                                                 const AppleMusicAPICredentials& credentials,
                                                 std::stop_token stop) const {
  rateLimiter_->waitTurn(stop);
  // The id becomes part of the path here, so one that cannot form a segment is refused before
  // anything is sent.
  const std::optional<std::string> segment = percentEncodePathSegment(songID);
  if (!segment) throw MervaneError(std::string(kInvalidIdentifier));
  const std::optional<std::string> url =
      urlWithQueryItems(webAPIBaseURL_, "/v1/me/ratings/songs/" + *segment, {});
  if (!url) return;
  HttpRequest request{.method = favorited ? "PUT" : "DELETE",
                      .url = *url,
                      .headers = {},
                      .body = {},
                      .timeout = kWriteTimeout};
  if (favorited) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::string(kRatingBody);
  }
  const HttpResponse response = sendWebAPIRequest(std::move(request), credentials, std::move(stop));
  if (response.status < 200 || response.status > 299)
    throw MervaneError("Apple Music Web API rating failed (HTTP " + std::to_string(response.status) +
                       redirectNote(response, kRedirectTargetCodePoints) + ").");
}

std::string AppleMusicConnector::runJXA(std::string_view script, double timeoutSeconds,
                                        std::stop_token stop) const {
  // The script goes to the runner's standard input; "-" tells the runner to read it from there.
  const SubprocessOutput output = SubprocessRunner::run(scriptRunnerPath_, {"-l", "JavaScript", "-"},
                                                        std::string(script), timeoutSeconds, std::move(stop));
  // A non-zero exit status becomes an exception that carries the runner's error output, so callers
  // see only the output of a successful run. That output is returned untrimmed.
  if (output.status != 0) {
    const std::string message = output.stderrString();
    throw MervaneError("Music.app automation failed: " +
                       (message.empty() ? "Unknown Music.app JXA error" : message));
  }
  return output.stdoutString();
}

void AppleMusicConnector::deleteMusicAppPlaylist(std::string_view persistentID, std::stop_token stop) const {
  // The id is pasted straight into the script text, so this check is what keeps quotes and script
  // code out of it.
  if (!isValidApplePersistentID(persistentID)) throw MervaneError("Invalid Apple Music playlist identifier.");
  const std::string script = std::string(MusicAppScripts::kDeletePlaylistHead) + std::string(persistentID) +
                             std::string(MusicAppScripts::kDeletePlaylistTail);
  runJXA(script, kScriptTimeoutSeconds, std::move(stop));
}

// Returns how many changes the script reports, or 0 if its reply is not a number. Malformed ids
// are dropped first, and with none left the runner is not started.
std::int64_t AppleMusicConnector::batchSetMusicAppFavorites(const std::vector<std::string>& persistentIDs,
                                                            bool favorited, std::stop_token stop) const {
  const std::vector<std::string> ids = validPersistentIDs(persistentIDs);
  if (ids.empty()) return 0;
  // The ids travel as JSON in base64, whose alphabet has no quotes or backslashes that could end
  // the script's string.
  const std::string script = std::string(MusicAppScripts::kSetFavoritesHead) +
                             base64(boost::json::serialize(jsonTexts(ids))) +
                             std::string(MusicAppScripts::kSetFavoritesMiddle) +
                             (favorited ? "true" : "false") + std::string(MusicAppScripts::kSetFavoritesTail);
  return parseMusicAppInteger(runJXA(script, kScriptTimeoutSeconds, std::move(stop))).value_or(0);
}

std::string AppleMusicConnector::createMusicAppPlaylist(const std::string& name,
                                                        const std::vector<std::string>& trackPersistentIDs,
                                                        std::stop_token stop) const {
  // A playlist name may hold quotes or line breaks; as JSON in base64 it cannot disturb the script
  // around it. With no valid ids the playlist is still created, empty.
  const boost::json::object request{{"name", name},
                                    {"pids", jsonTexts(validPersistentIDs(trackPersistentIDs))}};
  const std::string script = std::string(MusicAppScripts::kCreatePlaylistHead) +
                             base64(boost::json::serialize(request)) +
                             std::string(MusicAppScripts::kCreatePlaylistTail);
  // The output goes back as it came; the apply step stores it as the new playlist's id unless it
  // is empty.
  return runJXA(script, kScriptTimeoutSeconds, std::move(stop));
}

AppleMusicDuplicateRemovalReport AppleMusicConnector::removeDuplicates(
    const std::vector<AppleMusicDuplicateRemovalItem>& items, std::stop_token stop) const {
  boost::json::array request;
  for (const AppleMusicDuplicateRemovalItem& item : items) {
    // A pair naming the same song twice must not go through, since it would remove the very copy
    // to be kept. Skipped pairs are left out without a message.
    if (!isValidApplePersistentID(item.removePersistentID) ||
        !isValidApplePersistentID(item.keepPersistentID) || item.removePersistentID == item.keepPersistentID)
      continue;
    request.push_back(boost::json::object{{"removeID", item.removePersistentID},
                                          {"keepID", item.keepPersistentID},
                                          {"transferFavorite", item.transferFavorite},
                                          {"title", item.title}});
  }
  // With no valid pair left, an empty report is returned and the script does not run.
  if (request.empty()) return {};
  const std::string bytes = boost::json::serialize(request);
  // Titles are free text and may hold broken UTF-8, which the serializer does not repair; that is
  // caught here, before the script can remove anything.
  if (!isValidUTF8(bytes)) throw MervaneError("Could not encode duplicate removal request.");
  const std::string script = std::string(MusicAppScripts::kRemoveDuplicatesHead) + base64(bytes) +
                             std::string(MusicAppScripts::kRemoveDuplicatesTail);
  // Runs under the longer limit of 180 seconds instead of the usual 120.
  return parseMusicAppDuplicateRemovalReply(runJXA(script, kDuplicateRemovalTimeoutSeconds, std::move(stop)));
}

}  // namespace mervane
