#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/navigation/navigator/navigator_requests.h"
#include "app/navigation/navigator/route.h"
#include "core/model/track.h"

namespace mervane {

class AppModel;
class Navigator;

// The songs of the library page in page order, with the rules that depend only on them, the route and the
// search text: which playlist a removal applies to, whether duplicates are tagged, the page order of a set
// of ids, the drag text and the delete request. The song pointers point into the model's index and are
// valid while it lives. Main thread.
class SongPage {
 public:
  SongPage() = default;
  // With `before`, the page shown so far (whose songs need not be alive any more): where the songs have the
  // same ids in the same order, the rows are the same and the new page shares its lookup of them.
  SongPage(std::vector<const Track*> tracks, Route route, std::string query,
           std::set<std::string> duplicateExtraIDs = {}, const SongPage* before = nullptr);

  const std::vector<const Track*>& tracks() const { return tracks_; }
  const Route& route() const { return route_; }
  const std::string& query() const { return query_; }

  // The playlist's id on a playlist route without a search; none otherwise.
  std::optional<std::string> inPlaylistID() const;
  // Duplicates route with an empty search.
  bool showsDuplicateMarks() const;
  // The songs tagged for removal; empty unless duplicates are tagged.
  const std::set<std::string>& activeDuplicateExtraIDs() const { return duplicateExtraIDs_; }

  // True when `other` shows the same route and search with the same song ids in the same rows (the songs
  // themselves may differ).
  bool sameRowsAs(const SongPage& other) const {
    return rows_ == other.rows_ && route_ == other.route_ && query_ == other.query_;
  }

  // The row of the song with this id, or -1 when it is not on the page.
  int rowOf(const std::string& id) const;
  // The ids of the page that are in `ids`, in page order; the others are dropped.
  std::vector<std::string> ordered(const std::set<std::string>& ids) const;
  // What dragging the song's row carries: the selected ids on the page in page order, one per line, when
  // the song is selected; else its id alone.
  std::string dragPayload(const std::string& trackID, const std::set<std::string>& selection) const;
  // The request the delete command sets, or none when no selected song is on the page.
  std::optional<DeleteTracksRequest> deleteRequest(const std::set<std::string>& selection) const;

  // The extra ids of the duplicates filter in force, when the route tags duplicates.
  static std::set<std::string> duplicateExtrasFor(const AppModel& model, const Navigator& ui);

 private:
  std::vector<const Track*> tracks_;
  Route route_ = Route::allSongs();
  std::string query_;
  std::set<std::string> duplicateExtraIDs_;
  // The ids of the rows in row order, and the row of each id (views of `ids`).
  struct Rows {
    std::vector<std::string> ids;
    std::unordered_map<std::string_view, int> at;
  };
  std::shared_ptr<const Rows> rows_;
};

}  // namespace mervane
