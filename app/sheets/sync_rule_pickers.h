#pragma once

#include <QComboBox>
#include <functional>

#include "app/model/app_model.h"

namespace mervane {

// The pickers of the sync rules that the connections page and the settings window both show. A choice goes
// to the model through `change`, which the page gives so that it can show the stored value again afterwards
// (a refused change springs back). show*() set a picker to the stored value without emitting its signals.
// Main thread.
using ModelChange = std::function<void(const std::function<void()>& call)>;

// "None (Manual Conflicts)" and then every service: `setMasterPlatform`.
QComboBox* makeMasterPicker(AppModel& model, ModelChange change);
// Every conflict rule: `setConflictPolicy`.
QComboBox* makeConflictPicker(AppModel& model, ModelChange change);
// Every drift schedule: `setDriftSchedule`.
QComboBox* makeDriftSchedulePicker(AppModel& model, ModelChange change);

void showMaster(QComboBox& picker, const AppState& state);
void showConflictPolicy(QComboBox& picker, const AppState& state);
void showDriftSchedule(QComboBox& picker, const AppState& state);

// Makes the item holding `value` current (none when no item holds it) without emitting signals.
void selectData(QComboBox& picker, int value);

}  // namespace mervane
