#include "core/engine/candidate_index.h"

#include <algorithm>

#include "core/engine/match_scoring.h"
#include "core/engine/title_candidates.h"
#include "core/engine/track_matcher.h"
#include "core/model/text_hash.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// Buckets at least this large are filtered before their walk; smaller ones are walked whole.
constexpr std::size_t kFilteredFrom = 32;

// A large canonical-key bucket's positions by length: the songs of known length ascending by it (ties in
// bucket order), and those of unknown length, which no length rules out.
struct LengthOrder {
  std::vector<std::pair<std::int64_t, std::uint32_t>> known;
  std::vector<std::uint32_t> unknown;
};

}  // namespace

struct CandidateIndex::Data {
  MusicPlatform platform = MusicPlatform::appleMusic;
  std::vector<PlatformTrackSnapshot> candidates;
  std::vector<PreparedSong> prepared;  // parallel to candidates
  TextMap<std::uint32_t> byNativeID;
  TextMap<std::vector<std::uint32_t>> byISRC;
  TextMap<std::vector<std::uint32_t>> byCanonicalKey;
  TextMap<std::vector<std::uint32_t>> byArtist;
  TextMap<TitleCandidates> titlesByArtist;     // for the large artist buckets only
  TextMap<LengthOrder> lengthsByCanonicalKey;  // for the large canonical-key buckets only

  std::vector<const PlatformTrackSnapshot*> songs(const TextMap<std::vector<std::uint32_t>>& table,
                                                  std::string_view key) const {
    std::vector<const PlatformTrackSnapshot*> out;
    if (const auto found = table.find(key); found != table.end()) {
      for (const std::uint32_t i : found->second)
        out.push_back(&candidates[i]);
    }
    return out;
  }
};

CandidateIndex::CandidateIndex(std::vector<PlatformTrackSnapshot> candidates, MusicPlatform platform) {
  auto data = std::make_shared<Data>();
  data->platform = platform;
  data->candidates = std::move(candidates);
  data->prepared.reserve(data->candidates.size());
  data->byNativeID.reserve(data->candidates.size());
  data->byCanonicalKey.reserve(data->candidates.size());
  for (std::uint32_t i = 0; i < data->candidates.size(); ++i) {
    const PlatformTrackSnapshot& candidate = data->candidates[i];
    data->byNativeID.emplace(candidate.nativeID, i);
    if (candidate.isrc && !candidate.isrc->empty()) data->byISRC[uppercased(*candidate.isrc)].push_back(i);
    PreparedSong song = prepareSong(candidate.title, candidate.artist, candidate.album);
    data->byCanonicalKey[song.artist.text() + "::" + song.title.text()].push_back(i);
    if (!song.artist.empty()) data->byArtist[song.artist.text()].push_back(i);
    data->prepared.push_back(std::move(song));
  }
  for (const auto& [artist, bucket] : data->byArtist) {
    if (bucket.size() < kFilteredFrom) continue;
    std::vector<const PreparedText*> titles;
    titles.reserve(bucket.size());
    for (const std::uint32_t i : bucket)
      titles.push_back(&data->prepared[i].title);
    data->titlesByArtist.emplace(artist, TitleCandidates(titles));
  }
  for (const auto& [key, bucket] : data->byCanonicalKey) {
    if (bucket.size() < kFilteredFrom) continue;
    LengthOrder& order = data->lengthsByCanonicalKey[key];
    for (std::uint32_t position = 0; position < bucket.size(); ++position) {
      const std::int64_t length = data->candidates[bucket[position]].durationMs;
      if (length < 1) {
        order.unknown.push_back(position);
      } else {
        order.known.emplace_back(length, position);
      }
    }
    std::sort(order.known.begin(), order.known.end());
  }
  data_ = std::move(data);
}

MusicPlatform CandidateIndex::platform() const {
  return data_->platform;
}

const std::vector<PlatformTrackSnapshot>& CandidateIndex::candidates() const {
  return data_->candidates;
}

const PlatformTrackSnapshot* CandidateIndex::byNativeID(std::string_view nativeID) const {
  const auto found = data_->byNativeID.find(nativeID);
  return found == data_->byNativeID.end() ? nullptr : &data_->candidates[found->second];
}

std::vector<const PlatformTrackSnapshot*> CandidateIndex::byISRC(std::string_view isrc) const {
  return data_->songs(data_->byISRC, isrc);
}

std::vector<const PlatformTrackSnapshot*> CandidateIndex::byCanonicalKey(std::string_view key) const {
  return data_->songs(data_->byCanonicalKey, key);
}

std::vector<const PlatformTrackSnapshot*> CandidateIndex::byArtist(std::string_view normalizedArtist) const {
  return data_->songs(data_->byArtist, normalizedArtist);
}

std::optional<CandidateMatch> TrackMatcher::bestMatch(const Track& track, const CandidateIndex& index) const {
  const CandidateIndex::Data& data = *index.data_;
  const MusicPlatform platform = data.platform;

  if (const auto ref = track.platformRefs.find(platform);
      ref != track.platformRefs.end() && !ref->second.nativeID.empty()) {
    if (const auto found = data.byNativeID.find(ref->second.nativeID); found != data.byNativeID.end()) {
      return CandidateMatch{data.candidates[found->second], MatchConfidence::exactID, 1.0};
    }
  }
  if (track.isrc && !track.isrc->empty()) {
    const auto bucket = data.byISRC.find(uppercased(*track.isrc));
    if (bucket != data.byISRC.end() && !bucket->second.empty()) {
      return CandidateMatch{data.candidates[bucket->second.front()], MatchConfidence::isrc, 0.99};
    }
  }

  const PreparedSong trackSong = prepareSong(track.title, track.artist, track.album);
  const bool trackHasISRC = track.isrc && !track.isrc->empty();
  // Neither a native id nor an ISRC can match in a walk (the lookups above would have answered), so a
  // song with an ISRC is unmatched when the library song has one, and a walk can end at the best grade
  // the texts can give: no later song can beat it.
  auto walk = [&](const std::vector<std::uint32_t>& bucket,
                  auto&& ruledOut) -> std::optional<CandidateMatch> {
    std::optional<MatchGrade> best;
    std::uint32_t bestIndex = 0;
    for (std::size_t position = 0; position < bucket.size(); ++position) {
      if (ruledOut(position)) continue;
      const std::uint32_t i = bucket[position];
      const MatchGrade grade = gradePair(
          durationToleranceMs, track, trackSong, data.candidates[i], platform,
          [&]() -> const PreparedSong& { return data.prepared[i]; }, true);
      if (grade.confidence == MatchConfidence::unmatched) continue;
      if (grade.confidence == MatchConfidence::exactID) {
        return CandidateMatch{data.candidates[i], MatchConfidence::exactID, 1.0};
      }
      if (betterThan(grade, best)) {
        best = grade;
        bestIndex = i;
        if (grade == kBestTextGrade) break;
      }
    }
    if (!best) return std::nullopt;
    return CandidateMatch{data.candidates[bestIndex], best->confidence, best->score};
  };
  auto keepAll = [](std::size_t) { return false; };

  const std::string key = trackSong.artist.text() + "::" + trackSong.title.text();
  if (const auto bucket = data.byCanonicalKey.find(key); bucket != data.byCanonicalKey.end()) {
    const auto lengths = data.lengthsByCanonicalKey.find(key);
    if (lengths == data.lengthsByCanonicalKey.end() || track.durationMs < 1) {
      if (auto match = walk(bucket->second, keepAll)) return match;
    } else {
      // In a large bucket only the songs within the widest duration limit of this one's length, and those
      // of unknown length, can grade above unmatched; they are walked in bucket order.
      const LengthOrder& order = lengths->second;
      const std::int64_t limit = widestDurationLimit(durationToleranceMs);
      const std::int64_t shortest = track.durationMs - limit;  // no overflow: the length is positive
      const std::int64_t longest =
          track.durationMs > INT64_MAX - limit ? INT64_MAX : track.durationMs + limit;
      std::vector<std::uint32_t> positions = order.unknown;
      for (auto it = std::lower_bound(order.known.begin(), order.known.end(), std::pair{shortest, 0u});
           it != order.known.end() && it->first <= longest; ++it) {
        positions.push_back(it->second);
      }
      std::sort(positions.begin(), positions.end());
      std::vector<std::uint32_t> kept;
      kept.reserve(positions.size());
      for (const std::uint32_t position : positions) {
        const std::uint32_t i = bucket->second[position];
        const PlatformTrackSnapshot& candidate = data.candidates[i];
        if (!(trackHasISRC && candidate.isrc && !candidate.isrc->empty())) kept.push_back(i);
      }
      if (auto match = walk(kept, keepAll)) return match;
    }
  }
  if (trackSong.artist.empty()) return std::nullopt;
  const auto bucket = data.byArtist.find(trackSong.artist.text());
  if (bucket == data.byArtist.end()) return std::nullopt;
  const auto titles = data.titlesByArtist.find(trackSong.artist.text());
  if (titles == data.titlesByArtist.end()) return walk(bucket->second, keepAll);

  // Only songs whose titles may reach the title floor, within the widest duration limit and without a
  // competing ISRC can grade above unmatched; the others are left out before the walk. Since unmatched
  // songs never win and the rest are walked in input order, the result is that of the whole bucket.
  thread_local std::vector<std::uint32_t> positions;
  titles->second.collect(trackSong.title, positions);
  const std::vector<std::uint32_t>& songs = bucket->second;
  std::vector<std::uint32_t> kept;
  kept.reserve(positions.size());
  for (const std::uint32_t position : positions) {
    const std::uint32_t i = songs[position];
    const PlatformTrackSnapshot& candidate = data.candidates[i];
    if (!(trackHasISRC && candidate.isrc && !candidate.isrc->empty()) &&
        !beyondEveryDurationLimit(durationToleranceMs, track.durationMs, candidate.durationMs)) {
      kept.push_back(i);
    }
  }
  return walk(kept, keepAll);
}

}  // namespace mervane
