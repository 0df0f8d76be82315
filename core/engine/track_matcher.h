#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/canonical_key_bucket.h"
#include "core/model/match_confidence.h"
#include "core/model/music_library.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"
#include "core/model/text_hash.h"
#include "core/model/track.h"

namespace mervane {

class CandidateIndex;
struct DuplicateGroup;

// How sure one pairing is, and its score from 0 to 1.
struct MatchGrade {
  MatchConfidence confidence = MatchConfidence::unmatched;
  double score = 0.0;

  friend bool operator==(const MatchGrade&, const MatchGrade&) = default;
};

// A chosen service song with its grade.
struct CandidateMatch {
  PlatformTrackSnapshot track;
  MatchConfidence confidence = MatchConfidence::unmatched;
  double score = 0.0;
};

// The library song that a service song belongs to.
struct TrackIDMatch {
  std::string id;
  MatchConfidence confidence = MatchConfidence::unmatched;

  friend bool operator==(const TrackIDMatch&, const TrackIDMatch&) = default;
};

// Decides whether a library song and a service song are the same recording. Every operation is pure and
// may run on any number of threads at once.
struct TrackMatcher {
  // Milliseconds; the constructor raises anything below 1000 to 1000.
  std::int64_t durationToleranceMs = 1000;

  explicit TrackMatcher(std::int64_t durationToleranceMs);

  // The comparable form of a title (also used for album names): letters, marks and digits in words
  // separated by single spaces, edition and featuring notes removed. May be empty. The recipe is frozen:
  // its results are stored as match-cache keys.
  static std::string normalizeTitle(std::string_view title);
  // The comparable form of an artist name, same alphabet; a leading "the " is dropped.
  static std::string normalizeArtist(std::string_view artist);
  // normalizeArtist(artist) + "::" + normalizeTitle(title).
  static std::string canonicalKey(std::string_view title, std::string_view artist);
  // Similarity of two (normalised) texts, 0 to 1: the larger of the shared-word score and its blend with
  // the character-pair score.
  static double tokenSimilarity(std::string_view a, std::string_view b);

  // Grades one pair for the platform.
  MatchGrade score(const Track& track, const PlatformTrackSnapshot& candidate, MusicPlatform platform) const;

  // The best of the candidates in order (an exact id ends the walk); nothing when all are unmatched.
  std::optional<CandidateMatch> bestMatch(const Track& track,
                                          const std::vector<PlatformTrackSnapshot>& candidates,
                                          MusicPlatform platform) const;
  // The best candidate of an index for the index's platform: by native id, ISRC, canonical key, then the
  // artist's songs.
  std::optional<CandidateMatch> bestMatch(const Track& track, const CandidateIndex& index) const;

  // Lookup tables over the working library, for finding the library song behind a service song.
  struct LookupTable {
    using IDTable = TextMap<std::string>;
    using IDListTable = TextMap<std::vector<std::string>>;
    using KeyTable = TextMap<CanonicalKeyBucket>;

    // Per platform (all six present after construction): native id to track id.
    PlatformMap<IDTable> byNativeID;
    // Upper-cased ISRC to track ids, in library order.
    IDListTable byISRC;
    // Canonical key to track ids, in library order, each with the song's length when it was last indexed
    // under that key.
    KeyTable byCanonicalKey;
    TextMap<Track> tracksByID;

    LookupTable();  // six empty native-id tables, nothing else
    explicit LookupTable(const MusicLibrary& library);
    // Adds a song as construction does: its id is appended to its ISRC bucket without checking for
    // repeats (so only for songs not in the table yet).
    void insert(const Track& track);
    // Adds or replaces the song. Entries for an earlier state of the same song (its old ISRC or key) are
    // kept, an old key's entry with the length the song had when it was last indexed there: a lookup
    // under the old key screens the song by that length.
    void upsert(const Track& track);
    // The bucket parts of insert and upsert, for a song already stored in tracksByID (so that a caller
    // that keeps its songs in tracksByID can change them in place, then call reindex). Both record the
    // song's current length under its current key.
    void index(const Track& track);
    void reindex(const Track& track);
  };

  // The library song a service song belongs to: by native id, then an available ISRC holder, then the
  // best-scored song of its canonical key.
  std::optional<TrackIDMatch> findMatchingTrackID(const PlatformTrackSnapshot& snapshot,
                                                  MusicPlatform platform, const LookupTable& table) const;

  // Groups of copies among the library songs (inLibrary set), with the song to keep. The tolerance is used
  // as given.
  static std::vector<DuplicateGroup> duplicateGroups(const MusicLibrary& library,
                                                     std::int64_t durationToleranceMs);
};

}  // namespace mervane
