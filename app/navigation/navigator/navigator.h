#pragma once

#include <QObject>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/model/duplicate_filter.h"
#include "app/navigation/navigator/navigator_requests.h"
#include "app/navigation/navigator/platform_filter.h"
#include "app/navigation/navigator/route.h"
#include "core/model/revision.h"

namespace mervane {

// The main window's UI state that several views read or write: the page, the search text, the two list
// filters, the song selection, the inspector column, one optional request per sheet or dialog, the
// expanded rows of the history page and a counter that asks for the search field's focus. Never saved.
//
// Each property has a getter of its name and a signal `<name>Changed()`. Assigning a value equal to the
// current one notifies nobody; the request records have no equality, so every assignment of one notifies;
// changes made in place (toggling, removing or inserting ids, counting a find) always notify. Main thread
// only.
class Navigator final : public QObject {
  Q_OBJECT

 public:
  explicit Navigator(QObject* parent = nullptr);

  const Route& route() const { return route_; }
  void setRoute(Route value);
  const std::string& query() const { return query_; }
  void setQuery(std::string value);
  PlatformFilter platformFilter() const { return platformFilter_; }
  void setPlatformFilter(PlatformFilter value);
  DuplicateFilter duplicateFilter() const { return duplicateFilter_; }
  void setDuplicateFilter(DuplicateFilter value);

  // Kept sorted, so that every reader sees the ids in one fixed order.
  const std::set<std::string>& selection() const { return selection_; }
  void setSelection(std::set<std::string> value);
  // Removes these ids (an in-place change).
  void removeFromSelection(const std::set<std::string>& ids);

  bool showInspector() const { return showInspector_; }
  void setShowInspector(bool value);
  void toggleShowInspector();

  const std::optional<TrackEditorRequest>& trackEditor() const { return trackEditor_; }
  void setTrackEditor(std::optional<TrackEditorRequest> value);
  const std::optional<PlaylistEditorRequest>& playlistEditor() const { return playlistEditor_; }
  void setPlaylistEditor(std::optional<PlaylistEditorRequest> value);
  const std::optional<SmartPlaylistEditorRequest>& smartPlaylistEditor() const {
    return smartPlaylistEditor_;
  }
  void setSmartPlaylistEditor(std::optional<SmartPlaylistEditorRequest> value);
  const std::optional<ManualMatchPickerRequest>& manualMatchRequest() const { return manualMatchRequest_; }
  void setManualMatchRequest(std::optional<ManualMatchPickerRequest> value);
  const std::optional<AddToPlaylistRequest>& addToPlaylistRequest() const { return addToPlaylistRequest_; }
  void setAddToPlaylistRequest(std::optional<AddToPlaylistRequest> value);
  const std::optional<DeleteTracksRequest>& deleteTracksRequest() const { return deleteTracksRequest_; }
  void setDeleteTracksRequest(std::optional<DeleteTracksRequest> value);
  const std::optional<DeletePlaylistRequest>& deletePlaylistRequest() const { return deletePlaylistRequest_; }
  void setDeletePlaylistRequest(std::optional<DeletePlaylistRequest> value);
  // The version to restore; compared field by field.
  const std::optional<RevisionInfo>& restoreRevisionRequest() const { return restoreRevisionRequest_; }
  void setRestoreRevisionRequest(std::optional<RevisionInfo> value);
  const std::optional<PlatformAuthSheetRequest>& authSheetRequest() const { return authSheetRequest_; }
  void setAuthSheetRequest(std::optional<PlatformAuthSheetRequest> value);

  bool confirmDeduplicate() const { return confirmDeduplicate_; }
  void setConfirmDeduplicate(bool value);
  bool confirmAppleMusicDeduplicate() const { return confirmAppleMusicDeduplicate_; }
  void setConfirmAppleMusicDeduplicate(bool value);

  const std::set<std::string>& expandedRevisions() const { return expandedRevisions_; }
  void setExpandedRevisions(std::set<std::string> value);
  void insertExpandedRevision(const std::string& id);
  void removeExpandedRevision(const std::string& id);
  const std::set<std::string>& expandedBackups() const { return expandedBackups_; }
  void setExpandedBackups(std::set<std::string> value);
  void insertExpandedBackup(const std::string& id);
  void removeExpandedBackup(const std::string& id);

  std::int64_t findRequests() const { return findRequests_; }
  void setFindRequests(std::int64_t value);

  // The one way to change the page: a different route clears the selection; then the route is set and
  // the search text cleared.
  void navigate(const Route& target);
  // Opens the song editor for a new song, which joins the routed playlist when the route is a playlist.
  void newTrack();
  // Opens the song editor for an existing song.
  void editTrack(const Track& track);
  // Moves to All Songs when the page is not a library page, then counts one more find.
  void find();

 Q_SIGNALS:
  void routeChanged();
  void queryChanged();
  void platformFilterChanged();
  void duplicateFilterChanged();
  void selectionChanged();
  void showInspectorChanged();
  void trackEditorChanged();
  void playlistEditorChanged();
  void smartPlaylistEditorChanged();
  void manualMatchRequestChanged();
  void addToPlaylistRequestChanged();
  void deleteTracksRequestChanged();
  void deletePlaylistRequestChanged();
  void restoreRevisionRequestChanged();
  void authSheetRequestChanged();
  void confirmDeduplicateChanged();
  void confirmAppleMusicDeduplicateChanged();
  void expandedRevisionsChanged();
  void expandedBackupsChanged();
  void findRequestsChanged();

 private:
  Route route_ = Route::allSongs();
  std::string query_;
  PlatformFilter platformFilter_ = PlatformFilter::all;
  DuplicateFilter duplicateFilter_ = DuplicateFilter::all;
  std::set<std::string> selection_;
  bool showInspector_ = true;
  std::optional<TrackEditorRequest> trackEditor_;
  std::optional<PlaylistEditorRequest> playlistEditor_;
  std::optional<SmartPlaylistEditorRequest> smartPlaylistEditor_;
  std::optional<ManualMatchPickerRequest> manualMatchRequest_;
  std::optional<AddToPlaylistRequest> addToPlaylistRequest_;
  std::optional<DeleteTracksRequest> deleteTracksRequest_;
  std::optional<DeletePlaylistRequest> deletePlaylistRequest_;
  std::optional<RevisionInfo> restoreRevisionRequest_;
  std::optional<PlatformAuthSheetRequest> authSheetRequest_;
  bool confirmDeduplicate_ = false;
  bool confirmAppleMusicDeduplicate_ = false;
  std::set<std::string> expandedRevisions_;
  std::set<std::string> expandedBackups_;
  std::int64_t findRequests_ = 0;
};

// The total length of a group of songs: "0 min" below 1 ms, "<h> hr <m> min" from one hour, else
// "<m> min" with at least 1.
std::string formatTotalDuration(std::int64_t ms);

}  // namespace mervane
