#pragma once

#include <QUndoCommand>
#include <functional>
#include <string>

#include "core/model/music_library.h"

namespace mervane {

// One undo step of a local edit on the main window's undo stack; its text is the edit's action name.
// Pushing it changes nothing (the edit is already applied). Undo puts back the library the edit replaced,
// redo the library that undo replaced, each through `apply`, which commits the change as a local edit of
// its own and never pushes a step. An undo or redo that fails marks the command obsolete, so the stack
// drops it and no counterpart stays. Never merges with another command. Main thread only.
class LocalEditCommand final : public QUndoCommand {
 public:
  using Mutation = std::function<void(MusicLibrary&)>;
  // Applies the mutation to the working library as one committed local edit; false when it did not commit.
  using Apply = std::function<bool(const Mutation&)>;

  LocalEditCommand(const std::string& actionName, MusicLibrary previous, Apply apply);

  void undo() override;
  void redo() override;

 private:
  // Swaps the kept library in for the working library through `apply_`, keeping the one it replaces.
  void swapIn();

  Apply apply_;
  MusicLibrary kept_;
  bool pushed_ = false;
};

}  // namespace mervane
