/*
 * Works out which songs of a plan need a reference on the service, finds those references and
 * keeps the account of the run. All state lives in the ApplyContext: startApply builds it, the
 * later steps fill its result and cache, and completeApply moves both out. buildMatchList picks
 * the songs, and matchTracks sends each through findMatch and files it as matched or unmatched.
 * What was filed before a stop or a failing search stays in the caller's context.
 */
#include "core/connectors/apply_steps.h"

#include <algorithm>
#include <exception>
#include <unordered_set>
#include <utility>

#include "core/model/cancellation_error.h"
#include "core/model/text_bounds.h"

namespace mervane {

ApplyContext startApply(MusicPlatform platform, const PlatformSyncPlan& plan, const MusicLibrary& library,
                        const TrackMatcher& matcher, MatchCache matchCache,
                        const SyncProgressHandler& onProgress, std::stop_token stop) {
  // A plan without operations still gets total 1, so its completion reads 1 of 1 and not 0 of 0.
  return ApplyContext{
      .result = PlatformSyncExecutionResult{.platform = platform},
      .cache = std::move(matchCache),
      .index = LibraryLookup(library),
      .matcher = matcher,
      .progress = onProgress,
      .stop = std::move(stop),
      .total = std::max<std::int64_t>(plan.totalOperations(), 1),
      .step = 0,
  };
}

void throwIfStopped(const ApplyContext& context) {
  if (context.stop.stop_requested()) throw CancellationError();
}

void reportProgress(const ApplyContext& context, std::string phase, std::string detail) {
  // Calling an empty std::function throws std::bad_function_call, so a run without a handler has
  // to be caught here.
  if (context.progress) {
    context.progress(SyncProgressUpdate(context.platform(), std::move(phase), std::move(detail), context.step,
                                        context.total));
  }
}

void advanceProgress(ApplyContext& context, std::string phase, std::string detail) {
  // Counted before the report, so the first finished step shows as 1. The count is not held at the
  // total.
  context.step += 1;
  reportProgress(context, std::move(phase), std::move(detail));
}

std::string trackDetail(const Track& track) {
  return track.displayArtist() + " - " + track.displayTitle();
}

const PlatformTrackRef* platformRef(const Track& track, MusicPlatform platform) {
  const auto found = track.platformRefs.find(platform);
  return found == track.platformRefs.end() ? nullptr : &found->second;
}

MatchList buildMatchList(const PlatformSyncPlan& plan, const LibraryLookup& index, MatchListOrder order) {
  MatchList list;
  // The views point at id strings inside the plan, which stays unchanged during the call, so no id
  // is copied.
  std::unordered_set<std::string_view> seen;
  const auto& first =
      order == MatchListOrder::addsThenFavorites ? plan.tracksToAddToLibrary : plan.tracksToFavorite;
  const auto& second =
      order == MatchListOrder::addsThenFavorites ? plan.tracksToFavorite : plan.tracksToAddToLibrary;
  for (const PlanTrackList* direct : {&first, &second}) {
    for (const Track& track : *direct) {
      if (seen.insert(track.id).second) list.tracks.push_back(&track);
    }
  }
  // Has to be taken before the playlist loop, which appends to the same vector.
  list.directCount = list.tracks.size();

  for (const PlaylistSyncOp& op : plan.playlistOps) {
    if (op.action == PlaylistSyncOp::Action::remove) continue;
    for (const std::string& id : op.trackIDs) {
      // The id is marked before the lookup, so an id the library does not know is looked up once
      // and then skipped wherever it comes back.
      if (!seen.insert(id).second) continue;
      if (const Track* track = index.track(id)) list.tracks.push_back(track);
    }
  }
  return list;
}

std::optional<PlatformTrackRef> findMatch(ApplyContext& context, const Track& track,
                                          const TrackSearch& search) {
  // A reference with an empty native id cannot address a song on the service, so it falls through
  // to the cache.
  if (const PlatformTrackRef* own = platformRef(track, context.platform());
      own != nullptr && !own->nativeID.empty())
    return *own;
  if (std::optional<PlatformTrackRef> cached =
          context.cache.lookup(track, context.platform(), context.matcher))
    return cached;
  std::optional<PlatformTrackRef> found = search(track);
  // A miss is not stored: an equal song later in the run is searched for again.
  if (found) context.cache.store(*found, track);
  return found;
}

void recordMatch(ApplyContext& context, const Track& track, const PlatformTrackRef& ref) {
  context.result.matchedTracks += 1;
  // A second call for the same song id would replace the reference yet still raise matchedTracks.
  // The count and the map agree because buildMatchList yields each id once.
  context.result.updatedRefs.insert_or_assign(track.id, ref);
}

UnmatchedTrackReport unmatchedReport(MusicPlatform platform, const Track& track, std::string reason) {
  return UnmatchedTrackReport{
      .platform = platform,
      .trackID = track.id,
      .title = track.displayTitle(),
      .artist = track.displayArtist(),
      .album = track.album,
      .reason = std::move(reason),
  };
}

void matchTracks(ApplyContext& context, std::span<const Track* const> tracks, std::string_view phase,
                 std::string_view unmatchedReason, const TrackSearch& search) {
  for (const Track* track : tracks) {
    // Checked before the song starts, so a stop never leaves a found song unrecorded.
    throwIfStopped(context);
    if (const std::optional<PlatformTrackRef> ref = findMatch(context, *track, search)) {
      recordMatch(context, *track, *ref);
    } else {
      context.result.unmatched.push_back(
          unmatchedReport(context.platform(), *track, std::string(unmatchedReason)));
    }
    // Unmatched songs count as steps too. A search that throws skips this line, so its song is
    // neither filed nor counted.
    advanceProgress(context, std::string(phase), trackDetail(*track));
  }
}

PlatformTrackRef referenceFromMatch(MusicPlatform platform, const CandidateMatch& match,
                                    std::optional<std::string_view> linkPrefix, bool isFavorite,
                                    Date matchedAt) {
  const PlatformTrackSnapshot& candidate = match.track;
  std::optional<std::string> uri = candidate.uri;
  // With prefix "scheme:track:" and native id "77" the link becomes "scheme:track:77".
  if (!uri && linkPrefix) uri = std::string(*linkPrefix) + candidate.nativeID;
  // The candidate's own library and favourite flags are not carried over.
  return PlatformTrackRef::normalized({.platform = platform,
                                       .nativeID = candidate.nativeID,
                                       .uri = std::move(uri),
                                       .title = candidate.title,
                                       .artist = candidate.artist,
                                       .album = candidate.album,
                                       .durationMs = candidate.durationMs,
                                       .isrc = candidate.isrc,
                                       .inLibrary = true,
                                       .isFavorite = isFavorite,
                                       .confidence = match.confidence,
                                       .matchedAt = matchedAt});
}

MervaneError failureAfterWrites(std::string_view failure) {
  return MervaneError(
      std::string(failure) +
      ". Changes made before this failure stand; see the report, or roll back from a backup.");
}

void closingRead(ApplyContext& context, const std::function<PlatformSnapshot()>& read) {
  // The run's writes are done by now: a read that fails, even one cut short by a stop, costs only the
  // refreshed snapshot, never the result.
  try {
    // Made before the read and used after it, so the tally spans both the read and the cutting
    // below.
    const ShortenedTextTally tally;
    PlatformSnapshot snapshot = read();
    if (const std::int64_t shortened = boundTexts(snapshot, tally); shortened > 0)
      context.result.warnings.push_back(std::string(displayName(context.platform())) + ": " +
                                        shortenedTextsNote(shortened));
    context.result.refreshedSnapshot = std::move(snapshot);
  } catch (const std::exception&) {
  }
}

PlatformApplyOutcome completeApply(ApplyContext&& context, std::string detail) {
  // Sets the count to the total from either side: a run that stood at 8 of 2 still ends at 2 of 2.
  context.step = context.total;
  reportProgress(context, "Completed", std::move(detail));
  // The context is left moved-from, so the caller can use it no further.
  return {std::move(context.result), std::move(context.cache)};
}

}  // namespace mervane
