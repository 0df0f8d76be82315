/*
 * Keeps the shared page, filter and dialog state in memory and tells views about it through Qt
 * signals. The setters go through one of two helpers: one drops an assignment that changes
 * nothing, the other stores and emits without comparing. Methods that edit a member in place skip
 * the helpers and emit by themselves. The compound actions at the end are built from the setters,
 * so each step sends its own signal, and a directly connected listener can observe the state
 * between two steps.
 */
#include "app/navigation/navigator/navigator.h"

#include <algorithm>
#include <utility>

namespace mervane {

namespace {

// Needs `==` on T; for an optional this compares both presence and content. The member comes in by
// reference because a free function cannot reach the private fields, and `signal` must be the one
// that belongs to that member.
template <class T, class Signal>
void assignIfChanged(Navigator& navigator, T& member, T value, Signal signal) {
  // This return also ends the echo when a view writes back the value it has just been told about.
  if (member == value) return;
  member = std::move(value);
  // Emitted after the store, because a directly connected slot runs inside this call and reads the
  // new value through the getter.
  Q_EMIT(navigator.*signal)();
}

// For the request types, which have no `==`. Since `value` is a separate object, handing a
// getter's result back to its own setter works: the copy is complete before the member is
// overwritten.
template <class T, class Signal>
void assignAlways(Navigator& navigator, T& member, T value, Signal signal) {
  member = std::move(value);
  Q_EMIT(navigator.*signal)();
}

}  // namespace

Navigator::Navigator(QObject* parent) : QObject(parent) {}

void Navigator::setRoute(Route value) {
  assignIfChanged(*this, route_, std::move(value), &Navigator::routeChanged);
}
void Navigator::setQuery(std::string value) {
  assignIfChanged(*this, query_, std::move(value), &Navigator::queryChanged);
}
void Navigator::setPlatformFilter(PlatformFilter value) {
  assignIfChanged(*this, platformFilter_, value, &Navigator::platformFilterChanged);
}
void Navigator::setDuplicateFilter(DuplicateFilter value) {
  assignIfChanged(*this, duplicateFilter_, value, &Navigator::duplicateFilterChanged);
}
void Navigator::setSelection(std::set<std::string> value) {
  assignIfChanged(*this, selection_, std::move(value), &Navigator::selectionChanged);
}
void Navigator::removeFromSelection(const std::set<std::string>& ids) {
  for (const std::string& id : ids)
    selection_.erase(id);
  // One signal covers the whole batch, so listeners do not see a partly reduced selection. Ids
  // that are not selected are skipped by `erase`.
  Q_EMIT selectionChanged();
}
void Navigator::setShowInspector(bool value) {
  assignIfChanged(*this, showInspector_, value, &Navigator::showInspectorChanged);
}
void Navigator::toggleShowInspector() {
  showInspector_ = !showInspector_;
  Q_EMIT showInspectorChanged();
}

void Navigator::setTrackEditor(std::optional<TrackEditorRequest> value) {
  assignAlways(*this, trackEditor_, std::move(value), &Navigator::trackEditorChanged);
}
void Navigator::setPlaylistEditor(std::optional<PlaylistEditorRequest> value) {
  assignAlways(*this, playlistEditor_, std::move(value), &Navigator::playlistEditorChanged);
}
void Navigator::setSmartPlaylistEditor(std::optional<SmartPlaylistEditorRequest> value) {
  assignAlways(*this, smartPlaylistEditor_, std::move(value), &Navigator::smartPlaylistEditorChanged);
}
void Navigator::setManualMatchRequest(std::optional<ManualMatchPickerRequest> value) {
  assignAlways(*this, manualMatchRequest_, std::move(value), &Navigator::manualMatchRequestChanged);
}
void Navigator::setAddToPlaylistRequest(std::optional<AddToPlaylistRequest> value) {
  assignAlways(*this, addToPlaylistRequest_, std::move(value), &Navigator::addToPlaylistRequestChanged);
}
void Navigator::setDeleteTracksRequest(std::optional<DeleteTracksRequest> value) {
  assignAlways(*this, deleteTracksRequest_, std::move(value), &Navigator::deleteTracksRequestChanged);
}
void Navigator::setDeletePlaylistRequest(std::optional<DeletePlaylistRequest> value) {
  assignAlways(*this, deletePlaylistRequest_, std::move(value), &Navigator::deletePlaylistRequestChanged);
}
void Navigator::setRestoreRevisionRequest(std::optional<RevisionInfo> value) {
  // Unlike the other dialog requests, a revision can be compared, so asking again for the same one
  // while it is still set sends no signal.
  assignIfChanged(*this, restoreRevisionRequest_, std::move(value),
                  &Navigator::restoreRevisionRequestChanged);
}
void Navigator::setAuthSheetRequest(std::optional<PlatformAuthSheetRequest> value) {
  assignAlways(*this, authSheetRequest_, std::move(value), &Navigator::authSheetRequestChanged);
}

void Navigator::setConfirmDeduplicate(bool value) {
  assignIfChanged(*this, confirmDeduplicate_, value, &Navigator::confirmDeduplicateChanged);
}
void Navigator::setConfirmAppleMusicDeduplicate(bool value) {
  assignIfChanged(*this, confirmAppleMusicDeduplicate_, value,
                  &Navigator::confirmAppleMusicDeduplicateChanged);
}

void Navigator::setExpandedRevisions(std::set<std::string> value) {
  assignIfChanged(*this, expandedRevisions_, std::move(value), &Navigator::expandedRevisionsChanged);
}
void Navigator::insertExpandedRevision(const std::string& id) {
  expandedRevisions_.insert(id);
  Q_EMIT expandedRevisionsChanged();
}
void Navigator::removeExpandedRevision(const std::string& id) {
  expandedRevisions_.erase(id);
  Q_EMIT expandedRevisionsChanged();
}
void Navigator::setExpandedBackups(std::set<std::string> value) {
  assignIfChanged(*this, expandedBackups_, std::move(value), &Navigator::expandedBackupsChanged);
}
void Navigator::insertExpandedBackup(const std::string& id) {
  expandedBackups_.insert(id);
  Q_EMIT expandedBackupsChanged();
}
void Navigator::removeExpandedBackup(const std::string& id) {
  expandedBackups_.erase(id);
  Q_EMIT expandedBackupsChanged();
}

void Navigator::setFindRequests(std::int64_t value) {
  assignIfChanged(*this, findRequests_, value, &Navigator::findRequestsChanged);
}

void Navigator::navigate(const Route& target) {
  // The comparison has to come before `setRoute`, which would make both sides equal. Clearing
  // first means the new route is never announced with the old page's selection; during
  // `selectionChanged`, `route()` still returns the old page.
  if (route_ != target) setSelection({});
  setRoute(target);
  // Runs for an unchanged route too, so navigating to the current page keeps the selection but
  // empties the search.
  setQuery({});
}

void Navigator::newTrack() {
  std::optional<std::string> target;
  // The kind is tested, not the presence of an id: a smart playlist route carries an id as well,
  // but must not become a target.
  if (route_.kind() == Route::Kind::playlist) target = route_.id();
  setTrackEditor(TrackEditorRequest::make(std::nullopt, std::move(target)));
}

void Navigator::editTrack(const Track& track) {
  setTrackEditor(TrackEditorRequest::make(track, std::nullopt));
}

void Navigator::find() {
  // Only this move clears the search text and selection; on a library page both stay as they are.
  if (!route_.isLibrary()) navigate(Route::allSongs());
  // Counting up gives a new value for each find, even if nobody reset anything since the last one.
  // It follows the move, so listeners to this signal already find a library page routed.
  ++findRequests_;
  Q_EMIT findRequestsChanged();
}

std::string formatTotalDuration(std::int64_t ms) {
  if (ms < 1) return "0 min";
  // Whole minutes left after full hours, rounded down: 5400000 ms is 90 minutes, which leaves 30.
  const std::int64_t minutes = (ms / 60000) % 60;
  // Hours are not folded into days: 90061000 ms gives "25 hr 1 min".
  if (ms >= 3600000) return std::to_string(ms / 3600000) + " hr " + std::to_string(minutes) + " min";
  // Under one minute the division yields 0, which is raised to 1 so that a short group does not
  // read as empty.
  return std::to_string(std::max<std::int64_t>(minutes, 1)) + " min";
}

}  // namespace mervane
