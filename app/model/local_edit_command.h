#pragma once

#include <QUndoCommand>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/model/music_library.h"

namespace mervane {

// What tells one version of a list of songs or playlists ("here") from another ("there"): the entries of
// there that here lacks or holds otherwise, and the positions of here's entries that there lacks. Entries
// both versions hold keep their order between them; an entry that moved counts as gone and come.
template <class T>
struct ListDelta {
  std::size_t hereSize = 0;
  std::vector<std::pair<std::size_t, std::string>> onlyHere;       // ascending positions in here, ids
  std::vector<std::pair<std::size_t, T>> onlyThere;                // ascending positions in there
  std::vector<std::tuple<std::size_t, std::size_t, T>> differing;  // here's position, there's, there's entry

  bool empty() const { return onlyHere.empty() && onlyThere.empty() && differing.empty(); }
  // No entry came, went or moved: the versions differ only in entries held otherwise at the same place.
  bool inPlace() const {
    return onlyHere.empty() && onlyThere.empty() &&
           std::all_of(differing.begin(), differing.end(),
                       [](const auto& entry) { return std::get<0>(entry) == std::get<1>(entry); });
  }
};

// The difference between two versions of a library, holding only the entries the other version has and
// this one lacks or holds otherwise (and where), never a whole library.
struct LibraryDelta {
  ListDelta<Track> tracks;
  ListDelta<Playlist> playlists;

  // The delta that turns `here` into `there`.
  static LibraryDelta between(const MusicLibrary& here, const MusicLibrary& there);
  // Turns `library`, the "here" version, into the "there" version, after which the delta tells the way
  // back (it holds what it replaced). A library other than the one the delta was taken from (its entries
  // moved or changed since) gets the delta's entries by id instead: held versions replace entries of the
  // same id, entries only "there" come back at their positions, entries only "here" leave.
  void swap(MusicLibrary& library);
  // How many songs and playlists the delta holds.
  std::size_t heldTracks() const { return tracks.onlyThere.size() + tracks.differing.size(); }
  std::size_t heldPlaylists() const { return playlists.onlyThere.size() + playlists.differing.size(); }
};

// One undo step of a local edit on the main window's undo stack; its text is the edit's action name.
// Pushing it changes nothing (the edit is already applied). It keeps only what the edit changed, as the
// delta from the library the edit made back to the one it replaced, plus the changes made beside the stack
// since (edits that put no step on it), so that undo puts back exactly the library the edit replaced and
// redo exactly the one undo replaced, each through `apply`, which commits the change as a local edit of its
// own (told whether it undoes or redoes), never pushes a step and hands back the delta to the library it
// replaced. An undo or redo that fails
// marks the command obsolete, so the stack drops it and no counterpart stays. Never merges with another
// command. Main thread only.
class LocalEditCommand final : public QUndoCommand {
 public:
  using Mutation = std::function<void(MusicLibrary&)>;
  enum class Direction { undo, redo };
  // Applies the mutation to the working library as one committed local edit, an undo or a redo of the step;
  // the delta back to the library it replaced, or none when it did not commit.
  using Apply = std::function<std::optional<LibraryDelta>(const Mutation&, Direction)>;

  LocalEditCommand(const std::string& actionName, LibraryDelta kept, Apply apply, std::uint64_t serial = 0);

  void undo() override;
  void redo() override;

  // The way to the library the next undo or redo brings back, from the one it was taken at.
  const LibraryDelta& kept() const { return kept_; }
  // Records a change made to the library beside the stack while the step is next to be undone or redone:
  // `change` leads from the library as it now is back to the one before that change.
  void addUnstepped(LibraryDelta change) { unstepped_.push_back(std::move(change)); }

  // Names the step among the others of its model.
  std::uint64_t serial() const { return serial_; }
  // The same step, not yet pushed, for building a stack again.
  LocalEditCommand* copy() const;
  // While inert, undo and redo change nothing (a stack being built again moves through its steps).
  void setInert(bool inert) { inert_ = inert; }

 private:
  // Turns the working library into the kept one through `apply_`, keeping the way back.
  void swapIn(Direction direction);

  Apply apply_;
  LibraryDelta kept_;
  std::vector<LibraryDelta> unstepped_;
  bool pushed_ = false;
  bool inert_ = false;
  std::uint64_t serial_ = 0;
};

}  // namespace mervane
