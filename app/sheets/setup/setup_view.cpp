/*
 * Builds a page of four numbered setup steps and keeps their marks and buttons in line with the
 * application model. The constructor fills a form section with one row per step, picking its texts
 * by whether the model is in demo mode. Button clicks go out either to the navigator or straight
 * to the model, and the page waits for no answer. Changes come back as model signals, which ask
 * for a later refresh, and that reads the model afresh. Progress is thus derived from the model
 * each time, and the steps can be completed in any order.
 */
#include "app/sheets/setup/setup_view.h"

#include <QFontInfo>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/navigation/window_state/command_context.h"
#include "app/views/flow_layout.h"
#include "app/views/named_colors.h"
#include "app/views/page_form.h"
#include "app/views/plain_text.h"
#include "app/views/symbol_icon.h"
#include "app/views/text_styles.h"
#include "app/words/platform_words.h"

namespace mervane {

namespace {

// The marks stand at the size of a title, 22 points beside the 13 of the body text.
QFont titleFont(const QFont& base) {
  // The ratio scales whatever base font is in use: a base of 13 gives 22, and a base of 26 gives
  // 44.
  return scaledFont(base, 22.0 / 13.0);
}

// One width for every mark, so the texts of all steps start at the same left edge whatever symbol
// stands beside them.
constexpr int kMarkColumnWidth = 30;

}  // namespace

// The side is measured once, in pixels of the font that titleFont really resolves to, and then
// fixes the widget's height. A font change after construction does not resize the mark.
StepMark::StepMark(int number, QWidget* parent)
    : QLabel(parent), number_(number), side_(QFontInfo(titleFont(font())).pixelSize()) {
  setFixedSize(kMarkColumnWidth, side_);
  // Gives the mark its accessible name from the start, before any refresh has run.
  setDone(false);
}

// The name is set before the early return, so a call that leaves the state as it was still names
// the mark. Step 3 reads "Step 3" while open and "Step 3, complete" once done, as the drawn symbol
// tells a screen reader nothing.
void StepMark::setDone(bool done) {
  const QString name = QStringLiteral("Step %1").arg(number_);
  setAccessibleName(done ? name + QStringLiteral(", complete") : name);
  // A refresh calls this for each step whatever changed in the model, so an unchanged mark skips
  // the repaint.
  if (done_ == done) return;
  done_ = done;
  update();
}

// An open step 3 gives "3.circle"; any done step gives the same check mark, without its number.
std::string StepMark::symbol() const {
  return done_ ? std::string("checkmark.circle.fill") : std::to_string(number_) + ".circle";
}

void StepMark::paintEvent(QPaintEvent*) {
  const qreal ratio = devicePixelRatioF();
  const QColor color = done_ ? NamedColors::green() : symbolColor(*this, QPalette::PlaceholderText);
  // The image is made in device pixels to stay sharp on dense screens: a side of 22 at ratio 2
  // asks for 44. Setting the ratio on the image afterwards makes it draw at 22 again; without that
  // it would come out twice as large.
  QImage image = symbolImage(symbol(), qRound(side_ * ratio), color);
  image.setDevicePixelRatio(ratio);
  QPainter painter(this);
  // Centres the square in the wider column: with a side of 22 in a width of 30 it starts 4 from
  // the left.
  painter.drawImage(QPointF((width() - side_) / 2.0, 0), image);
}

SetupView::SetupView(AppModel& model, Navigator& ui, QWidget* parent)
    : QWidget(parent), model_(model), ui_(ui), form_(new PageForm(this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(form_);
  // Must exist before the first addStep, which appends its row to this section.
  section_ = new FormSection(QString());

  openConnections_ = button(QStringLiteral("Open Connections & Master"));
  connect(openConnections_, &QPushButton::clicked, this, [this] { go(Route::connections()); });
  // Read once, here: refresh changes neither the titles nor the details, so the wording stays as
  // chosen for the life of the page.
  const bool demo = model_.demo();
  const QString services =
      model_.musicAppAvailable()
          ? QStringLiteral(
                "Connect at least two of Apple Music, Spotify, YouTube Music, Tidal, Qobuz and "
                "Deezer. Apple Music reads directly from Music.app on ") +
                QString::fromUtf8(kThisComputer) + QStringLiteral(" with no setup.")
          : QStringLiteral(
                "Connect at least two of Spotify, YouTube Music, Tidal, Qobuz and Deezer. The Music "
                "app is not available on ") +
                QString::fromUtf8(kThisComputer) + QStringLiteral(", so Apple Music cannot be read here.");
  // Demo's services, Apple Music among them, are simulated and connected without any sign-in.
  steps_[0] = addStep(
      1, QStringLiteral("Connect Your Music Services"),
      demo ? QStringLiteral(
                 "Demo mode simulates Apple Music, Spotify, YouTube Music, Tidal, Qobuz and Deezer, "
                 "each connected from the start with no sign-in. Nothing here reaches a real "
                 "account or the Music app.")
           : services + QStringLiteral(" Spotify and Tidal sign in through your browser, YouTube Music "
                                       "via Browser Session or Google OAuth, Qobuz and Deezer with "
                                       "their tokens."),
      {openConnections_});

  configureMaster_ = button(QStringLiteral("Configure Master & Modes"));
  // Leads to the same page as the first step's button.
  connect(configureMaster_, &QPushButton::clicked, this, [this] { go(Route::connections()); });
  browseSongs_ = button(QStringLiteral("Browse All Songs"));
  connect(browseSongs_, &QPushButton::clicked, this, [this] { go(Route::allSongs()); });
  steps_[1] = addStep(2, QStringLiteral("Choose Your Master & Clean-Slate Options"),
                      QStringLiteral("Mark your most complete library as the Master so it wins conflicts "
                                     "automatically. Set any other service to Wipe & Overwrite if you want a "
                                     "clean slate."),
                      {configureMaster_, browseSongs_});

  createBackup_ = button(QStringLiteral("Create Backup"));
  connect(createBackup_, &QPushButton::clicked, this,
          [this] { model_.createBackup("Manual verified backup"); });
  showBackups_ = button(QStringLiteral("Show Backups"));
  connect(showBackups_, &QPushButton::clicked, this, [this] { model_.revealBackups(); });
  // Demo mode counts as backed up without taking a backup: its services are simulated.
  steps_[2] = addStep(
      3, QStringLiteral("Create a Verified Backup"),
      demo ? QStringLiteral("Demo mode needs no backup before a sync, as its services are simulated, so this "
                            "step starts done with no backup taken. Create Backup snapshots the simulated "
                            "libraries with SHA-256 checksums all the same.")
           : QStringLiteral("Mervane snapshots every connected music library, playlist, and favorite list "
                            "with SHA-256 checksums. You can roll back any platform to a backup at any "
                            "time."),
      {createBackup_, showBackups_});

  import_ = button(QStringLiteral("Import Connected Libraries"));
  connect(import_, &QPushButton::clicked, this, [this] { model_.importLibraries(); });
  reviewSync_ = button(QStringLiteral("Review Sync Plan\u2026"));
  connect(reviewSync_, &QPushButton::clicked, this, [this] { model_.prepareSyncPlan(); });
  backups_ = button(QStringLiteral("Backups & Rollback"));
  connect(backups_, &QPushButton::clicked, this, [this] { go(Route::history()); });
  const QString review = QStringLiteral(
      "Import your connected libraries, then inspect every song, playlist, favorite, and clean-slate wipe "
      "before anything changes.");
  // A Demo sync changes only simulated libraries and takes no safety backup first.
  steps_[3] = addStep(4, QStringLiteral("Import, Review and Sync"),
                      review + (demo ? QStringLiteral(" Demo mode applies your sync plan to the simulated "
                                                      "libraries alone, with no safety backup first.")
                                     : QStringLiteral(" Mervane creates an automatic safety backup right "
                                                      "before applying your sync plan.")),
                      {import_, reviewSync_, backups_});

  section_->setFooter(
      QStringLiteral("Streaming catalogs can differ slightly in regional availability or remasters. Any "
                     "track that cannot be "
                     "matched automatically appears in Unmatched for review."));
  form_->addSection(section_);

  // Everything the marks and the buttons read; canSync also reads whether the workspace is open.
  for (const auto signal :
       {&AppModel::stateChanged, &AppModel::connectionStatesChanged, &AppModel::backupStateChanged,
        &AppModel::lastSyncReportChanged, &AppModel::busyDepthChanged, &AppModel::isSyncingChanged,
        &AppModel::driftCheckRunningChanged, &AppModel::conflictsChanged,
        &AppModel::pendingRemovalWarningChanged, &AppModel::workspaceLoadedChanged,
        &AppModel::backupsChanged})
    connect(&model_, signal, this, &SetupView::scheduleRefresh);
  // Called directly so that marks, button texts and enabled states are right before the model
  // sends its first signal.
  refresh();
}

QPushButton* SetupView::button(const QString& text) {
  // Qt takes a single ampersand in a button's text as the mark of a shortcut key, so "Backups &
  // Rollback" would lose it without this call.
  auto* push = new QPushButton(withLiteralAmpersands(text));
  // Keeps Enter from pressing one of these buttons should the page stand inside a dialog.
  push->setAutoDefault(false);
  return push;
}

// Lays out the mark on the left and title, detail and buttons below each other on the right. The
// buttons arrive without a parent and get one when the layout takes them. The returned pointers
// refer to widgets owned by the row, so they hold no ownership.
SetupView::Step SetupView::addStep(int number, const QString& title, const QString& detail,
                                   std::initializer_list<QPushButton*> buttons) {
  Step step;
  auto* row = new QWidget;
  auto* columns = new QHBoxLayout(row);
  // With the section's row padding, 8 above and below.
  columns->setContentsMargins(0, 1, 0, 1);
  columns->setSpacing(14);
  step.mark = new StepMark(number, row);
  // Top alignment keeps the mark beside the title when the detail wraps onto several lines.
  columns->addWidget(step.mark, 0, Qt::AlignTop);

  auto* text = new QWidget(row);
  auto* lines = new QVBoxLayout(text);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(6);
  step.title = new QLabel(title, text);
  // Plain text stops the label from guessing at markup in the words.
  step.title->setTextFormat(Qt::PlainText);
  step.title->setFont(scaledFont(step.title->font(), 1.0, QFont::DemiBold));
  step.title->setWordWrap(true);
  lines->addWidget(step.title);
  step.detail = new QLabel(detail, text);
  step.detail->setTextFormat(Qt::PlainText);
  step.detail->setWordWrap(true);
  // A palette role instead of a fixed colour lets the dimmed text follow a change of theme.
  step.detail->setForegroundRole(QPalette::PlaceholderText);
  lines->addWidget(step.detail);
  // The buttons carry on in a new line where the page is too narrow for all of them in one.
  auto* actionRow = new QWidget(text);
  auto* actions = new FlowLayout(actionRow, 10, 6);
  actions->setContentsMargins(0, 0, 0, 0);
  for (QPushButton* push : buttons)
    actions->addWidget(push);
  lines->addWidget(actionRow);
  // The stretch gives all spare width to the text, while the mark keeps its fixed size.
  columns->addWidget(text, 1);
  section_->addRow(row);
  return step;
}

void SetupView::go(const Route& route) {
  ui_.navigate(route);
}

bool SetupView::hasBackup() const {
  // The demo state counts too, so the third step can be done with an empty list of backups.
  return model_.backupState() == BackupState::verified || model_.backupState() == BackupState::demo;
}

// Two is the least that makes a sync possible between services. A platform missing from the
// model's map counts as not connected, so an empty map gives zero and an open step.
bool SetupView::hasConnections() const {
  int connected = 0;
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    const auto found = model_.connectionStates().find(platform);
    if (found != model_.connectionStates().end() && found->second.isConnected()) ++connected;
  }
  return connected >= 2;
}

bool SetupView::hasMaster() const {
  return model_.state().masterPlatform.has_value();
}

bool SetupView::hasSynced() const {
  const auto& report = model_.lastSyncReport();
  // Either is enough: a stored completion keeps the step done even if the latest report has
  // failures, and a fully successful report marks it done even where the flag is not set.
  return model_.state().hasCompletedSync || (report.has_value() && report->allSucceeded());
}

void SetupView::scheduleRefresh() {
  refreshLater_.request();
}

// Safe to repeat, since everything is computed from the model's present state and nothing is
// carried over from the last run.
void SetupView::refresh() {
  const bool backedUp = hasBackup();
  steps_[0].mark->setDone(hasConnections());
  steps_[1].mark->setDone(hasMaster());
  steps_[2].mark->setDone(backedUp);
  steps_[3].mark->setDone(hasSynced());

  // Demo's step is done before any backup exists: "another" only once there is one.
  const bool hasOne = model_.demo() ? !model_.backups().empty() : backedUp;
  // In demo mode with no backups the step is checked yet the button reads "Create Backup"; after
  // the first one it reads "Create Another Backup". These texts hold no ampersand, so they are set
  // without the escaping that button() does.
  createBackup_->setText(hasOne ? QStringLiteral("Create Another Backup") : QStringLiteral("Create Backup"));
  // A backup needs something to back up: a connected service, or songs in the working library.
  const bool nothingToBackUp = model_.nothingConnected() && model_.state().library->isEmpty();
  // All three conditions must hold. With no service connected but songs in the library the button
  // still works; during a sync or other busy work it is disabled, and then without a tooltip
  // unless there is nothing to back up.
  createBackup_->setEnabled(model_.busyDepth() == 0 && !model_.isSyncing() && !nothingToBackUp);
  createBackup_->setToolTip(nothingToBackUp ? QStringLiteral("Connect a music service first.") : QString());
  // The same rules as the toolbar's and the menu's Import Libraries and Review Sync.
  import_->setEnabled(!commandsBlocked(model_));
  reviewSync_->setEnabled(!reviewSyncBlocked(model_));
  // With no reason to hold back this becomes an empty string, which clears a tooltip left by an
  // earlier refresh. Both buttons share the one reason, though each has its own rule for being
  // enabled.
  const QString reason = qText(heldBackForBackup(model_).value_or(std::string()));
  import_->setToolTip(reason);
  reviewSync_->setToolTip(reason);
}

}  // namespace mervane
