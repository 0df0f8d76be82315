#pragma once

#include <QWidget>

class QComboBox;
class QHBoxLayout;

namespace mervane {

class AppModel;
class MasterBadge;
class Navigator;

// The service filter of All Songs and Favorites, bound to the navigator's platform filter, with the Master
// badge at the trailing end while a Master is chosen, over a divider. Main thread.
class SongListFilterBar final : public QWidget {
  Q_OBJECT

 public:
  SongListFilterBar(AppModel& model, Navigator& ui, QWidget* parent = nullptr);

  QComboBox* picker() const { return picker_; }
  // Null while no Master is chosen.
  MasterBadge* badge() const { return badge_; }

 private:
  void refresh();

  AppModel& model_;
  Navigator& ui_;
  QComboBox* picker_;
  QHBoxLayout* row_;
  MasterBadge* badge_ = nullptr;
};

}  // namespace mervane
