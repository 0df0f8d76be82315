#pragma once

#include <algorithm>
#include <climits>
#include <concepts>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "core/engine/match_text.h"
#include "core/engine/title_candidates.h"
#include "core/engine/track_matcher.h"
#include "core/model/unicode_text.h"

// Pair grading shared by the matcher's entry points. The walks over many candidates prepare each text
// once and skip pairs that cannot grade above unmatched; since unmatched candidates never win a walk,
// skipping them changes no result.

namespace mervane {

// A song's normalised title, artist and album, prepared for comparison.
struct PreparedSong {
  PreparedText title;
  PreparedText artist;
  PreparedText album;
};

PreparedSong prepareSong(std::string_view title, std::string_view artist, std::string_view album);

// The best grade a pair can get without a shared native id or ISRC: every score is capped at it.
inline constexpr MatchGrade kBestTextGrade{MatchConfidence::high, 0.98};

inline std::int64_t doubledTolerance(std::int64_t tolerance) {
  return tolerance > INT64_MAX / 2 ? INT64_MAX : tolerance < INT64_MIN / 2 ? INT64_MIN : 2 * tolerance;
}

// The widest gap between two known durations that any grade above unmatched allows (at least 20 s).
inline std::int64_t widestDurationLimit(std::int64_t tolerance) {
  return std::max({tolerance, doubledTolerance(tolerance), std::int64_t{20000}});
}

// True when both durations are known and their gap exceeds the widest limit any grade above unmatched
// allows, so that the pair cannot grade above unmatched.
inline bool beyondEveryDurationLimit(std::int64_t tolerance, std::int64_t trackDurationMs,
                                     std::int64_t candidateDurationMs) {
  if (trackDurationMs < 1 || candidateDurationMs < 1) return false;
  return std::llabs(trackDurationMs - candidateDurationMs) > widestDurationLimit(tolerance);
}

// A prepared song given as is or as a function that prepares it.
inline const PreparedSong& preparedOf(const PreparedSong& song) {
  return song;
}
template <class Prepare>
requires std::invocable<Prepare&>
const PreparedSong& preparedOf(Prepare& prepare) {
  return prepare();
}

// Grades a library song against a service song. `trackSong` is the library song's prepared texts or a
// function yielding them; `candidateSong()` yields the candidate's. Each is called at most once, only
// when the texts are needed. With `prune`, a pair that cannot reach a grade above unmatched is reported
// as unmatched with score 0 without computing its score.
template <class TrackSong, class CandidateSong>
MatchGrade gradePair(std::int64_t tolerance, const Track& track, TrackSong&& trackSong,
                     const PlatformTrackSnapshot& candidate, MusicPlatform platform,
                     CandidateSong&& candidateSong, bool prune) {
  if (const auto ref = track.platformRefs.find(platform); ref != track.platformRefs.end()) {
    if (!ref->second.nativeID.empty() && ref->second.nativeID == candidate.nativeID) {
      return {MatchConfidence::exactID, 1.0};
    }
  }
  if (track.isrc && !track.isrc->empty() && candidate.isrc && !candidate.isrc->empty()) {
    if (uppercased(*track.isrc) == uppercased(*candidate.isrc)) return {MatchConfidence::isrc, 0.99};
    return {MatchConfidence::unmatched, 0.0};
  }

  const bool durationsPresent = track.durationMs >= 1 && candidate.durationMs >= 1;
  const std::int64_t gap = durationsPresent ? std::llabs(track.durationMs - candidate.durationMs) : 0;
  const std::int64_t twice = doubledTolerance(tolerance);
  if (prune && beyondEveryDurationLimit(tolerance, track.durationMs, candidate.durationMs)) {
    return {MatchConfidence::unmatched, 0.0};
  }

  const PreparedSong& mine = preparedOf(trackSong);
  const PreparedSong& other = candidateSong();
  const PreparedText& title1 = mine.title;
  const PreparedText& title2 = other.title;
  if (title1.empty() || title2.empty()) return {MatchConfidence::unmatched, 0.0};
  // Every grade above unmatched needs a title similarity of at least the floor.
  if (prune && !mayReachTokenSimilarity(title1, title2, kTitleSimilarityFloor)) {
    return {MatchConfidence::unmatched, 0.0};
  }

  const double titleSimilarity = tokenSimilarity(title1, title2);
  const PreparedText& artist1 = mine.artist;
  const PreparedText& artist2 = other.artist;
  double artistSimilarity;
  if (artist1.empty() || artist2.empty()) {
    artistSimilarity = 0.45;
  } else if (artist1.text() == artist2.text()) {
    artistSimilarity = 1.0;
  } else if (wordsContained(artist1, artist2)) {
    artistSimilarity = 0.95;
  } else {
    artistSimilarity = tokenSimilarity(artist1, artist2);
  }

  double durationPart;
  if (!durationsPresent) {
    durationPart = 0.085;
  } else if (gap <= tolerance) {
    durationPart = 0.098;
  } else if (gap <= twice) {
    durationPart = 0.085;
  } else if (gap <= 20000) {
    durationPart = 0.065;
  } else {
    durationPart = 0.020000000000000004;
  }

  const PreparedText& album1 = mine.album;
  const PreparedText& album2 = other.album;
  const double albumBonus =
      !album1.empty() && !album2.empty() && tokenSimilarity(album1, album2) >= 0.75 ? 0.04 : 0.0;

  double s = durationPart + (titleSimilarity * 0.52 + artistSimilarity * 0.38) + albumBonus;
  if (s > kBestTextGrade.score) s = kBestTextGrade.score;

  const bool withinTolerance = !durationsPresent || gap <= tolerance;
  const bool withinTwice = !durationsPresent || gap <= twice;
  const bool withinFixed = !durationsPresent || gap <= 20000;
  if (title1.text() == title2.text() && artistSimilarity >= 0.95 && withinTolerance) {
    return {MatchConfidence::high, s < 0.95 ? 0.95 : s};
  }
  if (titleSimilarity >= 0.82 && artistSimilarity >= 0.78 && withinTwice && s >= 0.84) {
    return {MatchConfidence::high, s};
  }
  if (titleSimilarity >= kTitleSimilarityFloor && artistSimilarity >= 0.65 && withinFixed && s >= 0.74) {
    return {MatchConfidence::fuzzy, s};
  }
  return {MatchConfidence::unmatched, s};
}

// Keeps the best graded candidate of a walk: a better confidence wins, an equal one only with a strictly
// higher score.
inline bool betterThan(const MatchGrade& grade, const std::optional<MatchGrade>& best) {
  return !best || grade.confidence > best->confidence ||
         (grade.confidence == best->confidence && grade.score > best->score);
}

}  // namespace mervane
