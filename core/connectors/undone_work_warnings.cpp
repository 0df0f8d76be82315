/*
 * Turns the work a sync plan leaves undone and the writes that failed into warning lines for the
 * user. An apply can start from the counts that undoneWorkOf takes from the plan, fill in
 * playlistsKeepingTracks itself, and pass the result on with its failure counts. Nothing is kept
 * between calls.
 */
#include "core/connectors/undone_work_warnings.h"

namespace mervane {

UndoneWork undoneWorkOf(const PlatformSyncPlan& plan) {
  UndoneWork undone;
  // The ID list can be filled while the flag is off, so the flag decides: two IDs count as 0
  // without it and as 2 with it.
  undone.wipeTracks = plan.wipeTracks ? plan.wipeTrackNativeIDs.size() : 0;
  undone.tracksToRemove = plan.tracksToRemoveFromLibrary.size();
  undone.tracksToUnfavorite = plan.tracksToUnfavorite.size();
  return undone;
}

std::vector<std::string> undoneWorkWarnings(std::string_view serviceName, const UndoneWork& undone,
                                            const FailedWrites& failed) {
  const std::string service(serviceName);
  std::vector<std::string> lines;
  // Skips zero counts, so a run with nothing to report gives an empty vector.
  const auto add = [&lines](std::size_t count, const std::string& before, const std::string& after) {
    if (count != 0) lines.push_back(before + std::to_string(count) + after);
  };
  // This line and the next share their opening, so only the ending tells wiped songs from removed
  // ones.
  add(undone.wipeTracks, "Mervane cannot remove songs on " + service + ": ",
      " song(s) of the wipe were left in place.");
  add(undone.tracksToRemove, "Mervane cannot remove songs on " + service + ": ",
      " song(s) to remove were left in place.");
  add(undone.tracksToUnfavorite, "Mervane cannot remove favorites on " + service + ": ",
      " song(s) to unfavorite are still favorites.");
  add(undone.playlistsKeepingTracks, "Mervane cannot remove playlist songs on " + service + ": ",
      " replaced playlist(s) kept songs the plan no longer lists.");
  add(failed.playlistDeletions, "", " " + service + " playlist deletion(s) failed.");
  add(failed.playlistUpdates, "", " " + service + " playlist update(s) failed.");
  add(failed.playlistAdds, "Songs could not be added to ", " " + service + " playlist(s).");
  return lines;
}

}  // namespace mervane
