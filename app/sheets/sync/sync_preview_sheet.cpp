#include "app/sheets/sync/sync_preview_sheet.h"

#include <QButtonGroup>
#include <QFont>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>

#include "app/sheets/sync/wrapping_check_box.h"
#include "app/views/banner.h"
#include "app/views/change_row.h"
#include "app/views/named_colors.h"
#include "app/views/panel_list.h"
#include "app/views/plain_text.h"
#include "app/views/rounded_fill.h"
#include "app/views/scoped_change.h"
#include "app/views/segment_button.h"
#include "app/views/sheet_header.h"
#include "app/views/symbol_icon.h"
#include "app/views/text_styles.h"
#include "core/model/count_text.h"

namespace mervane {

namespace {

constexpr int kReviewSpacing = 16;
constexpr int kChangeListHeight = 320;
// How short the plan list may get on a short screen before the sheet's content scrolls instead.
constexpr int kLeastListHeight = 120;
constexpr int kPlatformColumnWidth = 150;

const QString kVerifiedBackupSubtitle = QStringLiteral(
    "Mervane saves a SHA-256 verified backup before changing any platform. You can roll back from Backups "
    "& History at any time.");

struct Titles {
  QString title;
  QString subtitle;
  QString primaryButton;
};

bool wipesMaster(const SyncPlan& plan) {
  return std::any_of(plan.targetPlans.begin(), plan.targetPlans.end(), [](const PlatformSyncPlan& target) {
    return target.isMaster && target.mode == PlatformSyncMode::overwrite &&
           (target.wipeTracks || target.wipePlaylists);
  });
}

bool needsAcknowledgement(const SyncPlan& plan) {
  return plan.totalDeletions() > 0 || plan.hasDestructiveWipe();
}

// The rollback wording wins over Demo, and Demo over the wipe wording. A Demo workspace takes no backup
// before it applies a plan, so its wording promises none.
Titles titles(const SyncPlan& plan, bool demo) {
  if (plan.isRollback && demo)
    return {QStringLiteral("Review Rollback Plan"),
            QStringLiteral("Demo workspace. Restores the simulated platform using its saved native "
                           "identifiers; no backup is taken."),
            QStringLiteral("Roll Back Demo")};
  if (plan.isRollback)
    return {QStringLiteral("Review Rollback Plan"),
            QStringLiteral("Mervane saves a fresh safety backup first, then restores your platform using its "
                           "saved native identifiers."),
            QStringLiteral("Back Up and Roll Back")};
  if (demo)
    return {QStringLiteral("Review Demo Sync Plan"),
            QStringLiteral("Demo workspace. Changes apply only to simulated Apple Music, Spotify, YouTube "
                           "Music, Tidal, Qobuz, and Deezer libraries."),
            QStringLiteral("Apply to Demo")};
  if (plan.hasDestructiveWipe())
    return {QStringLiteral("Review Wipe & Sync Plan"), kVerifiedBackupSubtitle,
            QStringLiteral("Back Up, Wipe & Sync")};
  return {QStringLiteral("Review Sync Plan"), kVerifiedBackupSubtitle, QStringLiteral("Back Up and Sync")};
}

// A Demo plan applies without a backup first, and its confirmation says so.
QString acknowledgementText(const SyncPlan& plan, bool demo) {
  const QString n = groupedNumber(plan.totalDeletions());
  if (plan.isRollback)
    return QStringLiteral(
               "I reviewed the rollback and confirm replacing %1 current item(s) with the verified "
               "backup.")
        .arg(n);
  if (demo)
    return QStringLiteral(
               "I reviewed the clean-slate wipe of %1 existing item(s) and confirm proceeding without a "
               "backup.")
        .arg(n);
  return QStringLiteral(
             "I reviewed the clean-slate wipe of %1 existing item(s) and confirm proceeding after "
             "backup.")
      .arg(n);
}

std::int64_t count(std::size_t n) {
  return static_cast<std::int64_t>(n);
}

QLabel* textLine(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

QLabel* secondaryLine(const QString& text, QWidget* parent, bool callout) {
  QLabel* label = textLine(text, parent);
  label->setForegroundRole(QPalette::PlaceholderText);
  if (callout) label->setFont(calloutFont(label->font()));
  return label;
}

QLabel* sectionHeader(const QString& text, QWidget* parent) {
  QLabel* label = secondaryLine(text, parent, false);
  QFont font = label->font();
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  return label;
}

QString segmentName(MusicPlatform platform, PlatformSyncMode mode) {
  return qText(rawValue(platform)) + QLatin1Char('.') + qText(rawValue(mode));
}

}  // namespace

SyncPreviewSheet::SyncPreviewSheet(SyncPlan plan, AppModel& model, QWidget* parent)
    : Sheet(kWidth, QString(), std::nullopt, parent),
      plan_(std::move(plan)),
      model_(model),
      masterBanner_(
          new Banner("exclamationmark.triangle.fill", NamedColors::orange(),
                     QStringLiteral("This plan wipes your Master library"),
                     QStringLiteral("You are about to clear the platform currently marked as Master. "
                                    "Confirm below only if you intend to wipe it."),
                     this)),
      list_(new QScrollArea(this)),
      acknowledgement_(new WrappingCheckBox(this)),
      masterWipe_(new WrappingCheckBox(this)) {
  layout()->setSpacing(kReviewSpacing);
  content().setSpacing(kReviewSpacing);
  belowError().setSpacing(kReviewSpacing);

  masterBanner_->setObjectName(QStringLiteral("masterWipeBanner"));
  content().addWidget(masterBanner_);
  list_->setObjectName(QStringLiteral("planList"));
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->viewport()->setBackgroundRole(QPalette::Base);
  applyPanelListLook(list_);
  content().addWidget(list_);
  // The list scrolls by itself; on a short screen it gets shorter rather than scroll inside the sheet.
  setGivingWay(*list_, kChangeListHeight, kLeastListHeight);

  acknowledgement_->setObjectName(QStringLiteral("acknowledgement"));
  masterWipe_->setObjectName(QStringLiteral("masterWipeAcknowledgement"));
  masterWipe_->setText(QStringLiteral("I understand this wipes my currently selected Master library."));
  belowError().addWidget(acknowledgement_);
  belowError().addWidget(masterWipe_);
  connect(&acknowledgement_->box(), &QCheckBox::toggled, this, [this](bool checked) {
    acknowledged_ = checked;
    refresh();
  });
  connect(&masterWipe_->box(), &QCheckBox::toggled, this, [this](bool checked) {
    acknowledgedMasterWipe_ = checked;
    refresh();
  });

  auto* note =
      secondaryLine(model_.demo() ? QStringLiteral("Demo mode takes no backup: its services are simulated.")
                                  : QStringLiteral("A verified backup runs automatically first."),
                    this, true);
  note->setMaximumHeight(note->fontMetrics().lineSpacing() * 2 + 2);
  // The note takes the room the buttons leave, keeping at least 12 clear before them.
  note->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  note->setContentsMargins(0, 0, 12, 0);
  addButtonRowWidget(note);
  connect(addButton(QStringLiteral("Cancel"), ButtonRole::cancelling), &QPushButton::clicked, this,
          &SyncPreviewSheet::cancel);
  connect(addButton(QString(), ButtonRole::confirming), &QPushButton::clicked, this,
          &SyncPreviewSheet::start);

  connect(&model_, &AppModel::syncPlanChanged, this, &SyncPreviewSheet::renderPlan);
  for (const auto signal : {&AppModel::errorChanged, &AppModel::busyDepthChanged, &AppModel::isSyncingChanged,
                            &AppModel::driftCheckRunningChanged})
    connect(&model_, signal, this, &SyncPreviewSheet::refresh);
  renderPlan();
}

const SyncPlan& SyncPreviewSheet::livePlan() const {
  return model_.syncPlan() ? *model_.syncPlan() : plan_;
}

QAbstractButton* SyncPreviewSheet::modeSegment(MusicPlatform platform, PlatformSyncMode mode) const {
  if (modePanel_.isNull()) return nullptr;
  return modePanel_->findChild<QAbstractButton*>(segmentName(platform, mode));
}

void SyncPreviewSheet::renderPlan() {
  const SyncPlan& plan = livePlan();
  const std::pair<std::string, std::int64_t> shown{plan.id, plan.totalDeletions()};
  if (shownPlan_ && *shownPlan_ != shown) {
    acknowledged_ = false;
    acknowledgedMasterWipe_ = false;
  }
  shownPlan_ = shown;

  const Titles texts = titles(plan, model_.demo());
  const SheetHeader& current = header();
  if (current.titleLabel()->fullText() != texts.title || current.subtitleLabel() == nullptr ||
      current.subtitleLabel()->fullText() != texts.subtitle)
    setHeader(texts.title, texts.subtitle);
  primaryButton().setText(withLiteralAmpersands(texts.primaryButton));

  const bool master = wipesMaster(plan);
  masterBanner_->setVisible(master);

  // The old panel may hold the segment whose click led here, so it goes once the click is over.
  if (QWidget* old = modePanel_) {
    content().removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  modePanel_ = nullptr;
  if (!plan.isRollback && !plan.targetPlans.empty()) {
    modePanel_ = buildModePanel(plan);
    content().insertWidget(content().indexOf(list_), modePanel_);
  }

  delete list_->takeWidget();
  list_->setWidget(buildListContent(plan));

  acknowledgement_->setVisible(needsAcknowledgement(plan));
  acknowledgement_->setText(acknowledgementText(plan, model_.demo()));
  masterWipe_->setVisible(master);
  {
    const QSignalBlocker blockAcknowledgement(&acknowledgement_->box());
    const QSignalBlocker blockMasterWipe(&masterWipe_->box());
    acknowledgement_->box().setChecked(acknowledged_);
    masterWipe_->box().setChecked(acknowledgedMasterWipe_);
  }
  refresh();
}

void SyncPreviewSheet::refresh() {
  const std::optional<std::string>& error = model_.error();
  setError(error ? std::optional<QString>(QString::fromStdString(*error)) : std::nullopt);

  const SyncPlan& plan = livePlan();
  const bool blocked = model_.syncHeldBack() || plan.totalOperations() == 0 ||
                       (needsAcknowledgement(plan) && !acknowledged_) ||
                       (wipesMaster(plan) && !acknowledgedMasterWipe_);
  primaryButton().setEnabled(!blocked);
}

QWidget* SyncPreviewSheet::buildModePanel(const SyncPlan& plan) {
  // The rows of the destination mode panel sit on a faint rounded fill.
  auto* panel = new RoundedFill(QPalette::WindowText, 0.10 * 0.45, this);
  panel->setObjectName(QStringLiteral("modePanel"));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  auto* heading = textLine(QStringLiteral("Destination Mode"), panel);
  QFont headline = heading->font();
  headline.setWeight(QFont::DemiBold);
  heading->setFont(headline);
  column->addWidget(heading);

  for (const PlatformSyncPlan& target : plan.targetPlans) {
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    auto* name = new QWidget(panel);
    name->setFixedWidth(kPlatformColumnWidth);
    auto* nameRow = new QHBoxLayout(name);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(6);
    auto* icon = new QLabel(name);
    showSymbol(*icon, symbolName(target.platform), 16);
    nameRow->addWidget(icon);
    nameRow->addWidget(textLine(qText(displayName(target.platform)), name), 1);
    row->addWidget(name, 0, Qt::AlignVCenter);

    auto* picker = new QWidget(panel);
    picker->setAccessibleName(QStringLiteral("Mode"));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    auto* group = new QButtonGroup(picker);
    group->setExclusive(true);
    for (const PlatformSyncMode mode : kAllPlatformSyncModes) {
      auto* segment = new SegmentButton(withLiteralAmpersands(qText(displayName(mode))), picker);
      segment->setObjectName(segmentName(target.platform, mode));
      segment->setChecked(mode == target.mode);
      group->addButton(segment, static_cast<int>(mode));
      segments->addWidget(segment);
    }
    const MusicPlatform platform = target.platform;
    connect(group, &QButtonGroup::idClicked, this,
            [this, platform](int id) { chooseMode(platform, static_cast<PlatformSyncMode>(id)); });
    row->addWidget(picker, 0, Qt::AlignVCenter);
    row->addStretch(1);
    column->addLayout(row);
  }
  return panel;
}

void SyncPreviewSheet::chooseMode(MusicPlatform platform, PlatformSyncMode mode) {
  const SyncPlan& plan = livePlan();
  const auto target =
      std::find_if(plan.targetPlans.begin(), plan.targetPlans.end(),
                   [platform](const PlatformSyncPlan& shown) { return shown.platform == platform; });
  if (target == plan.targetPlans.end()) return;
  const PlatformSyncMode current = target->mode;
  const std::string shownID = plan.id;
  // A click on the mode already shown chooses nothing.
  if (mode != current) model_.updateModeInActivePlan(mode, platform);
  if (livePlan().id != shownID) return;
  // The picker shows the plan's mode until the rebuilt plan replaces it.
  for (const PlatformSyncMode shown : kAllPlatformSyncModes) {
    if (QAbstractButton* segment = modeSegment(platform, shown)) {
      const QSignalBlocker block(segment);
      segment->setChecked(shown == current);
    }
  }
}

QWidget* SyncPreviewSheet::buildListContent(const SyncPlan& plan) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("planListContent"));
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(14, 10, 14, 12);
  column->setSpacing(6);

  bool first = true;
  const auto startSection = [&](const QString& title) {
    if (!first) column->addSpacing(10);
    first = false;
    column->addWidget(sectionHeader(title, content));
  };

  for (const PlatformSyncPlan& target : plan.targetPlans) {
    const QString name = qText(displayName(target.platform));
    startSection(QStringLiteral("%1: %2 (%3)")
                     .arg(name, qText(displayName(target.mode)),
                          groupedCount(count(target.changes.size()), "action", "actions")));

    auto* summary = new QVBoxLayout;
    summary->setContentsMargins(0, 2, 0, 2);
    summary->setSpacing(4);
    if (target.mode == PlatformSyncMode::overwrite) {
      QLabel* wipe = textLine(
          QStringLiteral("Clean Slate Wipe: removes %1 and %2 first.")
              .arg(groupedCount(target.wipeExistingTracksCount, "existing song", "existing songs"),
                   plainCount(target.wipeExistingPlaylistsCount, "owned playlist", "owned playlists")),
          content);
      QFont font = calloutFont(wipe->font());
      font.setWeight(QFont::Medium);
      wipe->setFont(font);
      // Both roles: over the list's background a label draws in the text role.
      QPalette red = wipe->palette();
      red.setColor(QPalette::WindowText, NamedColors::red());
      red.setColor(QPalette::Text, NamedColors::red());
      wipe->setPalette(red);
      summary->addWidget(wipe);
    }
    const auto playlists =
        std::count_if(target.playlistOps.begin(), target.playlistOps.end(),
                      [](const PlaylistSyncOp& op) { return op.action != PlaylistSyncOp::Action::remove; });
    summary->addWidget(secondaryLine(
        QStringLiteral("Populates %1 \u00B7 %2 \u00B7 %3")
            .arg(groupedCount(count(target.tracksToAddToLibrary.size()), "library song", "library songs"),
                 groupedCount(count(target.tracksToFavorite.size()), "favorite", "favorites"),
                 plainCount(playlists, "playlist", "playlists")),
        content, true));
    column->addLayout(summary);

    if (target.changes.empty()) {
      column->addWidget(
          secondaryLine(QStringLiteral("%1 already matches this plan.").arg(name), content, false));
      continue;
    }
    const std::size_t listed = std::min(target.changes.size(), kListedChanges);
    for (std::size_t i = 0; i < listed; ++i) {
      // Rows are told apart by platform and change id, as one change id may appear on several platforms.
      const ScopedChange scoped{.scope = std::string(rawValue(target.platform)), .change = target.changes[i]};
      auto* row = new ChangeRow(scoped.change, content);
      row->setObjectName(QString::fromStdString(scoped.identity().first + "/" + scoped.identity().second));
      column->addWidget(row);
    }
    if (target.changes.size() > kListedChanges) {
      const std::int64_t more = count(target.changes.size() - kListedChanges);
      column->addWidget(secondaryLine(
          QStringLiteral("And %1 more %2.")
              .arg(groupedNumber(more), QString::fromUtf8(countWord(more, "change", "changes"))),
          content, true));
    }
  }

  if (!plan.notes.empty()) {
    startSection(QStringLiteral("Notes"));
    for (const std::string& note : plan.notes)
      column->addWidget(secondaryLine(QString::fromStdString(note), content, true));
  }
  column->addStretch(1);
  return content;
}

void SyncPreviewSheet::stopFollowingModel() {
  disconnect(&model_, nullptr, this, nullptr);
}

void SyncPreviewSheet::cancel() {
  stopFollowingModel();
  model_.setError(std::nullopt);
  model_.dismissSyncPlan();
  done(QDialog::Rejected);
}

void SyncPreviewSheet::start() {
  stopFollowingModel();
  model_.setError(std::nullopt);
  model_.executeActiveSyncPlan();
  done(QDialog::Accepted);
}

}  // namespace mervane
