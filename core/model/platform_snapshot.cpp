/*
 * Cuts overlong texts in an account read, counts the cuts, and turns reads into JSON and back.
 * While a read goes on, songs built by normalized and playlists given to boundPlaylistTexts leave
 * their cut counts with ShortenedTextTally under the native id. Once the snapshot is whole,
 * boundTexts cuts what is still too long and can add those earlier counts. Decoding takes another
 * path: it leaves ISRC form, length and year as stored and limits texts through StoredTextBound.
 * Neither path cuts a native id, because playlists name their songs by it.
 */
#include "core/model/platform_snapshot.h"

#include <algorithm>

#include "core/model/json.h"
#include "core/model/platform_track_ref.h"
#include "core/model/text_bounds.h"
#include "core/model/track_value_ranges.h"

namespace mervane {

namespace {

std::int64_t boundSongTexts(PlatformTrackSnapshot& track) {
  std::int64_t cut = 0;
  // The list holds pointers so that the cut reaches the song's own strings; a list of the strings
  // themselves would hold constant copies. The optional texts need a second loop because one list
  // takes one element type.
  for (std::string* text : {&track.title, &track.artist, &track.album, &track.albumArtist, &track.genre})
    cut += boundText(*text) ? 1 : 0;
  for (std::optional<std::string>* text : {&track.uri, &track.isrc})
    cut += boundText(*text) ? 1 : 0;
  return cut;
}

}  // namespace

// The ISRC is normalised before the texts are cut, so blanks around it do not use up the character
// limit. The native id passed to the tally is the one the song keeps, which lets boundTexts find
// the count later.
PlatformTrackSnapshot PlatformTrackSnapshot::normalized(PlatformTrackSnapshot fields) {
  fields.isrc = normalizedISRC(fields.isrc);
  fields.durationMs = durationInRange(fields.durationMs);
  fields.year = yearInRange(fields.year);
  ShortenedTextTally::recordSong(fields.nativeID, boundSongTexts(fields));
  return fields;
}

std::int64_t boundTexts(PlatformSnapshot& snapshot) {
  std::int64_t cut = boundText(snapshot.accountName) ? 1 : 0;
  for (PlatformTrackSnapshot& track : snapshot.tracks)
    cut += boundSongTexts(track);
  // A playlist's own id and its list of song ids stay out of the loop, so they still match the
  // songs after the cut.
  for (PlatformPlaylistSnapshot& playlist : snapshot.playlists) {
    for (std::string* text : {&playlist.name, &playlist.summary})
      cut += boundText(*text) ? 1 : 0;
    cut += boundText(playlist.artworkURL) ? 1 : 0;
  }
  return cut;
}

// A text already cut while the read went on now fits and adds nothing in the first step, so its
// cut comes from the tally alone. One title shortened in normalized gives 0 here plus 1 from the
// tally.
std::int64_t boundTexts(PlatformSnapshot& snapshot, const ShortenedTextTally& tally) {
  std::int64_t cut = boundTexts(snapshot);
  for (const PlatformTrackSnapshot& track : snapshot.tracks)
    cut += tally.cutTextsOf(track.nativeID);
  for (const PlatformPlaylistSnapshot& playlist : snapshot.playlists)
    cut += tally.cutTextsOfPlaylist(playlist.nativeID);
  return cut;
}

void boundPlaylistTexts(PlatformPlaylistSnapshot& playlist) {
  std::int64_t cut = 0;
  for (std::string* text : {&playlist.name, &playlist.summary})
    cut += boundText(*text) ? 1 : 0;
  cut += boundText(playlist.artworkURL) ? 1 : 0;
  ShortenedTextTally::recordPlaylist(playlist.nativeID, cut);
}

// Sizes are bytes, not characters, and an absent URI or ISRC adds 0. A song with id "n-1", title
// "Title" and no other text comes to 3 + 5 = 8.
std::size_t textBytes(const PlatformTrackSnapshot& song) {
  std::size_t bytes = 0;
  for (const std::string* text :
       {&song.nativeID, &song.title, &song.artist, &song.album, &song.albumArtist, &song.genre})
    bytes += text->size();
  for (const std::optional<std::string>* text : {&song.uri, &song.isrc})
    bytes += *text ? (*text)->size() : 0;
  return bytes;
}

std::int64_t PlatformSnapshot::libraryTrackCount() const {
  return std::count_if(tracks.begin(), tracks.end(), [](const auto& t) { return t.inLibrary; });
}

std::int64_t PlatformSnapshot::favoriteCount() const {
  return std::count_if(tracks.begin(), tracks.end(), [](const auto& t) { return t.isFavorite; });
}

// Keys are written in alphabetical order, and the tests compare the text and key order exactly, so
// a new key belongs at its sorted place.
void JsonCodec<PlatformTrackSnapshot>::encode(JsonWriter& w, const PlatformTrackSnapshot& t) {
  w.beginObject();
  w.field("album", t.album);
  w.field("albumArtist", t.albumArtist);
  w.field("artist", t.artist);
  w.optionalField("dateAdded", t.dateAdded);
  w.optionalField("discNumber", t.discNumber);
  w.field("durationMs", t.durationMs);
  w.field("genre", t.genre);
  w.field("inLibrary", t.inLibrary);
  w.field("isFavorite", t.isFavorite);
  w.optionalField("isrc", t.isrc);
  w.field("nativeID", t.nativeID);
  w.field("title", t.title);
  w.optionalField("trackNumber", t.trackNumber);
  w.optionalField("uri", t.uri);
  w.optionalField("year", t.year);
  w.endObject();
}

PlatformTrackSnapshot JsonCodec<PlatformTrackSnapshot>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  PlatformTrackSnapshot t;
  t.album = r.required<std::string>("album");
  t.albumArtist = r.required<std::string>("albumArtist");
  t.artist = r.required<std::string>("artist");
  t.dateAdded = r.optionalValue<Date>("dateAdded");
  t.discNumber = r.optionalValue<std::int64_t>("discNumber");
  t.durationMs = r.required<std::int64_t>("durationMs");
  t.genre = r.required<std::string>("genre");
  t.inLibrary = r.required<bool>("inLibrary");
  t.isFavorite = r.required<bool>("isFavorite");
  t.isrc = r.optionalValue<std::string>("isrc");
  t.nativeID = r.required<std::string>("nativeID");
  t.title = r.required<std::string>("title");
  t.trackNumber = r.optionalValue<std::int64_t>("trackNumber");
  t.uri = r.optionalValue<std::string>("uri");
  t.year = r.optionalValue<std::int64_t>("year");
  // The bound is applied to the decoded record directly rather than through normalized, which
  // would also rewrite the ISRC and drop lengths and years out of range.
  for (std::string* text : {&t.title, &t.artist, &t.album, &t.albumArtist, &t.genre})
    StoredTextBound::apply(*text);
  for (std::optional<std::string>* text : {&t.uri, &t.isrc})
    StoredTextBound::apply(*text);
  return t;
}

void JsonCodec<PlatformPlaylistSnapshot>::encode(JsonWriter& w, const PlatformPlaylistSnapshot& p) {
  w.beginObject();
  w.optionalField("artworkURL", p.artworkURL);
  // Written only when true, since decode reads a missing key as false; a playlist without such
  // items keeps the same text as one written before the key existed.
  if (p.holdsUnreadItems) w.field("holdsUnreadItems", true);
  w.optionalField("isCollaborative", p.isCollaborative);
  w.field("isOwned", p.isOwned);
  w.optionalField("isPublic", p.isPublic);
  w.field("name", p.name);
  w.field("nativeID", p.nativeID);
  w.field("summary", p.summary);
  w.field("trackNativeIDs", p.trackNativeIDs);
  w.optionalField("updatedAt", p.updatedAt);
  w.endObject();
}

PlatformPlaylistSnapshot JsonCodec<PlatformPlaylistSnapshot>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  PlatformPlaylistSnapshot p;
  p.artworkURL = r.optionalValue<std::string>("artworkURL");
  p.holdsUnreadItems = r.valueOr<bool>("holdsUnreadItems", false);
  p.isCollaborative = r.optionalValue<bool>("isCollaborative");
  p.isOwned = r.valueOr<bool>("isOwned", true);
  p.isPublic = r.optionalValue<bool>("isPublic");
  p.name = r.required<std::string>("name");
  p.nativeID = r.required<std::string>("nativeID");
  p.summary = r.valueOr<std::string>("summary", {});
  p.trackNativeIDs = r.valueOr<std::vector<std::string>>("trackNativeIDs", {});
  p.updatedAt = r.optionalValue<Date>("updatedAt");
  StoredTextBound::apply(p.name);
  StoredTextBound::apply(p.summary);
  StoredTextBound::apply(p.artworkURL);
  return p;
}

void JsonCodec<PlatformSnapshot>::encode(JsonWriter& w, const PlatformSnapshot& s) {
  w.beginObject();
  w.field("accountID", s.accountID);
  w.field("accountName", s.accountName);
  w.field("capturedAt", s.capturedAt);
  w.field("platform", s.platform);
  w.field("playlists", s.playlists);
  w.field("tracks", s.tracks);
  w.endObject();
}

// Songs and playlists are decoded by their own codecs, which apply the text bound themselves, so
// only the account name is bounded here. An error in one nested record fails the whole snapshot.
PlatformSnapshot JsonCodec<PlatformSnapshot>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  PlatformSnapshot s;
  s.accountID = r.valueOr<std::string>("accountID", {});
  s.accountName = r.valueOr<std::string>("accountName", {});
  StoredTextBound::apply(s.accountName);
  const std::optional<Date> capturedAt = r.optionalValue<Date>("capturedAt");
  s.platform = r.required<MusicPlatform>("platform");
  s.playlists = r.valueOr<std::vector<PlatformPlaylistSnapshot>>("playlists", {});
  s.tracks = r.valueOr<std::vector<PlatformTrackSnapshot>>("tracks", {});
  // The clock is read only when the stored time is missing or null.
  s.capturedAt = capturedAt ? *capturedAt : now();
  return s;
}

PlatformMap<PlatformSnapshot> plainSnapshots(const PlatformMap<SharedSnapshot>& snapshots) {
  PlatformMap<PlatformSnapshot> plain;
  plain.reserve(snapshots.size());
  for (const auto& [platform, snapshot] : snapshots)
    plain.emplace(platform, *snapshot);
  return plain;
}

// Taking the map by value lets each snapshot's lists be moved into the shared holder. A caller
// that passes a temporary or moves its map in avoids copying the songs; one that passes a named
// map keeps it unchanged.
PlatformMap<SharedSnapshot> sharedSnapshots(PlatformMap<PlatformSnapshot> snapshots) {
  PlatformMap<SharedSnapshot> shared;
  shared.reserve(snapshots.size());
  for (auto& [platform, snapshot] : snapshots)
    shared.emplace(platform, std::move(snapshot));
  return shared;
}

}  // namespace mervane
