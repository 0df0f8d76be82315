#pragma once

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>

#include "app/views/once_per_turn.h"

namespace mervane {

class AppModel;
class FormSection;
class PageForm;

// The content of the settings window, 520 by 580 (less tall on a screen that holds less, where the form
// scrolls): the theme; the Master, the conflict rule and the duration
// match tolerance; the sync scope; the drift schedule with a check on demand; the backups folder and the
// match cache, in a compact form that shows them all without scrolling. Apart from the theme, which lives in
// the application's QSettings under "appearance", it holds no state: every control shows the model's value
// and every change goes through the model, after which the controls are set from the model again (a refused
// change springs back). Only "Check Drift Now" is ever disabled. Main thread.
class SettingsView final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 520;
  static constexpr int kHeight = 580;

  explicit SettingsView(AppModel& model, QWidget* parent = nullptr);

  // The stored theme: "system", "light", "dark" or whatever else was stored; "system" when nothing was.
  static QString storedAppearance();

  PageForm& form() const { return *form_; }
  // "System", "Light", "Dark"; at most one is checked.
  QAbstractButton* themeSegment(int index) const { return theme_->button(index); }
  QComboBox* masterPicker() const { return master_; }
  QComboBox* conflictPicker() const { return conflict_; }
  // "Track duration match tolerance: <n>s".
  QLabel* toleranceLabel() const { return tolerance_; }
  QAbstractButton* toleranceUpButton() const { return toleranceUp_; }
  QAbstractButton* toleranceDownButton() const { return toleranceDown_; }
  // "Library Songs", "Playlists", "Favorites / Liked Songs".
  QCheckBox* scopeToggle(int index) const { return scope_[static_cast<std::size_t>(index)]; }
  QComboBox* driftPicker() const { return drift_; }
  QPushButton* checkDriftButton() const { return checkDrift_; }
  QPushButton* showInFilesButton() const { return reveal_; }
  QPushButton* clearCacheButton() const { return clearCache_; }
  // Where the data stays and where credentials go; in Demo and without a usable keyring, says so instead.
  QLabel* privacyFooter() const;

 Q_SIGNALS:
  // A theme segment was chosen and its value stored; the windows are to take it on.
  void appearanceChosen();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  FormSection* buildAppearance();
  FormSection* buildMatching();
  FormSection* buildScope();
  FormSection* buildDrift();
  FormSection* buildPrivacy();
  void chooseAppearance(int index);
  // Checks the segment of the stored theme, or none when the stored value names none.
  void refreshTheme();
  // Sets every control bound to the model from the model, signals blocked.
  void refresh();
  // Refreshes once the event loop turns, however many changes arrive before.
  void scheduleRefresh();
  // Runs a change through the model, then sets the controls from what the model holds.
  void change(const std::function<void()>& call);
  void stepTolerance(int by);

  AppModel& model_;
  PageForm* form_;
  QButtonGroup* theme_ = nullptr;
  QComboBox* master_ = nullptr;
  QComboBox* conflict_ = nullptr;
  QLabel* tolerance_ = nullptr;
  QAbstractButton* toleranceUp_ = nullptr;
  QAbstractButton* toleranceDown_ = nullptr;
  std::array<QCheckBox*, 3> scope_{};
  QComboBox* drift_ = nullptr;
  QPushButton* checkDrift_ = nullptr;
  QPushButton* reveal_ = nullptr;
  QPushButton* clearCache_ = nullptr;
  FormSection* privacy_ = nullptr;
  OncePerTurn refreshLater_{this, [this] { refresh(); }};
};

}  // namespace mervane
