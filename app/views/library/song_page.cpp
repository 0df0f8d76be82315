/*
 * Works out what a set of song ids means on one page: which rows the songs are in, their order,
 * and the drag text or delete request made from them. The constructor builds a lookup from id to
 * row or shares that of an earlier page, and sameRowsAs recognises equal rows by this sharing
 * alone. Dragging a selected song and deleting both go through ordered, which drops ids that are
 * not on the page, so callers can pass the navigator's selection as it is.
 */
#include "app/views/library/song_page.h"

#include <algorithm>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"

namespace mervane {

SongPage::SongPage(std::vector<const Track*> tracks, Route route, std::string query,
                   std::set<std::string> duplicateExtraIDs, const SongPage* before)
    : tracks_(std::move(tracks)), route_(std::move(route)), query_(std::move(query)) {
  // route_ and query_ are already set by the initialisers, and the test reads them. On other pages
  // the given ids are dropped.
  if (showsDuplicateMarks()) duplicateExtraIDs_ = std::move(duplicateExtraIDs);
  // The songs `before` points at may be gone with the index that held them: its rows are compared by the
  // ids it keeps. A page listing a song twice is built anew.
  if (before != nullptr && before->rows_ && before->rows_->at.size() == tracks_.size() &&
      before->rows_->ids.size() == tracks_.size()) {
    // A page of a, b, a keeps three ids but only two lookup entries, so it fails the size checks
    // above.
    const std::vector<std::string>& ids = before->rows_->ids;
    std::size_t row = 0;
    while (row < tracks_.size() && tracks_[row]->id == ids[row])
      ++row;
    if (row == tracks_.size()) {
      rows_ = before->rows_;
      return;
    }
  }
  auto rows = std::make_shared<Rows>();
  // The lookup's keys are views of these strings, so the list is complete before the first key is
  // made and must not change afterwards.
  rows->ids.reserve(tracks_.size());
  for (const Track* track : tracks_)
    rows->ids.push_back(track->id);
  rows->at.reserve(tracks_.size());
  // emplace keeps an existing entry, so a song listed twice is found at its first row.
  for (std::size_t row = 0; row < tracks_.size(); ++row)
    rows->at.emplace(rows->ids[row], static_cast<int>(row));
  rows_ = std::move(rows);
}

std::optional<std::string> SongPage::inPlaylistID() const {
  if (route_.kind() == Route::Kind::playlist && query_.empty()) return route_.id();
  return std::nullopt;
}

bool SongPage::showsDuplicateMarks() const {
  return route_.kind() == Route::Kind::duplicates && query_.empty();
}

int SongPage::rowOf(const std::string& id) const {
  // A default-constructed page has no lookup.
  if (!rows_) return -1;
  const auto found = rows_->at.find(id);
  return found == rows_->at.end() ? -1 : found->second;
}

std::vector<std::string> SongPage::ordered(const std::set<std::string>& ids) const {
  std::vector<std::string> result;
  if (ids.empty()) return result;
  // A small set is looked up row by row; a large one is walked in page order.
  if (ids.size() * 8 < tracks_.size()) {
    std::vector<int> rows;
    for (const std::string& id : ids) {
      const int row = rowOf(id);
      if (row >= 0) rows.push_back(row);
    }
    // The ids came in set order; sorting their rows restores page order.
    std::sort(rows.begin(), rows.end());
    for (const int row : rows)
      result.push_back(tracks_[static_cast<std::size_t>(row)]->id);
    return result;
  }
  for (const Track* track : tracks_) {
    if (ids.contains(track->id)) result.push_back(track->id);
  }
  return result;
}

std::string SongPage::dragPayload(const std::string& trackID, const std::set<std::string>& selection) const {
  if (!selection.contains(trackID)) return trackID;
  std::string text;
  for (const std::string& id : ordered(selection)) {
    if (!text.empty()) text += '\n';
    text += id;
  }
  return text;
}

std::optional<DeleteTracksRequest> SongPage::deleteRequest(const std::set<std::string>& selection) const {
  std::vector<std::string> ids = ordered(selection);
  if (ids.empty()) return std::nullopt;
  return DeleteTracksRequest::make(std::move(ids), inPlaylistID());
}

std::set<std::string> SongPage::duplicateExtrasFor(const AppModel& model, const Navigator& ui) {
  // The same rule as showsDuplicateMarks, read from the navigator because no page is needed here.
  if (ui.route().kind() != Route::Kind::duplicates || !ui.query().empty()) return {};
  if (ui.duplicateFilter() == DuplicateFilter::all) return model.duplicateExtraIDs();
  std::set<std::string> extras;
  // The model holds a ready set only for the filter that shows all; for the others the extras are
  // gathered group by group.
  for (const DuplicateGroup& group : model.filteredDuplicates(ui.duplicateFilter())) {
    const std::vector<std::string> groupExtras = group.extraIDs();
    extras.insert(groupExtras.begin(), groupExtras.end());
  }
  return extras;
}

}  // namespace mervane
