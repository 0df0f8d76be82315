/*
 * Derives the model's published duplicate lists from the groups TrackMatcher finds in the library.
 * The engine's groups are held as a base, keep choices are laid over copies of them, and the
 * result is split by kind and reduced to a set of surplus ids. A new keep choice reruns only the
 * overlay, while a library delta can be tested to see whether the base still holds.
 */
#include <algorithm>
#include <string_view>
#include <utility>

#include <boost/unordered/unordered_flat_set.hpp>

#include "app/model/app_model.h"
#include "core/engine/track_matcher.h"
#include "core/model/track.h"

namespace mervane {

namespace {

// The song's Apple Music persistent id when it has a valid one.
std::optional<std::string> applePersistentID(const LibraryIndex& index, const std::string& trackID) {
  const Track* track = index.track(trackID);
  if (track == nullptr) return std::nullopt;
  const auto ref = track->platformRefs.find(MusicPlatform::appleMusic);
  if (ref == track->platformRefs.end() || !isValidApplePersistentID(ref->second.nativeID))
    return std::nullopt;
  return ref->second.nativeID;
}

}  // namespace

// With recomputeBase false the stored base groups are reused, which suits a changed keep choice
// but not a changed library.
void AppModel::recomputeDuplicateCache(bool recomputeBase) {
  if (recomputeBase)
    setBaseDuplicateGroups(TrackMatcher::duplicateGroups(state_.library, kDuplicateToleranceMs));

  std::vector<DuplicateGroup> groups;
  groups.reserve(baseDuplicateGroups_.size());
  for (const DuplicateGroup& base : baseDuplicateGroups_) {
    const auto chosen = duplicateKeepOverrides_.find(base.id);
    // Choices are looked up by group id, so one whose group no longer exists has no effect. The
    // base stays unmodified, and each run starts again from the engine's own pick.
    groups.push_back(chosen == duplicateKeepOverrides_.end() ? base : base.keeping(chosen->second));
  }
  std::vector<DuplicateGroup> sameAlbum;
  std::vector<DuplicateGroup> crossAlbum;
  std::set<std::string> extras;
  for (const DuplicateGroup& group : groups) {
    (group.kind == DuplicateKind::sameAlbum ? sameAlbum : crossAlbum).push_back(group);
    for (std::string& id : group.extraIDs())
      extras.insert(std::move(id));
  }
  // Must be read before extras is moved from below. As a set, it holds an id that is surplus in
  // two groups only once.
  const auto count = static_cast<std::int64_t>(extras.size());

  setDuplicates(std::move(groups));
  setSameAlbumDuplicates(std::move(sameAlbum));
  setCrossAlbumDuplicates(std::move(crossAlbum));
  setDuplicateExtraIDs(std::move(extras));
  setDuplicateCount(count);
}

// False means the groups could not be shown to hold, not that they have changed.
bool AppModel::duplicateGroupsKeptThrough(const LibraryDelta& back) const {
  if (!back.tracks.inPlace()) return false;
  if (back.tracks.differing.empty()) return true;
  // The views point into the ids held by baseDuplicateGroups_, which must not change while this
  // set is in use.
  boost::unordered_flat_set<std::string_view, std::hash<std::string_view>> members;
  for (const DuplicateGroup& group : baseDuplicateGroups_)
    members.insert(group.trackIDs.begin(), group.trackIDs.end());
  for (const auto& [here, there, before] : back.tracks.differing) {
    if (here >= state_.library->tracks.size()) return false;
    const Track& now = state_.library->tracks[here];
    // Members are ordered by preference (favourite mark, services, ISRC, date added), which any change
    // can move; others only by what groups them.
    if (members.contains(now.id)) return false;
    if (now.id != before.id || now.inLibrary != before.inLibrary || now.title != before.title ||
        now.artist != before.artist || now.album != before.album || now.durationMs != before.durationMs ||
        now.isrc != before.isrc)
      return false;
  }
  return true;
}

const std::vector<DuplicateGroup>& AppModel::filteredDuplicates(DuplicateFilter filter) const {
  switch (filter) {
    case DuplicateFilter::sameAlbum:
      return sameAlbumDuplicates_;
    case DuplicateFilter::crossAlbum:
      return crossAlbumDuplicates_;
    case DuplicateFilter::all:
      break;
  }
  return duplicates_;
}

void AppModel::setKeepTrack(const std::string& keepID, const std::string& memberID, DuplicateFilter filter) {
  const auto holdsMember = [&](const DuplicateGroup& group) {
    return std::find(group.trackIDs.begin(), group.trackIDs.end(), memberID) != group.trackIDs.end();
  };
  const std::vector<DuplicateGroup>& scoped = filteredDuplicates(filter);
  auto group = std::find_if(scoped.begin(), scoped.end(), holdsMember);
  if (group == scoped.end()) {
    group = std::find_if(duplicates_.begin(), duplicates_.end(), holdsMember);
    if (group == duplicates_.end()) return;
  }
  // The id is read here because group points into a published list that the recompute below
  // replaces. keepID is stored without checking that it belongs to the group.
  duplicateKeepOverrides_.insert_or_assign(group->id, keepID);
  Q_EMIT duplicateKeepOverridesChanged();
  recomputeDuplicateCache(false);
}

std::int64_t AppModel::appleMusicExtraCount(const std::vector<DuplicateGroup>& groups) const {
  std::int64_t count = 0;
  for (const DuplicateGroup& group : groups) {
    const std::optional<std::string> kept = applePersistentID(index_, group.keepID);
    if (!kept) continue;
    for (const std::string& id : group.extraIDs()) {
      const std::optional<std::string> copy = applePersistentID(index_, id);
      // A copy sharing the kept song's persistent id names the same Apple Music entry, so it is
      // not a separate extra.
      if (copy && *copy != *kept) ++count;
    }
  }
  return count;
}

}  // namespace mervane
