#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator_requests.h"
#include "app/sheets/sheet.h"
#include "app/views/elided_label.h"
#include "core/model/match_confidence.h"
#include "core/model/platform_snapshot.h"

namespace mervane {

class EmptyStateView;

// One candidate of the match picker: its title, "<artist> · <album>" (each on one line, ending in "…" with
// the whole text in its tooltip where the row is too narrow), a detail line (length, ISRC and how well it
// matches the song) and a "Pin Match" button. Main thread.
class MatchCandidateRow final : public QWidget {
  Q_OBJECT

 public:
  MatchCandidateRow(const PlatformTrackSnapshot& candidate, MatchConfidence confidence, QWidget* parent);

  // "m:ss" with minutes past 59 left whole ("60:00"); empty below 1 ms.
  static QString durationText(std::int64_t durationMs);
  // The label of a grade: the confidence's name, "Manual Pick" for an unmatched one.
  static QString matchText(MatchConfidence confidence);

  ElidedLabel& titleLabel() const { return *title_; }
  ElidedLabel& artistLabel() const { return *artist_; }
  // Null when the candidate has no length.
  QLabel* durationLabel() const { return duration_; }
  // Null when the candidate has no ISRC.
  QLabel* isrcLabel() const { return isrc_; }
  QLabel& matchLabel() const { return *match_; }
  QPushButton& pinButton() const { return *pin_; }

 private:
  ElidedLabel* title_;
  ElidedLabel* artist_;
  QLabel* duration_ = nullptr;
  QLabel* isrc_ = nullptr;
  QLabel* match_;
  QPushButton* pin_;
};

// Pins by hand which song of a service's catalogue is the library song of the request. When it shows it
// searches the service for "<artist> <title>"; the user may search again with another query (the button, or
// Return in the query field, even while a search runs). The candidates, the first
// AppModel::kMatchCandidateLimit of what a search hands over, are listed with how well each matches the
// song; "Pin Match" hands one to `pinManualMatch` and closes. "Open Search in <Platform>" opens the song on
// the service and keeps the sheet; "Close" (also Escape) closes it. Only the latest search
// writes its outcome: an earlier one ending later is dropped, and a search ending after the sheet is gone is
// dropped with it. The sheet stores nothing itself. Main thread.
class ManualMatchPickerSheet final : public Sheet {
  Q_OBJECT

 public:
  static constexpr int kWidth = 600;
  // The results' height, or less, down to kLeastResultsHeight, where the screen area is too short for the
  // sheet with them at their full height.
  static constexpr int kResultsHeight = 290;
  static constexpr int kLeastResultsHeight = 140;

  // What the results area shows.
  enum class Results {
    searching,
    candidates,
    empty,
    // The search failed: its error says why, and nothing else is shown below it.
    failed,
  };

  ManualMatchPickerSheet(ManualMatchPickerRequest request, AppModel& model, QWidget* parent = nullptr);

  const ManualMatchPickerRequest& request() const { return request_; }

  QLineEdit& queryField() const { return *query_; }
  QPushButton& searchButton() const { return *search_; }
  QPushButton& openSearchButton() const { return *openSearch_; }
  QPushButton& closeButton() const { return *cancellingButton(); }

  // A search whose outcome the sheet waits for is running.
  bool loading() const { return loading_; }
  // What the latest search that succeeded found, at most AppModel::kMatchCandidateLimit of it; empty after
  // one that failed.
  const std::vector<PlatformTrackSnapshot>& candidates() const { return candidates_; }
  // The message of the latest search when it failed.
  const std::optional<QString>& searchError() const { return searchError_; }
  // The searches whose outcome has come back to the sheet, whether it was shown or dropped as overtaken.
  std::uint64_t endedSearches() const { return endedSearches_; }

  Results results() const;
  QStackedWidget& resultsArea() const { return *results_; }
  QLabel& searchingLabel() const { return *searchingLabel_; }
  EmptyStateView& emptyState() const { return *emptyState_; }
  QScrollArea& candidateList() const { return *list_; }
  // The rows of the candidates, in the order found.
  const std::vector<MatchCandidateRow*>& rows() const { return rows_; }

  // Searches the service for the query trimmed; does nothing when that is empty.
  void runSearch();

  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  static QCoro::Task<> follow(QPointer<ManualMatchPickerSheet> sheet, std::uint64_t search,
                              QCoro::Task<std::vector<PlatformTrackSnapshot>> pending);
  void showState();
  // Gives the results the height the screen area leaves them (see kResultsHeight).
  void fitResults();
  void rebuildRows();
  void updateSearchEnabled();

  ManualMatchPickerRequest request_;
  AppModel& model_;
  QLineEdit* query_;
  QPushButton* search_;
  QPushButton* openSearch_ = nullptr;
  QStackedWidget* results_;
  QWidget* searchingPage_;
  QWidget* failedPage_;
  QLabel* searchingLabel_;
  QScrollArea* list_;
  EmptyStateView* emptyState_;
  std::vector<MatchCandidateRow*> rows_;

  std::vector<PlatformTrackSnapshot> candidates_;
  bool loading_ = false;
  std::optional<QString> searchError_;
  // Counts the searches started; the outcome of any but the latest is dropped.
  std::uint64_t latestSearch_ = 0;
  std::uint64_t endedSearches_ = 0;
  bool appeared_ = false;
};

}  // namespace mervane
