/*
 * Builds song lists as plain pointers plus a second vector of owners that keep the pointed-to
 * songs alive. Adding a song also makes sure its owner is held, so an entry stays valid as long as
 * the list or a copy of it exists.
 */
#include "core/engine/plan_track_list.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace mervane {

PlanTrackList::PlanTrackList(std::initializer_list<Track> songs) : PlanTrackList(std::vector<Track>(songs)) {}

PlanTrackList::PlanTrackList(std::vector<Track> songs) {
  if (songs.empty()) return;
  // Addresses are taken only after the vector has reached its final, const home, where nothing can
  // move the songs again.
  const auto kept = std::make_shared<const std::vector<Track>>(std::move(songs));
  songs_.reserve(kept->size());
  for (const Track& song : *kept)
    songs_.push_back(&song);
  owners_.push_back(kept);
}

void PlanTrackList::pushShared(const std::shared_ptr<const MusicLibrary>& library, const Track& song) {
  assert(library && &song >= library->tracks.data() &&
         &song < library->tracks.data() + library->tracks.size());
  // A list is built from one library, so only a change of library adds an owner.
  if (owners_.empty() || owners_.back() != library) owners_.push_back(library);
  songs_.push_back(&song);
}

void PlanTrackList::push_back(Track song) {
  auto kept = std::make_shared<const Track>(std::move(song));
  songs_.push_back(kept.get());
  owners_.push_back(std::move(kept));
}

void PlanTrackList::clear() {
  songs_.clear();
  owners_.clear();
}

bool operator==(const PlanTrackList& a, const PlanTrackList& b) {
  // The same address settles a pair without comparing its fields; lists of different length are
  // unequal.
  return std::equal(a.songs_.begin(), a.songs_.end(), b.songs_.begin(), b.songs_.end(),
                    [](const Track* x, const Track* y) { return x == y || *x == *y; });
}

}  // namespace mervane
