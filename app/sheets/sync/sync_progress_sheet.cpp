/*
 * Drives a dialog through a sync run and on to its report, reading all state from the model. The
 * constructor builds the widget tree once and connects three model signals: changes of the running
 * flag or the progress lead to refresh(), a new or dropped report to rebuildReport(), which ends
 * in refresh() as well. refresh() picks the running view or the report view by visibility alone
 * and has showProgress() fill the progress panel. Only the report's scroll list is deleted and
 * created again.
 */
#include "app/sheets/sync/sync_progress_sheet.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string_view>

#include "app/views/display_prefix.h"
#include "app/views/inline_error.h"
#include "app/views/line_clamped_label.h"
#include "app/views/named_colors.h"
#include "app/views/panel_list.h"
#include "app/views/plain_text.h"
#include "app/views/rounded_fill.h"
#include "app/views/sheet_header.h"
#include "app/views/symbol_icon.h"

namespace mervane {

namespace {

// QProgressBar counts in whole numbers, so the fraction done is scaled to this range: a third
// becomes 3333 of 10000.
constexpr int kBarSteps = 10000;
constexpr int kProgressListHeight = 280;
// At most this many lines of one warning of the report; a word wider than the list breaks across them.
constexpr int kWarningLines = 8;
const QString kSeparator = QStringLiteral(" \u00B7 ");

// Changes only the WindowText colour, so it shows on a label that still has its default foreground
// role, not on one passed to makeSecondary().
void paintWith(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  widget->setPalette(palette);
}

// Switches the palette role instead of fixing a colour, so the text keeps following the palette.
void makeSecondary(QWidget* widget) {
  widget->setForegroundRole(QPalette::PlaceholderText);
}

// Scales the font the widget has now, so a second call multiplies the factors. The font must be
// sized in points: pointSizeF() is -1 for one sized in pixels.
void scaleFont(QWidget* widget, qreal factor, std::optional<QFont::Weight> weight = std::nullopt) {
  QFont font = widget->font();
  font.setPointSizeF(font.pointSizeF() * factor);
  if (weight) font.setWeight(*weight);
  widget->setFont(font);
}

QWidget* valueRow(const QString& name, const QString& value, QWidget* parent,
                  std::optional<QColor> color = std::nullopt) {
  auto* row = new QWidget(parent);
  row->setObjectName(QStringLiteral("row"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  auto* nameLabel = plainLabel(name, row);
  nameLabel->setObjectName(QStringLiteral("name"));
  auto* valueLabel = plainLabel(value, row);
  valueLabel->setObjectName(QStringLiteral("value"));
  if (color) {
    paintWith(nameLabel, *color);
    paintWith(valueLabel, *color);
  }
  layout->addWidget(nameLabel);
  layout->addStretch(1);
  layout->addWidget(valueLabel);
  return row;
}

// A platform with an error shows that error alone: the early return leaves out its counters and
// warnings. The widgets are created in the order they are shown, and the tests read them back in
// that order.
QWidget* reportSection(const PlatformSyncExecutionResult& result, QWidget* parent) {
  auto* section = new QWidget(parent);
  section->setObjectName(QStringLiteral("section"));
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 6);
  column->setSpacing(4);
  auto* header = plainLabel(qText(displayName(result.platform)), section);
  header->setObjectName(QStringLiteral("sectionHeader"));
  scaleFont(header, 0.92, QFont::DemiBold);
  makeSecondary(header);
  column->addWidget(header);
  if (result.errorMessage) {
    column->addWidget(new InlineError(displayPrefix(*result.errorMessage), section));
    return section;
  }
  // One kind is enough for the row, which then names both: no songs and 2 playlists read "0 songs
  // · 2 playlists".
  if (result.wipedTracks > 0 || result.wipedPlaylists > 0) {
    column->addWidget(valueRow(QStringLiteral("Wiped (Clean Slate)"),
                               groupedCount(result.wipedTracks, "song", "songs") + kSeparator +
                                   plainCount(result.wipedPlaylists, "playlist", "playlists"),
                               section));
  }
  column->addWidget(valueRow(QStringLiteral("Matched & Added"),
                             groupedCount(result.addedToLibrary, "song", "songs") + kSeparator +
                                 groupedCount(result.favorited, "favorite", "favorites"),
                             section));
  column->addWidget(valueRow(QStringLiteral("Playlists Synced"),
                             plainNumber(result.playlistsCreated) + QStringLiteral(" created") + kSeparator +
                                 plainNumber(result.playlistsUpdated) + QStringLiteral(" updated"),
                             section));
  if (!result.unmatched.empty()) {
    column->addWidget(
        valueRow(QStringLiteral("Unmatched"),
                 plainCount(static_cast<std::int64_t>(result.unmatched.size()), "song", "songs") +
                     QStringLiteral(" (review in Unmatched)"),
                 section, NamedColors::orange()));
  }
  for (const std::string& warning : result.warnings) {
    auto* line = new LineClampedLabel(kWarningLines, section);
    line->setObjectName(QStringLiteral("warning"));
    scaleFont(line, 0.92);
    makeSecondary(line);
    line->setFullText(displayPrefix(warning));
    column->addWidget(line);
  }
  return section;
}

}  // namespace

// Members are initialised in the order the header declares them, so each parent (running_,
// preparingRow_, panel_) must stay declared before the widgets created inside it. The model is
// held by reference and must outlive the sheet.
SyncProgressSheet::SyncProgressSheet(AppModel& model, QWidget* parent)
    : Sheet(kWidth, QString(), std::nullopt, parent),
      model_(model),
      running_(new QWidget(this)),
      preparingRow_(new QWidget(running_)),
      preparing_(plainLabel(QStringLiteral("Preparing sync…"), preparingRow_)),
      // The progress panel's backdrop: a faint rounded fill.
      panel_(new RoundedFill(QPalette::Mid, 0.45 * 0.5, running_)),
      platformIcon_(new QLabel(panel_)),
      platform_(plainLabel(QString(), panel_)),
      percent_(plainLabel(QString(), panel_)),
      bar_(new QProgressBar(panel_)),
      phase_(new LineClampedLabel(2, panel_)),
      detail_(new LineClampedLabel(2, panel_)),
      report_(new QWidget(this)),
      unmatchedNote_(plainLabel(QString(), this)) {
  layout()->setSpacing(18);

  auto* runningColumn = new QVBoxLayout(running_);
  runningColumn->setContentsMargins(0, 0, 0, 0);
  runningColumn->setSpacing(16);
  auto* preparingLayout = new QHBoxLayout(preparingRow_);
  preparingLayout->setContentsMargins(0, 0, 0, 0);
  preparingLayout->setSpacing(10);
  auto* busy = new QProgressBar(preparingRow_);
  // An equal minimum and maximum of 0 makes the bar indeterminate.
  busy->setRange(0, 0);
  busy->setTextVisible(false);
  busy->setFixedWidth(120);
  preparingLayout->addWidget(busy);
  preparingLayout->addWidget(preparing_);
  preparingLayout->addStretch(1);
  runningColumn->addWidget(preparingRow_);
  runningColumn->addWidget(panel_);

  auto* panelColumn = new QVBoxLayout(panel_);
  panelColumn->setContentsMargins(14, 14, 14, 14);
  panelColumn->setSpacing(8);
  auto* headline = new QHBoxLayout;
  headline->setSpacing(6);
  headline->addWidget(platformIcon_);
  headline->addWidget(platform_);
  headline->addStretch(1);
  headline->addWidget(percent_);
  panelColumn->addLayout(headline);
  scaleFont(platform_, 1.08, QFont::DemiBold);
  QFont digits = percent_->font();
  digits.setFamily(QStringLiteral("monospace"));
  digits.setStyleHint(QFont::Monospace);
  percent_->setFont(digits);
  percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  makeSecondary(percent_);
  bar_->setRange(0, kBarSteps);
  bar_->setTextVisible(false);
  panelColumn->addWidget(bar_);
  scaleFont(phase_, 1.0, QFont::Medium);
  panelColumn->addWidget(phase_);
  scaleFont(detail_, 0.92);
  makeSecondary(detail_);
  panelColumn->addWidget(detail_);

  // Stays empty here; rebuildReport() reaches it through report_->layout() to add the list.
  auto* reportColumn = new QVBoxLayout(report_);
  reportColumn->setContentsMargins(0, 0, 0, 0);
  content().addWidget(running_);
  content().addWidget(report_);

  // The bottom row: the unmatched note, a stretch, then "Cancel Sync" while running or "Done" after.
  unmatchedNote_->setObjectName(QStringLiteral("unmatchedNote"));
  scaleFont(unmatchedNote_, 0.92);
  paintWith(unmatchedNote_, NamedColors::orange());
  addButtonRowWidget(unmatchedNote_);
  addButtonSpacer();
  cancelSync_ = addButton(QStringLiteral("Cancel Sync"), ButtonRole::other);
  cancelSync_->setProperty("role", QStringLiteral("destructive"));
  QPalette red = cancelSync_->palette();
  red.setColor(QPalette::ButtonText, NamedColors::red());
  cancelSync_->setPalette(red);
  done_ = addButton(QStringLiteral("Done"), ButtonRole::confirming);

  // Pressing it again asks again, which the model ignores: the run ends only with its report.
  connect(cancelSync_, &QPushButton::clicked, this, [this] { model_.cancelActiveSync(); });
  // Dropping the report can come back through lastSyncReportChanged to rebuildReport(), which
  // deletes the list but only hides this button. accept() then closes the sheet without passing
  // through reject().
  connect(done_, &QPushButton::clicked, this, [this] {
    model_.setLastSyncReport(std::nullopt);
    accept();
  });
  connect(&model_, &AppModel::isSyncingChanged, this, &SyncProgressSheet::refresh);
  connect(&model_, &AppModel::syncProgressChanged, this, &SyncProgressSheet::refresh);
  connect(&model_, &AppModel::lastSyncReportChanged, this, &SyncProgressSheet::rebuildReport);
  // The signals tell only of later changes, so a run or report already in the model is taken in
  // here. This comes last because refresh() uses both buttons.
  rebuildReport();
}

// Raising the total to at least 1 rules out a division by zero: 0 of 0 gives 0, and 1 of -5 counts
// as 1 of 1 and gives 100. Otherwise 2 of 3 gives 200 / 3 = 66.
std::int64_t SyncProgressSheet::percentage(const SyncProgressUpdate& update) {
  const std::int64_t total = std::max<std::int64_t>(update.totalSteps, 1);
  const std::int64_t completed = update.completedSteps;
  if (completed <= 0) return 0;
  if (completed >= total) return 100;
  // In whole numbers, so that 29 of 100 shows 29 and not the 28 a floating-point product would truncate to.
  if (completed <= std::numeric_limits<std::int64_t>::max() / 100) return completed * 100 / total;
  // Above 92,233,720,368,547,758 completed steps the product with 100 would overflow 64 bits, so
  // the division is done in long double.
  return static_cast<std::int64_t>(
      std::floor(static_cast<long double>(completed) * 100 / static_cast<long double>(total)));
}

// QDialog sends both Escape and the close button here. Returning without the base call keeps the
// dialog open while a run lasts.
void SyncProgressSheet::reject() {
  if (model_.isSyncing()) return;
  QDialog::reject();
}

// Deleting the old list also removes it from the layout and destroys its sections. Without a new
// report the pointer stays null and the note keeps its old text, which refresh() then hides.
void SyncProgressSheet::rebuildReport() {
  delete reportList_;
  reportList_ = nullptr;
  if (const std::optional<SyncExecutionReport>& report = model_.lastSyncReport()) {
    reportList_ = new QScrollArea(report_);
    reportList_->setObjectName(QStringLiteral("reportList"));
    reportList_->setFixedHeight(kProgressListHeight);
    reportList_->setWidgetResizable(true);
    reportList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    applyPanelListLook(reportList_);
    auto* inner = new QWidget(reportList_);
    inner->setBackgroundRole(QPalette::AlternateBase);
    inner->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(10);
    for (const PlatformSyncExecutionResult& result : report->platformResults)
      column->addWidget(reportSection(result, inner));
    // Takes up the spare height, so that a few short sections stay together at the top.
    column->addStretch(1);
    // The scroll area takes ownership of the inner widget, whose layout has to be set before this
    // call.
    reportList_->setWidget(inner);
    report_->layout()->addWidget(reportList_);
    const auto unmatched = static_cast<std::int64_t>(report->allUnmatched().size());
    unmatchedNote_->setText(unmatched > 0
                                ? plainNumber(unmatched) +
                                      QStringLiteral(" track(s) could not be matched automatically.")
                                : QString());
  }
  refresh();
}

// A running sync outranks a report: one that arrives while isSyncing is still true stays hidden
// until the flag drops. With neither, both views and both buttons are hidden and the title is
// empty.
void SyncProgressSheet::refresh() {
  const std::optional<SyncExecutionReport>& report = model_.lastSyncReport();
  const bool running = model_.isSyncing();
  const bool reporting = !running && report.has_value();
  running_->setVisible(running);
  cancelSync_->setVisible(running);
  report_->setVisible(reporting);
  done_->setVisible(reporting);
  unmatchedNote_->setVisible(reporting && !unmatchedNote_->text().isEmpty());

  QString title;
  QString subtitle;
  if (running) {
    title = QStringLiteral("Syncing Your Music Libraries");
    subtitle = QStringLiteral("Matching tracks across catalogs and applying your reviewed plan.");
    showProgress();
  } else if (reporting) {
    // Cancellation is tested first, so a cancelled run with a failed platform still reads "Sync
    // Cancelled".
    title = report->cancelled        ? QStringLiteral("Sync Cancelled")
            : report->allSucceeded() ? QStringLiteral("Sync Complete")
                                     : QStringLiteral("Sync Finished with Issues");
    subtitle = report->backupID ? QStringLiteral("Verified safety backup saved: ") +
                                      QString::fromStdString(*report->backupID)
                                : QStringLiteral("Review the summary for each platform below.");
  }
  // The header is set only when a text differs, not at each progress update. A missing subtitle
  // label compares as an empty subtitle.
  const LineClampedLabel* shownSubtitle = header().subtitleLabel();
  if (header().titleLabel()->fullText() != title ||
      (shownSubtitle ? shownSubtitle->fullText() : QString()) != subtitle)
    setHeader(title, subtitle.isEmpty() ? std::nullopt : std::optional<QString>(subtitle));
  // Comes after the visibility and the texts, since the height depends on both.
  fitHeight();
}

void SyncProgressSheet::showProgress() {
  const std::optional<SyncProgressUpdate>& progress = model_.syncProgress();
  preparingRow_->setVisible(!progress);
  panel_->setVisible(progress.has_value());
  if (!progress) return;
  // shownPlatform_ starts empty, so the first update always draws the symbol and name.
  if (progress->platform != shownPlatform_) {
    shownPlatform_ = progress->platform;
    showSymbol(*platformIcon_, symbolName(progress->platform), 16);
    platform_->setText(qText(displayName(progress->platform)));
  }
  // As wide as the widest percentage from the start, so no new text waits for a layout pass to fit.
  percent_->setMinimumWidth(percent_->fontMetrics().horizontalAdvance(QStringLiteral("100%")));
  percent_->setText(plainNumber(percentage(*progress)) + QStringLiteral("%"));
  // Rounded down, so the bar fills only at a fraction of 1: 0.99996 gives 9999, where rounding to
  // nearest would give 10000.
  bar_->setValue(static_cast<int>(std::floor(progress->fraction() * kBarSteps)));
  phase_->setFullText(displayPrefix(progress->phase));
  detail_->setFullText(displayPrefix(progress->detail));
}

}  // namespace mervane
