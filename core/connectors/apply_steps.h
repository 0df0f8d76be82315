#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/connectors/apply_context.h"
#include "core/connectors/listing_reader.h"
#include "core/connectors/music_platform_connector.h"
#include "core/connectors/unmatched_track_report.h"
#include "core/engine/match_cache.h"
#include "core/engine/sync_plan.h"
#include "core/engine/track_matcher.h"
#include "core/model/date.h"
#include "core/model/library_index.h"
#include "core/model/mervane_error.h"
#include "core/model/music_library.h"
#include "core/model/music_platform.h"
#include "core/model/platform_snapshot.h"
#include "core/model/platform_track_ref.h"
#include "core/model/track.h"

// What every connector's apply shares, as free functions over its ApplyContext: the start, progress and
// cancellation points, the match list and the matching, the closing read and the completion. A connector's
// apply reads as: startApply, its own write phases calling these between writes, closingRead, completeApply.
// All of them run on the apply's thread; only throwIfStopped, the matching (through it and the
// search) and readAmongWrites throw.
namespace mervane {

// A connector's catalogue search for one library song: its copy on the service, or nothing when there is no
// confident match. Errors it throws end the apply unchanged.
using TrackSearch = std::function<std::optional<PlatformTrackRef>(const Track&)>;

// Starts the working state of an apply on `platform`: an empty result for it, the given cache, a lookup of
// the songs and playlists of `library` by id (which must stay alive and unchanged), total
// max(plan.totalOperations(), 1) and step 0.
ApplyContext startApply(MusicPlatform platform, const PlatformSyncPlan& plan, const MusicLibrary& library,
                        const TrackMatcher& matcher, MatchCache matchCache,
                        const SyncProgressHandler& onProgress, std::stop_token stop);

// A cancellation point: throws CancellationError when a stop has been requested.
void throwIfStopped(const ApplyContext& context);

// Reports `phase` and `detail` at the current step of the total, when there is a progress handler.
void reportProgress(const ApplyContext& context, std::string phase, std::string detail);
// Counts one more completed step, then reports it.
void advanceProgress(ApplyContext& context, std::string phase, std::string detail);

// "<display artist> - <display title>": how a progress report names a song.
std::string trackDetail(const Track& track);

// The song's own reference on the platform, whatever its native id; nullptr when it has none.
const PlatformTrackRef* platformRef(const Track& track, MusicPlatform platform);

// Which of the plan's song lists leads the match list.
enum class MatchListOrder { addsThenFavorites, favoritesThenAdds };

// The songs an apply matches, each song id once (its first occurrence kept): the direct part, that is the
// plan's songs to add and to favourite in the given order, then the songs that the non-delete playlist
// operations name, in plan order, as far as the lookup knows them. The pointers point into the plan and the
// looked-up library.
struct MatchList {
  std::vector<const Track*> tracks;
  std::size_t directCount = 0;  // the direct part leads `tracks`

  std::span<const Track* const> direct() const { return {tracks.data(), directCount}; }
};

MatchList buildMatchList(const PlatformSyncPlan& plan, const LibraryLookup& index, MatchListOrder order);

// The song's copy on the context's platform, from the cheapest source that has it: its own reference when
// that has a native id, then the working cache, then `search`. Only a search hit is stored into the cache,
// so a later song of the same run finds it there. Nothing when the search finds nothing.
std::optional<PlatformTrackRef> findMatch(ApplyContext& context, const Track& track,
                                          const TrackSearch& search);

// Records a matched song in the result: its reference, unchanged, in updatedRefs; one more matchedTracks.
void recordMatch(ApplyContext& context, const Track& track, const PlatformTrackRef& ref);

// The report of a song left unmatched on the platform: its display title and artist, its album as stored.
UnmatchedTrackReport unmatchedReport(MusicPlatform platform, const Track& track, std::string reason);

// The matching phase: for each song in order, a cancellation point, findMatch, then recordMatch or an
// unmatched report with `unmatchedReason`, then one more step reported with `phase` and the song's
// trackDetail. Afterwards the result's updatedRefs holds the reference of every matched song.
void matchTracks(ApplyContext& context, std::span<const Track* const> tracks, std::string_view phase,
                 std::string_view unmatchedReason, const TrackSearch& search);

// The reference a catalogue search makes of the candidate the matcher chose: the candidate's native id,
// texts, duration and ISRC (normalised), in the library, favourite as `isFavorite` says, with the match's
// confidence. Its link is the candidate's; when the candidate has none, `linkPrefix` followed by the native
// id, or none without a prefix.
PlatformTrackRef referenceFromMatch(MusicPlatform platform, const CandidateMatch& match,
                                    std::optional<std::string_view> linkPrefix, bool isFavorite,
                                    Date matchedAt);

// The error that ends an apply after it may have changed the service: `failure`, what failed without a
// closing period, then "Changes made before this failure stand; see the report, or roll back from a
// backup.", since telling the user that nothing changed would be false.
MervaneError failureAfterWrites(std::string_view failure);

// Runs `read`, a read the apply makes among its writes, and returns what it returns. A list it cannot read
// whole says that nothing was changed, which holds only until the run's first write: once `written` is
// set, that failure ends the apply with failureAfterWrites of what failed instead. Other errors pass
// through as they are.
template <class Read>
decltype(auto) readAmongWrites(bool written, Read&& read) {
  try {
    return std::forward<Read>(read)();
  } catch (const IncompleteReadError& error) {
    if (!written) throw;
    throw failureAfterWrites(error.failure());
  }
}

// Reads the account after the run into the result's refreshedSnapshot, with every text cut to
// kMostTextCharacters as MusicPlatformConnector::readSnapshot cuts them; texts it cut are told in a warning
// ("<service>: <n> texts were longer than 32,767 characters and were shortened."). A failed read, a
// cancelled one included, is dropped and leaves it absent.
void closingRead(ApplyContext& context, const std::function<PlatformSnapshot()>& read);

// Ends the run: reports "Completed" with `detail` at total of total, and hands back the result and the cache.
PlatformApplyOutcome completeApply(ApplyContext&& context, std::string detail);

}  // namespace mervane
