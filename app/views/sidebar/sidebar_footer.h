#pragma once

#include <QLabel>
#include <QToolButton>
#include <QWidget>

namespace mervane {

class AppModel;
class Navigator;

// The foot of the sidebar: the Master line (a crown and "Master: <service>", only when a Master is set) over
// the state of the workspace's initial backup. A missing or damaged backup shows in orange and a click on it
// opens the Setup Guide; the verified and Demo lines do nothing when clicked. Follows the model as it
// changes. Main thread; the model and navigator outlive it.
class SidebarFooter final : public QWidget {
  Q_OBJECT

 public:
  SidebarFooter(AppModel& model, Navigator& ui, QWidget* parent = nullptr);

  // The Master line (hidden without a Master) and its text.
  QWidget* masterLine() const { return masterLine_; }
  QLabel* masterText() const { return masterText_; }
  // The Master line's crown, in the tint.
  QLabel* masterIcon() const { return masterIcon_; }
  // The backup line's item; it acts on clicks only while the backup needs attention.
  QToolButton* backupItem() const { return backupItem_; }
  // Whether the backup line is a button right now (missing or damaged backup).
  bool backupNeedsAttention() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void refresh();
  void backupClicked();

  AppModel& model_;
  Navigator& ui_;
  QWidget* masterLine_;
  QLabel* masterIcon_;
  QLabel* masterText_;
  QToolButton* backupItem_;
};

}  // namespace mervane
