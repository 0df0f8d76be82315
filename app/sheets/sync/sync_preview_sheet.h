#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QList>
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
// for a rollback), the list of what each destination receives, the model's error, the confirmations the
// plan needs and the buttons. The list is the one part that scrolls; on a screen too short for the whole
// sheet it gets shorter, down to what shows four of its change rows whole. On a screen too short even for
// that (a small screen at a larger text size) the sheet turns compact: the list takes all the room between
// the header and the error, and holds the rest of the review itself: each destination's mode picker under
// its section's heading, then, after the notes, the Master warning and the confirmations. A mode click only
// asks the model to rebuild the plan; the picker keeps the old mode until the rebuilt plan arrives, which
// shows with the list scrolled where it was. Both confirmations are cleared whenever the plan's id or its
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
  // The destination mode panel; null while it is not shown (for a rollback, a plan without destinations,
  // and in the compact arrangement).
  QWidget* modePanel() const { return compact_ ? nullptr : modePanel_.data(); }
  // The segment of the destination's picker shown that stands for the mode; null when none is shown.
  QAbstractButton* modeSegment(MusicPlatform platform, PlatformSyncMode mode) const;
  QScrollArea& planList() const { return *list_; }
  // Whether the plan list holds the whole review body (see above).
  bool isCompact() const { return compact_; }

  void setVisible(bool visible) override;

 protected:
  bool event(QEvent* event) override;

 private:
  // Everything that follows the plan; clears the confirmations when its id or deletions changed.
  void renderPlan();
  // The error and the primary button's state.
  void refresh();
  QWidget* buildModePanel(const SyncPlan& plan);
  // A destination's picker after `label` (which the row takes over).
  QWidget* buildModeRow(const PlatformSyncPlan& target, QWidget* label, QWidget* parent);
  QWidget* buildListContent(const SyncPlan& plan);
  // Picks the arrangement for the room the screen leaves and sizes the plan list for it.
  void arrange();
  // Puts the warning, the confirmations and the pickers where the arrangement shows them.
  void placeParts();
  // Whether the roomy arrangement, its list shortened to its least, fits the screen area.
  bool roomyFits() const;
  // The height of the list down to its fourth change row (or its last one, or its end when it has none), as
  // the roomy arrangement lays it out, at most its full height.
  int leastRoomyListHeight() const;
  // The width the list's content gets while the list scrolls.
  int listContentWidth() const;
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
  bool compact_ = false;
  bool arranging_ = false;
  // Parts of the list's content that only the compact arrangement shows: each section's picker and the
  // holder of the warning and the confirmations at its end.
  QList<QWidget*> compactParts_;
  QPointer<QWidget> tail_;
  // The full and least height last given to the list.
  std::pair<int, int> listHeights_{-1, -1};
};

}  // namespace mervane
