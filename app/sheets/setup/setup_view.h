#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>
#include <string>

#include "app/views/once_per_turn.h"

namespace mervane {

class AppModel;
class FormSection;
class Navigator;
class PageForm;
class Route;

// The mark before a step of the Setup Guide: the step's number in a ring in the secondary colour, or a
// green disc with a checkmark once the step is done. Drawn at paint time, so it follows the palette.
class StepMark final : public QLabel {
  Q_OBJECT

 public:
  StepMark(int number, QWidget* parent = nullptr);

  // Shows the number or the checkmark and names the mark "Step <n>" or "Step <n>, complete".
  void setDone(bool done);
  bool done() const { return done_; }
  // "1.circle" … "4.circle", or "checkmark.circle.fill" when done.
  std::string symbol() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int number_;
  bool done_ = false;
  int side_;
};

// The Setup Guide page: four steps to a first reviewed sync (two connected services, a Master, a verified
// backup, an import and a completed sync), each with a mark, a title, a detail text and its buttons. It
// keeps no state: whether a step is done, and which buttons may be pressed, is worked out from the model
// again after every change it follows, so a step can also turn back to not done. Steps do not gate one
// another, but a button held back says why in its tooltip. In Demo mode the details tell what Demo does:
// its services are simulated and connected, and its syncs take no safety backup. Main thread.
class SetupView final : public QWidget {
  Q_OBJECT

 public:
  struct Step {
    StepMark* mark = nullptr;
    QLabel* title = nullptr;
    QLabel* detail = nullptr;
  };

  SetupView(AppModel& model, Navigator& ui, QWidget* parent = nullptr);

  PageForm& form() const { return *form_; }
  FormSection& section() const { return *section_; }
  // The step numbered 1 to 4.
  const Step& step(int number) const { return steps_.at(static_cast<std::size_t>(number - 1)); }

  QPushButton* createBackupButton() const { return createBackup_; }
  QPushButton* showBackupsButton() const { return showBackups_; }
  QPushButton* openConnectionsButton() const { return openConnections_; }
  QPushButton* importButton() const { return import_; }
  QPushButton* configureMasterButton() const { return configureMaster_; }
  QPushButton* browseSongsButton() const { return browseSongs_; }
  QPushButton* reviewSyncButton() const { return reviewSync_; }
  QPushButton* backupsButton() const { return backups_; }

 private:
  // Adds the row of one step; its buttons go into the row's last line.
  Step addStep(int number, const QString& title, const QString& detail,
               std::initializer_list<QPushButton*> buttons);
  QPushButton* button(const QString& text);
  // The one route change: the selection cleared unless the route stays, the query emptied.
  void go(const Route& route);
  bool hasBackup() const;
  bool hasConnections() const;
  bool hasMaster() const;
  bool hasSynced() const;
  // Sets the marks and the buttons from the model.
  void refresh();
  // Refreshes once the event loop turns, however many changes arrive before.
  void scheduleRefresh();

  AppModel& model_;
  Navigator& ui_;
  PageForm* form_;
  FormSection* section_ = nullptr;
  std::array<Step, 4> steps_{};
  QPushButton* createBackup_ = nullptr;
  QPushButton* showBackups_ = nullptr;
  QPushButton* openConnections_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* configureMaster_ = nullptr;
  QPushButton* browseSongs_ = nullptr;
  QPushButton* reviewSync_ = nullptr;
  QPushButton* backups_ = nullptr;
  OncePerTurn refreshLater_{this, [this] { refresh(); }};
};

}  // namespace mervane
