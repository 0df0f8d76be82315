/*
 * Turns a library song into a portable entry, and moves entries and whole bundles to and from
 * JSON. A song passes through fromTrack, which picks one address for it, and then through
 * normalized, which tidies the ISRC. The codecs name the same keys in encode and decode, so a new
 * field has to be added on both sides. Decoding fills the entry directly and does not pass through
 * normalized.
 */
#include "core/engine/portable_playlist_bundle.h"

#include "core/model/json.h"
#include "core/model/platform_track_ref.h"

namespace mervane {

namespace {

// The services whose song address an exported entry carries, in order of preference. Apple Music has no
// address that other programs can use, so its native id is the last resort.
constexpr std::array<MusicPlatform, 5> kAddressPlatforms = {MusicPlatform::spotify, MusicPlatform::tidal,
                                                            MusicPlatform::qobuz, MusicPlatform::deezer,
                                                            MusicPlatform::youtubeMusic};

// Walks the preferred services in turn and stops at the first reference that carries an address. A
// Deezer reference with an address therefore beats a Spotify reference without one.
std::optional<std::string> addressOf(const Track& track) {
  for (const MusicPlatform platform : kAddressPlatforms) {
    const auto ref = track.platformRefs.find(platform);
    // Tests whether an address is present, not whether it has text: an empty address ends the
    // search and is returned as it is.
    if (ref != track.platformRefs.end() && ref->second.uri) return ref->second.uri;
  }
  if (const auto ref = track.platformRefs.find(MusicPlatform::appleMusic); ref != track.platformRefs.end()) {
    // The native id is used even when the Apple Music reference has an address of its own.
    return ref->second.nativeID;
  }
  return std::nullopt;
}

}  // namespace

PortableTrackEntry PortableTrackEntry::normalized(PortableTrackEntry fields) {
  // An absent ISRC stays absent, while a blank one becomes an empty string.
  fields.isrc = normalizedISRC(fields.isrc);
  return fields;
}

PortableTrackEntry PortableTrackEntry::fromTrack(const Track& track) {
  return normalized({.title = track.title,
                     .artist = track.artist,
                     .album = track.album,
                     .durationMs = track.durationMs,
                     .year = track.year,
                     .genre = track.genre,
                     .isrc = track.isrc,
                     .isFavorite = track.isFavorite,
                     .uri = addressOf(track)});
}

// The order of the calls is the order of the keys in the text, kept alphabetical by hand.
void JsonCodec<PortableTrackEntry>::encode(JsonWriter& w, const PortableTrackEntry& e) {
  w.beginObject();
  w.field("album", e.album);
  w.field("artist", e.artist);
  w.field("durationMs", e.durationMs);
  w.field("genre", e.genre);
  w.field("isFavorite", e.isFavorite);
  w.optionalField("isrc", e.isrc);
  w.field("title", e.title);
  w.optionalField("uri", e.uri);
  w.optionalField("year", e.year);
  w.endObject();
}

// Keys are looked up by name, so their order in the text does not matter. A missing required key
// throws JsonDecodeError.
PortableTrackEntry JsonCodec<PortableTrackEntry>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  PortableTrackEntry e;
  e.album = r.required<std::string>("album");
  e.artist = r.required<std::string>("artist");
  e.durationMs = r.required<std::int64_t>("durationMs");
  e.genre = r.required<std::string>("genre");
  e.isFavorite = r.required<bool>("isFavorite");
  e.isrc = r.optionalValue<std::string>("isrc");
  e.title = r.required<std::string>("title");
  e.uri = r.optionalValue<std::string>("uri");
  e.year = r.optionalValue<std::int64_t>("year");
  return e;
}

void JsonCodec<PortablePlaylistBundle>::encode(JsonWriter& w, const PortablePlaylistBundle& b) {
  w.beginObject();
  w.optionalField("artworkURL", b.artworkURL);
  w.field("exportedAt", b.exportedAt);
  w.field("formatVersion", b.formatVersion);
  w.optionalField("isCollaborative", b.isCollaborative);
  w.optionalField("isPublic", b.isPublic);
  w.field("name", b.name);
  w.field("summary", b.summary);
  w.field("tracks", b.tracks);
  w.endObject();
}

PortablePlaylistBundle JsonCodec<PortablePlaylistBundle>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  PortablePlaylistBundle b;
  b.artworkURL = r.optionalValue<std::string>("artworkURL");
  b.exportedAt = r.required<Date>("exportedAt");
  b.formatVersion = r.required<std::int64_t>("formatVersion");
  b.isCollaborative = r.optionalValue<bool>("isCollaborative");
  b.isPublic = r.optionalValue<bool>("isPublic");
  b.name = r.required<std::string>("name");
  b.summary = r.required<std::string>("summary");
  // Each song goes through the entry codec, so one unreadable entry makes the whole bundle fail.
  b.tracks = r.required<std::vector<PortableTrackEntry>>("tracks");
  return b;
}

}  // namespace mervane
