/*
 * Builds combo boxes whose items carry enum values as integer data, and moves those values both
 * ways. A choice is read from the item's data and reaches a model setter inside a call handed to
 * `change`; the show functions look up the item for the stored value and select it with signals
 * blocked. The handlers listen to `activated`, which Qt emits for a user's choice but not for a
 * selection made in code.
 */
#include "app/sheets/sync_rule_pickers.h"

#include <QSignalBlocker>
#include <optional>
#include <utility>

#include "app/views/plain_text.h"
#include "core/model/music_platform.h"

namespace mervane {

QComboBox* makeMasterPicker(AppModel& model, ModelChange change) {
  auto* picker = new QComboBox;
  // -1 stands for no Master: the handler below turns a negative value into nullopt, and
  // showMaster() passes the same -1. No platform may therefore have a negative enum value.
  picker->addItem(QStringLiteral("None (Manual Conflicts)"), -1);
  for (const MusicPlatform platform : kAllMusicPlatforms)
    picker->addItem(qText(displayName(platform)), static_cast<int>(platform));
  // The picker is also the context object, so the connection ends with it. The model is held by
  // reference and must outlive the picker.
  QObject::connect(picker, &QComboBox::activated, picker,
                   [picker, &model, change = std::move(change)](int index) {
                     const int value = picker->itemData(index).toInt();
                     change([&model, value] {
                       model.setMasterPlatform(value < 0 ? std::nullopt
                                                         : std::optional(static_cast<MusicPlatform>(value)));
                     });
                   });
  return picker;
}

QComboBox* makeConflictPicker(AppModel& model, ModelChange change) {
  auto* picker = new QComboBox;
  for (const ConflictPolicy policy : kAllConflictPolicies)
    picker->addItem(qText(displayName(policy)), static_cast<int>(policy));
  QObject::connect(picker, &QComboBox::activated, picker,
                   [picker, &model, change = std::move(change)](int index) {
                     const auto policy = static_cast<ConflictPolicy>(picker->itemData(index).toInt());
                     change([&model, policy] { model.setConflictPolicy(policy); });
                   });
  return picker;
}

QComboBox* makeDriftSchedulePicker(AppModel& model, ModelChange change) {
  auto* picker = new QComboBox;
  for (const SyncDriftSchedule schedule : kAllSyncDriftSchedules)
    picker->addItem(qText(rawValue(schedule)), static_cast<int>(schedule));
  QObject::connect(picker, &QComboBox::activated, picker,
                   [picker, &model, change = std::move(change)](int index) {
                     const auto schedule = static_cast<SyncDriftSchedule>(picker->itemData(index).toInt());
                     change([&model, schedule] { model.setDriftSchedule(schedule); });
                   });
  return picker;
}

void selectData(QComboBox& picker, int value) {
  const QSignalBlocker block(&picker);
  const int index = picker.findData(value);
  // findData() gives -1 for an unknown value, and setCurrentIndex(-1) then clears the selection.
  // In the Master picker, value -1 finds the first item, index 0.
  if (picker.currentIndex() != index) picker.setCurrentIndex(index);
}

void showMaster(QComboBox& picker, const AppState& state) {
  selectData(picker, state.masterPlatform ? static_cast<int>(*state.masterPlatform) : -1);
}

void showConflictPolicy(QComboBox& picker, const AppState& state) {
  selectData(picker, static_cast<int>(state.conflictPolicy));
}

void showDriftSchedule(QComboBox& picker, const AppState& state) {
  selectData(picker, static_cast<int>(state.driftSchedule));
}

}  // namespace mervane
