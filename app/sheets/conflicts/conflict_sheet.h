#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/sheets/sheet.h"
#include "app/views/line_clamped_label.h"
#include "core/engine/merge_outcome.h"

namespace mervane {

// One option of a conflict in the conflict sheet: a full-width row with a selection mark, the option's
// source and its summary (red for a deletion). Clicking it chooses the option. Main thread.
class ConflictOptionRow final : public QAbstractButton {
  Q_OBJECT

 public:
  ConflictOptionRow(const ConflictOption& option, QWidget* parent);

  // Whether the mark shows the option as the conflict's choice.
  bool chosen() const { return chosen_; }
  void setChosen(bool chosen);
  QLabel& sourceLabel() const { return *source_; }
  LineClampedLabel& summaryLabel() const { return *summary_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* mark_;
  QLabel* source_;
  LineClampedLabel* summary_;
  bool chosen_ = false;
};

// The sheet of an import's open conflicts (`AppModel.conflicts`): one section per conflict with one row per
// option. The user picks one source per conflict, by row or for all conflicts at once through "Choose for
// All"; "Import" (enabled once every conflict has a choice, while no long work or sync runs) hands every
// choice made to `resolveConflicts`, and "Cancel Import" (also Escape) drops the held import. The choices
// live as long as the sheet; the sheet never closes itself: it goes when the model's conflicts are empty.
// The window's close button is ignored. Main thread.
class ConflictSheet final : public Sheet {
  Q_OBJECT

 public:
  static constexpr int kWidth = 580;

  explicit ConflictSheet(AppModel& model, QWidget* parent = nullptr);

  // The sources "Choose for All" offers for these conflicts as (id, label): the working library first,
  // then each platform some option names by its raw value, once, in the fixed platform order.
  static std::vector<std::pair<std::string, QString>> allSourceIDs(
      const std::vector<MergeConflict>& conflicts);

  // Conflict id to the chosen option id, including choices of conflicts no longer listed.
  const std::map<std::string, std::string>& choices() const { return choices_; }
  // True when every listed conflict has a choice (also when none is listed).
  bool complete() const;

  QScrollArea& conflictList() const { return *list_; }
  // The row of an option of a listed conflict, or null.
  ConflictOptionRow* optionRow(const std::string& conflictID, const std::string& optionID) const;
  QPushButton& chooseForAllButton() const { return *chooseForAll_; }
  QMenu& chooseForAllMenu() const { return *menu_; }
  QPushButton& importButton() const { return *confirmingButton(); }

  // Chooses `sourceID` for every listed conflict that offers it; the others keep what they had.
  void chooseForAll(const std::string& sourceID);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void choose(const std::string& conflictID, const std::string& optionID);
  void rebuild();
  void showChoices();
  void updateImportEnabled();

  AppModel& model_;
  std::map<std::string, std::string> choices_;
  QScrollArea* list_;
  QPushButton* chooseForAll_ = nullptr;
  QMenu* menu_;
  // Conflict id and option id of each row shown.
  std::vector<std::pair<std::pair<std::string, std::string>, ConflictOptionRow*>> rows_;
};

}  // namespace mervane
