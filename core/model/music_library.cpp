/*
 * Checks, cleans, fingerprints and encodes a music library. The checking methods share
 * checkedTrackIDs, which throws on the first bad id and otherwise returns the song ids, against
 * which playlist entries are then tested. The fingerprint is separate: it sorts pointers to the
 * entries by id, writes each as one line of text and feeds the lines to a hash.
 */
#include "core/model/music_library.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include <boost/unordered/unordered_flat_set.hpp>

#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "core/model/sha256.h"

namespace mervane {

namespace {

// Checks the ids and returns the set of song ids, which views the library's own strings.
using IDSet = boost::unordered_flat_set<std::string_view, std::hash<std::string_view>>;

// Songs and playlists are checked in separate sets, so a song and a playlist may share an id. The
// returned views are valid while the library's songs stay unchanged.
IDSet checkedTrackIDs(const MusicLibrary& library) {
  IDSet trackIDs;
  trackIDs.reserve(library.tracks.size());
  for (const Track& track : library.tracks) {
    if (track.id.empty()) throw MervaneError("A track has an empty identifier.");
    if (!trackIDs.insert(track.id).second) throw MervaneError("Duplicate track identifier: " + track.id);
  }
  IDSet playlistIDs;
  playlistIDs.reserve(library.playlists.size());
  for (const Playlist& playlist : library.playlists) {
    if (playlist.id.empty()) throw MervaneError("A playlist has an empty identifier.");
    if (!playlistIDs.insert(playlist.id).second) {
      throw MervaneError("Duplicate playlist identifier: " + playlist.id);
    }
  }
  return trackIDs;
}

}  // namespace

void MusicLibrary::validate() const {
  (void)checkedTrackIDs(*this);
}

MusicLibrary MusicLibrary::validated() const {
  // Works on a copy, so a throw leaves this library as it was.
  MusicLibrary cleaned{tracks, playlists};
  cleaned.validateInPlace();
  return cleaned;
}

bool MusicLibrary::needsCleaning() const {
  const IDSet trackIDs = checkedTrackIDs(*this);
  return std::any_of(playlists.begin(), playlists.end(), [&](const Playlist& playlist) {
    return std::any_of(playlist.trackIDs.begin(), playlist.trackIDs.end(),
                       [&](const std::string& id) { return !trackIDs.contains(id); });
  });
}

void MusicLibrary::validateInPlace() {
  // The checks come before the first removal, so a failure changes nothing. The loop edits
  // playlists alone, which keeps the views of the song ids valid. With "gone" unknown, a, gone, a
  // becomes a, a.
  const IDSet trackIDs = checkedTrackIDs(*this);
  for (Playlist& playlist : playlists)
    std::erase_if(playlist.trackIDs, [&](const std::string& id) { return !trackIDs.contains(id); });
}

namespace {

void appendFlag(std::string& line, bool flag) {
  line.push_back(flag ? '1' : '0');
}

void appendOptionalFlag(std::string& line, const std::optional<bool>& flag) {
  // An unset flag gets its own mark, so it hashes differently from false.
  line.push_back(!flag ? '-' : (*flag ? '1' : '0'));
}

void appendInteger(std::string& line, std::int64_t value) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion always
  // fits. No terminator is written; result.ptr marks the end.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  line.append(buffer, result.ptr);
}

template <class T>
std::vector<const T*> sortedByID(const std::vector<T>& items) {
  std::vector<const T*> sorted;
  sorted.reserve(items.size());
  for (const T& item : items)
    sorted.push_back(&item);
  // Entries with equal ids keep their library order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const T* a, const T* b) { return a->id < b->id; });
  return sorted;
}

}  // namespace

// Field order and separators are part of the result: changing either changes the digests. A song
// "a" of 1000 ms, in the library, not a favourite, without ISRC or refs, becomes
// T|a|Title|Artist|Album|1000|1|0|| and a line feed.
std::string MusicLibrary::fingerprint() const {
  Sha256 sha;
  std::string line;
  for (const Track* track : sortedByID(tracks)) {
    line.assign("T|");
    line.append(track->id).push_back('|');
    line.append(track->title).push_back('|');
    line.append(track->artist).push_back('|');
    line.append(track->album).push_back('|');
    appendInteger(line, track->durationMs);
    line.push_back('|');
    appendFlag(line, track->inLibrary);
    line.push_back('|');
    appendFlag(line, track->isFavorite);
    line.push_back('|');
    // A missing ISRC and an empty one leave the same empty field.
    if (track->isrc) line.append(*track->isrc);
    line.push_back('|');
    bool first = true;
    for (const auto& [platform, ref] : track->platformRefs) {  // map order is kAllMusicPlatforms order
      if (!first) line.push_back(',');
      first = false;
      line.append(rawValue(platform)).push_back('=');
      line.append(ref.nativeID).push_back(':');
      appendFlag(line, ref.inLibrary);
      line.push_back(':');
      appendFlag(line, ref.isFavorite);
    }
    line.push_back('\n');
    sha.update(line);
  }
  for (const Playlist* playlist : sortedByID(playlists)) {
    line.assign("P|");
    line.append(playlist->id).push_back('|');
    line.append(playlist->name).push_back('|');
    line.append(playlist->summary).push_back('|');
    appendOptionalFlag(line, playlist->isPublic);
    line.push_back(':');
    appendOptionalFlag(line, playlist->isCollaborative);
    line.push_back(':');
    if (playlist->artworkURL) line.append(*playlist->artworkURL);
    line.push_back('|');
    for (std::size_t i = 0; i < playlist->trackIDs.size(); ++i) {
      if (i > 0) line.push_back(',');
      // Written in stored order with repeats, so moving a song within a playlist changes the
      // digest, though moving the playlist within the library does not.
      line.append(playlist->trackIDs[i]);
    }
    line.push_back('|');
    bool first = true;
    for (const auto& [platform, nativeID] : playlist->platformIDs) {
      if (!first) line.push_back(',');
      first = false;
      line.append(rawValue(platform)).push_back('=');
      line.append(nativeID);
    }
    line.push_back('\n');
    sha.update(line);
  }
  return sha.hexDigest();
}

void JsonCodec<MusicLibrary>::encode(JsonWriter& w, const MusicLibrary& library) {
  w.beginObject();
  w.field("playlists", library.playlists);
  w.field("tracks", library.tracks);
  w.endObject();
}

// Ids are not checked here; a caller that needs them unique has to validate the result.
MusicLibrary JsonCodec<MusicLibrary>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  MusicLibrary library;
  library.playlists = r.required<std::vector<Playlist>>("playlists");
  library.tracks = r.required<std::vector<Track>>("tracks");
  return library;
}

}  // namespace mervane
