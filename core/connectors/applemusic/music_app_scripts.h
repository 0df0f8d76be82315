#pragma once

#include <string_view>

// The fixed texts of the Music app scripts that AppleMusicConnector runs. A script that takes a list comes
// as a head, which ends inside the string literal that receives the list's base64 text, and a tail, which
// closes it. The base64 alphabet cannot end the literal early, and a single persistent id goes in
// only after it has passed isValidApplePersistentID. Used by the connector (and its benchmark) only.

namespace mervane::MusicAppScripts {

// Prints the number of tracks of the library playlist, whatever their kind.
inline constexpr std::string_view kTrackCount =
    R"js(String(Application("Music").libraryPlaylists[0].tracks.length))js";

// Deletes the regular user playlists with one persistent id: head + id + tail. Smart, Genius and folder
// playlists with that id stay.
inline constexpr std::string_view kDeletePlaylistHead = R"js(const m = Application("Music");
const matches = m.userPlaylists.whose({ persistentID: ")js";
inline constexpr std::string_view kDeletePlaylistTail = R"js(" })();
for (let i = matches.length - 1; i >= 0; i--) {
  const pl = matches[i];
  let isFolder = false;
  try {
    isFolder = pl.class() === "folderPlaylist";
  } catch (e) {
    isFolder = false;
  }
  if (!pl.smart() && !pl.genius() && !isFolder) m.delete(pl);
}
)js";

// Sets the favourite mark of listed library songs and prints how many were found: head + base64 of the
// JSON array of ids + middle + "true" or "false" + tail.
inline constexpr std::string_view kSetFavoritesHead = R"js(ObjC.import("Foundation");
const ids = JSON.parse($.NSString.alloc.initWithDataEncoding($.NSData.alloc.initWithBase64EncodedStringOptions(")js";
inline constexpr std::string_view kSetFavoritesMiddle = R"js(", 0), $.NSUTF8StringEncoding).js);
const m = Application("Music");
const lib = m.libraryPlaylists[0];
let count = 0;
for (const id of ids) {
  const matched = lib.tracks.whose({ persistentID: id })();
  if (matched.length > 0) {
    matched[0].favorited = )js";
inline constexpr std::string_view kSetFavoritesTail = R"js(;
    count++;
  }
}
String(count);
)js";

// Makes a user playlist, fills it with the listed library songs in order and prints its persistent id:
// head + base64 of the JSON object {"name", "pids"} + tail.
inline constexpr std::string_view kCreatePlaylistHead = R"js(ObjC.import("Foundation");
const req = JSON.parse($.NSString.alloc.initWithDataEncoding($.NSData.alloc.initWithBase64EncodedStringOptions(")js";
inline constexpr std::string_view kCreatePlaylistTail = R"js(", 0), $.NSUTF8StringEncoding).js);
const m = Application("Music");
const lib = m.libraryPlaylists[0];
const newPl = m.UserPlaylist({ name: req.name }).make();
for (const pid of req.pids) {
  const matched = lib.tracks.whose({ persistentID: pid })();
  if (matched.length > 0) matched[0].duplicate({ to: newPl });
}
newPl.persistentID();
)js";

// Prints the library as one JSON object {"libPID", "tracks", "playlists"}. Every attribute is read as a
// whole column of a playlist's tracks, one request each, never song by song.
inline constexpr std::string_view kReadLibrary = R"js(const m = Application("Music");
const lib = m.libraryPlaylists[0];
const libPID = lib.persistentID();
const libTracks = lib.tracks;
const pids = libTracks.persistentID();
const names = libTracks.name();
const artists = libTracks.artist();
const albums = libTracks.album();
const albumArtists = libTracks.albumArtist();
const durations = libTracks.duration();
const years = libTracks.year();
const genres = libTracks.genre();
const favorites = libTracks.favorited();
const favoriteNames = { "favourite songs": true, "favorite songs": true };
const hiddenNames = { "library": true, "music": true, "downloaded": true };
function isFolder(pl) {
  try {
    return pl.class() === "folderPlaylist";
  } catch (e) {
    return false;
  }
}
const favSet = {};
const userPlaylists = [];
const sources = [];
for (const pl of m.userPlaylists()) {
  const name = pl.name();
  const lowerName = String(name).toLowerCase();
  if (favoriteNames[lowerName] === true) {
    const ids = pl.tracks.persistentID();
    for (const id of ids) favSet[id] = true;
    sources.push({ pl: pl, count: ids.length, favorite: true });
    continue;
  }
  if (pl.smart() || pl.genius() || isFolder(pl) || hiddenNames[lowerName] === true) continue;
  const trackNativeIDs = pl.tracks.persistentID();
  userPlaylists.push({ nativeID: pl.persistentID(), name: name, trackNativeIDs: trackNativeIDs });
  sources.push({ pl: pl, count: trackNativeIDs.length, favorite: false });
}
function row(id, name, artist, album, albumArtist, duration, year, genre, inLibrary, isFavorite) {
  return {
    nativeID: id,
    title: name || "",
    artist: artist || "",
    album: album || "",
    albumArtist: albumArtist || "",
    genre: genre || "",
    durationMs: typeof duration === "number" ? Math.round(duration * 1000) : 0,
    year: year > 0 ? year : null,
    inLibrary: inLibrary,
    isFavorite: isFavorite
  };
}
const seen = {};
const tracks = [];
for (let i = 0; i < pids.length; i++) {
  const id = pids[i];
  seen[id] = true;
  tracks.push(row(id, names[i], artists[i], albums[i], albumArtists[i], durations[i], years[i], genres[i], true,
                  favorites[i] === true || favSet[id] === true));
}
for (const source of sources) {
  if (source.count === 0) continue;
  const t = source.pl.tracks;
  const ids = t.persistentID();
  const n = t.name();
  const ar = t.artist();
  const al = t.album();
  const aa = t.albumArtist();
  const du = t.duration();
  const ye = t.year();
  const ge = t.genre();
  for (let i = 0; i < ids.length; i++) {
    const id = ids[i];
    if (seen[id] === true) continue;
    seen[id] = true;
    tracks.push(row(id, n[i], ar[i], al[i], aa[i], du[i], ye[i], ge[i], false, source.favorite || favSet[id] === true));
  }
}
JSON.stringify({ libPID: libPID, tracks: tracks, playlists: userPlaylists });
)js";

// Removes extra copies after moving their favourite mark and regular-playlist memberships to the kept
// copies, and prints a JSON report: head + base64 of the JSON array of items + tail.
inline constexpr std::string_view kRemoveDuplicatesHead = R"js(ObjC.import("Foundation");
const items = JSON.parse($.NSString.alloc.initWithDataEncoding($.NSData.alloc.initWithBase64EncodedStringOptions(")js";
inline constexpr std::string_view kRemoveDuplicatesTail = R"js(", 0), $.NSUTF8StringEncoding).js);
const m = Application("Music");
const lib = m.libraryPlaylists[0];
const skippedNames = { "library": true, "music": true, "downloaded": true, "favourite songs": true, "favorite songs": true };
function isFolder(pl) {
  try {
    return pl.class() === "folderPlaylist";
  } catch (e) {
    return false;
  }
}
const userPls = [];
for (const pl of m.userPlaylists()) {
  if (pl.smart() || pl.genius() || isFolder(pl)) continue;
  if (skippedNames[String(pl.name()).toLowerCase()] === true) continue;
  userPls.push(pl);
}
const plPidSets = userPls.map(function (pl) {
  const set = {};
  for (const id of pl.tracks.persistentID()) set[id] = true;
  return set;
});
let removedCount = 0;
let transferredFavorites = 0;
let updatedPlaylists = 0;
const removedPersistentIDs = [];
const errors = [];
for (const item of items) {
  try {
    const keepMatches = lib.tracks.whose({ persistentID: item.keepID })();
    if (keepMatches.length === 0) {
      errors.push(item.title + ": kept copy not found in Music.app library; skipped deletion for safety");
      continue;
    }
    const keepTrack = keepMatches[0];
    const removeMatches = lib.tracks.whose({ persistentID: item.removeID })();
    if (removeMatches.length === 0) continue;
    let favorite = item.transferFavorite === true;
    for (let i = 0; !favorite && i < removeMatches.length; i++) {
      if (removeMatches[i].favorited()) favorite = true;
    }
    if (favorite && !keepTrack.favorited()) {
      keepTrack.favorited = true;
      transferredFavorites++;
    }
    for (let p = 0; p < userPls.length; p++) {
      const set = plPidSets[p];
      if (set[item.removeID] === true && set[item.keepID] !== true) {
        keepTrack.duplicate({ to: userPls[p] });
        set[item.keepID] = true;
        updatedPlaylists++;
      }
    }
    for (let i = removeMatches.length - 1; i >= 0; i--) {
      m.delete(removeMatches[i]);
      removedCount++;
    }
    removedPersistentIDs.push(item.removeID);
  } catch (e) {
    errors.push(item.title + ": " + (e && e.message ? e.message : String(e)));
  }
}
JSON.stringify({ removedCount: removedCount, removedPersistentIDs: removedPersistentIDs, transferredFavorites: transferredFavorites, updatedPlaylists: updatedPlaylists, errors: errors });
)js";

}  // namespace mervane::MusicAppScripts
