/*
 * Pairs library songs with service songs by reducing titles and artists to normalised text and
 * grading pairs through gradePair. Normalisation goes through per-thread memos, so a repeated text
 * costs a lookup and no locking. score and bestMatch grade a track against given candidates, while
 * findMatchingTrackID works from a LookupTable and tries native id, then ISRC, then the
 * canonical-key bucket, grading only in the last step. A changed song has to pass through upsert
 * or reindex before a lookup can find it by its new keys.
 */
#include "core/engine/track_matcher.h"

#include <algorithm>
#include <functional>

#include "core/engine/match_scoring.h"
#include "core/engine/match_text.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// Remembers recent normalisations on this thread: libraries repeat artists and albums, and the same song
// is often normalised by several steps of one run. Bounded so that a long-lived worker does not grow
// without limit.
class NormalizationMemo {
 public:
  using Function = std::string (*)(std::string_view);
  explicit NormalizationMemo(Function normalize) : normalize_(normalize) {}

  void clear() { results_ = {}; }

  // Returns a copy because a later call may empty the map, which would leave a reference dangling.
  std::string get(std::string_view text) {
    if (const auto found = results_.find(text); found != results_.end()) return found->second;
    // At 524288 entries the whole map is dropped before the new entry goes in, so the size does
    // not pass the limit. Forgotten texts are normalised again when they next come up.
    if (results_.size() >= kLimit) results_.clear();
    return results_.emplace(std::string(text), normalize_(text)).first->second;
  }

 private:
  static constexpr std::size_t kLimit = 1 << 19;
  Function normalize_;
  TextMap<std::string> results_;
};

NormalizationMemo& titleMemo() {
  // One memo for each thread, made at its first use there, so no lock is needed. The title and
  // artist memos have separate limits.
  thread_local NormalizationMemo memo(normalizeTitleUncached);
  return memo;
}

NormalizationMemo& artistMemo() {
  thread_local NormalizationMemo memo(normalizeArtistUncached);
  return memo;
}

}  // namespace

// Reaches only the calling thread's memos; other threads keep theirs.
void forgetRememberedNormalizations() {
  titleMemo().clear();
  artistMemo().clear();
}

// The album takes the title recipe and so shares the title memo.
PreparedSong prepareSong(std::string_view title, std::string_view artist, std::string_view album) {
  return {PreparedText(TrackMatcher::normalizeTitle(title)),
          PreparedText(TrackMatcher::normalizeArtist(artist)),
          PreparedText(TrackMatcher::normalizeTitle(album))};
}

// Inside the parentheses the name means the parameter, not the field. The floor applies here
// alone: the field is public and can be set lower afterwards.
TrackMatcher::TrackMatcher(std::int64_t durationToleranceMs)
    : durationToleranceMs(durationToleranceMs > 1000 ? durationToleranceMs : 1000) {}

std::string TrackMatcher::normalizeTitle(std::string_view title) {
  return titleMemo().get(title);
}

std::string TrackMatcher::normalizeArtist(std::string_view artist) {
  return artistMemo().get(artist);
}

std::string TrackMatcher::canonicalKey(std::string_view title, std::string_view artist) {
  return normalizeArtist(artist) + "::" + normalizeTitle(title);
}

// Takes the texts as they are, without normalising them. The qualifier is needed because an
// unqualified call would find this member instead of the free function.
double TrackMatcher::tokenSimilarity(std::string_view a, std::string_view b) {
  return mervane::tokenSimilarity(PreparedText(std::string(a)), PreparedText(std::string(b)));
}

MatchGrade TrackMatcher::score(const Track& track, const PlatformTrackSnapshot& candidate,
                               MusicPlatform platform) const {
  const PreparedSong trackSong = prepareSong(track.title, track.artist, track.album);
  // Filled when gradePair asks for the candidate's texts, and declared outside the lambda because
  // the returned reference points into it.
  std::optional<PreparedSong> candidateSong;
  // The last argument is false here and true in the walks that look for a best match. Callers of
  // score also read the score of an unmatched pair, such as 0.7965 for "Blue Skies" against "Blue
  // Sky" in the tests.
  return gradePair(
      durationToleranceMs, track, trackSong, candidate, platform,
      [&]() -> const PreparedSong& {
        return *(candidateSong = prepareSong(candidate.title, candidate.artist, candidate.album));
      },
      false);
}

std::optional<CandidateMatch> TrackMatcher::bestMatch(const Track& track,
                                                      const std::vector<PlatformTrackSnapshot>& candidates,
                                                      MusicPlatform platform) const {
  // The track is prepared once for the whole list, a candidate only when its grading asks for the
  // texts.
  const PreparedSong trackSong = prepareSong(track.title, track.artist, track.album);
  const PlatformTrackSnapshot* bestTrack = nullptr;
  std::optional<MatchGrade> best;
  for (const PlatformTrackSnapshot& candidate : candidates) {
    std::optional<PreparedSong> candidateSong;
    const MatchGrade grade = gradePair(
        durationToleranceMs, track, trackSong, candidate, platform,
        [&]() -> const PreparedSong& {
          return *(candidateSong = prepareSong(candidate.title, candidate.artist, candidate.album));
        },
        true);
    if (grade.confidence == MatchConfidence::unmatched) continue;
    if (grade.confidence == MatchConfidence::exactID)
      return CandidateMatch{candidate, MatchConfidence::exactID, 1.0};
    if (betterThan(grade, best)) {
      best = grade;
      // Points into candidates; the snapshot is copied once, on return.
      bestTrack = &candidate;
    }
  }
  if (!best) return std::nullopt;
  return CandidateMatch{*bestTrack, best->confidence, best->score};
}

TrackMatcher::LookupTable::LookupTable() {
  for (const MusicPlatform platform : kAllMusicPlatforms)
    byNativeID[platform];
}

// Delegates first so that the platforms have their tables, then inserts in library order. The
// buckets keep that order, and the ISRC step relies on it to pick its first holder.
TrackMatcher::LookupTable::LookupTable(const MusicLibrary& library) : LookupTable() {
  tracksByID.reserve(library.tracks.size());
  for (const Track& track : library.tracks)
    insert(track);
}

void TrackMatcher::LookupTable::insert(const Track& track) {
  tracksByID.insert_or_assign(track.id, track);
  index(track);
}

void TrackMatcher::LookupTable::index(const Track& track) {
  for (const auto& [platform, ref] : track.platformRefs) {
    // Empty native ids stay out of the table. findMatchingTrackID looks up the snapshot's id
    // without testing it for emptiness, so an entry under the empty id would turn songs without
    // one into exact matches. Of two tracks with the same native id, the later replaces the
    // earlier.
    if (!ref.nativeID.empty()) byNativeID[platform].insert_or_assign(ref.nativeID, track.id);
  }
  // Upper-cased here and at lookup, so letter case does not separate equal ISRCs.
  if (track.isrc && !track.isrc->empty()) byISRC[uppercased(*track.isrc)].push_back(track.id);
  byCanonicalKey[canonicalKey(track.title, track.artist)].add(track.id, track.durationMs);
}

void TrackMatcher::LookupTable::upsert(const Track& track) {
  tracksByID.insert_or_assign(track.id, track);
  reindex(track);
}

void TrackMatcher::LookupTable::reindex(const Track& track) {
  for (const auto& [platform, ref] : track.platformRefs) {
    if (!ref.nativeID.empty()) byNativeID[platform].insert_or_assign(ref.nativeID, track.id);
  }
  if (track.isrc && !track.isrc->empty()) {
    std::vector<std::string>& ids = byISRC[uppercased(*track.isrc)];
    // The search keeps an id from entering the bucket twice when a song is reindexed with the same
    // ISRC.
    if (std::find(ids.begin(), ids.end(), track.id) == ids.end()) ids.push_back(track.id);
  }
  byCanonicalKey[canonicalKey(track.title, track.artist)].add(track.id, track.durationMs);
}

std::optional<TrackIDMatch> TrackMatcher::findMatchingTrackID(const PlatformTrackSnapshot& snapshot,
                                                              MusicPlatform platform,
                                                              const LookupTable& table) const {
  const auto nativeTable = table.byNativeID.find(platform);
  if (nativeTable != table.byNativeID.end()) {
    if (const auto found = nativeTable->second.find(snapshot.nativeID); found != nativeTable->second.end()) {
      return TrackIDMatch{found->second, MatchConfidence::exactID};
    }
  }

  // Bound to another song of this platform: a reference with a different, non-empty native id.
  auto boundElsewhere = [&](const Track& track) {
    const auto ref = track.platformRefs.find(platform);
    return ref != track.platformRefs.end() && !ref->second.nativeID.empty() &&
           ref->second.nativeID != snapshot.nativeID;
  };

  if (snapshot.isrc && !snapshot.isrc->empty()) {
    if (const auto bucket = table.byISRC.find(uppercased(*snapshot.isrc)); bucket != table.byISRC.end()) {
      // Takes the first holder in bucket order without grading it. Ids with no stored track and
      // tracks bound to another song are passed over.
      for (const std::string& id : bucket->second) {
        const auto track = table.tracksByID.find(id);
        if (track != table.tracksByID.end() && !boundElsewhere(track->second)) {
          return TrackIDMatch{id, MatchConfidence::isrc};
        }
      }
    }
  }

  const auto bucket = table.byCanonicalKey.find(canonicalKey(snapshot.title, snapshot.artist));
  if (bucket == table.byCanonicalKey.end()) return std::nullopt;
  std::optional<PreparedSong> snapshotSong;
  auto snapshotPrepared = [&]() -> const PreparedSong& {
    // Kept across the walk, since one snapshot is graded against many tracks; trackSong below is
    // new for each pair.
    if (!snapshotSong) snapshotSong = prepareSong(snapshot.title, snapshot.artist, snapshot.album);
    return *snapshotSong;
  };
  // With the table indexing every song's current native id and ISRC, a song matching by either was found
  // above; so below, a pair whose lengths lie beyond every duration limit grades unmatched (gradePair
  // checks the native id and the ISRC before that limit), and skipping the songs the bucket screens out by
  // length changes neither the best grade, nor its first holder, nor where the walk ends.
  const std::string* bestID = nullptr;
  std::optional<MatchGrade> best;
  bucket->second.forEachNear(
      snapshot.durationMs, widestDurationLimit(durationToleranceMs), [&](const std::string& id) {
        const auto found = table.tracksByID.find(id);
        // Returning true moves on to the next id, false ends the walk.
        if (found == table.tracksByID.end() || boundElsewhere(found->second)) return true;
        const Track& track = found->second;
        // Prepared only for a pair that the duration gap has not ruled out.
        std::optional<PreparedSong> trackSong;
        auto trackPrepared = [&]() -> const PreparedSong& {
          return *(trackSong = prepareSong(track.title, track.artist, track.album));
        };
        const MatchGrade grade =
            gradePair(durationToleranceMs, track, trackPrepared, snapshot, platform, snapshotPrepared, true);
        if (grade.confidence == MatchConfidence::unmatched || !betterThan(grade, best)) return true;
        best = grade;
        // Keeps the address of the id passed in, so that string has to outlive the walk.
        bestID = &id;
        // For the same reason no later song of the key can beat the best grade the texts give.
        return grade != kBestTextGrade;
      });
  if (!best) return std::nullopt;
  return TrackIDMatch{*bestID, best->confidence};
}

}  // namespace mervane
