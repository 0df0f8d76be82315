/*
 * Builds the settings form section by section and keeps its controls in step with the application
 * model. A pick or click on a setting runs a model call through change(), which then reads the
 * model back into the controls, so a change the model turned down disappears again. Changes made
 * elsewhere arrive as model signals and are gathered into one later refresh. The theme takes a
 * path of its own: it is read from and written to QSettings, and appearanceChosen tells listeners
 * about a new choice.
 */
#include "app/sheets/settings/settings_view.h"

#include <QHBoxLayout>
#include <QSettings>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <optional>

#include "app/model/app_model.h"
#include "app/sheets/sync_rule_pickers.h"
#include "app/views/page_form.h"
#include "app/views/segment_button.h"
#include "app/words/platform_words.h"

namespace mervane {

namespace {

// The tests and the settings screenshots use this same name as a literal, so renaming it means
// changing them too.
const QString kAppearanceKey = QStringLiteral("appearance");

// The stored value of each theme segment, in the segments' order.
const std::array<QString, 3> kAppearances = {QStringLiteral("system"), QStringLiteral("light"),
                                             QStringLiteral("dark")};

QPushButton* formButton(const QString& text, QWidget* parent = nullptr) {
  auto* push = new QPushButton(text, parent);
  // In a dialog an auto-default button can take an Enter key meant for another control; this
  // leaves Enter alone.
  push->setAutoDefault(false);
  return push;
}

// The button shows only an arrow, so its name is given to assistive tools and as the tooltip.
QToolButton* arrow(Qt::ArrowType type, const QString& name, QWidget* parent) {
  auto* step = new QToolButton(parent);
  step->setArrowType(type);
  step->setAccessibleName(name);
  step->setToolTip(name);
  return step;
}

QString toleranceText(std::int64_t seconds) {
  return QStringLiteral("Track duration match tolerance: ") + QString::number(seconds) + QStringLiteral("s");
}

}  // namespace

// The sections are built before the first refresh, because refresh() and refreshTheme() follow
// pointers such as master_ and theme_ that stay null until the build methods set them.
SettingsView::SettingsView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), form_(new PageForm(this, FormDensity::compact)) {
  setFixedSize(kWidth, kHeight);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(form_);
  form_->addSection(buildAppearance());
  form_->addSection(buildMatching());
  form_->addSection(buildScope());
  form_->addSection(buildDrift());
  form_->addSection(buildPrivacy());
  // When refresh() comes to show a further model value, the signal for it belongs in this list;
  // otherwise the view stays stale until something else changes.
  for (const auto signal :
       {&AppModel::stateChanged, &AppModel::connectionStatesChanged, &AppModel::keyringUnavailableChanged,
        &AppModel::backupStateChanged, &AppModel::lastSyncReportChanged, &AppModel::busyDepthChanged,
        &AppModel::isSyncingChanged, &AppModel::driftCheckRunningChanged, &AppModel::conflictsChanged,
        &AppModel::pendingRemovalWarningChanged})
    connect(&model_, signal, this, &SettingsView::scheduleRefresh);
  refreshTheme();
  refresh();
}

QString SettingsView::storedAppearance() {
  return QSettings().value(kAppearanceKey, kAppearances[0]).toString();
}

FormSection* SettingsView::buildAppearance() {
  auto* section = new FormSection(QStringLiteral("Appearance"));
  auto* picker = new QWidget;
  auto* segments = new QHBoxLayout(picker);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  theme_ = new QButtonGroup(this);
  const QString labels[] = {QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")};
  for (int i = 0; i < 3; ++i) {
    auto* segment = new SegmentButton(labels[i], picker);
    // The button's id is its index in kAppearances, which is how a segment becomes a stored value
    // and back, so the labels must keep that array's order.
    theme_->addButton(segment, i);
    segments->addWidget(segment);
  }
  picker->setAccessibleName(QStringLiteral("Theme"));
  section->addLabelledRow(QStringLiteral("Theme"), picker);
  // idClicked comes from a click and not from setChecked(), so refreshTheme() cannot run back into
  // chooseAppearance().
  connect(theme_, &QButtonGroup::idClicked, this, &SettingsView::chooseAppearance);
  return section;
}

FormSection* SettingsView::buildMatching() {
  auto* section = new FormSection(QStringLiteral("Sync & Matching"));
  const ModelChange changing = [this](const std::function<void()>& call) { change(call); };
  master_ = makeMasterPicker(model_, changing);
  section->addLabelledRow(QStringLiteral("Master Library"), master_);
  conflict_ = makeConflictPicker(model_, changing);
  section->addLabelledRow(QStringLiteral("Conflict Rule"), conflict_);

  auto* stepper = new QWidget;
  auto* line = new QHBoxLayout(stepper);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(2);
  tolerance_ = new QLabel(stepper);
  tolerance_->setTextFormat(Qt::PlainText);
  line->addWidget(tolerance_);
  line->addStretch(1);
  toleranceDown_ = arrow(Qt::DownArrow, QStringLiteral("Decrease match tolerance"), stepper);
  line->addWidget(toleranceDown_);
  toleranceUp_ = arrow(Qt::UpArrow, QStringLiteral("Increase match tolerance"), stepper);
  line->addWidget(toleranceUp_);
  section->addRow(stepper);
  connect(toleranceDown_, &QAbstractButton::clicked, this, [this] { stepTolerance(-1); });
  connect(toleranceUp_, &QAbstractButton::clicked, this, [this] { stepTolerance(+1); });

  section->setFooter(
      QStringLiteral("When a Master library is chosen, its songs, playlists, and favorites overrule "
                     "conflicts automatically. "
                     "Match tolerance allows minor length differences between streaming catalogs."));
  return section;
}

FormSection* SettingsView::buildScope() {
  auto* section = new FormSection(QStringLiteral("Sync Scope"));
  const QString labels[] = {QStringLiteral("Library Songs"), QStringLiteral("Playlists"),
                            QStringLiteral("Favorites / Liked Songs")};
  for (int i = 0; i < 3; ++i) {
    auto* toggle = new QCheckBox;
    scope_[static_cast<std::size_t>(i)] = toggle;
    section->addLabelledRow(labels[i], toggle);
    connect(toggle, &QCheckBox::toggled, this, [this, i](bool on) {
      // Starts from the model's current scope and replaces one flag: with all three on, switching
      // toggle 1 off passes true, false, true.
      SyncScope scope = model_.state().syncScope;
      (i == 0 ? scope.libraryTracks : i == 1 ? scope.playlists : scope.favorites) = on;
      change([this, scope] { model_.setSyncScope(scope); });
    });
  }
  return section;
}

FormSection* SettingsView::buildDrift() {
  auto* section = new FormSection(QStringLiteral("Scheduled Drift Monitoring"));
  drift_ = makeDriftSchedulePicker(model_, [this](const std::function<void()>& call) { change(call); });
  section->addLabelledRow(QStringLiteral("Drift Check Schedule"), drift_);
  checkDrift_ = formButton(QStringLiteral("Check Drift Now"));
  section->addLabelledRow(QStringLiteral("Run Dry-Run Check"), checkDrift_);
  // Going through change() updates the button's enabled state as soon as the call returns, without
  // waiting for the model's signals.
  connect(checkDrift_, &QPushButton::clicked, this,
          [this] { change([this] { model_.checkDriftNow(false); }); });
  section->setFooter(QStringLiteral(
      "Performs read-only checks comparing connected services against your library without writing any "
      "changes."));
  return section;
}

FormSection* SettingsView::buildPrivacy() {
  auto* section = new FormSection(QStringLiteral("Data & Privacy"));
  // Kept because refresh() rewrites this section's footer. The two buttons below call the model
  // directly, as no control here shows their result.
  privacy_ = section;
  reveal_ = formButton(QStringLiteral("Show in ") + QString::fromUtf8(kFileManagerName));
  section->addLabelledRow(QStringLiteral("Backups & History"), reveal_);
  connect(reveal_, &QPushButton::clicked, this, [this] { model_.revealBackups(); });
  clearCache_ = formButton(QStringLiteral("Clear Cache"));
  section->addLabelledRow(QStringLiteral("Match Cache"), clearCache_);
  connect(clearCache_, &QPushButton::clicked, this, [this] { model_.clearMatchCache(); });
  return section;
}

QLabel* SettingsView::privacyFooter() const {
  return privacy_->footerLabel();
}

void SettingsView::showEvent(QShowEvent* event) {
  // The stored theme may have been changed while the window was closed.
  refreshTheme();
  QWidget::showEvent(event);
}

// Stores before it signals, so that a listener reading storedAppearance() finds the new value;
// index 2, for example, stores "dark".
void SettingsView::chooseAppearance(int index) {
  QSettings().setValue(kAppearanceKey, kAppearances[static_cast<std::size_t>(index)]);
  refreshTheme();
  Q_EMIT appearanceChosen();
}

void SettingsView::refreshTheme() {
  const QString stored = storedAppearance();
  const auto found = std::find(kAppearances.begin(), kAppearances.end(), stored);
  // An exclusive group keeps one button checked, so it can be exclusive only while one is.
  if (found == kAppearances.end()) {
    theme_->setExclusive(false);
    for (QAbstractButton* segment : theme_->buttons()) {
      const QSignalBlocker block(segment);
      segment->setChecked(false);
    }
    return;
  }
  const int index = static_cast<int>(found - kAppearances.begin());
  for (QAbstractButton* segment : theme_->buttons()) {
    const QSignalBlocker block(segment);
    // While the group is exclusive, the old segment refuses to be unchecked and goes off only when
    // the stored one is checked. One pass is therefore enough in either order: from "system" to
    // "dark", segment 0 stays checked until segment 2 is set.
    segment->setChecked(theme_->id(segment) == index);
  }
  theme_->setExclusive(true);
}

// Clamping comes before the addition, so even a value at the end of the integer range cannot
// overflow. With limits 2 and 20, a held 50 counts as 20: down gives 19, while up gives 21 and is
// dropped without calling the model.
void SettingsView::stepTolerance(int by) {
  constexpr std::int64_t kLeast = AppState::kLeastToleranceSeconds;
  constexpr std::int64_t kGreatest = AppState::kGreatestToleranceSeconds;
  // From the nearest offered value, should the state hold another.
  const std::int64_t next = std::clamp(model_.state().durationToleranceSeconds, kLeast, kGreatest) + by;
  if (next < kLeast || next > kGreatest) return;
  change([this, next] { model_.setDurationTolerance(next); });
}

// The refresh runs before the click handler returns, whether or not the model took the change, so
// the control never waits for the event loop.
void SettingsView::change(const std::function<void()>& call) {
  call();
  refresh();
}

void SettingsView::scheduleRefresh() {
  refreshLater_.request();
}

void SettingsView::refresh() {
  const AppState& state = model_.state();
  showMaster(*master_, state);
  showConflictPolicy(*conflict_, state);
  tolerance_->setText(toleranceText(state.durationToleranceSeconds));
  const bool flags[] = {state.syncScope.libraryTracks, state.syncScope.playlists, state.syncScope.favorites};
  for (std::size_t i = 0; i < scope_.size(); ++i) {
    // Without the block, setChecked() would send toggled and write the scope back to the model
    // from inside a refresh.
    const QSignalBlocker block(scope_[i]);
    scope_[i]->setChecked(flags[i]);
  }
  showDriftSchedule(*drift_, state);
  const QString stays =
      QStringLiteral("Libraries, version history, match cache, and verified backups stay on ") +
      QString::fromUtf8(kThisComputer) + QStringLiteral(". ");
  // Demo is asked first, so its text wins even when the keyring is unavailable.
  if (model_.demo())
    privacy_->setFooter(stays + QStringLiteral("Demo services are simulated and keep no credentials."));
  else if (model_.keyringUnavailable())
    privacy_->setFooter(stays + QStringLiteral("OAuth tokens and session cookies are stored only in the ") +
                        QString::fromUtf8(kKeyringName) +
                        QStringLiteral(", which is unavailable: start or unlock a Secret Service keyring to "
                                       "sign in."));
  else
    privacy_->setFooter(stays + QStringLiteral("OAuth tokens and session cookies are stored in the ") +
                        QString::fromUtf8(kKeyringName) + QStringLiteral("."));
  // Any one of the three holds a new check back. Their change signals are connected in the
  // constructor, so the button returns once the last one ends.
  checkDrift_->setEnabled(model_.busyDepth() == 0 && !model_.isSyncing() && !model_.driftCheckRunning());
}

}  // namespace mervane
