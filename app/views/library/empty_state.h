#pragma once

#include <QString>
#include <string>
#include <vector>

namespace mervane {

class AppModel;
class Navigator;

// What a button of a placeholder does.
enum class EmptyStateAction { newSong, editRules, importLibraries, openSetupGuide, openConnections };

// What the placeholder of a library page without songs shows: symbol, title, description and buttons
// (shown by an `EmptyStateView`).
struct EmptyState {
  struct Button {
    QString text{};
    EmptyStateAction action = EmptyStateAction::newSong;
    // Import Libraries is off while the model is busy or syncing; the others are always on.
    bool enabled = true;

    friend bool operator==(const Button&, const Button&) = default;
  };

  std::string symbol{};
  QString title{};
  QString description{};
  std::vector<Button> buttons{};

  // The placeholder of the navigator's route and search for the model's state.
  static EmptyState forPage(const AppModel& model, const Navigator& ui);

  friend bool operator==(const EmptyState&, const EmptyState&) = default;
};

}  // namespace mervane
