#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/date.h"
#include "core/model/json_codec.h"
#include "core/model/music_platform.h"
#include "core/model/shared_value.h"
#include "core/model/text_bounds.h"

namespace mervane {

// One song as a service reports it.
struct PlatformTrackSnapshot {
  std::string nativeID{};
  std::optional<std::string> uri{};
  std::string title{};
  std::string artist{};
  std::string album{};
  std::string albumArtist{};
  std::int64_t durationMs = 0;  // 0: the length is missing
  std::optional<std::int64_t> year{};
  std::string genre{};
  std::optional<std::int64_t> trackNumber{};
  std::optional<std::int64_t> discNumber{};
  std::optional<std::string> isrc{};
  bool inLibrary = false;  // false for a song held only because a playlist or the favourites list it
  bool isFavorite = false;
  std::optional<Date> dateAdded{};

  // The given fields with the ISRC normalised (normalizedISRC), a length or year out of range read as
  // none (durationInRange, yearInRange) and every text cut to kMostTextCharacters (boundText; the cuts are
  // recorded in the ShortenedTextTally alive on this thread), everything else unchanged. Every song a service
  // read or search gives is built through it.
  static PlatformTrackSnapshot normalized(PlatformTrackSnapshot fields);

  friend bool operator==(const PlatformTrackSnapshot&, const PlatformTrackSnapshot&) = default;
};

// One playlist as a service reports it; its songs by the native ids of songs of the same snapshot.
struct PlatformPlaylistSnapshot {
  std::string nativeID{};
  std::string name{};
  std::string summary{};
  std::vector<std::string> trackNativeIDs{};
  bool isOwned = true;  // false for a playlist the account only follows or saves
  std::optional<Date> updatedAt{};
  std::optional<bool> isPublic{};
  std::optional<bool> isCollaborative{};
  std::optional<std::string> artworkURL{};
  // The service listed items in it that the read left out (local files, podcast episodes), so its songs
  // are not all of what it holds.
  bool holdsUnreadItems = false;

  friend bool operator==(const PlatformPlaylistSnapshot&, const PlatformPlaylistSnapshot&) = default;
};

// One read of one account.
struct PlatformSnapshot {
  MusicPlatform platform = MusicPlatform::appleMusic;
  std::string accountID{};
  std::string accountName{};
  Date capturedAt{};
  std::vector<PlatformTrackSnapshot> tracks{};
  std::vector<PlatformPlaylistSnapshot> playlists{};

  // The number of songs saved in the library (a native id listed twice counts twice).
  std::int64_t libraryTrackCount() const;
  // The number of songs marked favourite, whether saved or not.
  std::int64_t favoriteCount() const;

  friend bool operator==(const PlatformSnapshot&, const PlatformSnapshot&) = default;
};

// Cuts every text of the read to kMostTextCharacters (boundText): the account name, its songs' texts and
// its playlists' names, descriptions and artwork addresses; ids are kept whole. Returns how many texts it
// cut.
std::int64_t boundTexts(PlatformSnapshot& snapshot);
// boundTexts, plus the texts that were cut as the snapshot's songs were made, and its playlists read
// (boundPlaylistTexts), while `tally` lived: how many texts of the read were longer than
// kMostTextCharacters.
std::int64_t boundTexts(PlatformSnapshot& snapshot, const ShortenedTextTally& tally);
// Cuts the playlist's name, description and artwork address to kMostTextCharacters as a read meets it, and
// records the cuts under its native id in the ShortenedTextTally alive on this thread.
void boundPlaylistTexts(PlatformPlaylistSnapshot& playlist);
// The bytes of the song's texts, its ids included: what a read keeps of it besides the record itself.
std::size_t textBytes(const PlatformTrackSnapshot& song);

// JSON: "nativeID", "title", "artist", "album", "albumArtist", "durationMs", "genre", "inLibrary" and
// "isFavorite" are required; the ISRC is stored as written.
MERVANE_JSON_CODEC(PlatformTrackSnapshot);
// JSON: "nativeID" and "name" are required; a missing summary or song list reads as empty, a missing
// "isOwned" as owned. "holdsUnreadItems" is written only when set and reads as false when missing.
MERVANE_JSON_CODEC(PlatformPlaylistSnapshot);
// JSON: "platform" is required; missing account fields read as empty, missing lists as empty, and a
// missing "capturedAt" as the time of reading. While a StoredTextBound lives, the texts read (of the
// snapshot, its songs and its playlists) are cut to the bound.
MERVANE_JSON_CODEC(PlatformSnapshot);

// A read kept by the state, shared where two of its lists hold the same read.
using SharedSnapshot = Shared<PlatformSnapshot>;

// The reads as plain values, copied.
PlatformMap<PlatformSnapshot> plainSnapshots(const PlatformMap<SharedSnapshot>& snapshots);
// The reads, each held once.
PlatformMap<SharedSnapshot> sharedSnapshots(PlatformMap<PlatformSnapshot> snapshots);

}  // namespace mervane
