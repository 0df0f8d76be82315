#pragma once

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "app/model/app_model.h"
#include "app/sheets/sheet.h"
#include "app/views/line_clamped_label.h"
#include "core/connectors/sync_execution_report.h"
#include "core/connectors/sync_progress_update.h"

namespace mervane {

// The sheet that follows a sync run and then shows its report, drawn from the model alone: while
// `isSyncing` it shows the progress of `syncProgress` ("Preparing sync…" while there is none) and a
// "Cancel Sync" button that asks the model to stop the run; afterwards the summary of `lastSyncReport`, one
// section per platform, and "Done", which drops the report and closes the sheet.
//
// While a sync runs, Escape and the window's close button do nothing; afterwards they close the sheet (the
// presenter then drops the report). Main thread.
class SyncProgressSheet final : public Sheet {
  Q_OBJECT

 public:
  static constexpr int kWidth = 600;

  explicit SyncProgressSheet(AppModel& model, QWidget* parent = nullptr);

  // The whole percentage shown for an update: completed over total (a total below 1 counts as 1),
  // truncated toward zero and kept within 0...100, so 100 shows only once every step is done.
  static std::int64_t percentage(const SyncProgressUpdate& update);

  // The running view and its parts (the progress panel is hidden while there is no progress).
  QWidget& runningView() const { return *running_; }
  // "Preparing sync…" beside an indeterminate bar; hidden while there is progress.
  QWidget& preparingRow() const { return *preparingRow_; }
  QLabel& preparingLabel() const { return *preparing_; }
  QWidget& progressPanel() const { return *panel_; }
  // The symbol of the platform in progress, drawn when the platform changes.
  QLabel& platformIcon() const { return *platformIcon_; }
  QLabel& platformLabel() const { return *platform_; }
  QLabel& percentLabel() const { return *percent_; }
  QProgressBar& progressBar() const { return *bar_; }
  QLabel& phaseLabel() const { return *phase_; }
  QLabel& detailLabel() const { return *detail_; }
  QPushButton& cancelSyncButton() const { return *cancelSync_; }

  // The report view, rebuilt for each report: a list with one section per platform (a widget named
  // "section" holding a "sectionHeader" label, then "row" widgets of a "name" and a "value" label, an
  // InlineError, or "warning" labels) and the footer note (hidden when every song matched).
  QWidget& reportView() const { return *report_; }
  QScrollArea* reportList() const { return reportList_; }
  QLabel& unmatchedNote() const { return *unmatchedNote_; }
  QPushButton& doneButton() const { return *done_; }

  void reject() override;

 private:
  void refresh();
  void showProgress();
  void rebuildReport();

  AppModel& model_;
  QWidget* running_;
  QWidget* preparingRow_;
  QLabel* preparing_;
  QWidget* panel_;
  QLabel* platformIcon_;
  // The platform whose symbol and name are shown.
  std::optional<MusicPlatform> shownPlatform_;
  QLabel* platform_;
  QLabel* percent_;
  QProgressBar* bar_;
  LineClampedLabel* phase_;
  LineClampedLabel* detail_;
  QWidget* report_;
  QScrollArea* reportList_ = nullptr;
  QLabel* unmatchedNote_;
  QPushButton* cancelSync_ = nullptr;
  QPushButton* done_ = nullptr;
};

}  // namespace mervane
