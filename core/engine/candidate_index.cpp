#include "core/engine/candidate_index.h"

#include "core/engine/match_scoring.h"
#include "core/engine/track_matcher.h"
#include "core/model/text_hash.h"
#include "core/model/unicode_text.h"

namespace mervane {

struct CandidateIndex::Data {
  MusicPlatform platform = MusicPlatform::appleMusic;
  std::vector<PlatformTrackSnapshot> candidates;
  std::vector<PreparedSong> prepared;  // parallel to candidates
  TextMap<std::uint32_t> byNativeID;
  TextMap<std::vector<std::uint32_t>> byISRC;
  TextMap<std::vector<std::uint32_t>> byCanonicalKey;
  TextMap<std::vector<std::uint32_t>> byArtist;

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
  auto walk = [&](const std::vector<std::uint32_t>& bucket) -> std::optional<CandidateMatch> {
    std::optional<MatchGrade> best;
    std::uint32_t bestIndex = 0;
    for (const std::uint32_t i : bucket) {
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
      }
    }
    if (!best) return std::nullopt;
    return CandidateMatch{data.candidates[bestIndex], best->confidence, best->score};
  };

  const std::string key = trackSong.artist.text() + "::" + trackSong.title.text();
  if (const auto bucket = data.byCanonicalKey.find(key); bucket != data.byCanonicalKey.end()) {
    if (auto match = walk(bucket->second)) return match;
  }
  if (!trackSong.artist.empty()) {
    if (const auto bucket = data.byArtist.find(trackSong.artist.text()); bucket != data.byArtist.end()) {
      return walk(bucket->second);
    }
  }
  return std::nullopt;
}

}  // namespace mervane
