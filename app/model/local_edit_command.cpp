#include "app/model/local_edit_command.h"

#include <QString>
#include <utility>

namespace mervane {

LocalEditCommand::LocalEditCommand(const std::string& actionName, MusicLibrary previous, Apply apply)
    : QUndoCommand(QString::fromStdString(actionName)),
      apply_(std::move(apply)),
      kept_(std::move(previous)) {}

void LocalEditCommand::undo() {
  swapIn();
}

void LocalEditCommand::redo() {
  // The stack runs redo() when the command is pushed, after the edit itself has already been applied.
  if (!pushed_) {
    pushed_ = true;
    return;
  }
  swapIn();
}

void LocalEditCommand::swapIn() {
  MusicLibrary replaced;
  const bool committed = apply_([&](MusicLibrary& library) {
    replaced = std::move(library);
    // Moving is safe even if the edit then fails: a failed command is dropped by the stack.
    library = std::move(kept_);
  });
  if (!committed) {
    setObsolete(true);
    return;
  }
  kept_ = std::move(replaced);
}

}  // namespace mervane
