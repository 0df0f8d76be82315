#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "core/model/count_text.h"
#include "core/model/text_hash.h"

namespace mervane {

namespace {

// Where each removed copy of a set of groups ends up. Groups may overlap (a song kept by one group can be a
// copy in another, a song can be a copy in two), so a copy is followed from kept song to kept song until
// a song that no group removes; where kept songs point at each other in a cycle, the one kept by the
// earliest group stays.
class CopyResolution {
 public:
  explicit CopyResolution(const std::vector<DuplicateGroup>& groups) {
    TextMap<std::size_t> firstKeptBy;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      firstKeptBy.try_emplace(groups[i].keepID, i);
      for (std::string& id : groups[i].extraIDs()) {
        if (next_.try_emplace(id, groups[i].keepID).second) removedInOrder_.push_back(std::move(id));
      }
    }
    breakCycles(firstKeptBy);
    for (const DuplicateGroup& group : groups)
      if (!next_.contains(group.keepID)) kept_.insert(group.keepID);
  }

  bool removes(const std::string& id) const { return next_.contains(id); }
  bool keeps(const std::string& id) const { return kept_.contains(id); }

  // The song a removed copy finally goes to.
  const std::string& survivor(const std::string& id) {
    if (const auto known = survivors_.find(id); known != survivors_.end()) return known->second;
    std::vector<std::string> path;
    std::string at = id;
    for (auto step = next_.find(at); step != next_.end(); step = next_.find(at)) {
      if (const auto known = survivors_.find(at); known != survivors_.end()) {
        at = known->second;
        break;
      }
      path.push_back(at);
      at = step->second;
    }
    for (std::string& passed : path)
      survivors_.insert_or_assign(std::move(passed), at);
    return survivors_.at(id);
  }

 private:
  // Every song on a cycle is some group's kept song, so each has a first group that keeps it.
  void breakCycles(const TextMap<std::size_t>& firstKeptBy) {
    enum class Visit { onPath, done };
    TextMap<Visit> visits;
    for (const std::string& start : removedInOrder_) {
      std::vector<std::string> path;
      std::string at = start;
      for (auto step = next_.find(at); step != next_.end(); step = next_.find(at)) {
        const auto visit = visits.find(at);
        if (visit != visits.end() && visit->second == Visit::done) break;
        if (visit != visits.end()) {
          const auto cycle = std::find(path.begin(), path.end(), at);
          const auto stays =
              std::min_element(cycle, path.end(), [&](const std::string& a, const std::string& b) {
                return firstKeptBy.at(a) < firstKeptBy.at(b);
              });
          next_.erase(*stays);
          break;
        }
        visits.insert_or_assign(at, Visit::onPath);
        path.push_back(at);
        at = step->second;
      }
      for (const std::string& passed : path)
        visits.insert_or_assign(passed, Visit::done);
    }
  }

  TextMap<std::string> next_;  // removed copy -> the kept song of the first group that removes it
  std::vector<std::string> removedInOrder_;
  TextSet kept_;  // kept songs that stay
  TextMap<std::string> survivors_;
};

// Removes the groups' copies, handing their favourite marks, references and playlist entries to the song
// each one ends up at. A song that stays keeps its own references first, then gains those of its copies
// in group order, one per platform.
void removeCopies(MusicLibrary& library, const std::vector<DuplicateGroup>& groups) {
  CopyResolution resolution(groups);

  TextMap<std::size_t> positions;
  for (std::size_t i = 0; i < library.tracks.size(); ++i)
    positions.try_emplace(library.tracks[i].id, i);
  const auto find = [&](const std::string& id) -> const Track* {
    const auto found = positions.find(id);
    return found == positions.end() ? nullptr : &library.tracks[found->second];
  };

  TextMap<PlatformMap<PlatformTrackRef>> references;
  TextSet favourites;
  TextSet merged;
  for (const DuplicateGroup& group : groups) {
    for (const std::string& id : group.trackIDs) {
      if (!resolution.removes(id) || !merged.insert(id).second) continue;
      const std::string& survivor = resolution.survivor(id);
      auto [refs, fresh] = references.try_emplace(survivor);
      if (fresh) {
        if (const Track* kept = find(survivor)) refs->second = kept->platformRefs;
      }
      const Track* copy = find(id);
      if (copy == nullptr) continue;
      if (copy->isFavorite) favourites.insert(survivor);
      for (const auto& [platform, ref] : copy->platformRefs)
        refs->second.try_emplace(platform, ref);
    }
  }

  std::erase_if(library.tracks, [&](const Track& track) { return resolution.removes(track.id); });
  for (Track& track : library.tracks) {
    if (const auto refs = references.find(track.id); refs != references.end())
      track.platformRefs = std::move(refs->second);
    if (favourites.contains(track.id)) track.isFavorite = true;
  }

  for (Playlist& playlist : library.playlists) {
    std::vector<std::string> entries;
    entries.reserve(playlist.trackIDs.size());
    TextSet placed;
    for (std::string& id : playlist.trackIDs) {
      if (resolution.removes(id)) {
        const std::string& survivor = resolution.survivor(id);
        if (placed.insert(survivor).second) entries.push_back(survivor);
      } else if (resolution.keeps(id)) {
        if (placed.insert(id).second) entries.push_back(std::move(id));
      } else {
        entries.push_back(std::move(id));
      }
    }
    playlist.trackIDs = std::move(entries);
  }
}

}  // namespace

std::int64_t AppModel::libraryCopiesRemoved(const std::vector<DuplicateGroup>& groups) const {
  // The same test that removeCopies() erases by.
  const CopyResolution resolution(groups);
  return std::count_if(state_.library->tracks.begin(), state_.library->tracks.end(),
                       [&](const Track& track) { return resolution.removes(track.id); });
}

void AppModel::deduplicateLibrary(std::optional<std::vector<DuplicateGroup>> groups) {
  const std::vector<DuplicateGroup> chosen = groups ? std::move(*groups) : duplicates_;
  if (chosen.empty()) return;
  const std::int64_t copies = libraryCopiesRemoved(chosen);
  setDuplicateKeepOverrides({});
  applyLocalEdit("Remove " + countText(copies, "duplicate song", "duplicate songs") + " from Mervane", true,
                 [&](MusicLibrary& library) { removeCopies(library, chosen); });
}

}  // namespace mervane
