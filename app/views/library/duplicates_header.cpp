/*
 * Keeps the Duplicates header in step with the model and the navigator. The constructor builds the
 * widgets and connects the change signals to refresh(), which recomputes texts, checked segment
 * and enabled states, then has placeButtons() choose the row for the buttons. Clicks go the other
 * way: they only set a filter or a confirmation flag on the navigator. A segment's id in the
 * button group is its index in kAllDuplicateFilters, and the construction loop, the click handler
 * and refresh() all rely on that.
 */
#include "app/views/library/duplicates_header.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/divider.h"
#include "app/views/line_clamped_label.h"
#include "app/views/named_colors.h"
#include "app/views/segment_button.h"
#include "app/views/text_styles.h"

namespace mervane {

namespace {

// Also part of the width sums in minimumSizeHint() and placeButtons(), which have to match the
// margins set on column_.
constexpr int kSideMargin = 20;
constexpr int kSpacing = 12;

// A button of the destructive role, as the confirmation dialogs draw it: its text in red while it can be
// pressed, like any disabled button while it cannot.
void makeDestructive(QPushButton& button) {
  button.setProperty("role", QStringLiteral("destructive"));
  // Starts with no colors of its own. The Disabled group is left unset, so a disabled button still
  // takes its text color from the usual palette.
  QPalette red;
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    red.setColor(group, QPalette::ButtonText, NamedColors::red());
  button.setPalette(red);
}

}  // namespace

// Members are initialized in the order the class declares them, so buttons_ must stay declared
// before clean_, which takes it as its parent.
DuplicatesHeader::DuplicatesHeader(AppModel& model, Navigator& ui, QWidget* parent)
    : QWidget(parent),
      model_(model),
      ui_(ui),
      scopes_(new QButtonGroup(this)),
      scope_(new QWidget(this)),
      buttons_(new QWidget(this)),
      clean_(new QPushButton(QStringLiteral("Clean Mervane Only\u2026"), buttons_)) {
  auto* outer = new QVBoxLayout(this);
  // No margins here, so that the divider runs the full width; only column_ is inset.
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  column_ = new QVBoxLayout;
  column_->setContentsMargins(kSideMargin, 10, kSideMargin, 10);
  column_->setSpacing(10);
  outer->addLayout(column_);
  outer->addWidget(horizontalDivider(this));

  // A segmented picker whose title is not shown; assistive technologies read it.
  scope_->setObjectName(QStringLiteral("duplicateScope"));
  scope_->setAccessibleName(QStringLiteral("Duplicate Scope"));
  scope_->setMaximumWidth(kScopeMaximumWidth);
  auto* segments = new QHBoxLayout(scope_);
  segments->setContentsMargins(0, 0, 0, 0);
  segments->setSpacing(0);
  for (std::size_t i = 0; i < kAllDuplicateFilters.size(); ++i) {
    // The text stays empty until the refresh() at the end of the constructor fills it in.
    auto* segment = new SegmentButton(QString(), scope_);
    // Each segment as wide as its text: none is cut.
    segment->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    scopes_->addButton(segment, static_cast<int>(i));
    segments->addWidget(segment);
  }
  scopes_->setExclusive(true);

  auto* buttons = new QHBoxLayout(buttons_);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(kSpacing);
  buttons->addWidget(clean_);

  row_ = new QHBoxLayout;
  row_->setSpacing(kSpacing);
  row_->addWidget(scope_);
  row_->addStretch(1);
  // The buttons start on the picker's row to match besideScope_, which begins as true.
  // placeButtons() does nothing while its answer equals that flag, so another starting row would
  // leave flag and layout disagreeing.
  row_->addWidget(buttons_);
  column_->addLayout(row_);
  buttonRow_ = new QHBoxLayout;
  buttonRow_->setSpacing(0);
  buttonRow_->addStretch(1);
  column_->addLayout(buttonRow_);

  help_ = new LineClampedLabel(2, this);
  help_->setObjectName(QStringLiteral("help"));
  help_->setFont(calloutFont(help_->font()));
  help_->setForegroundRole(QPalette::PlaceholderText);
  // Chosen once: refresh() does not touch the help text.
  help_->setFullText(QString::fromUtf8(model_.demo() ? kDemoHelp : kHelp));
  column_->addWidget(help_);

  // idClicked comes from clicks and not from setChecked(), so the checks set by refresh() do not
  // loop back into the navigator.
  connect(scopes_, &QButtonGroup::idClicked, this,
          [this](int id) { ui_.setDuplicateFilter(kAllDuplicateFilters[static_cast<std::size_t>(id)]); });
  connect(clean_, &QPushButton::clicked, this, [this] { ui_.setConfirmDeduplicate(true); });
  // The braced list deduces a single element type, so a signal added here must have the same
  // signature as the others.
  for (const auto signal :
       {&AppModel::duplicatesChanged, &AppModel::sameAlbumDuplicatesChanged,
        &AppModel::crossAlbumDuplicatesChanged, &AppModel::conflictsChanged,
        &AppModel::pendingRemovalWarningChanged, &AppModel::busyDepthChanged, &AppModel::isSyncingChanged,
        &AppModel::backupStateChanged, &AppModel::indexChanged})
    connect(&model_, signal, this, &DuplicatesHeader::refresh);
  connect(&ui_, &Navigator::duplicateFilterChanged, this, &DuplicatesHeader::refresh);
  refresh();
}

std::vector<QString> DuplicatesHeader::scopeTexts() const {
  std::vector<QString> texts;
  for (QAbstractButton* button : scopes_->buttons())
    texts.push_back(button->text());
  return texts;
}

std::vector<QPushButton*> DuplicatesHeader::scopeSegments() const {
  std::vector<QPushButton*> segments;
  // The cast is unchecked. It holds because the constructor puts only SegmentButtons in the group.
  for (QAbstractButton* button : scopes_->buttons())
    segments.push_back(static_cast<QPushButton*>(button));
  return segments;
}

// Replaces only the width. With the buttons beside the picker, the layout's own minimum would
// cover both side by side and stop the header from shrinking to the point where placeButtons()
// moves them below. For a picker of 300 and buttons of 260 the result is 2 * 20 + 300 = 340.
QSize DuplicatesHeader::minimumSizeHint() const {
  QSize size = QWidget::minimumSizeHint();
  size.setWidth(2 * kSideMargin +
                std::max(scope_->minimumSizeHint().width(), buttons_->minimumSizeHint().width()));
  return size;
}

void DuplicatesHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeButtons();
}

// Compares the width with the size hints, not with the current layout, so the answer does not
// depend on where the buttons stand now. With a picker of 300 and buttons of 260, needed is 40 +
// 300 + 24 + 260 = 624: they stand beside it at 624 and below it at 623.
void DuplicatesHeader::placeButtons() {
  const int needed =
      2 * kSideMargin + scope_->sizeHint().width() + 2 * kSpacing + buttons_->sizeHint().width();
  const bool beside = width() >= needed;
  if (beside == besideScope_) return;
  besideScope_ = beside;
  if (beside) {
    // removeWidget() only takes the widget out of the layout; buttons_ remains a child of the
    // header and can be added to the other row.
    buttonRow_->removeWidget(buttons_);
    row_->addWidget(buttons_);
  } else {
    row_->removeWidget(buttons_);
    buttonRow_->addWidget(buttons_);
  }
}

void DuplicatesHeader::refresh() {
  for (std::size_t i = 0; i < kAllDuplicateFilters.size(); ++i) {
    const DuplicateFilter filter = kAllDuplicateFilters[i];
    const std::string_view name = rawValue(filter);
    QAbstractButton* segment = scopes_->button(static_cast<int>(i));
    segment->setText(QStringLiteral("%1 (%2)")
                         .arg(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())))
                         .arg(model_.filteredDuplicates(filter).size()));
    // The checked button of an exclusive group ignores setChecked(false); checking another one is
    // what clears it. The loop therefore ends on the right segment whichever comes first.
    segment->setChecked(filter == ui_.duplicateFilter());
  }
  const std::vector<DuplicateGroup>& groups = model_.filteredDuplicates(ui_.duplicateFilter());
  std::size_t extras = 0;
  for (const DuplicateGroup& group : groups)
    extras += group.extraIDs().size();
  const std::int64_t appleMusicCount = model_.appleMusicExtraCount(groups);
  // Shared by both clean-up buttons: an open conflict, a pending removal warning, running work or
  // a sync turns them off.
  const bool free = model_.conflicts().empty() && !model_.pendingRemovalWarning() &&
                    model_.busyDepth() == 0 && !model_.isSyncing();
  clean_->setEnabled(free && extras > 0);
  if (appleMusicCount < 1) {
    // Deleting the button also takes it out of the layout of buttons_, and deleting null does
    // nothing. The pointer is reset because appleMusicButton() hands it out and the next refresh
    // tests it.
    delete appleMusic_;
    appleMusic_ = nullptr;
  } else {
    // Created on the first refresh that needs it and then reused, so the click is connected once
    // per button.
    if (!appleMusic_) {
      appleMusic_ = new QPushButton(buttons_);
      makeDestructive(*appleMusic_);
      connect(appleMusic_, &QPushButton::clicked, this,
              [this] { ui_.setConfirmAppleMusicDeduplicate(true); });
      buttons_->layout()->addWidget(appleMusic_);
    }
    appleMusic_->setText(QStringLiteral("Remove %1 from Apple Music\u2026").arg(appleMusicCount));
    appleMusic_->setEnabled(free && model_.canSync());
  }
  // The texts, and so the room the row needs, may have changed.
  placeButtons();
}

}  // namespace mervane
