#include "app/model/local_edit_command.h"

#include <QString>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/model/across_threads.h"

namespace mervane {

namespace {

// Lists shorter than this many entries are compared on the calling thread alone.
constexpr std::size_t kSmallestComparedPiece = 8192;

template <class T>
ListDelta<T> listBetween(const std::vector<T>& here, const std::vector<T>& there) {
  ListDelta<T> delta;
  delta.hereSize = here.size();
  // The same ids at the same places: compared a few pieces at once, since a large library is mostly
  // entries equal on both sides.
  if (here.size() == there.size()) {
    std::mutex mutex;
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> pieces;
    std::atomic<bool> sameIDs = true;
    acrossThreads(here.size(), kSmallestComparedPiece, [&](std::size_t begin, std::size_t end) {
      std::vector<std::size_t> found;
      for (std::size_t i = begin; i < end && sameIDs; ++i) {
        if (here[i].id != there[i].id) sameIDs = false;
        if (!(here[i] == there[i])) found.push_back(i);
      }
      const std::lock_guard lock(mutex);
      pieces.emplace_back(begin, std::move(found));
    });
    if (sameIDs) {
      std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (const auto& piece : pieces)
        for (const std::size_t i : piece.second)
          delta.differing.emplace_back(i, i, there[i]);
      return delta;
    }
  }

  // Matched by id when ids are unique on both sides and the shared entries keep their order.
  std::unordered_map<std::string_view, std::size_t> thereAt;
  thereAt.reserve(there.size());
  bool matchable = true;
  for (std::size_t j = 0; j < there.size() && matchable; ++j)
    matchable = thereAt.emplace(there[j].id, j).second;
  std::unordered_set<std::string_view> hereIDs;
  std::vector<std::pair<std::size_t, std::size_t>> shared;
  if (matchable) {
    hereIDs.reserve(here.size());
    for (std::size_t i = 0; i < here.size() && matchable; ++i) {
      matchable = hereIDs.insert(here[i].id).second;
      const auto found = thereAt.find(here[i].id);
      if (found == thereAt.end()) {
        delta.onlyHere.emplace_back(i, here[i].id);
        continue;
      }
      matchable = matchable && (shared.empty() || found->second > shared.back().second);
      shared.emplace_back(i, found->second);
    }
  }
  if (matchable) {
    for (std::size_t j = 0; j < there.size(); ++j)
      if (!hereIDs.contains(there[j].id)) delta.onlyThere.emplace_back(j, there[j]);
    for (const auto& [i, j] : shared)
      if (!(here[i] == there[j])) delta.differing.emplace_back(i, j, there[j]);
    return delta;
  }

  // Otherwise the entries between the longest runs of the same ids at both ends are replaced wholesale.
  delta.onlyHere.clear();
  const std::size_t shorter = std::min(here.size(), there.size());
  std::size_t prefix = 0;
  while (prefix < shorter && here[prefix].id == there[prefix].id)
    ++prefix;
  std::size_t suffix = 0;
  while (suffix < shorter - prefix &&
         here[here.size() - 1 - suffix].id == there[there.size() - 1 - suffix].id)
    ++suffix;
  for (std::size_t i = 0; i < prefix; ++i)
    if (!(here[i] == there[i])) delta.differing.emplace_back(i, i, there[i]);
  for (std::size_t i = prefix; i < here.size() - suffix; ++i)
    delta.onlyHere.emplace_back(i, here[i].id);
  for (std::size_t j = prefix; j < there.size() - suffix; ++j)
    delta.onlyThere.emplace_back(j, there[j]);
  for (std::size_t k = 0; k < suffix; ++k) {
    const std::size_t i = here.size() - 1 - k;
    const std::size_t j = there.size() - 1 - k;
    if (!(here[i] == there[j])) delta.differing.emplace_back(i, j, there[j]);
  }
  return delta;
}

// Whether the list is the version the delta was taken from, as far as the delta can tell.
template <class T>
bool isHere(const ListDelta<T>& delta, const std::vector<T>& list) {
  if (list.size() != delta.hereSize) return false;
  for (const auto& [at, id] : delta.onlyHere)
    if (list[at].id != id) return false;
  for (const auto& [hereAt, thereAt, entry] : delta.differing)
    if (list[hereAt].id != entry.id) return false;
  return true;
}

template <class T>
void swapListInPlace(ListDelta<T>& delta, std::vector<T>& list) {
  std::vector<T> result;
  result.reserve(list.size() - delta.onlyHere.size() + delta.onlyThere.size());
  std::vector<std::pair<std::size_t, T>> removed;
  removed.reserve(delta.onlyHere.size());
  std::vector<std::pair<std::size_t, std::string>> added;
  added.reserve(delta.onlyThere.size());
  std::size_t nextAdded = 0;
  const auto addDue = [&] {
    while (nextAdded < delta.onlyThere.size() && delta.onlyThere[nextAdded].first <= result.size()) {
      added.emplace_back(result.size(), delta.onlyThere[nextAdded].second.id);
      result.push_back(std::move(delta.onlyThere[nextAdded].second));
      ++nextAdded;
    }
  };
  std::size_t nextRemoved = 0;
  addDue();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (nextRemoved < delta.onlyHere.size() && delta.onlyHere[nextRemoved].first == i) {
      removed.emplace_back(i, std::move(list[i]));
      ++nextRemoved;
      continue;
    }
    result.push_back(std::move(list[i]));
    addDue();
  }
  while (nextAdded < delta.onlyThere.size()) {
    added.emplace_back(result.size(), delta.onlyThere[nextAdded].second.id);
    result.push_back(std::move(delta.onlyThere[nextAdded].second));
    ++nextAdded;
  }
  for (auto& [hereAt, thereAt, entry] : delta.differing) {
    std::swap(result[thereAt], entry);
    std::swap(hereAt, thereAt);
  }
  delta.hereSize = result.size();
  delta.onlyHere = std::move(added);
  delta.onlyThere = std::move(removed);
  list = std::move(result);
}

// The delta's entries applied by id to a list that is no longer the version it was taken from.
template <class T>
void swapListByID(ListDelta<T>& delta, std::vector<T>& list) {
  std::vector<T> there = list;
  std::unordered_set<std::string> leaving;
  for (const auto& [at, id] : delta.onlyHere)
    leaving.insert(id);
  std::erase_if(there, [&](const T& entry) { return leaving.contains(entry.id); });
  for (auto& [hereAt, thereAt, entry] : delta.differing) {
    const auto found =
        std::find_if(there.begin(), there.end(), [&](const T& listed) { return listed.id == entry.id; });
    if (found != there.end())
      *found = std::move(entry);
    else
      delta.onlyThere.emplace_back(thereAt, std::move(entry));
  }
  std::sort(delta.onlyThere.begin(), delta.onlyThere.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [at, entry] : delta.onlyThere) {
    std::erase_if(there, [&](const T& listed) { return listed.id == entry.id; });
    there.insert(there.begin() + static_cast<std::ptrdiff_t>(std::min(at, there.size())), std::move(entry));
  }
  delta = listBetween(there, list);
  list = std::move(there);
}

template <class T>
void swapList(ListDelta<T>& delta, std::vector<T>& list) {
  if (!isHere(delta, list)) {
    swapListByID(delta, list);
    return;
  }
  if (delta.onlyHere.empty() && delta.onlyThere.empty()) {
    // Only entries changed in place: no need to rebuild the list.
    for (auto& [hereAt, thereAt, entry] : delta.differing)
      std::swap(list[hereAt], entry);
    return;
  }
  swapListInPlace(delta, list);
}

}  // namespace

LibraryDelta LibraryDelta::between(const MusicLibrary& here, const MusicLibrary& there) {
  LibraryDelta delta;
  delta.tracks = listBetween(here.tracks, there.tracks);
  delta.playlists = listBetween(here.playlists, there.playlists);
  return delta;
}

void LibraryDelta::swap(MusicLibrary& library) {
  swapList(tracks, library.tracks);
  swapList(playlists, library.playlists);
}

LocalEditCommand::LocalEditCommand(const std::string& actionName, LibraryDelta kept, Apply apply,
                                   std::uint64_t serial)
    : QUndoCommand(QString::fromStdString(actionName)),
      apply_(std::move(apply)),
      kept_(std::move(kept)),
      serial_(serial) {}

LocalEditCommand* LocalEditCommand::copy() const {
  auto* copied = new LocalEditCommand(text().toStdString(), kept_, apply_, serial_);
  copied->unstepped_ = unstepped_;
  return copied;
}

void LocalEditCommand::undo() {
  if (inert_) return;
  swapIn(Direction::undo);
}

void LocalEditCommand::redo() {
  // The stack runs redo() when the command is pushed, after the edit itself has already been applied.
  if (!pushed_) {
    pushed_ = true;
    return;
  }
  if (inert_) return;
  swapIn(Direction::redo);
}

void LocalEditCommand::swapIn(Direction direction) {
  std::optional<LibraryDelta> replaced = apply_(
      [&](MusicLibrary& library) {
        // The changes made beside the stack are taken back first, newest first, so that the kept delta meets
        // the library it was taken at. Changing the held deltas is safe even if the edit then fails: a failed
        // command is dropped by the stack.
        for (auto change = unstepped_.rbegin(); change != unstepped_.rend(); ++change)
          change->swap(library);
        kept_.swap(library);
      },
      direction);
  if (!replaced) {
    setObsolete(true);
    return;
  }
  kept_ = std::move(*replaced);
  unstepped_.clear();
}

}  // namespace mervane
