/*
 * Shows a sync plan for review, lets the user change a destination's mode, and tells the model to
 * run the plan or drop it. A changed plan in the model rebuilds the mode panel and the list, while
 * a changed error or busy state only updates the error text and the primary button. Both paths end
 * by measuring the sheet against the screen: if the roomy arrangement does not fit, the warning,
 * the mode pickers and the confirmations move into the scrolling list. The ticks are kept as flags
 * outside the widgets, so they survive a rebuild, but not a plan with another id or number of
 * deletions. Closing cuts the link to the model before anything else.
 */
#include "app/sheets/sync/sync_preview_sheet.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "app/sheets/sync/wrapping_check_box.h"
#include "app/views/banner.h"
#include "app/views/change_row.h"
#include "app/views/line_clamped_label.h"
#include "app/views/named_colors.h"
#include "app/views/panel_list.h"
#include "app/views/plain_text.h"
#include "app/views/rounded_fill.h"
#include "app/views/scoped_change.h"
#include "app/views/segment_button.h"
#include "app/views/sheet_header.h"
#include "app/views/symbol_icon.h"
#include "app/views/text_styles.h"
#include "app/views/window_placement.h"
#include "core/model/count_text.h"

namespace mervane {

namespace {

constexpr int kReviewSpacing = 16;
// The roomy list's full height, and also the most its measured least height can come to.
constexpr int kChangeListHeight = 320;
// How short the compact arrangement's list may get before the sheet's content scrolls around it.
constexpr int kLeastListHeight = 120;
// Fixed, so that the pickers of all destinations start at the same x whatever the length of the
// label before them.
constexpr int kPlatformColumnWidth = 150;
// Change rows the roomy arrangement keeps in view whole however short the screen; on a shorter one the
// sheet turns compact.
constexpr int kRowsInView = 4;
constexpr int kSectionGap = 10;

const QString kVerifiedBackupSubtitle = QStringLiteral(
    "Mervane saves a SHA-256 verified backup before changing any platform. You can roll back from Backups "
    "& History at any time.");

struct Titles {
  QString title;
  QString subtitle;
  QString primaryButton;
};

// Overwrite mode alone is not enough: a Master on overwrite with both wipe flags off gives false,
// and then neither the warning nor the second confirmation appears.
bool wipesMaster(const SyncPlan& plan) {
  return std::any_of(plan.targetPlans.begin(), plan.targetPlans.end(), [](const PlatformSyncPlan& target) {
    return target.isMaster && target.mode == PlatformSyncMode::overwrite &&
           (target.wipeTracks || target.wipePlaylists);
  });
}

// Either condition is enough, so a plan that counts as a destructive wipe needs the tick even when
// it totals 0 deletions.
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
  // The same total is part of what renderPlan() compares, so whenever the number in this sentence
  // changes, a tick given for the old number is cleared.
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

// Plain text is set because QLabel otherwise guesses the format, and a plan note that looks like
// markup would be drawn as rich text.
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

// The key that ties a segment to its platform and mode: buildModeRow() sets it as the object name,
// and modeSegment() and chooseMode() search by it. Both arrangements use the same names, so a
// search has to start from one arrangement's holder and not from the sheet.
QString segmentName(MusicPlatform platform, PlatformSyncMode mode) {
  return qText(rawValue(platform)) + QLatin1Char('.') + qText(rawValue(mode));
}

// Wrapped text grows taller as it gets narrower, and its size hint assumes a width of its own, so
// the height at the real width is asked for first.
int heightAt(QLayoutItem& item, int width) {
  return item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
}

int heightAt(QWidget& widget, int width) {
  return widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
}

}  // namespace

// The title is passed empty because renderPlan() sets it from the plan. The plan given here is
// only a fallback: whenever the model holds a plan, that one is shown.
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
  // The content follows the viewport's width, so long lines wrap. With the horizontal bar off as
  // well, nothing can be scrolled sideways.
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->viewport()->setBackgroundRole(QPalette::Base);
  applyPanelListLook(list_);
  content().addWidget(list_);

  acknowledgement_->setObjectName(QStringLiteral("acknowledgement"));
  masterWipe_->setObjectName(QStringLiteral("masterWipeAcknowledgement"));
  masterWipe_->setText(QStringLiteral("I understand this wipes my currently selected Master library."));
  belowError().addWidget(acknowledgement_);
  belowError().addWidget(masterWipe_);
  // The tick goes into a flag because renderPlan() sets the box from it after each rebuild, and
  // refresh() reads the flag, not the box.
  connect(&acknowledgement_->box(), &QCheckBox::toggled, this, [this](bool checked) {
    acknowledged_ = checked;
    refresh();
  });
  connect(&masterWipe_->box(), &QCheckBox::toggled, this, [this](bool checked) {
    acknowledgedMasterWipe_ = checked;
    refresh();
  });

  // Two lines at most; a longer text ends in "…" with the whole of it in the tooltip.
  auto* note = new LineClampedLabel(2, this);
  note->setForegroundRole(QPalette::PlaceholderText);
  note->setFont(calloutFont(note->font()));
  note->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  note->setFullText(model_.demo() ? QStringLiteral("Demo mode takes no backup: its services are simulated.")
                                  : QStringLiteral("A verified backup runs automatically first."));
  // The note takes the room the buttons leave, keeping at least 12 clear before them, as tall as its lines.
  QSizePolicy wide(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // A newly made size policy has height-for-width off. Without this line the row would not ask how
  // tall the note is at the width it gets.
  wide.setHeightForWidth(true);
  note->setSizePolicy(wide);
  note->setContentsMargins(0, 0, 12, 0);
  addButtonRowWidget(note);
  connect(addButton(QStringLiteral("Cancel"), ButtonRole::cancelling), &QPushButton::clicked, this,
          &SyncPreviewSheet::cancel);
  // Added without text, since its wording depends on the plan and is written on each render.
  connect(addButton(QString(), ButtonRole::confirming), &QPushButton::clicked, this,
          &SyncPreviewSheet::start);

  connect(&model_, &AppModel::syncPlanChanged, this, &SyncPreviewSheet::renderPlan);
  for (const auto signal : {&AppModel::errorChanged, &AppModel::busyDepthChanged, &AppModel::isSyncingChanged,
                            &AppModel::driftCheckRunningChanged})
    connect(&model_, signal, this, &SyncPreviewSheet::refresh);
  // Comes last, as it writes to the header, the confirming button, the list and the boxes set up
  // above.
  renderPlan();
}

// The result may refer to the model's own plan, so it must not be used after a call that can
// replace or clear that plan. chooseMode() copies what it needs first for this reason.
const SyncPlan& SyncPreviewSheet::livePlan() const {
  return model_.syncPlan() ? *model_.syncPlan() : plan_;
}

QAbstractButton* SyncPreviewSheet::modeSegment(MusicPlatform platform, PlatformSyncMode mode) const {
  // Both arrangements' pickers exist; the one shown answers.
  const QWidget* holder = compact_ ? list_->widget() : modePanel_.data();
  // A rollback has no mode panel, so the roomy arrangement has nothing to search. In either
  // arrangement a platform the plan does not target gives null too.
  if (holder == nullptr) return nullptr;
  return holder->findChild<QAbstractButton*>(segmentName(platform, mode));
}

void SyncPreviewSheet::setVisible(bool visible) {
  if (visible) {
    // Polishing settles the font and style that the heights are measured with. Arranging before
    // the base class shows the sheet lets it open in the right arrangement instead of changing in
    // view.
    ensurePolished();
    arrange();
  }
  Sheet::setVisible(visible);
}

bool SyncPreviewSheet::event(QEvent* event) {
  const bool handled = Sheet::event(event);
  if (event->type() == QEvent::LayoutRequest) arrange();
  // A new height may come from a new screen area: the arrangement is looked at again once it settles.
  if (event->type() == QEvent::Resize) QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
  return handled;
}

void SyncPreviewSheet::renderPlan() {
  const SyncPlan& plan = livePlan();
  // Ticks hold for one plan id and one number of deletions. If the user confirmed 40 deletions and
  // the rebuilt plan has 55, both flags are cleared, even under the same id. A render with the
  // same pair keeps them, and so does the first, when nothing has been shown yet.
  const std::pair<std::string, std::int64_t> shown{plan.id, plan.totalDeletions()};
  if (shownPlan_ && *shownPlan_ != shown) {
    acknowledged_ = false;
    acknowledgedMasterWipe_ = false;
  }
  shownPlan_ = shown;

  const Titles texts = titles(plan, model_.demo());
  const SheetHeader& current = header();
  // A missing subtitle counts as a difference, and that test has to stand before the one that
  // reads its text. When the wording is unchanged the header is left alone.
  if (current.titleLabel()->fullText() != texts.title || current.subtitleLabel() == nullptr ||
      current.subtitleLabel()->fullText() != texts.subtitle)
    setHeader(texts.title, texts.subtitle);
  primaryButton().setText(withLiteralAmpersands(texts.primaryButton));

  // The old panel and list may hold the segment whose click led here, so they go once the click is over.
  if (QWidget* old = modePanel_) {
    // Deletion waits for the event loop, so the old panel is taken out of the layout and hidden
    // now. Otherwise it would stand beside its replacement until then.
    content().removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  modePanel_ = nullptr;
  if (!plan.isRollback && !plan.targetPlans.empty()) {
    modePanel_ = buildModePanel(plan);
    // The position is looked up each time because it varies: with the warning at 0 the list is at
    // 1 and the panel goes in at 1, while in the compact arrangement the warning is elsewhere and
    // the panel goes in at 0.
    content().insertWidget(content().indexOf(list_), modePanel_);
  }

  // Where the reader was in the list stays where it was: in the compact arrangement a mode click sits there.
  const int scrolled = list_->verticalScrollBar()->value();
  // takeWidget() hands the old content back undeleted. Calling setWidget() straight away would
  // delete it on the spot, together with the clicked segment and, in the compact arrangement, the
  // warning and the confirmations still inside it.
  QWidget* oldList = list_->takeWidget();
  list_->setWidget(buildListContent(plan));
  // The warning and the confirmations leave the old list before it goes.
  placeParts();
  if (oldList != nullptr) {
    oldList->hide();
    oldList->deleteLater();
  }
  list_->verticalScrollBar()->setValue(scrolled);

  acknowledgement_->setText(acknowledgementText(plan, model_.demo()));
  {
    // Setting the boxes would otherwise emit toggled and run refresh() in the middle of the
    // render. The single call at the end covers both.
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
  // Each tick counts only while the plan calls for it. A plan that wipes the Master needs both,
  // one that only deletes needs the first, and a plan with no operations stays blocked whatever is
  // ticked.
  const bool blocked = model_.syncHeldBack() || plan.totalOperations() == 0 ||
                       (needsAcknowledgement(plan) && !acknowledged_) ||
                       (wipesMaster(plan) && !acknowledgedMasterWipe_);
  primaryButton().setEnabled(!blocked);
  // An error takes room of its own, which may leave the roomy arrangement too little.
  arrange();
}

// Runs after each rebuild of the list, which brings a new empty tail, and whenever the arrangement
// flips. Adding a widget to a layout takes it out of its former one, so a part is never in both
// places.
void SyncPreviewSheet::placeParts() {
  const SyncPlan& plan = livePlan();
  const bool master = wipesMaster(plan);
  const bool deletions = needsAcknowledgement(plan);
  if (compact_ && tail_) {
    auto* tail = static_cast<QVBoxLayout*>(tail_->layout());
    for (QWidget* part : std::initializer_list<QWidget*>{masterBanner_, acknowledgement_, masterWipe_})
      tail->addWidget(part);
  } else {
    // Index 0 keeps the warning above the mode panel and the list.
    content().insertWidget(0, masterBanner_);
    belowError().addWidget(acknowledgement_);
    belowError().addWidget(masterWipe_);
  }
  // Visibility is set after the moves, because giving a widget another parent hides it.
  masterBanner_->setVisible(master);
  acknowledgement_->setVisible(deletions);
  masterWipe_->setVisible(master);
  // An empty tail stays hidden, or its top margin would leave a gap below the last section. It is
  // passed over in the loop below, which would show it in every compact arrangement.
  if (tail_) tail_->setVisible(compact_ && (master || deletions));
  for (QWidget* part : std::as_const(compactParts_))
    if (part != tail_) part->setVisible(compact_);
  if (modePanel_) modePanel_->setVisible(!compact_);
}

void SyncPreviewSheet::arrange() {
  // Fitting the height and moving parts can send the sheet the same events that call this method.
  // The guard makes such a nested call return at once.
  if (arranging_) return;
  const QScopedValueRollback<bool> guard(arranging_, true);
  // Has to come before roomyFits(), which takes the room of the header, the error and the buttons
  // from the sheet's current height.
  fitHeight();
  if (const bool compact = !roomyFits(); compact != compact_) {
    compact_ = compact;
    placeParts();
  }
  // The first number is the list's full height, the second the least it may shrink to. Compact
  // content 900 high gives 900 and 120, so the list grows with its content and the sheet does the
  // scrolling. The roomy list gets 320 and the height measured for its first rows.
  const std::pair<int, int> heights =
      compact_ ? std::pair{std::max(heightAt(*list_->widget(), listContentWidth()), 1), kLeastListHeight}
               : std::pair{kChangeListHeight, leastRoomyListHeight()};
  if (heights != listHeights_) {
    listHeights_ = heights;
    // The list stands at its full height for a moment, which would take it back to its top.
    QScrollBar& bar = *list_->verticalScrollBar();
    const int scrolled = bar.value();
    setGivingWay(*list_, heights.first, heights.second);
    bar.setValue(scrolled);
  }
}

// Works out the height the roomy arrangement would need, whichever one is in use, so that both
// give the same answer and the sheet does not flip back and forth. Without a valid screen area it
// answers yes.
bool SyncPreviewSheet::roomyFits() const {
  const QRect area = screenArea();
  if (!area.isValid()) return true;
  const SyncPlan& plan = livePlan();
  const QMargins margins = layout()->contentsMargins();
  const int inner = width() - margins.left() - margins.right();
  const int spacing = layout()->spacing();

  int confirmations = 0;
  int shown = 0;
  for (const auto& [box, needed] :
       {std::pair{acknowledgement_, needsAcknowledgement(plan)}, std::pair{masterWipe_, wipesMaster(plan)}}) {
    if (!needed) continue;
    confirmations += heightAt(*box, inner);
    ++shown;
  }
  // Gaps between the boxes plus one before them. Two boxes of 40 with spacing 16 come to 80 + 16 +
  // 16 = 112, and a single box to 40 + 0 + 16 = 56.
  if (shown > 0) confirmations += belowError().spacing() * (shown - 1) + spacing;

  // The header, the error and the buttons, as the frame has just fitted them.
  int others = height();
  if (!contentScroller().isHidden()) others -= contentScroller().height() + spacing;
  // Only the roomy arrangement has the confirmations outside the scroller; in the compact one they
  // went with it. For a roomy sheet 700 high, with a scroller of 400 and confirmations of 112,
  // this leaves 700 - 416 - 112 = 172. The last line adds the confirmations back in both cases.
  if (!compact_) others -= confirmations;

  // The list counts at its least height, not its full one, so the sheet turns compact only when
  // shrinking the list would not be enough.
  int body = leastRoomyListHeight();
  if (wipesMaster(plan)) body += heightAt(*masterBanner_, inner) + content().spacing();
  if (modePanel_) body += heightAt(*modePanel_, inner) + content().spacing();
  return others + spacing + body + confirmations <= area.height() - kTitleBarRoom;
}

// Adds up the column down to the fourth change row, across sections if need be. With a heading of
// 20, a summary of 24 and rows of 40, that is 10 + 20 + 6 + 24 + 4 × (6 + 40) = 244, and 256 with
// the bottom margin. With fewer rows it stops after the last one, with none it takes all the
// content, and the result is capped at 320.
int SyncPreviewSheet::leastRoomyListHeight() const {
  const QWidget* content = list_->widget();
  auto* column = content != nullptr ? qobject_cast<QVBoxLayout*>(content->layout()) : nullptr;
  if (column == nullptr) return kChangeListHeight;
  const int width = listContentWidth();
  const QMargins margins = column->contentsMargins();
  // Laid out as a box layout does: spacing between shown items, none beside a spacer.
  int height = margins.top();
  int throughLastRow = -1;
  int rows = 0;
  bool previous = false;
  for (int i = 0; i < column->count() && rows < kRowsInView; ++i) {
    QLayoutItem* item = column->itemAt(i);
    // Skipped by membership and not by visibility, because in the compact arrangement these parts
    // are showing while the roomy height is measured.
    if (QWidget* widget = item->widget(); widget != nullptr && compactParts_.contains(widget)) continue;
    // A spacer adds its own height and leaves the spacing of the next item due, so a later
    // section's heading is counted 10 + 6 = 16 below the item before it.
    if (item->spacerItem() != nullptr) {
      height += item->spacerItem()->sizeHint().height();
      continue;
    }
    if (item->isEmpty()) continue;
    if (previous) height += column->spacing();
    previous = true;
    height += heightAt(*item, width);
    if (qobject_cast<ChangeRow*>(item->widget()) != nullptr) {
      ++rows;
      throughLastRow = height;
    }
  }
  const int least = (throughLastRow >= 0 ? throughLastRow : height) + margins.bottom();
  return std::min(least, kChangeListHeight);
}

// The scroll bar's width is taken off even when no bar shows. The measured height then does not
// change as the bar comes and goes, and if it is off, it is too tall rather than too short.
int SyncPreviewSheet::listContentWidth() const {
  const QMargins margins = layout()->contentsMargins();
  return width() - margins.left() - margins.right() -
         style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_->verticalScrollBar());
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
    auto* name = new QWidget(panel);
    auto* nameRow = new QHBoxLayout(name);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(6);
    auto* icon = new QLabel(name);
    showSymbol(*icon, symbolName(target.platform), 16);
    nameRow->addWidget(icon);
    nameRow->addWidget(textLine(qText(displayName(target.platform)), name), 1);
    column->addWidget(buildModeRow(target, name, panel));
  }
  return panel;
}

// Builds the picker row for both arrangements; only the label differs. The label is moved under
// the row, so it is deleted along with it.
QWidget* SyncPreviewSheet::buildModeRow(const PlatformSyncPlan& target, QWidget* label, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  label->setParent(row);
  label->setFixedWidth(kPlatformColumnWidth);
  line->addWidget(label, 0, Qt::AlignVCenter);

  auto* picker = new QWidget(row);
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
    // The mode's number serves as the button id, which lets the click handler below cast the id
    // straight back to a mode.
    group->addButton(segment, static_cast<int>(mode));
    segments->addWidget(segment);
  }
  // Copied for the handler, since the target belongs to a plan that may be gone by the time of a
  // click.
  const MusicPlatform platform = target.platform;
  connect(group, &QButtonGroup::idClicked, this,
          [this, platform](int id) { chooseMode(platform, static_cast<PlatformSyncMode>(id)); });
  line->addWidget(picker, 0, Qt::AlignVCenter);
  line->addStretch(1);
  return row;
}

// The click has already moved the check in one picker, before the plan agrees. With merge shown
// and overwrite clicked, the pickers go back to merge here and show overwrite only once a plan
// with that mode is rendered.
void SyncPreviewSheet::chooseMode(MusicPlatform platform, PlatformSyncMode mode) {
  const SyncPlan& plan = livePlan();
  const auto target =
      std::find_if(plan.targetPlans.begin(), plan.targetPlans.end(),
                   [platform](const PlatformSyncPlan& shown) { return shown.platform == platform; });
  if (target == plan.targetPlans.end()) return;
  // Mode and id are copied before the model is called, because the update may replace the plan
  // they are read from.
  const PlatformSyncMode current = target->mode;
  const std::string shownID = plan.id;
  // A click on the mode already shown chooses nothing.
  if (mode != current) model_.updateModeInActivePlan(mode, platform);
  // Another id means the plan was replaced during the call and its pickers carry the new mode.
  // Resetting them to the old one would be wrong.
  if (livePlan().id != shownID) return;
  // Both arrangements' pickers show the plan's mode until the rebuilt plan replaces it.
  for (const QWidget* holder : {modePanel_.data(), list_->widget()}) {
    if (holder == nullptr) continue;
    for (const PlatformSyncMode shown : kAllPlatformSyncModes) {
      if (auto* segment = holder->findChild<QAbstractButton*>(segmentName(platform, shown))) {
        const QSignalBlocker block(segment);
        // The checked button of an exclusive group ignores being unchecked, so it is checking the
        // current mode's segment that clears the clicked one.
        segment->setChecked(shown == current);
      }
    }
  }
}

// Returns a widget without a parent; the scroll area owns it once it is set there. The tail is
// left empty, so placeParts() has to run afterwards.
QWidget* SyncPreviewSheet::buildListContent(const SyncPlan& plan) {
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("planListContent"));
  content->setAutoFillBackground(false);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(14, 10, 14, 12);
  column->setSpacing(6);
  // The entries belong to the content being replaced and must not be shown or hidden once it is
  // deleted.
  compactParts_.clear();

  bool first = true;
  const auto startSection = [&](const QString& title) {
    if (!first) column->addSpacing(kSectionGap);
    first = false;
    column->addWidget(sectionHeader(title, content));
  };

  for (const PlatformSyncPlan& target : plan.targetPlans) {
    const QString name = qText(displayName(target.platform));
    startSection(QStringLiteral("%1: %2 (%3)")
                     .arg(name, qText(displayName(target.mode)),
                          groupedCount(count(target.changes.size()), "action", "actions")));
    // The compact arrangement's picker for this destination.
    if (!plan.isRollback) {
      // A rollback gets no picker, in line with the mode panel, which renderPlan() leaves out for
      // it.
      QWidget* modeRow = buildModeRow(target, textLine(QStringLiteral("Destination Mode"), content), content);
      modeRow->setVisible(compact_);
      column->addWidget(modeRow);
      compactParts_.append(modeRow);
    }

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
    // Removals are left out because the line tells what the platform will receive: five operations
    // with two removals count as 3 playlists.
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
    // Rows stop at the cap and one closing line counts the rest, so one change beyond it reads
    // "And 1 more". The section heading still counts them all.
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

  // In the compact arrangement the warning and the confirmations follow the plan.
  tail_ = new QWidget(content);
  tail_->setObjectName(QStringLiteral("planListTail"));
  auto* tail = new QVBoxLayout(tail_);
  tail->setContentsMargins(0, kSectionGap, 0, 0);
  tail->setSpacing(kReviewSpacing);
  tail_->setVisible(false);
  column->addWidget(tail_);
  compactParts_.append(tail_);
  // Takes up spare height when the plan is shorter than the viewport, so the sections stay
  // together at the top instead of spreading out.
  column->addStretch(1);
  return content;
}

void SyncPreviewSheet::stopFollowingModel() {
  disconnect(&model_, nullptr, this, nullptr);
}

// The disconnect has to come first. Dismissing the plan would otherwise call renderPlan(), and
// with no plan in the model the closing sheet would be rebuilt from the one it was opened with.
void SyncPreviewSheet::cancel() {
  stopFollowingModel();
  model_.setError(std::nullopt);
  model_.dismissSyncPlan();
  done(QDialog::Rejected);
}

// Runs the model's active plan, with any mode changes made here, not the copy the sheet was opened
// with. The ticks are not read again: refresh() has already decided whether the button can be
// clicked.
void SyncPreviewSheet::start() {
  stopFollowingModel();
  model_.setError(std::nullopt);
  model_.executeActiveSyncPlan();
  done(QDialog::Accepted);
}

}  // namespace mervane
