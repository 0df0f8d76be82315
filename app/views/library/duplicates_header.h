#pragma once

#include <QString>
#include <QWidget>
#include <vector>

class QButtonGroup;
class QHBoxLayout;
class QPushButton;

namespace mervane {

class AppModel;
class Navigator;

// The header of the Duplicates page: the scope picker with each scope's group count, the two clean-up
// buttons (they only raise the navigator's confirmation flags) and a line of help, over a divider. Rebuilt
// when the duplicates, the scope or the model's busy state change. Main thread.
class DuplicatesHeader final : public QWidget {
  Q_OBJECT

 public:
  DuplicatesHeader(AppModel& model, Navigator& ui, QWidget* parent = nullptr);

  // The scope segments' texts, in scope order.
  std::vector<QString> scopeTexts() const;
  QPushButton* cleanButton() const { return clean_; }
  // Null while the scope holds no copy that can be removed from Apple Music.
  QPushButton* appleMusicButton() const { return appleMusic_; }

 private:
  void refresh();

  AppModel& model_;
  Navigator& ui_;
  QButtonGroup* scopes_;
  QPushButton* clean_;
  QHBoxLayout* row_ = nullptr;
  QPushButton* appleMusic_ = nullptr;
};

}  // namespace mervane
