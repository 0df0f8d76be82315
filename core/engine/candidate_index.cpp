#include "core/engine/candidate_index.h"

#include <algorithm>

#include "core/engine/match_scoring.h"
#include "core/engine/track_matcher.h"
#include "core/model/text_hash.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// Buckets at least this large are filtered before their walk; smaller ones are walked whole.
constexpr std::size_t kFilteredFrom = 32;

// The distinct title words of one artist bucket, each with the bucket positions (ascending) of the songs
// whose titles hold it.
struct BucketWords {
  TextMap<std::vector<std::uint32_t>> positions;
};

// What rules a song of a canonical-key bucket out cheaply, kept in bucket order.
struct Screen {
  std::int64_t durationMs = 0;
  bool hasISRC = false;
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
  TextMap<BucketWords> wordsByArtist;                  // for the large artist buckets only
  TextMap<std::vector<Screen>> screensByCanonicalKey;  // for the large canonical-key buckets only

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
    BucketWords& words = data->wordsByArtist[artist];
    for (std::uint32_t position = 0; position < bucket.size(); ++position) {
      const PreparedText& title = data->prepared[bucket[position]].title;
      for (std::size_t t = 0; t < title.tokenCount(); ++t) {
        auto found = words.positions.find(title.token(t));
        if (found == words.positions.end())
          found = words.positions.try_emplace(std::string(title.token(t))).first;
        found->second.push_back(position);
      }
    }
  }
  for (const auto& [key, bucket] : data->byCanonicalKey) {
    if (bucket.size() < kFilteredFrom) continue;
    std::vector<Screen>& screens = data->screensByCanonicalKey[key];
    screens.reserve(bucket.size());
    for (const std::uint32_t i : bucket) {
      const PlatformTrackSnapshot& candidate = data->candidates[i];
      screens.push_back({candidate.durationMs, candidate.isrc && !candidate.isrc->empty()});
    }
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
    const auto screens = data.screensByCanonicalKey.find(key);
    if (screens == data.screensByCanonicalKey.end()) {
      if (auto match = walk(bucket->second, keepAll)) return match;
    } else {
      // A large bucket is screened from a compact copy of what rules a song out, in input order.
      const std::vector<Screen>& screen = screens->second;
      auto ruledOut = [&](std::size_t position) {
        return (trackHasISRC && screen[position].hasISRC) ||
               beyondEveryDurationLimit(durationToleranceMs, track.durationMs, screen[position].durationMs);
      };
      if (auto match = walk(bucket->second, ruledOut)) return match;
    }
  }
  if (trackSong.artist.empty()) return std::nullopt;
  const auto bucket = data.byArtist.find(trackSong.artist.text());
  if (bucket == data.byArtist.end()) return std::nullopt;
  const auto words = data.wordsByArtist.find(trackSong.artist.text());
  const std::size_t trackWords = trackSong.title.tokenCount();
  if (words == data.wordsByArtist.end() || trackWords == 0) return walk(bucket->second, keepAll);

  // Only songs sharing enough title words, within the widest duration limit and without a competing
  // ISRC can grade above unmatched (a title without words cannot either); the others are left out before
  // the walk. Since unmatched songs never win and the rest are walked in input order, the result is that
  // of the whole bucket.
  thread_local std::vector<std::uint32_t> shared;  // per bucket position; zero outside a lookup
  thread_local std::vector<std::uint32_t> touched;
  const std::vector<std::uint32_t>& songs = bucket->second;
  if (shared.size() < songs.size()) shared.resize(songs.size(), 0);
  touched.clear();
  touched.reserve(songs.size());  // nothing below throws while `shared` holds counts
  for (std::size_t t = 0; t < trackWords; ++t) {
    const auto found = words->second.positions.find(trackSong.title.token(t));
    if (found == words->second.positions.end()) continue;
    for (const std::uint32_t position : found->second) {
      if (shared[position]++ == 0) touched.push_back(position);
    }
  }
  std::vector<std::uint32_t> kept;
  kept.reserve(touched.size());
  for (const std::uint32_t position : touched) {
    const std::uint32_t i = songs[position];
    const PlatformTrackSnapshot& candidate = data.candidates[i];
    if (mayReachTitleFloor(shared[position], trackWords, data.prepared[i].title.tokenCount()) &&
        !(trackHasISRC && candidate.isrc && !candidate.isrc->empty()) &&
        !beyondEveryDurationLimit(durationToleranceMs, track.durationMs, candidate.durationMs)) {
      kept.push_back(i);
    }
    shared[position] = 0;
  }
  std::sort(kept.begin(), kept.end());
  return walk(kept, keepAll);
}

}  // namespace mervane
