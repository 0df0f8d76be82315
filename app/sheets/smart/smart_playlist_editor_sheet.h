#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <cstdint>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator_requests.h"
#include "app/sheets/sheet.h"
#include "app/sheets/smart/smart_rule_row.h"
#include "core/engine/smart_playlist.h"

namespace mervane {

// Creates a smart playlist or edits the request's one: its name, whether all or any rule must hold and its
// rules, while a line counts the songs of the library the rules as edited select. The edits stay in the
// sheet until "Save Smart Playlist" (enabled while the trimmed name is not empty and a rule exists) hands
// the playlist to the model and closes the sheet; "Cancel" and Escape close it and change nothing.
//
// The count is worked out when the sheet is made and again after the rules, the match mode, the library or
// the unmatched songs change, once per turn of the event loop however many changes the turn brought; the
// name plays no part in it. Main thread; the model must outlive the sheet.
class SmartPlaylistEditorSheet final : public Sheet {
  Q_OBJECT

 public:
  static constexpr int kWidth = 580;

  SmartPlaylistEditorSheet(SmartPlaylistEditorRequest request, AppModel& model, QWidget* parent = nullptr);

  const SmartPlaylistEditorRequest& request() const { return request_; }

  // The playlist as edited: the request's id (or "draft" for a new one), the name as typed, the match
  // mode and the rules in display order. What the count evaluates.
  SmartPlaylist draft() const;
  std::vector<SmartPlaylistRule> rules() const;

  QLineEdit& nameField() const { return *name_; }
  QComboBox& matchPicker() const { return *match_; }
  QScrollArea& ruleList() const { return *list_; }
  const std::vector<SmartRuleRow*>& ruleRows() const { return rows_; }
  QPushButton& addRuleButton() const { return *addRule_; }
  QLabel& countLabel() const { return *count_; }
  QPushButton& saveButton() const { return *confirmingButton(); }
  QPushButton& cancelButton() const { return *cancellingButton(); }
  // How many times the count has been worked out since the sheet was made.
  int countEvaluations() const { return countEvaluations_; }

 private:
  void addRow(SmartPlaylistRule rule);
  void removeRules(const std::string& id);
  // After a rule was added or removed.
  void rowsChanged();
  // The remove buttons and the save button, for the rules there are.
  void updateRowControls();
  void scheduleCount();
  void showCount();
  void updateSaveEnabled();
  void save();

  SmartPlaylistEditorRequest request_;
  AppModel& model_;
  QLineEdit* name_;
  QComboBox* match_;
  QScrollArea* list_;
  QWidget* rowHolder_;
  std::vector<SmartRuleRow*> rows_;
  QPushButton* addRule_;
  QLabel* count_;
  // The songs of the index's library the count runs over, while the index lasts; empty until needed.
  std::vector<const Track*> librarySongs_;
  bool countPending_ = false;
  int countEvaluations_ = 0;
};

}  // namespace mervane
