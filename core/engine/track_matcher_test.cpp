/*
 * Tests the matcher's grades, its walks over candidate lists and indexes, and its lookup table.
 * Grades are pinned by tables of cases that start from one matching pair and change it. The walks
 * are compared, over generated corpora, with plain reference functions that follow the same steps
 * but grade through score without skipping work, so a change to the matcher's order of steps has
 * to be made in them too. Results are compared as strings that carry the full score, which keeps
 * failures readable. The last test runs one workload on eight threads and on one.
 */
#include "core/engine/track_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <latch>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/engine/candidate_index.h"
#include "core/model/unicode_text.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

constexpr MusicPlatform kPlatform = MusicPlatform::spotify;
// The base length for the songs in this file. Most cases are written as a gap from it, such as
// 15000 ms longer.
constexpr std::int64_t kThreeMinutes = 180000;

// Sets the platform inside the reference as well. Callers file the result under the same platform
// in platformRefs, so the two have to be given alike.
PlatformTrackRef refTo(MusicPlatform platform, std::string nativeID) {
  PlatformTrackRef ref;
  ref.platform = platform;
  ref.nativeID = std::move(nativeID);
  return ref;
}

// Fields are set directly, so an ISRC keeps the letter case given here.
Track libraryTrack(std::string id, std::string title, std::string artist,
                   std::int64_t durationMs = kThreeMinutes, std::optional<std::string> isrc = std::nullopt) {
  Track track;
  track.id = std::move(id);
  track.title = std::move(title);
  track.artist = std::move(artist);
  track.durationMs = durationMs;
  track.isrc = std::move(isrc);
  return track;
}

// The album keeps its default, so a case that needs one sets it afterwards. The ISRC is stored as
// given, like the track's above.
PlatformTrackSnapshot serviceSong(std::string nativeID, std::string title, std::string artist,
                                  std::int64_t durationMs = kThreeMinutes,
                                  std::optional<std::string> isrc = std::nullopt) {
  PlatformTrackSnapshot song;
  song.nativeID = std::move(nativeID);
  song.title = std::move(title);
  song.artist = std::move(artist);
  song.durationMs = durationMs;
  song.isrc = std::move(isrc);
  return song;
}

// The fixed side of most cases. Its artist normalises to "night owls", so songs by "Night Owls"
// fall under the same artist and, with an equal title, under the same canonical key.
Track blueSky() {
  return libraryTrack("t-1", "Blue Sky", "The Night Owls");
}

PlatformTrackSnapshot blueSkySong(std::string nativeID, std::int64_t durationMs = kThreeMinutes) {
  return serviceSong(std::move(nativeID), "Blue Sky", "The Night Owls", durationMs);
}

std::string formatted(double value) {
  char buffer[32];
  // 17 significant digits tell two different doubles apart, so comparing the text compares the
  // scores exactly. The longest such text has 24 characters, which fits the buffer.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// Used on both sides of a comparison, so a failure prints the two songs and grades instead of raw
// bytes. The album is left out, and an absent ISRC prints as "-" while an empty one prints as
// nothing.
std::string describe(const std::optional<CandidateMatch>& match) {
  if (!match) return "nothing";
  const PlatformTrackSnapshot& s = match->track;
  return s.nativeID + " | " + s.title + " | " + s.artist + " | " + std::to_string(s.durationMs) + " | " +
         s.isrc.value_or("-") + " | " + std::string(rawValue(match->confidence)) + " " +
         formatted(match->score);
}

std::string describe(const std::optional<TrackIDMatch>& match) {
  if (!match) return "nothing";
  return match->id + " " + std::string(rawValue(match->confidence));
}

// Adds the title to the native id because some test songs share an id or have an empty one; ":Blue
// Sky" is a song without an id.
std::vector<std::string> idsOf(const std::vector<const PlatformTrackSnapshot*>& songs) {
  std::vector<std::string> out;
  for (const PlatformTrackSnapshot* song : songs)
    out.push_back(song->nativeID + ":" + song->title);
  return out;
}

// Walks in the order the matcher documents, scoring every candidate in full.
std::optional<CandidateMatch> referenceWalk(const TrackMatcher& matcher, const Track& track,
                                            const std::vector<const PlatformTrackSnapshot*>& candidates,
                                            MusicPlatform platform) {
  std::optional<CandidateMatch> best;
  for (const PlatformTrackSnapshot* candidate : candidates) {
    const MatchGrade grade = matcher.score(track, *candidate, platform);
    if (grade.confidence == MatchConfidence::unmatched) continue;
    if (grade.confidence == MatchConfidence::exactID)
      return CandidateMatch{*candidate, MatchConfidence::exactID, 1.0};
    // The comparison is strict, so of two equal grades the earlier candidate stays. Confidence
    // decides first, by the order of the enum's values, and the score only between equal
    // confidences: high at 0.979 beats fuzzy at 0.98.
    if (!best || grade.confidence > best->confidence ||
        (grade.confidence == best->confidence && grade.score > best->score)) {
      best = CandidateMatch{*candidate, grade.confidence, grade.score};
    }
  }
  return best;
}

// The index lookup over a plain list: native id, ISRC, canonical-key bucket, then the artist's bucket.
std::optional<CandidateMatch> referenceIndexMatch(const TrackMatcher& matcher, const Track& track,
                                                  const std::vector<PlatformTrackSnapshot>& songs,
                                                  MusicPlatform platform) {
  if (const auto ref = track.platformRefs.find(platform);
      ref != track.platformRefs.end() && !ref->second.nativeID.empty()) {
    for (const PlatformTrackSnapshot& song : songs) {
      if (song.nativeID == ref->second.nativeID) return CandidateMatch{song, MatchConfidence::exactID, 1.0};
    }
  }
  if (track.isrc && !track.isrc->empty()) {
    for (const PlatformTrackSnapshot& song : songs) {
      // Both sides must be non-empty before they are compared. Otherwise two songs without an ISRC
      // would count as the same recording.
      if (song.isrc && !song.isrc->empty() && uppercased(*song.isrc) == uppercased(*track.isrc)) {
        return CandidateMatch{song, MatchConfidence::isrc, 0.99};
      }
    }
  }
  const std::string key = TrackMatcher::canonicalKey(track.title, track.artist);
  std::vector<const PlatformTrackSnapshot*> sameKey;
  for (const PlatformTrackSnapshot& song : songs) {
    if (TrackMatcher::canonicalKey(song.title, song.artist) == key) sameKey.push_back(&song);
  }
  // The artist's songs are tried only when the key bucket yields nothing. A weak match under the
  // key therefore wins over a better song of the same artist under another key.
  if (auto match = referenceWalk(matcher, track, sameKey, platform)) return match;
  const std::string artist = TrackMatcher::normalizeArtist(track.artist);
  // Without this return, songs that lack an artist would form a bucket of their own and be
  // compared with one another.
  if (artist.empty()) return std::nullopt;
  std::vector<const PlatformTrackSnapshot*> sameArtist;
  for (const PlatformTrackSnapshot& song : songs) {
    if (TrackMatcher::normalizeArtist(song.artist) == artist) sameArtist.push_back(&song);
  }
  return referenceWalk(matcher, track, sameArtist, platform);
}

// The library lookup over the plain track list (ids are unique): native id, available ISRC holder, then
// the best fully scored song of the canonical key.
std::optional<TrackIDMatch> referenceFind(const TrackMatcher& matcher, const std::vector<Track>& library,
                                          const PlatformTrackSnapshot& snapshot, MusicPlatform platform) {
  // No early return here: the loop runs on so that the last track with the native id wins, as it
  // does in the table, where a later insert replaces the earlier entry.
  const Track* byNative = nullptr;
  for (const Track& track : library) {
    const auto ref = track.platformRefs.find(platform);
    if (ref != track.platformRefs.end() && !ref->second.nativeID.empty() &&
        ref->second.nativeID == snapshot.nativeID) {
      byNative = &track;
    }
  }
  if (byNative) return TrackIDMatch{byNative->id, MatchConfidence::exactID};
  // A track that already points to another song of this platform is no candidate for this one. An
  // empty native id does not count as such a link.
  auto boundElsewhere = [&](const Track& track) {
    const auto ref = track.platformRefs.find(platform);
    return ref != track.platformRefs.end() && !ref->second.nativeID.empty() &&
           ref->second.nativeID != snapshot.nativeID;
  };
  if (snapshot.isrc && !snapshot.isrc->empty()) {
    for (const Track& track : library) {
      if (track.isrc && !track.isrc->empty() && uppercased(*track.isrc) == uppercased(*snapshot.isrc) &&
          !boundElsewhere(track)) {
        return TrackIDMatch{track.id, MatchConfidence::isrc};
      }
    }
  }
  const std::string key = TrackMatcher::canonicalKey(snapshot.title, snapshot.artist);
  std::optional<TrackIDMatch> best;
  double bestScore = 0.0;
  for (const Track& track : library) {
    if (TrackMatcher::canonicalKey(track.title, track.artist) != key || boundElsewhere(track)) continue;
    const MatchGrade grade = matcher.score(track, snapshot, platform);
    if (grade.confidence == MatchConfidence::unmatched) continue;
    // TrackIDMatch carries no score, so the best score is kept beside it to settle equal
    // confidences. Ties stay with the earlier track.
    if (!best || grade.confidence > best->confidence ||
        (grade.confidence == best->confidence && grade.score > bestScore)) {
      best = TrackIDMatch{track.id, grade.confidence};
      bestScore = grade.score;
    }
  }
  return best;
}

// Songs whose titles sit around every similarity threshold, with varied artists, durations around every
// duration limit, ISRCs in both letter cases, and some shared native ids.
struct Corpus {
  std::vector<Track> tracks;
  std::vector<PlatformTrackSnapshot> songs;
};

// Needs at least one song, because native ids are drawn with a remainder by a number derived from
// songCount and tracks borrow the ids of songs. The same seed and sizes give the same corpus
// within one build.
Corpus makeCorpus(std::uint32_t seed, std::size_t trackCount, std::size_t songCount) {
  static const std::vector<std::string> titles = {
      // Near copies of one title, around every title-similarity threshold.
      "Blue Sky", "Blue Skies", "Blue Sky Mine", "Sky Blue", "Blue", "Night Sky", "Blue Sky Blue",
      "Blue Moon", "Bleu Sky", "Deep Blue Sky", "Deep Blue Skies", "Blue Sky Tonight", "Blue Sky Tonite",
      // Another family, other scripts, and a title that normalises to nothing.
      "Love Song", "Love Songs", "Song of Love", "Zo\u00eb",
      "\u0413\u0440\u0443\u043f\u043f\u0430 \u043a\u0440\u043e\u0432\u0438",
      "\u0413\u0440\u0443\u043f\u043f\u0430", "(Official Video)"};
  // The empty note is listed three times so that three of eight titles stay plain. Some notes
  // vanish in normalisation and others, such as " (Live)", move the song to another canonical key.
  static const std::vector<std::string> notes = {
      "", "", "", " (Live)", " - 2011 Remaster", " (feat. Anna)", " [Radio Edit]", " - Acoustic"};
  static const std::vector<std::string> artists = {
      "The Night Owls", "Night Owls", "Night Owl", "Anna", "Anna & Ben", "Ben", "", "The Day Larks"};
  static const std::vector<std::string> albums = {
      "", "", "Skyline", "Skyline (Deluxe Edition)", "Skyline Live", "Harbour"};
  // Pairs such as 1999, 2000 and 2001 put a length just below, on and just above a limit. The
  // difference between a track and a song can be the sum of two gaps, since both sides are shifted
  // from the same base.
  static const std::vector<std::int64_t> gaps = {0,     999,   1000,  1001,  1999,  2000,  2001,
                                                 3999,  4000,  4001,  7000,  14000, 15000, 19999,
                                                 20000, 20001, 29999, 30000, 30001, 40000};
  // The first two differ only in letter case and must count as equal; the empty one must count as
  // absent.
  static const std::vector<std::string> isrcs = {"GBAAA0000001", "gbaaa0000001", "GBAAA0000002", ""};

  std::mt19937 random(seed);
  // Returns a reference into one of the static lists above, so it stays valid after the lambda
  // returns.
  auto pick = [&](const auto& list) -> const auto& {
    return list[random() % list.size()];
  };
  auto duration = [&]() -> std::int64_t {
    // One song in ten has length 0, which the matcher treats as unknown.
    if (random() % 10 == 0) return 0;
    const std::int64_t gap = pick(gaps);
    return random() % 2 ? kThreeMinutes + gap : kThreeMinutes - gap;
  };
  auto isrc = [&]() -> std::optional<std::string> {
    if (random() % 3 != 0) return std::nullopt;
    return pick(isrcs);
  };

  Corpus corpus;
  for (std::size_t i = 0; i < songCount; ++i) {
    // With 120 songs there are 120 - 12 = 108 possible ids, so at least 12 songs repeat an id used
    // before. The arguments draw from the same engine in an order left to the compiler, so another
    // compiler may build another corpus from the same seed.
    PlatformTrackSnapshot song = serviceSong("sp-" + std::to_string(random() % (songCount - songCount / 10)),
                                             pick(titles) + pick(notes), pick(artists), duration(), isrc());
    song.album = pick(albums);
    corpus.songs.push_back(std::move(song));
  }
  for (std::size_t i = 0; i < trackCount; ++i) {
    Track track =
        libraryTrack("t-" + std::to_string(i), pick(titles) + pick(notes), pick(artists), duration(), isrc());
    track.album = pick(albums);
    // Half the tracks get no reference. The others are split evenly between an id that some song
    // has, an empty id, an id that no song has, and a song's id filed under another platform,
    // which must not count for this one.
    switch (random() % 8) {
      case 0:
        track.platformRefs[kPlatform] = refTo(kPlatform, corpus.songs[random() % songCount].nativeID);
        break;
      case 1:
        track.platformRefs[kPlatform] = refTo(kPlatform, "");
        break;
      case 2:
        // Song ids are "sp-" and a number, so this id matches none of them and the track counts as
        // bound elsewhere for the whole corpus.
        track.platformRefs[kPlatform] = refTo(kPlatform, "sp-elsewhere-" + std::to_string(i));
        break;
      case 3:
        track.platformRefs[MusicPlatform::deezer] =
            refTo(MusicPlatform::deezer, corpus.songs[random() % songCount].nativeID);
        break;
      default:
        break;
    }
    corpus.tracks.push_back(std::move(track));
  }
  return corpus;
}

// The expected scores fit a sum of 0.52 times the title similarity, 0.38 times the artist
// similarity and a duration part of at most 0.098, plus 0.04 for similar albums, capped at 0.98.
// For "Blue Sky Mine" the words give 2 * 2 / 5 = 0.8, so 0.416 + 0.38 + 0.098 = 0.894.
TEST(TrackMatcherScore, GradesPairsAgainstTheBlueSkyTrack) {
  const TrackMatcher matcher(2000);
  using Change = std::function<void(Track&, PlatformTrackSnapshot&)>;
  const struct {
    std::string name;
    // Changes a fresh copy of the matching pair, so the cases do not influence one another and may
    // stand in any order.
    Change change;
    MatchConfidence confidence;
    double score;
  } cases[] = {
      {"identical", [](Track&, PlatformTrackSnapshot&) {}, MatchConfidence::high, 0.98},
      {"bound to the candidate's id, though the title is noise and the ISRCs differ",
       [](Track& t, PlatformTrackSnapshot& c) {
         // The native id outranks the rest: the differing ISRCs would veto the pair, and a title
         // that normalises to nothing would leave it unmatched.
         t.platformRefs[kPlatform] = refTo(kPlatform, "sp-1");
         t.isrc = "USAAA0000001";
         c.isrc = "USBBB0000002";
         c.title = "(Official Video)";
       },
       MatchConfidence::exactID, 1.0},
      {"the candidate's id bound on another platform",
       [](Track& t, PlatformTrackSnapshot& c) {
         // The id is the candidate's, but under another platform. The noise title removes the
         // other ways to match, so a wrongly accepted id would show as exactID.
         t.platformRefs[MusicPlatform::deezer] = refTo(MusicPlatform::deezer, "sp-1");
         c.title = "(Official Video)";
       },
       MatchConfidence::unmatched, 0.0},
      {"empty native ids on both sides",
       [](Track& t, PlatformTrackSnapshot& c) {
         // The two ids are equal as strings. Without a test for emptiness this pair would be
         // graded as an exact match.
         t.platformRefs[kPlatform] = refTo(kPlatform, "");
         c.nativeID = "";
         c.title = "(Official Video)";
       },
       MatchConfidence::unmatched, 0.0},
      {"ISRCs equal but for letter case, everything else differs",
       [](Track& t, PlatformTrackSnapshot& c) {
         // Equal ISRCs decide before title, artist and length are looked at; here the lengths are
         // 420000 ms apart and the artist is empty.
         t.isrc = "usabc1234567";
         c.isrc = "USABC1234567";
         c.title = "Something Else";
         c.artist = "";
         c.durationMs = 600000;
       },
       MatchConfidence::isrc, 0.99},
      {"ISRCs differ, everything else agrees",
       [](Track& t, PlatformTrackSnapshot& c) {
         // Two present but different ISRCs rule the pair out, and the score is 0 although title,
         // artist and length agree.
         t.isrc = "USABC1234567";
         c.isrc = "USABC1234568";
       },
       MatchConfidence::unmatched, 0.0},
      {"ISRC on the track only", [](Track& t, PlatformTrackSnapshot&) { t.isrc = "USABC1234567"; },
       MatchConfidence::high, 0.98},
      {"empty ISRC against a present one",
       [](Track& t, PlatformTrackSnapshot& c) {
         // An empty ISRC counts as absent, so it neither matches nor vetoes and the texts decide.
         t.isrc = "";
         c.isrc = "USABC1234568";
       },
       MatchConfidence::high, 0.98},
      {"candidate title only noise", [](Track&, PlatformTrackSnapshot& c) { c.title = "(Official Video)"; },
       MatchConfidence::unmatched, 0.0},
      {"track title only noise", [](Track& t, PlatformTrackSnapshot&) { t.title = "[HD]"; },
       MatchConfidence::unmatched, 0.0},
      {"candidate 1500 ms longer", [](Track&, PlatformTrackSnapshot& c) { c.durationMs += 1500; },
       MatchConfidence::high, 0.98},
      {"track duration missing",
       [](Track& t, PlatformTrackSnapshot& c) {
         // An unknown length costs little: the duration part falls from 0.098 to 0.085, and 0.9 +
         // 0.085 is still above the cap of 0.98.
         t.durationMs = 0;
         c.durationMs += 1500;
       },
       MatchConfidence::high, 0.98},
      {"candidate 3000 ms longer", [](Track&, PlatformTrackSnapshot& c) { c.durationMs += 3000; },
       MatchConfidence::high, 0.98},
      {"candidate 15000 ms longer", [](Track&, PlatformTrackSnapshot& c) { c.durationMs += 15000; },
       MatchConfidence::fuzzy, 0.965},
      {"candidate 25000 ms longer", [](Track&, PlatformTrackSnapshot& c) { c.durationMs += 25000; },
       MatchConfidence::unmatched, 0.92},
      {"candidate without artist", [](Track&, PlatformTrackSnapshot& c) { c.artist = ""; },
       MatchConfidence::unmatched, 0.789},
      {"artist words contained in the other's",
       [](Track& t, PlatformTrackSnapshot& c) {
         // One artist's words contained in the other's count as 0.95 alike, not as their word
         // overlap: 0.52 + 0.38 * 0.95 + 0.098 = 0.979.
         t.artist = "Anna";
         c.artist = "Anna & Ben";
       },
       MatchConfidence::high, 0.979},
      {"unrelated artist keeps its computed score",
       [](Track&, PlatformTrackSnapshot& c) { c.artist = "Night Hawks"; }, MatchConfidence::unmatched,
       0.8125},
      {"candidate titled Blue Skies", [](Track&, PlatformTrackSnapshot& c) { c.title = "Blue Skies"; },
       MatchConfidence::unmatched, 0.7965},
      {"candidate titled Blue Sky Mine", [](Track&, PlatformTrackSnapshot& c) { c.title = "Blue Sky Mine"; },
       MatchConfidence::fuzzy, 0.894},
      {"candidate title normalising to the same",
       [](Track&, PlatformTrackSnapshot& c) { c.title = "BLUE SKY (Remastered 2009)"; },
       MatchConfidence::high, 0.98},
      {"albums alike after normalisation",
       [](Track& t, PlatformTrackSnapshot& c) {
         // The longer title leaves room below the cap, so that the album's 0.04 can be seen: 0.894
         // + 0.04 = 0.934. With equal titles the cap would hide it.
         c.title = "Blue Sky Mine";
         t.album = "Skyline";
         c.album = "Skyline (Deluxe Edition)";
       },
       MatchConfidence::fuzzy, 0.934},
      {"albums exactly 0.75 alike",
       [](Track& t, PlatformTrackSnapshot& c) {
         // Three shared words out of four on each side give 2 * 3 / 8 = 0.75. The long last word
         // keeps the character pairs from raising that, and the bonus is still given, so the album
         // limit is inclusive.
         c.title = "Blue Sky Mine";
         t.album = "AA BB CC DD";
         c.album = "AA BB CC QQQQQQQQQ";
       },
       MatchConfidence::fuzzy, 0.934},
      {"album on one side only",
       [](Track& t, PlatformTrackSnapshot& c) {
         // An album on one side gives no bonus and no penalty: the score is the same 0.894 as
         // without albums.
         c.title = "Blue Sky Mine";
         t.album = "Skyline";
       },
       MatchConfidence::fuzzy, 0.894},
      {"albums too different",
       [](Track& t, PlatformTrackSnapshot& c) {
         c.title = "Blue Sky Mine";
         t.album = "Skyline";
         c.album = "Harbour Lights";
       },
       MatchConfidence::fuzzy, 0.894},
      {"album bonus on top of a full score is capped",
       [](Track& t, PlatformTrackSnapshot& c) {
         // The sum would be 0.9 + 0.098 + 0.04 = 1.038. The cap of 0.98 keeps a match by text
         // below the 0.99 of an ISRC and the 1.0 of a native id.
         t.album = "Skyline";
         c.album = "Skyline";
       },
       MatchConfidence::high, 0.98},
  };
  // The album case above depends on this exact value. If the similarity recipe moved it, the case
  // would no longer test the limit itself, so the test stops here.
  ASSERT_EQ(TrackMatcher::tokenSimilarity("aa bb cc dd", "aa bb cc qqqqqqqqq"), 0.75);
  for (const auto& c : cases) {
    Track track = blueSky();
    PlatformTrackSnapshot candidate = blueSkySong("sp-1");
    c.change(track, candidate);
    const MatchGrade grade = matcher.score(track, candidate, kPlatform);
    // Compares the confidence's raw value so that a failure prints its name. The score is checked
    // for unmatched pairs too, since score reports what it computed even when a pair is refused.
    EXPECT_EQ(rawValue(grade.confidence), rawValue(c.confidence)) << c.name;
    EXPECT_DOUBLE_EQ(grade.score, c.score) << c.name;
  }
}

// Up to the tolerance the duration part is 0.098, up to twice the tolerance 0.085, up to 20000 ms
// 0.065 and beyond that 0.02; an unknown length gives 0.085. With a tolerance of 15000 twice the
// tolerance is 30000, so the 0.065 step disappears and 30001 drops straight to 0.02.
TEST(TrackMatcherScore, DurationLimitsAreInclusiveAndTheFixedLimitIgnoresTheTolerance) {
  const struct {
    std::int64_t tolerance;
    bool assigned;  // set on the field after construction, bypassing the constructor's floor
    std::int64_t trackMs;
    std::int64_t candidateMs;
    // Compared with plain equality. 0.020000000000000004 is the double that 0.1 * 0.2 gives, a
    // different number from the literal 0.02, so the odd digits have to stay.
    double durationPart;
    MatchConfidence identicalConfidence;
    double identicalScore;
  } cases[] = {
      {2000, false, kThreeMinutes, 0, 0.085, MatchConfidence::high, 0.98},
      {2000, false, -1, kThreeMinutes, 0.085, MatchConfidence::high, 0.98},
      {2000, false, kThreeMinutes, kThreeMinutes, 0.098, MatchConfidence::high, 0.98},
      {2000, false, kThreeMinutes, kThreeMinutes + 2000, 0.098, MatchConfidence::high, 0.98},
      {2000, false, kThreeMinutes, kThreeMinutes - 2001, 0.085, MatchConfidence::high, 0.98},
      {2000, false, kThreeMinutes, kThreeMinutes + 4000, 0.085, MatchConfidence::high, 0.98},
      {2000, false, kThreeMinutes, kThreeMinutes + 4001, 0.065, MatchConfidence::fuzzy, 0.965},
      {2000, false, kThreeMinutes, kThreeMinutes - 20000, 0.065, MatchConfidence::fuzzy, 0.965},
      {2000, false, kThreeMinutes, kThreeMinutes + 20001, 0.020000000000000004, MatchConfidence::unmatched,
       0.92},
      {15000, false, kThreeMinutes, kThreeMinutes + 25000, 0.085, MatchConfidence::high, 0.98},
      {15000, false, kThreeMinutes, kThreeMinutes + 30000, 0.085, MatchConfidence::high, 0.98},
      {15000, false, kThreeMinutes, kThreeMinutes + 30001, 0.020000000000000004, MatchConfidence::unmatched,
       0.92},
      {500, true, kThreeMinutes, kThreeMinutes + 500, 0.098, MatchConfidence::high, 0.98},
      {500, true, kThreeMinutes, kThreeMinutes + 501, 0.085, MatchConfidence::high, 0.98},
      {500, true, kThreeMinutes, kThreeMinutes + 1001, 0.065, MatchConfidence::fuzzy, 0.965},
  };
  for (const auto& c : cases) {
    TrackMatcher matcher(c.tolerance);
    // Writing the field directly is the way to a tolerance below 1000. It shows that the steps
    // follow the field at the time of the call: with 500 the first step ends at 500 and the second
    // at 1000.
    if (c.assigned) matcher.durationToleranceMs = c.tolerance;
    const std::string name = "tolerance " + std::to_string(c.tolerance) + ", " + std::to_string(c.trackMs) +
                             " against " + std::to_string(c.candidateMs);
    Track track = blueSky();
    track.durationMs = c.trackMs;

    // Titles and artists with nothing in common: the score is the duration part alone, to the last bit.
    const MatchGrade unrelated =
        matcher.score(track, serviceSong("sp-1", "Zzz", "Qq", c.candidateMs), kPlatform);
    EXPECT_EQ(unrelated.confidence, MatchConfidence::unmatched) << name;
    EXPECT_EQ(unrelated.score, c.durationPart) << name;

    // The same lengths with equal texts: 0.9 from title and artist plus the duration part, capped
    // at 0.98. So 0.085 and 0.098 both end at 0.98, and the confidence changes to fuzzy at 0.965.
    const MatchGrade identical = matcher.score(track, blueSkySong("sp-1", c.candidateMs), kPlatform);
    EXPECT_EQ(rawValue(identical.confidence), rawValue(c.identicalConfidence)) << name;
    EXPECT_DOUBLE_EQ(identical.score, c.identicalScore) << name;
  }
}

TEST(TrackMatcherScore, TitleSimilarityFloorIsInclusiveForScoringAndBothWalks) {
  const TrackMatcher matcher(2000);
  // Twelve words against thirteen with nine shared give 2 * 9 / 25 = 0.72, exactly the lowest
  // title similarity that is accepted. The long unshared words in the other title keep the
  // character pairs from lifting the value.
  const Track track = libraryTrack("t-1", "AA BB CC DD EE FF GG HH II JJ KK LL", "The Night Owls");
  const PlatformTrackSnapshot atFloor = serviceSong(
      "sp-at", "AA BB CC DD EE FF GG HH II MMMMMMMMM NNNNNNNNN OOOOOOOOO PPPPPPPPP", "Night Owls");
  // Just under the limit, with artist and length in full agreement, so that the title alone
  // decides.
  const Track below = libraryTrack("t-2", "Skies Skies", "The Night Owls");
  const PlatformTrackSnapshot belowFloor = serviceSong("sp-below", "Skies Sky", "Night Owls");
  ASSERT_EQ(
      TrackMatcher::tokenSimilarity("aa bb cc dd ee ff gg hh ii jj kk ll",
                                    "aa bb cc dd ee ff gg hh ii mmmmmmmmm nnnnnnnnn ooooooooo ppppppppp"),
      0.72);
  ASSERT_LT(TrackMatcher::tokenSimilarity("skies skies", "skies sky"), 0.72);

  EXPECT_EQ(matcher.score(track, atFloor, kPlatform).confidence, MatchConfidence::fuzzy);
  // 0.52 * 0.72 + 0.38 + 0.098 = 0.8524.
  EXPECT_DOUBLE_EQ(matcher.score(track, atFloor, kPlatform).score, 0.8524);
  EXPECT_EQ(describe(matcher.bestMatch(track, {atFloor}, kPlatform)),
            describe(CandidateMatch{atFloor, MatchConfidence::fuzzy,
                                    matcher.score(track, atFloor, kPlatform).score}));
  // The two titles have different canonical keys, so the index finds this song through the
  // artist's bucket. That puts the walk over the artist's songs under the same limit as the plain
  // list.
  EXPECT_EQ(describe(matcher.bestMatch(track, CandidateIndex({atFloor}, kPlatform))),
            describe(matcher.bestMatch(track, {atFloor}, kPlatform)));

  EXPECT_EQ(matcher.score(below, belowFloor, kPlatform).confidence, MatchConfidence::unmatched);
  // The total is still above 0.74, which shows that the pair is refused for its title and not for
  // a low sum.
  EXPECT_GT(matcher.score(below, belowFloor, kPlatform).score, 0.74);
  EXPECT_FALSE(matcher.bestMatch(below, {belowFloor}, kPlatform).has_value());
  EXPECT_FALSE(matcher.bestMatch(below, CandidateIndex({belowFloor}, kPlatform)).has_value());
}

// Values at or below 1000 are stored as 1000, negative ones included; larger ones are stored as
// given, with no upper limit.
TEST(TrackMatcher, ConstructorRaisesTheToleranceToAtLeastOneSecond) {
  const struct {
    std::int64_t given;
    std::int64_t stored;
  } cases[] = {{-5000, 1000}, {0, 1000}, {999, 1000}, {1000, 1000}, {1001, 1001}, {120000, 120000}};
  for (const auto& c : cases)
    EXPECT_EQ(TrackMatcher(c.given).durationToleranceMs, c.stored) << c.given;
}

// The lengths are 3420000 ms apart. Twice the largest 64-bit value does not fit the type, so the
// limits derived from the tolerance have to cope with that both in score and in the walk.
TEST(TrackMatcher, HugeToleranceTreatsEveryGapAsWithinIt) {
  const TrackMatcher matcher(std::numeric_limits<std::int64_t>::max());
  const MatchGrade grade = matcher.score(blueSky(), blueSkySong("n-1", 3'600'000), MusicPlatform::spotify);
  EXPECT_EQ(grade.confidence, MatchConfidence::high);
  EXPECT_DOUBLE_EQ(grade.score, 0.98);
  EXPECT_TRUE(
      matcher.bestMatch(blueSky(), {blueSkySong("n-1", 3'600'000)}, MusicPlatform::spotify).has_value());
}

TEST(TrackMatcherBestMatch, BetterConfidenceWinsThenStrictlyHigherScoreAndTheEarlierOnTies) {
  const TrackMatcher matcher(2000);
  const Track track = libraryTrack("t-1", "Blue Sky", "Anna");
  const PlatformTrackSnapshot unmatched = serviceSong("u", "Blue Sky", "Anna", kThreeMinutes + 25000);
  // The gap of 15000 ms makes this fuzzy, and the album lifts its score to the cap: 0.9 + 0.065 +
  // 0.04 is 1.005, cut to 0.98.
  PlatformTrackSnapshot fuzzy = serviceSong("f", "Blue Sky", "Anna", kThreeMinutes + 15000);
  fuzzy.album = "Skyline";
  // "Anna" within "Anna & Ben" gives 0.979, a high confidence with a score just under the fuzzy
  // song's 0.98. The first walk needs exactly this pair of grades to show that confidence outranks
  // score.
  const PlatformTrackSnapshot highA = serviceSong("h1", "Blue Sky", "Anna & Ben");
  const PlatformTrackSnapshot highB = serviceSong("h2", "Blue Sky", "Anna & Ben");
  const PlatformTrackSnapshot highTop = serviceSong("h3", "Blue Sky", "Anna");

  Track withAlbum = track;
  withAlbum.album = "Skyline";
  // These three checks secure the setting. If the grades moved, the walks below could pass without
  // testing the rule.
  ASSERT_EQ(matcher.score(withAlbum, fuzzy, kPlatform), (MatchGrade{MatchConfidence::fuzzy, 0.98}));
  ASSERT_EQ(matcher.score(withAlbum, highA, kPlatform).confidence, MatchConfidence::high);
  ASSERT_LT(matcher.score(withAlbum, highA, kPlatform).score, 0.98);

  const std::optional<CandidateMatch> tie =
      matcher.bestMatch(withAlbum, {unmatched, fuzzy, highA, highB, unmatched}, kPlatform);
  ASSERT_TRUE(tie.has_value());
  // The fuzzy song comes first and has the higher score, yet loses to high confidence. Between the
  // equal h1 and h2 the earlier one stays.
  EXPECT_EQ(tie->track.nativeID, "h1");
  EXPECT_EQ(tie->confidence, MatchConfidence::high);
  EXPECT_DOUBLE_EQ(tie->score, 0.979);

  const std::optional<CandidateMatch> higher =
      matcher.bestMatch(withAlbum, {highA, highTop, highB}, kPlatform);
  ASSERT_TRUE(higher.has_value());
  // Here the confidences are equal and the later song scores higher, 0.98 against 0.979, so it
  // replaces the first.
  EXPECT_EQ(higher->track.nativeID, "h3");
  EXPECT_DOUBLE_EQ(higher->score, 0.98);
}

TEST(TrackMatcherBestMatch, FirstExactIDEndsTheWalk) {
  const TrackMatcher matcher(2000);
  Track track = blueSky();
  track.isrc = "USABC1234567";
  track.platformRefs[kPlatform] = refTo(kPlatform, "sp-bound");
  // Comes first and reaches the ISRC grade, which is better than a match by text, yet the walk
  // must go on and let the native id further down win.
  PlatformTrackSnapshot byISRC = serviceSong("sp-isrc", "Other", "Other", 1, "usabc1234567");
  // Carries the bound id but a noise title, no artist and a differing ISRC, so nothing except the
  // id can select it.
  PlatformTrackSnapshot exactFirst = serviceSong("sp-bound", "(Official Video)", "", 0, "XX0000000000");
  PlatformTrackSnapshot exactSecond = serviceSong("sp-bound", "Blue Sky", "The Night Owls");

  const std::optional<CandidateMatch> match =
      matcher.bestMatch(track, {byISRC, blueSkySong("sp-2"), exactFirst, exactSecond}, kPlatform);
  ASSERT_TRUE(match.has_value());
  // Both bound songs share the native id, so the whole snapshot is compared; the id alone would
  // not show that the first was taken.
  EXPECT_EQ(match->track, exactFirst);
  EXPECT_EQ(match->confidence, MatchConfidence::exactID);
  EXPECT_EQ(match->score, 1.0);
}

TEST(TrackMatcherBestMatch, NothingWhenEveryCandidateIsUnmatched) {
  const TrackMatcher matcher(2000);
  EXPECT_FALSE(matcher.bestMatch(blueSky(), {}, kPlatform).has_value());
  // Three ways to be refused: a title that normalises to nothing, a gap of 25000 ms beyond the
  // widest limit, and a title similarity below 0.72. The empty list above must give nothing as
  // well.
  EXPECT_FALSE(
      matcher
          .bestMatch(blueSky(),
                     {serviceSong("a", "(Official Video)", "The Night Owls"),
                      blueSkySong("b", kThreeMinutes + 25000), serviceSong("c", "Blue Skies", "Night Owls")},
                     kPlatform)
          .has_value());
}

TEST(CandidateIndex, FilesEverySongUnderItsKeysInInputOrderAndTheFirstOfANativeID) {
  // Two songs share a native id and an ISRC in different letter case, two have an empty native id,
  // and two lack an artist. The checks below rest on this order.
  const std::vector<PlatformTrackSnapshot> songs = {
      serviceSong("n1", "Blue Sky", "The Night Owls", kThreeMinutes, "gbabc1"),
      serviceSong("n1", "Blue Sky (Live)", "Night Owls", kThreeMinutes, "GBABC1"),
      serviceSong("", "", "", 0),
      serviceSong("n4", "Other", "", 0, ""),
      serviceSong("", "Blue Sky", "Night Owls"),
  };
  const CandidateIndex index(songs, MusicPlatform::tidal);
  EXPECT_EQ(index.platform(), MusicPlatform::tidal);
  EXPECT_EQ(index.candidates(), songs);

  ASSERT_NE(index.byNativeID("n1"), nullptr);
  // The first song of a native id is kept. The library's lookup table does the opposite and keeps
  // the last.
  EXPECT_EQ(index.byNativeID("n1")->title, "Blue Sky");
  ASSERT_NE(index.byNativeID(""), nullptr);
  // The empty id is filed like others here, and leads to the first song without one. It is up to
  // the lookup not to ask for it when a track has an empty reference.
  EXPECT_EQ(index.byNativeID("")->title, "");
  EXPECT_EQ(index.byNativeID("n9"), nullptr);

  using Ids = std::vector<std::string>;
  // byISRC is asked with the upper-cased form, under which "gbabc1" and "GBABC1" are filed
  // together.
  EXPECT_EQ(idsOf(index.byISRC("GBABC1")), (Ids{"n1:Blue Sky", "n1:Blue Sky (Live)"}));
  // The song with an empty ISRC is not filed, so an empty key finds nothing.
  EXPECT_EQ(idsOf(index.byISRC("")), Ids{});
  EXPECT_EQ(idsOf(index.byCanonicalKey("night owls::blue sky")), (Ids{"n1:Blue Sky", ":Blue Sky"}));
  EXPECT_EQ(idsOf(index.byCanonicalKey("night owls::blue sky live")), Ids{"n1:Blue Sky (Live)"});
  // A song without title and artist still has a canonical key, the bare separator.
  EXPECT_EQ(idsOf(index.byCanonicalKey("::")), Ids{":"});
  EXPECT_EQ(idsOf(index.byCanonicalKey("::other")), Ids{"n4:Other"});
  EXPECT_EQ(idsOf(index.byArtist("night owls")), (Ids{"n1:Blue Sky", "n1:Blue Sky (Live)", ":Blue Sky"}));
  // Songs without an artist are left out of the artist table, though two of them exist. They can
  // still be found by their canonical key.
  EXPECT_EQ(idsOf(index.byArtist("")), Ids{});

  // Copies share the tables and give the same answers.
  const CandidateIndex copy = index;
  EXPECT_EQ(idsOf(copy.byArtist("night owls")), idsOf(index.byArtist("night owls")));
}

TEST(CandidateIndex, BestMatchTriesNativeIDThenISRCThenCanonicalKeyThenArtist) {
  const TrackMatcher matcher(2000);
  // These songs share the track's canonical key and differ in length alone, so they grade high,
  // fuzzy and unmatched in that order.
  const PlatformTrackSnapshot sameSong = blueSkySong("sp-same");
  const PlatformTrackSnapshot slower = blueSkySong("sp-slower", kThreeMinutes + 15000);
  const PlatformTrackSnapshot muchSlower = blueSkySong("sp-much-slower", kThreeMinutes + 25000);
  const PlatformTrackSnapshot wordsRepeated = serviceSong("sp-repeated", "Blue Sky Blue", "The Night Owls");
  const PlatformTrackSnapshot otherSong = serviceSong("sp-other", "Harbour Lights", "Night Owls", 999000);
  // An unrelated title and a length of 1 ms: if the ISRC step graded by text, this song could not
  // be returned.
  PlatformTrackSnapshot isrcHolder = serviceSong("sp-isrc", "Unrelated", "Nobody", 1, "USABC1234567");
  PlatformTrackSnapshot isrcSecond =
      serviceSong("sp-isrc-2", "Blue Sky", "The Night Owls", kThreeMinutes, "usabc1234567");
  // Repeating a word gives the title another canonical key but no lower grade. The cases about key
  // before artist need this song: it is better than the fuzzy song under the track's key, yet out
  // of that bucket's reach.
  ASSERT_EQ(matcher.score(blueSky(), wordsRepeated, kPlatform), (MatchGrade{MatchConfidence::high, 0.98}));

  const struct {
    std::string name;
    std::function<void(Track&)> change;
    std::vector<PlatformTrackSnapshot> songs;
    // Without a value the lookup must find nothing, and the confidence and score given with it are
    // not compared.
    std::optional<std::string> nativeID;
    MatchConfidence confidence;
    double score;
  } cases[] = {
      {"bound native id, whatever the song says",
       [](Track& t) {
         // The track's ISRC also has a holder in the list, so the case shows that the native id is
         // tried first.
         t.platformRefs[kPlatform] = refTo(kPlatform, "sp-other");
         t.isrc = "USABC1234567";
       },
       {sameSong, isrcHolder, otherSong},
       "sp-other",
       MatchConfidence::exactID,
       1.0},
      {"native id bound on another platform is ignored",
       [](Track& t) { t.platformRefs[MusicPlatform::deezer] = refTo(MusicPlatform::deezer, "sp-other"); },
       {otherSong, sameSong},
       "sp-same",
       MatchConfidence::high,
       0.98},
      {"first song of the ISRC bucket, not scored",
       [](Track& t) { t.isrc = "usabc1234567"; },
       {sameSong, isrcHolder, isrcSecond},
       "sp-isrc",
       MatchConfidence::isrc,
       0.99},
      {"ISRC without a bucket falls through to the key, where a differing ISRC vetoes",
       [](Track& t) { t.isrc = "USZZZ0000009"; },
       {isrcSecond, sameSong},
       "sp-same",
       MatchConfidence::high,
       0.98},
      {"a key match ends the lookup before the artist's better song",
       [](Track&) {},
       {wordsRepeated, slower},
       "sp-slower",
       MatchConfidence::fuzzy,
       0.965},
      {"best of the key bucket",
       [](Track&) {},
       {slower, muchSlower, sameSong, blueSkySong("sp-same-2")},
       "sp-same",
       MatchConfidence::high,
       0.98},
      {"key bucket all unmatched: the artist's songs",
       [](Track&) {},
       {muchSlower, otherSong, wordsRepeated},
       "sp-repeated",
       MatchConfidence::high,
       0.98},
      {"no key bucket: the artist's songs",
       [](Track&) {},
       {otherSong, wordsRepeated},
       "sp-repeated",
       MatchConfidence::high,
       0.98},
      {"another artist's songs are never scored",
       [](Track&) {},
       {serviceSong("sp-owl", "Blue Sky", "Night Owl")},
       std::nullopt,
       MatchConfidence::unmatched,
       0.0},
      {"nothing in any bucket qualifies",
       [](Track&) {},
       {muchSlower, otherSong},
       std::nullopt,
       MatchConfidence::unmatched,
       0.0},
  };
  // The song by "Night Owl" would match in a plain list; the index looks only under the track's artist.
  ASSERT_TRUE(matcher.bestMatch(blueSky(), {serviceSong("sp-owl", "Blue Sky", "Night Owl")}, kPlatform));
  for (const auto& c : cases) {
    Track track = blueSky();
    c.change(track);
    // The index is built from the case's own songs, so their order in the list is the order within
    // its buckets.
    const CandidateIndex index(c.songs, kPlatform);
    const std::optional<CandidateMatch> match = matcher.bestMatch(track, index);
    // Stops the test when one side found a song and the other did not, because the checks below
    // read through both values.
    ASSERT_EQ(match.has_value(), c.nativeID.has_value()) << c.name << ": " << describe(match);
    if (!match) continue;
    EXPECT_EQ(match->track.nativeID, *c.nativeID) << c.name;
    EXPECT_EQ(rawValue(match->confidence), rawValue(c.confidence)) << c.name;
    EXPECT_DOUBLE_EQ(match->score, c.score) << c.name;
  }
}

TEST(TrackMatcherLookupTable, EmptyLibraryHasAnEmptyTableForEveryPlatform) {
  // The native-id tables must exist for a library without songs too, since code such as
  // table.byNativeID.at(platform) relies on them.
  const TrackMatcher::LookupTable table{MusicLibrary{}};
  ASSERT_EQ(table.byNativeID.size(), kAllMusicPlatforms.size());
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    ASSERT_TRUE(table.byNativeID.contains(platform));
    EXPECT_TRUE(table.byNativeID.at(platform).empty());
  }
  EXPECT_TRUE(table.byISRC.empty());
  EXPECT_TRUE(table.byCanonicalKey.empty());
  EXPECT_TRUE(table.tracksByID.empty());
}

TEST(TrackMatcherLookupTable, IndexesTheLibraryInOrderAndLaterEntriesReplaceEarlierOnes) {
  MusicLibrary library;
  Track first = libraryTrack("t-1", "Blue Sky", "The Night Owls", kThreeMinutes, "gbabc1");
  first.platformRefs[kPlatform] = refTo(kPlatform, "sp-1");
  first.platformRefs[MusicPlatform::appleMusic] = refTo(MusicPlatform::appleMusic, "");
  Track second = libraryTrack("t-2", "Blue Sky (Remastered 2009)", "Night Owls", kThreeMinutes, "GBABC1");
  second.platformRefs[kPlatform] = refTo(kPlatform, "sp-1");
  // Reuses the id of the first track with another title and an empty ISRC, to show what building
  // from a list with a repeated id leaves behind.
  Track renamed = libraryTrack("t-1", "Harbour Lights", "Night Owls", kThreeMinutes, "");
  library.tracks = {first, second, renamed};

  const TrackMatcher::LookupTable table(library);
  EXPECT_EQ(table.byNativeID.at(kPlatform).size(), 1u);
  // The second track has the same native id and replaces the first. The id appears once, with the
  // later owner.
  EXPECT_EQ(table.byNativeID.at(kPlatform).at("sp-1"), "t-2");
  EXPECT_TRUE(table.byNativeID.at(MusicPlatform::appleMusic).empty());
  EXPECT_EQ(table.byISRC.size(), 1u);
  // The two ISRCs differ in letter case and share one bucket, in library order. The renamed
  // track's empty ISRC adds no bucket, so the table holds one entry.
  EXPECT_EQ(table.byISRC.at("GBABC1"), (std::vector<std::string>{"t-1", "t-2"}));
  // The key of the earlier title still lists t-1, although the stored track now has another title.
  // Whoever reads a bucket has to go by the track in tracksByID, not by the key that led there.
  EXPECT_EQ(table.byCanonicalKey.at("night owls::blue sky").ids(), (std::vector<std::string>{"t-1", "t-2"}));
  EXPECT_EQ(table.byCanonicalKey.at("night owls::harbour lights").ids(), std::vector<std::string>{"t-1"});
  EXPECT_EQ(table.tracksByID.size(), 2u);
  EXPECT_EQ(table.tracksByID.at("t-1"), renamed);
}

TEST(TrackMatcherLookupTable, UpsertAddsEachIDOnceAndKeepsEntriesOfEarlierStates) {
  TrackMatcher::LookupTable table;  // no inner tables yet: upsert creates the platform's
  Track track = libraryTrack("t-1", "Blue Sky", "The Night Owls", kThreeMinutes, "gbabc1");
  track.platformRefs[kPlatform] = refTo(kPlatform, "sp-1");
  table.upsert(track);
  // The second call with the same state must leave the buckets as they were; insert would append
  // the id to the ISRC bucket again.
  table.upsert(track);
  EXPECT_EQ(table.byISRC.at("GBABC1"), std::vector<std::string>{"t-1"});
  EXPECT_EQ(table.byCanonicalKey.at("night owls::blue sky").ids(), std::vector<std::string>{"t-1"});
  EXPECT_EQ(table.byNativeID.at(kPlatform).at("sp-1"), "t-1");

  // The same id with a new title, ISRC and native id. The checks below expect the new entries
  // beside the old ones.
  Track changed = track;
  changed.title = "Harbour Lights";
  changed.isrc = "GBXYZ2";
  changed.platformRefs[kPlatform] = refTo(kPlatform, "sp-2");
  changed.platformRefs[MusicPlatform::qobuz] = refTo(MusicPlatform::qobuz, "");
  table.upsert(changed);
  EXPECT_EQ(table.tracksByID.at("t-1"), changed);
  // The old native id still leads to the track, so a service song seen under it before the change
  // is recognised afterwards.
  EXPECT_EQ(table.byNativeID.at(kPlatform).at("sp-1"), "t-1");
  EXPECT_EQ(table.byNativeID.at(kPlatform).at("sp-2"), "t-1");
  // Accepts either no table or an empty one for the platform: what counts is that an empty native
  // id left no entry.
  EXPECT_FALSE(table.byNativeID.contains(MusicPlatform::qobuz) &&
               !table.byNativeID.at(MusicPlatform::qobuz).empty());
  EXPECT_EQ(table.byISRC.at("GBABC1"), std::vector<std::string>{"t-1"});
  EXPECT_EQ(table.byISRC.at("GBXYZ2"), std::vector<std::string>{"t-1"});
  EXPECT_EQ(table.byCanonicalKey.at("night owls::blue sky").ids(), std::vector<std::string>{"t-1"});
  EXPECT_EQ(table.byCanonicalKey.at("night owls::harbour lights").ids(), std::vector<std::string>{"t-1"});

  // Another song with the same ISRC and key goes behind the first, whatever its length; the bucket
  // order is the order of arrival.
  Track another = libraryTrack("t-2", "Blue Sky", "Night Owls", 1, "gbabc1");
  table.upsert(another);
  EXPECT_EQ(table.byISRC.at("GBABC1"), (std::vector<std::string>{"t-1", "t-2"}));
  EXPECT_EQ(table.byCanonicalKey.at("night owls::blue sky").ids(), (std::vector<std::string>{"t-1", "t-2"}));
}

TEST(TrackMatcherFindMatchingTrackID, TriesNativeIDThenAnAvailableISRCHolderThenTheBestOfTheKey) {
  const TrackMatcher matcher(2000);
  // Takes the track by value and returns the changed copy, so the tracks below can be const and do
  // not affect one another.
  auto bound = [](Track track, std::string nativeID, MusicPlatform platform = kPlatform) {
    track.platformRefs[platform] = refTo(platform, std::move(nativeID));
    return track;
  };
  // Has the ISRC and the canonical key the lookups ask for but points to another song, so it has
  // to be skipped in both steps and accepted only by its native id.
  const Track boundElsewhere =
      bound(libraryTrack("t-bound", "Blue Sky", "The Night Owls", kThreeMinutes, "GBABC1"), "sp-other");
  // An empty reference leaves a track available. Title, artist and length match nothing, so only
  // the ISRC step can return it.
  const Track emptyRef = bound(libraryTrack("t-empty-ref", "Unrelated", "Nobody", 1, "gbabc1"), "");
  const Track unbound = libraryTrack("t-free", "Unrelated", "Nobody", 1, "GBABC1");
  const Track slower = libraryTrack("t-slower", "Blue Sky", "The Night Owls", kThreeMinutes + 15000);
  // " (Live Version)" disappears in normalisation, so this track shares its key with a plain "Blue
  // Sky". A note of " (Live)" would give another key.
  const Track same = libraryTrack("t-same", "Blue Sky (Live Version)", "Night Owls");
  const Track sameToo = libraryTrack("t-same-too", "Blue Sky", "The Night Owls");
  const Track otherISRC = libraryTrack("t-other-isrc", "Blue Sky", "The Night Owls", kThreeMinutes, "GBZZZ9");
  const Track muchSlower = libraryTrack("t-much-slower", "Blue Sky", "The Night Owls", kThreeMinutes + 25000);
  const Track onDeezer =
      bound(libraryTrack("t-deezer", "Harbour Lights", "Nobody"), "sp-new", MusicPlatform::deezer);

  PlatformTrackSnapshot withISRC = blueSkySong("sp-new");
  withISRC.isrc = "gbabc1";
  // Everything but the native id speaks against the track bound to it, so a result of exactID
  // proves that the id decided alone.
  PlatformTrackSnapshot boundSong = serviceSong("sp-other", "Harbour Lights", "Nobody", 1, "GBZZZ9");

  const struct {
    std::string name;
    std::vector<Track> library;
    PlatformTrackSnapshot snapshot;
    std::optional<TrackIDMatch> expected;
  } cases[] = {
      {"native id on the platform, whatever the song says",
       {unbound, boundElsewhere},
       boundSong,
       TrackIDMatch{"t-bound", MatchConfidence::exactID}},
      {"native id known only on another platform", {onDeezer}, blueSkySong("sp-new"), std::nullopt},
      {"ISRC holder with an empty reference",
       {boundElsewhere, emptyRef, unbound},
       withISRC,
       TrackIDMatch{"t-empty-ref", MatchConfidence::isrc}},
      {"ISRC holder without a reference, not scored",
       {boundElsewhere, unbound, emptyRef},
       withISRC,
       TrackIDMatch{"t-free", MatchConfidence::isrc}},
      {"no available ISRC holder: the key, skipping the bound song",
       {boundElsewhere, sameToo},
       withISRC,
       TrackIDMatch{"t-same-too", MatchConfidence::high}},
      {"better confidence wins in the key bucket",
       {slower, same, sameToo},
       blueSkySong("sp-new"),
       TrackIDMatch{"t-same", MatchConfidence::high}},
      {"a differing ISRC vetoes in the key bucket",
       {otherISRC, slower},
       withISRC,
       TrackIDMatch{"t-slower", MatchConfidence::fuzzy}},
      {"key bucket all unmatched", {muchSlower, boundElsewhere}, blueSkySong("sp-new"), std::nullopt},
      {"no key bucket", {unbound}, serviceSong("sp-new", "Blue Sky Mine", "The Night Owls"), std::nullopt},
  };
  for (const auto& c : cases) {
    MusicLibrary library;
    library.tracks = c.library;
    const TrackMatcher::LookupTable table(library);
    // Compares descriptions so that finding nothing, a wrong id and a wrong confidence are told
    // apart in the message.
    EXPECT_EQ(describe(matcher.findMatchingTrackID(c.snapshot, kPlatform, table)), describe(c.expected))
        << c.name;
  }
}

TEST(TrackMatcherFindMatchingTrackID, ISRCHolderIsAvailableWhenBoundToTheSameSongAndSkippedWhenUnknown) {
  const TrackMatcher matcher(2000);
  Track holder = libraryTrack("t-1", "Unrelated", "Nobody", 1, "GBABC1");
  holder.platformRefs[kPlatform] = refTo(kPlatform, "sp-new");
  MusicLibrary library;
  library.tracks = {holder};
  TrackMatcher::LookupTable table(library);
  // Without the native-id entry the ISRC step has to decide; a ghost id ahead of the holder is skipped.
  table.byNativeID.at(kPlatform).clear();
  table.byISRC.at("GBABC1").insert(table.byISRC.at("GBABC1").begin(), "t-ghost");
  // Adds the ghost to the key bucket as well. No track is stored under that id, so grading it is
  // impossible and the walk has to pass over it.
  table.byCanonicalKey["night owls::blue sky"].add("t-ghost", kThreeMinutes);

  PlatformTrackSnapshot snapshot = blueSkySong("sp-new");
  snapshot.isrc = "GBABC1";
  EXPECT_EQ(matcher.findMatchingTrackID(snapshot, kPlatform, table),
            (TrackIDMatch{"t-1", MatchConfidence::isrc}));
  // Without an ISRC the lookup falls through to the key, whose bucket holds nothing but the ghost,
  // so there is no match.
  snapshot.isrc.reset();
  EXPECT_EQ(matcher.findMatchingTrackID(snapshot, kPlatform, table), std::nullopt);
}

// Each result is compared with a walk that grades its pairs through score, so skipping work early
// must not change which song wins, its confidence or a digit of its score.
TEST(TrackMatcherPruning, WalksGiveTheResultsOfFullScoring) {
  std::size_t pairs = 0;
  std::size_t matched = 0;
  for (const std::int64_t tolerance : {1000, 2000, 15000}) {
    const TrackMatcher matcher(tolerance);
    // The tolerance doubles as the seed, so the three rounds run on different corpora as well as
    // different limits.
    const Corpus corpus = makeCorpus(static_cast<std::uint32_t>(tolerance), 40, 120);
    const CandidateIndex index(corpus.songs, kPlatform);
    MusicLibrary library;
    library.tracks = corpus.tracks;
    const TrackMatcher::LookupTable table(library);
    std::mt19937 random(static_cast<std::uint32_t>(tolerance) + 1);

    for (const Track& track : corpus.tracks) {
      // Lists of twenty songs, so that ties, order and the early end of a walk all come up.
      for (int round = 0; round < 4; ++round) {
        // Drawn with replacement, so a song can occur twice in a list and produce an exact tie.
        std::vector<PlatformTrackSnapshot> list;
        std::vector<const PlatformTrackSnapshot*> pointers;
        for (int i = 0; i < 20; ++i)
          list.push_back(corpus.songs[random() % corpus.songs.size()]);
        // The pointers are taken in a second loop, once the list is complete. Taken while it grew,
        // they would dangle as soon as the vector moved its elements.
        for (const PlatformTrackSnapshot& song : list)
          pointers.push_back(&song);
        const std::optional<CandidateMatch> expected = referenceWalk(matcher, track, pointers, kPlatform);
        ASSERT_EQ(describe(matcher.bestMatch(track, list, kPlatform)), describe(expected))
            << "tolerance " << tolerance << ", track " << track.id << ", round " << round;
        pairs += list.size();
        matched += expected.has_value();
      }
      ASSERT_EQ(describe(matcher.bestMatch(track, index)),
                describe(referenceIndexMatch(matcher, track, corpus.songs, kPlatform)))
          << "tolerance " << tolerance << ", track " << track.id;
    }
    for (const PlatformTrackSnapshot& song : corpus.songs) {
      // The other direction: each song looks for its track. A native id shared by several tracks
      // makes the last of them the expected one.
      ASSERT_EQ(describe(matcher.findMatchingTrackID(song, kPlatform, table)),
                describe(referenceFind(matcher, corpus.tracks, song, kPlatform)))
          << "tolerance " << tolerance << ", song " << song.nativeID << " " << song.title;
    }
  }
  // Guards against a test that compares nothing. There are 3 * 40 * 4 = 480 lists of 20 songs, so
  // 9600 pairs, and more than 50 of the lists must have a match.
  EXPECT_GT(pairs, 2000u);
  EXPECT_GT(matched, 50u);
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i)
    out += text;
  return out;
}

// One artist's bucket large enough for the index to filter it by title words and duration: titles built
// from a few shared words (many repeated, some nearly equal, some normalising to nothing), numbered ones,
// durations around every limit or missing, and unique native ids so that the tie order shows. With
// `fewTitles`, every title is one of a few, so that canonical-key buckets are large too.
Corpus makeOneArtistCorpus(std::uint32_t seed, std::size_t trackCount, std::size_t songCount,
                           bool fewTitles) {
  static const std::vector<std::string> words = {"blue",   "sky",      "skies", "night",   "deep",  "moon",
                                                 "love",   "song",     "songs", "of",      "a",     "tonight",
                                                 "tonite", "zo\u00eb", "1999",  "skyline", "blues", "b"};
  static const std::vector<std::string> extras = {
      "(Official Video)", "Blue Sky", "Blue Sky (Live)", "Blue", "Deep Blue Sky", "Love Song - 2011 Remaster",
      // Half their words shared, yet nearly all their
      // character pairs: similar enough to match.
      "Blue" + repeated(" Sky", 120), "Deep" + repeated(" Sky", 120), "Blue Deep" + repeated(" Sky", 120)};
  static const std::vector<std::string> artists = {"The Night Owls", "Night Owls", "night owls", "Anna"};
  static const std::vector<std::int64_t> gaps = {0,     1000,  1001,  2000,  2001,  4001, 19999,
                                                 20000, 20001, 30001, 60000, 60001, 90000};
  std::mt19937 random(seed);
  // All branches have to produce std::string, because the return type is deduced from them and
  // must agree.
  auto title = [&] {
    // With fewTitles the titles come from these nine alone, which fills the canonical-key buckets.
    // The test for fewTitles comes first, so no number is drawn for the choice in that mode.
    if (fewTitles || random() % 5 == 0) return extras[random() % extras.size()];
    // Numbered titles, alike in all but a pair or two.
    if (random() % 4 == 0) return "Song " + std::to_string(random() % 60) + (random() % 3 ? "" : "s");
    std::string text;
    const std::size_t count = 1 + random() % 5;
    for (std::size_t w = 0; w < count; ++w)
      text += (w ? " " : "") + words[random() % words.size()];
    return text;
  };
  auto duration = [&]() -> std::int64_t {
    // Both 0 and -1 stand for an unknown length, and one song in five has one. A filter by length
    // must not drop these.
    if (random() % 5 == 0) return random() % 2 ? 0 : -1;
    const std::int64_t gap = gaps[random() % gaps.size()];
    return random() % 2 ? kThreeMinutes + gap : kThreeMinutes - gap;
  };
  // Nine in ten get one of three spellings that normalise to "night owls"; the rest go to "Anna",
  // whose songs must stay out of the first artist's results.
  auto artist = [&] { return random() % 10 == 0 ? artists[3] : artists[random() % 3]; };
  Corpus corpus;
  for (std::size_t i = 0; i < songCount; ++i) {
    // Songs and tracks use different ISRCs, so no pair matches by ISRC, and a pair in which both
    // sides have one is vetoed. No track gets a native id either, which leaves the decision to the
    // key and artist steps.
    PlatformTrackSnapshot song =
        serviceSong("sp-" + std::to_string(i), title(), artist(), duration(),
                    random() % 8 == 0 ? std::optional<std::string>("GBAAA0000001") : std::nullopt);
    song.album = random() % 2 ? "Skyline" : "";
    corpus.songs.push_back(std::move(song));
  }
  for (std::size_t i = 0; i < trackCount; ++i) {
    Track track = libraryTrack("t-" + std::to_string(i), title(), artist(), duration(),
                               random() % 8 == 0 ? std::optional<std::string>("GBAAA0000002") : std::nullopt);
    track.album = random() % 2 ? "Skyline" : "";
    corpus.tracks.push_back(std::move(track));
  }
  return corpus;
}

TEST(TrackMatcherPruning, IndexFilterOverALargeOneArtistBucketGivesTheResultsOfFullScoring) {
  {
    // Half the words shared but nearly every character pair: the only song that can match.
    const TrackMatcher matcher(2000);
    // Forty songs of the same artist that share no title word with the track make the bucket
    // large, and the one that matches is added last.
    std::vector<PlatformTrackSnapshot> songs;
    for (int i = 0; i < 40; ++i)
      songs.push_back(serviceSong("sp-" + std::to_string(i), "Moon Song " + std::to_string(i), "Night Owls"));
    songs.push_back(serviceSong("sp-far", "Deep" + repeated(" Sky", 120), "Night Owls"));
    // The two titles share one word out of two on each side, 2 * 1 / 4 = 0.5, and would fail by
    // words alone; the character pairs make them alike enough. The length of 0 counts as unknown,
    // so it cannot single out a song.
    const Track track = libraryTrack("t-1", "Blue" + repeated(" Sky", 120), "The Night Owls", 0);
    const std::optional<CandidateMatch> expected = referenceIndexMatch(matcher, track, songs, kPlatform);
    // Makes sure that the reference finds the song. Otherwise the comparison below would also pass
    // if both sides found nothing.
    ASSERT_TRUE(expected && expected->track.nativeID == "sp-far");
    EXPECT_EQ(describe(matcher.bestMatch(track, CandidateIndex(songs, kPlatform))), describe(expected));
  }
  std::size_t matched = 0;
  std::size_t fuzzy = 0;
  for (const auto& [tolerance, fewTitles] : std::vector<std::pair<std::int64_t, bool>>{
           {1000, false}, {2000, false}, {15000, false}, {45000, false}, {1000, true}, {15000, true}}) {
    const TrackMatcher matcher(tolerance);
    // fewTitles adds 0 or 1, so the two runs with tolerance 1000 use seeds 1007 and 1008 and the
    // corpora differ by more than their titles.
    const Corpus corpus =
        makeOneArtistCorpus(static_cast<std::uint32_t>(tolerance) + fewTitles + 7, 150, 400, fewTitles);
    const CandidateIndex index(corpus.songs, kPlatform);
    for (const Track& track : corpus.tracks) {
      const std::optional<CandidateMatch> expected =
          referenceIndexMatch(matcher, track, corpus.songs, kPlatform);
      ASSERT_EQ(describe(matcher.bestMatch(track, index)), describe(expected))
          << "tolerance " << tolerance << (fewTitles ? ", few titles" : "") << ", track " << track.id << " "
          << track.title;
      matched += expected.has_value();
      // Counts matches between different spellings or titles, whatever their confidence. It shows
      // that the filter is tested on songs that are alike and not just equal.
      fuzzy += expected && expected->track.title != track.title;
    }
    MusicLibrary library;
    library.tracks = corpus.tracks;
    const TrackMatcher::LookupTable table(library);
    // The same corpus from the side of the library: with few titles the canonical-key buckets are
    // long, so the screen by length in the table lookup is compared as well.
    for (const PlatformTrackSnapshot& song : corpus.songs) {
      ASSERT_EQ(describe(matcher.findMatchingTrackID(song, kPlatform, table)),
                describe(referenceFind(matcher, corpus.tracks, song, kPlatform)))
          << "tolerance " << tolerance << (fewTitles ? ", few titles" : "") << ", song " << song.nativeID;
    }
  }
  // There are 6 * 150 = 900 tracks in all. These floors fail the test if a changed corpus left too
  // few matches for the comparison to mean anything.
  EXPECT_GT(matched, 200u);
  EXPECT_GT(fuzzy, 50u);
}

// The table lookup with the canonical-key bucket walked whole and every pair scored in full: native id,
// first available ISRC holder, then the best grade of the bucket, first of ties.
std::optional<TrackIDMatch> referenceTableFind(const TrackMatcher& matcher,
                                               const TrackMatcher::LookupTable& table,
                                               const PlatformTrackSnapshot& snapshot,
                                               MusicPlatform platform) {
  // Reads the table and not a track list, because entries left by earlier states of a song exist
  // in the table alone and can still lead to a match. at needs the platform's table to exist,
  // which the constructor sees to.
  const TrackMatcher::LookupTable::IDTable& nativeIDs = table.byNativeID.at(platform);
  if (const auto found = nativeIDs.find(snapshot.nativeID); found != nativeIDs.end()) {
    return TrackIDMatch{found->second, MatchConfidence::exactID};
  }
  auto boundElsewhere = [&](const Track& track) {
    const auto ref = track.platformRefs.find(platform);
    return ref != track.platformRefs.end() && !ref->second.nativeID.empty() &&
           ref->second.nativeID != snapshot.nativeID;
  };
  if (snapshot.isrc && !snapshot.isrc->empty()) {
    if (const auto bucket = table.byISRC.find(uppercased(*snapshot.isrc)); bucket != table.byISRC.end()) {
      for (const std::string& id : bucket->second) {
        const auto track = table.tracksByID.find(id);
        if (track != table.tracksByID.end() && !boundElsewhere(track->second)) {
          return TrackIDMatch{id, MatchConfidence::isrc};
        }
      }
    }
  }
  const auto bucket = table.byCanonicalKey.find(TrackMatcher::canonicalKey(snapshot.title, snapshot.artist));
  if (bucket == table.byCanonicalKey.end()) return std::nullopt;
  std::optional<TrackIDMatch> best;
  double bestScore = 0.0;
  for (const std::string& id : bucket->second.ids()) {
    const auto track = table.tracksByID.find(id);
    // Ids without a stored track are passed over, as are tracks bound to another song.
    if (track == table.tracksByID.end() || boundElsewhere(track->second)) continue;
    const MatchGrade grade = matcher.score(track->second, snapshot, platform);
    if (grade.confidence == MatchConfidence::unmatched) continue;
    if (grade.confidence == MatchConfidence::exactID) return TrackIDMatch{id, MatchConfidence::exactID};
    if (!best || grade.confidence > best->confidence ||
        (grade.confidence == best->confidence && grade.score > bestScore)) {
      best = TrackIDMatch{id, grade.confidence};
      bestScore = grade.score;
    }
  }
  return best;
}

TEST(TrackMatcherPruning, LengthScreenOfLargeKeyBucketsGivesTheResultsOfTheWholeWalk) {
  // One artist's songs sharing one title (written several ways that normalise alike), so that a single
  // canonical-key bucket holds them all and only lengths and albums tell the grades apart; beside them a
  // small bucket that is walked whole.
  const std::vector<std::string> titles = {"Untitled", "UNTITLED!", "Untitled (feat. Anna)",
                                           "Untitled - 2011 Remaster"};
  const std::vector<std::string> artists = {"The Skewed Ensemble", "Skewed Ensemble", "skewed ensemble"};
  const std::vector<std::string> albums = {"", "First Light", "Second Light"};
  // Computed and not written out, so that the test follows the normalisation in use.
  const std::string key = TrackMatcher::canonicalKey("Untitled", "The Skewed Ensemble");
  const std::vector<std::string> isrcs = {"GBAAA0000001", "gbaaa0000002", "GBAAA0000003"};
  std::size_t walked = 0;
  std::size_t walkedStale = 0;
  for (const std::int64_t tolerance : {1000, 2000, 15000}) {
    const TrackMatcher matcher(tolerance);
    // The largest gap that can still match: 20000 for the tolerances 1000 and 2000, and 30000 for
    // 15000, where twice the tolerance is larger.
    const std::int64_t widest = std::max<std::int64_t>({tolerance, 2 * tolerance, 20000});
    // Gaps on either side of every limit.
    const std::vector<std::int64_t> gaps = {
        0,     1,     tolerance - 1, tolerance, tolerance + 1, 2 * tolerance, 2 * tolerance + 1,
        20000, 20001, widest - 1,    widest,    widest + 1,    3 * widest};
    std::mt19937 random(static_cast<std::uint32_t>(tolerance) + 3);
    auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    // Lengths on a 3 s grid, so that many songs fall in one window and many share a length.
    auto length = [&]() -> std::int64_t {
      // One length in eight is unknown. Such entries cannot be screened out by length and have to
      // take part in each walk of the bucket.
      if (random() % 8 == 0) return random() % 2 ? 0 : -1;
      // Gives 40 lengths from 180000 to 297000 ms. With about 150 songs several share a length, so
      // ties between equal grades come up.
      return kThreeMinutes + 3000 * static_cast<std::int64_t>(random() % 40);
    };
    auto near = [&](std::int64_t around) -> std::int64_t {
      // There is nothing to stay near when the length is unknown. One in ten known lengths is
      // replaced too, which makes pairs that lie far apart.
      if (around < 1 || random() % 10 == 0) return length();
      const std::int64_t gap = gaps[random() % gaps.size()];
      // Held at 1 or more, because 0 and below would mean an unknown length. Lengths are changed
      // repeatedly here, so they can drift down that far.
      return random() % 2 ? around + gap : std::max<std::int64_t>(around - gap, 1);
    };

    MusicLibrary library;
    for (int i = 0; i < 150; ++i) {
      Track track = libraryTrack("t-" + std::to_string(i), pick(titles), pick(artists), length(),
                                 random() % 6 == 0 ? std::optional<std::string>(pick(isrcs)) : std::nullopt);
      track.album = pick(albums);
      // The native ids follow the track's number, so that the probes further down, which sometimes
      // take an id from the same range, can hit a bound track.
      if (random() % 6 == 0) track.platformRefs[kPlatform] = refTo(kPlatform, "sp-" + std::to_string(i));
      library.tracks.push_back(std::move(track));
    }
    for (int i = 0; i < 12; ++i) {
      library.tracks.push_back(
          libraryTrack("t-small-" + std::to_string(i), "Blue Sky", "The Night Owls", length()));
    }
    TrackMatcher::LookupTable table(library);

    // Songs change after the table was built: re-added with a new length, changed in place and reindexed,
    // or (from an unknown length, as the merge does) given a length and a title of another key, which
    // leaves their entry here behind. Ghost ids without a song join the bucket too.
    std::vector<std::string> stale;
    for (int change = 0; change < 120; ++change) {
      const std::string id = "t-" + std::to_string(random() % 150);
      // A reference to the stored track, so changes through it alter the table at once. Its bucket
      // entries follow only when reindex is called.
      Track& track = table.tracksByID.at(id);
      // A track that an earlier round moved to another key is left alone, so that its old entry
      // stays as it was.
      if (TrackMatcher::canonicalKey(track.title, track.artist) != key) continue;
      if (track.durationMs < 1 && random() % 2) {
        // Both titles have keys of their own. The entry under the old key remains with the unknown
        // length recorded there, while the stored track may now have a real one; a lookup under
        // the old key must still consider it.
        track.title = random() % 2 ? "Untitled 2" : "Untitled Untitled";
        track.durationMs = length();
        table.reindex(track);
        stale.push_back(id);
      } else if (change % 2) {
        // Works on a copy, so that the stored track keeps its old state until upsert replaces it.
        Track copy = track;
        copy.durationMs = length();
        table.upsert(copy);
      } else {
        track.durationMs = near(track.durationMs);
        table.reindex(track);
      }
    }
    for (int i = 0; i < 5; ++i)
      table.byCanonicalKey.at(key).add("t-ghost-" + std::to_string(i), length());
    // Secures a bucket large enough for the screen to take effect. The 150 songs were filed under
    // this key and their entries stay when a song moves away, so with the five ghosts it holds at
    // least 155 ids.
    ASSERT_GE(table.byCanonicalKey.at(key).size(), 4 * CanonicalKeyBucket::kScreenedSize);
    ASSERT_FALSE(stale.empty());

    std::vector<std::int64_t> lengths;
    // Takes the lengths from the table, since the library still holds those from before the
    // changes.
    for (const Track& track : library.tracks)
      lengths.push_back(table.tracksByID.at(track.id).durationMs);
    for (int i = 0; i < 600; ++i) {
      PlatformTrackSnapshot song = serviceSong("sp-probe-" + std::to_string(i), pick(titles), pick(artists),
                                               near(lengths[random() % lengths.size()]));
      song.album = pick(albums);
      // Every fifth probe is replaced as a whole and asks for the small bucket. This drops the
      // album just set, and the ISRC and native id are changed after it, so that they apply to
      // these probes as well.
      if (i % 5 == 0) song = serviceSong(song.nativeID, "Blue Sky", "Night Owls", song.durationMs);
      // Half of these ISRCs belong to no track. Such a probe falls through to the key step, where
      // it vetoes the tracks that have an ISRC of their own.
      if (random() % 8 == 0) song.isrc = random() % 2 ? pick(isrcs) : "GBZZZ9999999";
      if (random() % 12 == 0) song.nativeID = "sp-" + std::to_string(random() % 150);
      const std::optional<TrackIDMatch> expected = referenceTableFind(matcher, table, song, kPlatform);
      ASSERT_EQ(describe(matcher.findMatchingTrackID(song, kPlatform, table)), describe(expected))
          << "tolerance " << tolerance << ", song " << i << " " << song.title << " " << song.durationMs;
      // Counts only results graded in the key bucket, since those by native id or ISRC do not
      // touch the length screen.
      const bool byKey = expected && expected->confidence != MatchConfidence::exactID &&
                         expected->confidence != MatchConfidence::isrc;
      walked += byKey;
      // A match with a track that has moved to another key, found through the entry it left
      // behind.
      walkedStale += byKey && std::find(stale.begin(), stale.end(), expected->id) != stale.end();
    }
  }
  // Of the 3 * 600 = 1800 probes more than 1000 must be decided in a key bucket, and at least one
  // through a left-behind entry, or the test would not exercise what it is for.
  EXPECT_GT(walked, 1000u);
  EXPECT_GT(walkedStale, 0u);
}

TEST(TrackMatcherConcurrency, EightThreadsGetTheResultsOfOneThread) {
  const TrackMatcher matcher(2000);
  const Corpus corpus = makeCorpus(99, 60, 150);
  // The index and the table are built once and then only read; the threads share them without a
  // lock.
  const CandidateIndex index(corpus.songs, kPlatform);
  MusicLibrary library;
  library.tracks = corpus.tracks;
  const TrackMatcher::LookupTable table(library);
  // Distinct texts, so that every thread runs the full normalisation and segmentation work rather than
  // answering from what it remembers.
  const std::vector<std::string> stems = {
      "Th\u00e9\u00e2tre",
      "Beyonce\u0301 & Jay - Topic",
      "\u0130stanbul",
      "\u0413\u0440\u0443\u043f\u043f\u0430 [Live]",
      "\U0001F1EF\U0001F1F5 Tokyo",
      "Stra\u00dfe (Official Video)",
      "\u0917\u093e\u0928\u093e - 2011 Remaster",
  };
  std::vector<std::string> texts;
  // The number makes each text different, so that an answer is not repeated from another text. The
  // two endings alternate between one that normalisation removes and one that it keeps.
  for (int i = 0; i < 300; ++i) {
    texts.push_back(stems[i % stems.size()] + " " + std::to_string(i) +
                    (i % 3 ? " (feat. Zo\u00eb)" : " - Live"));
  }

  auto workload = [&] {
    std::vector<std::string> results;
    // Each title is compared with the one before it, the first with an empty text, so the
    // similarity code runs on the threads too.
    std::string previous;
    for (const std::string& text : texts) {
      const std::string title = TrackMatcher::normalizeTitle(text);
      results.push_back(title + "|" + TrackMatcher::normalizeArtist(text) + "|" +
                        formatted(TrackMatcher::tokenSimilarity(title, previous)));
      previous = title;
    }
    for (const Track& track : corpus.tracks) {
      results.push_back(TrackMatcher::canonicalKey(track.title, track.artist));
      results.push_back(describe(matcher.bestMatch(track, index)));
    }
    for (const PlatformTrackSnapshot& song : corpus.songs) {
      results.push_back(describe(matcher.findMatchingTrackID(song, kPlatform, table)));
    }
    return results;
  };

  // The threads run first, so that nothing they compute can have been remembered from the reference run.
  constexpr int kThreads = 8;
  // Has its full size before the threads start. Each thread writes its own element and the vector
  // does not move, so no lock is needed.
  std::vector<std::vector<std::string>> results(kThreads);
  // Holds the threads back until all eight have arrived, so that their work overlaps. The count
  // has to equal the number of threads, or they would wait forever.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // i is captured by value because the loop changes it while the threads run; the rest can be
    // shared by reference.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      results[i] = workload();
    });
  }
  // The results may be read only after the threads are joined.
  for (std::thread& thread : threads)
    thread.join();

  std::vector<std::string> single;
  // Runs on a thread of its own because the memos belong to a thread: this one starts with empty
  // memos and computes its answers afresh, while the main thread already remembers texts from
  // building the index and the table.
  std::thread([&] { single = workload(); }).join();
  // Compares whole result lists, so a difference in any title, similarity or match on any thread
  // fails the test.
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(results[i], single) << "thread " << i;
}

}  // namespace MERVANE_TEST_FILE_ID
