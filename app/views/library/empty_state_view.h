#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace mervane {

class AppModel;
class Navigator;

// What a button of a placeholder does.
enum class EmptyStateAction { newSong, editRules, importLibraries, openSetupGuide, openConnections };

// A placeholder for a page without songs: symbol, title, description and buttons.
struct EmptyState {
  struct Button {
    QString text{};
    EmptyStateAction action = EmptyStateAction::newSong;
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

// Shows an `EmptyState` centred in the space it is given; pressing a button calls `onAction`. Main thread.
class EmptyStateView final : public QWidget {
  Q_OBJECT

 public:
  EmptyStateView(const EmptyState& state, std::function<void(EmptyStateAction)> onAction,
                 QWidget* parent = nullptr);
};

}  // namespace mervane
