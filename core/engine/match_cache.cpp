#include "core/engine/match_cache.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "core/model/json.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// Every key of a platform begins with this; removeAll relies on the separator so that one platform's raw
// value can never select another's entries.
std::string platformPrefix(MusicPlatform platform) {
  std::string prefix(rawValue(platform));
  prefix += "::";
  return prefix;
}

bool hasISRC(const std::optional<std::string>& isrc) {
  return isrc.has_value() && !isrc->empty();
}

std::string pinnedKey(MusicPlatform platform, const Track& track) {
  return platformPrefix(platform) + "pinned::" + track.id;
}

// Only called for a song with a non-empty ISRC.
std::string isrcKey(MusicPlatform platform, const Track& track) {
  return platformPrefix(platform) + "isrc::" + uppercased(*track.isrc);
}

std::string plainKey(MusicPlatform platform, const Track& track) {
  return platformPrefix(platform) + "key::" + TrackMatcher::canonicalKey(track.title, track.artist);
}

// Ten-second buckets; a missing (zero or negative) duration shares bucket 0 with songs under ten seconds.
std::string bucketedKey(const std::string& plain, const Track& track) {
  const std::int64_t bucket = track.durationMs >= 1 ? track.durationMs / 10000 : 0;
  return plain + "::" + std::to_string(bucket);
}

bool isrcsConflict(const Track& track, const PlatformTrackRef& candidate) {
  return hasISRC(track.isrc) && hasISRC(candidate.isrc) &&
         uppercased(*track.isrc) != uppercased(*candidate.isrc);
}

bool durationsConflict(const Track& track, const PlatformTrackRef& candidate, std::int64_t toleranceMs) {
  if (track.durationMs < 1 || candidate.durationMs < 1) return false;
  // Both durations are positive, so the difference fits; twice the tolerance is taken in unsigned
  // arithmetic so that no tolerance, however large, overflows.
  const auto difference = static_cast<std::uint64_t>(track.durationMs > candidate.durationMs
                                                         ? track.durationMs - candidate.durationMs
                                                         : candidate.durationMs - track.durationMs);
  const auto limit = 2 * static_cast<std::uint64_t>(std::max<std::int64_t>(toleranceMs, 0));
  return difference > limit;
}

}  // namespace

std::optional<PlatformTrackRef> MatchCache::lookup(const Track& track, MusicPlatform platform,
                                                   const TrackMatcher& matcher) const {
  // A pinned entry is the user's own choice and an ISRC entry names the recording itself: both are
  // returned without checking them against the song.
  if (auto it = entries.find(pinnedKey(platform, track)); it != entries.end()) return it->second;
  if (hasISRC(track.isrc)) {
    if (auto it = entries.find(isrcKey(platform, track)); it != entries.end()) return it->second;
  }

  // A bucketed entry shadows the plain one even when it fails the checks: the plain key holds whichever
  // song of that title and artist was stored last, which is no better evidence for this song.
  const std::string plain = plainKey(platform, track);
  auto it = entries.find(bucketedKey(plain, track));
  if (it == entries.end()) it = entries.find(plain);
  if (it == entries.end()) return std::nullopt;

  const PlatformTrackRef& candidate = it->second;
  if (isrcsConflict(track, candidate)) return std::nullopt;
  if (durationsConflict(track, candidate, matcher.durationToleranceMs)) return std::nullopt;
  return candidate;
}

void MatchCache::store(const PlatformTrackRef& ref, const Track& track) {
  // The keys come from the library song, never from the reference: lookup builds them from the song.
  if (hasISRC(track.isrc)) entries.insert_or_assign(isrcKey(ref.platform, track), ref);
  const std::string plain = plainKey(ref.platform, track);
  entries.insert_or_assign(bucketedKey(plain, track), ref);
  entries.insert_or_assign(plain, ref);
}

void MatchCache::pin(const PlatformTrackRef& ref, const Track& track) {
  entries.insert_or_assign(pinnedKey(ref.platform, track), ref);
  store(ref, track);
}

namespace {

// The platform's entries, which sit together in key order.
template <class Map>
auto entryRange(Map& entries, MusicPlatform platform) {
  const std::string prefix = platformPrefix(platform);
  const auto first = entries.lower_bound(prefix);
  auto last = first;
  while (last != entries.end() && last->first.starts_with(prefix))
    ++last;
  return std::pair(first, last);
}

}  // namespace

void MatchCache::removeAll(MusicPlatform platform) {
  const auto [first, last] = entryRange(entries, platform);
  entries.erase(first, last);
}

MatchCache MatchCache::entriesOf(MusicPlatform platform) const {
  const auto [first, last] = entryRange(entries, platform);
  return MatchCache{.entries = {first, last}};
}

bool MatchCache::replaceEntriesOf(MusicPlatform platform, MatchCache cache) {
  const auto [first, last] = entryRange(entries, platform);
  if (std::equal(first, last, cache.entries.begin(), cache.entries.end())) return false;
  entries.erase(first, last);
  while (!cache.entries.empty()) {
    auto taken = entries.insert(cache.entries.extract(cache.entries.begin()));
    if (!taken.inserted) taken.position->second = std::move(taken.node.mapped());
  }
  return true;
}

void JsonCodec<MatchCache>::encode(JsonWriter& w, const MatchCache& cache) {
  w.beginObject();
  w.field("entries", cache.entries);
  w.endObject();
}

MatchCache JsonCodec<MatchCache>::decode(const JsonValue& json) {
  const JsonObjectReader r(json, name());
  MatchCache cache;
  cache.entries = r.required<std::map<std::string, PlatformTrackRef>>("entries");
  return cache;
}

}  // namespace mervane
