#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/model/app_model.h"
#include "app/sheets/sheet.h"
#include "app/sheets/sync/wrapping_check_box.h"
#include "core/engine/sync_plan.h"
#include "core/model/music_platform.h"
#include "core/model/platform_sync_mode.h"

namespace mervane {

class Banner;

// The review of a sync, wipe or rollback plan before anything changes on a service. It shows the model's
// plan under review, and the plan it was made with only while the model holds none (as when the plan is
// dropped elsewhere), re-rendering whenever that plan, the model's error, busy depth or running sync change,
// until its own Cancel or primary button closes it.
//
// From the top: the header, a warning when the plan wipes the Master, the mode of each destination (not
// for a rollback), the list of what each destination receives (shorter on a screen too short for the whole
// sheet, so that the list is the one part that scrolls), the model's error, the confirmations the plan needs
// and the buttons. A mode click only asks the model to rebuild the plan; the picker keeps the
// old mode until the rebuilt plan arrives. Both confirmations are cleared whenever the plan's id or its
// number of deletions changes. Cancel clears the error and drops the plan; the primary button clears the
// error and starts the run; both close the sheet. Main thread.
class SyncPreviewSheet final : public Sheet {
  Q_OBJECT

 public:
  static constexpr int kWidth = 660;
  // Changes listed per destination; the rest are counted in one line.
  static constexpr std::size_t kListedChanges = 250;

  // The model must outlive the sheet.
  SyncPreviewSheet(SyncPlan plan, AppModel& model, QWidget* parent = nullptr);

  // The plan the sheet was made with.
  const SyncPlan& plan() const { return plan_; }
  // The plan shown.
  const SyncPlan& livePlan() const;

  QPushButton& primaryButton() const { return *confirmingButton(); }
  QPushButton& cancelButton() const { return *cancellingButton(); }
  // Shown only while the plan deletes something.
  WrappingCheckBox& acknowledgementBox() const { return *acknowledgement_; }
  // Shown only while the plan wipes the Master.
  WrappingCheckBox& masterWipeBox() const { return *masterWipe_; }
  Banner& masterWipeBanner() const { return *masterBanner_; }
  // The destination mode panel; null while it is not shown.
  QWidget* modePanel() const { return modePanel_; }
  // The segment of the destination's picker that stands for the mode; null when the panel has none.
  QAbstractButton* modeSegment(MusicPlatform platform, PlatformSyncMode mode) const;
  QScrollArea& planList() const { return *list_; }

 private:
  // Everything that follows the plan; clears the confirmations when its id or deletions changed.
  void renderPlan();
  // The error and the primary button's state.
  void refresh();
  QWidget* buildModePanel(const SyncPlan& plan);
  QWidget* buildListContent(const SyncPlan& plan);
  void chooseMode(MusicPlatform platform, PlatformSyncMode mode);
  // The sheet closes with its own Cancel or primary button: the plan the model then drops or starts is not
  // rendered again on a sheet on its way out (a large plan's rows take a noticeable time to rebuild).
  void stopFollowingModel();
  void cancel();
  void start();

  SyncPlan plan_;
  AppModel& model_;
  bool acknowledged_ = false;
  bool acknowledgedMasterWipe_ = false;
  // The id and deletions of the plan last shown.
  std::optional<std::pair<std::string, std::int64_t>> shownPlan_;

  Banner* masterBanner_;
  QPointer<QWidget> modePanel_;
  QScrollArea* list_;
  WrappingCheckBox* acknowledgement_;
  WrappingCheckBox* masterWipe_;
};

}  // namespace mervane
