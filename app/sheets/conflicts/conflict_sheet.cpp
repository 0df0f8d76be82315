/*
 * Shows the model's open conflicts as sections of clickable option rows and collects one answer
 * for each conflict. The model owns the conflicts; the sheet owns only `choices_`, and the marks
 * on the rows and the state of Import are derived from it. A change of the model's conflicts goes
 * through `rebuild`, which replaces the rows and the menu; a click or a menu item changes
 * `choices_`. Both paths end in `showChoices` and `updateImportEnabled`. Import hands the choices
 * to the model, whose next conflict list then drives the sheet again.
 */
#include "app/sheets/conflicts/conflict_sheet.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "app/views/display_prefix.h"
#include "app/views/named_colors.h"
#include "app/views/panel_list.h"
#include "app/views/plain_text.h"
#include "app/views/sheet_header.h"
#include "core/model/music_platform.h"

namespace mervane {

namespace {

constexpr int kConflictListHeight = 320;
constexpr int kMarkSize = 18;

// Only a count of 1 takes the singular; 0 gives "Resolve 0 Conflicts". `rebuild` compares against
// this text, so it must depend on the count alone.
QString titleFor(std::size_t count) {
  if (count == 1) return QStringLiteral("Resolve 1 Conflict");
  return QStringLiteral("Resolve ") + plainNumber(static_cast<std::int64_t>(count)) +
         QStringLiteral(" Conflicts");
}

// At most this many lines of a conflict's title and reason, and of an option's summary: a word wider than
// the list breaks across them, and a longer text ends in "…".
constexpr int kSectionHeaderLines = 3;
constexpr int kSummaryLines = 4;

const QString kConflictSubtitle = QStringLiteral(
    "Multiple music services disagree on these items. Choose which version to keep, or set a Master library "
    "in Connections.");

// A radio-style mark: a filled ring in the accent colour when chosen, a faint ring otherwise.
class SelectionMark final : public QWidget {
 public:
  explicit SelectionMark(QWidget* parent) : QWidget(parent) {
    setFixedSize(kMarkSize, kMarkSize);
    // The mark lies on top of the row's button. Without this a click on the ring would end at the
    // mark instead of choosing the option.
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  void setChosen(bool chosen) {
    chosen_ = chosen;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the pen's stroke inside the widget: 18 pixels less 1.5 on each side leaves a
    // ring 15 wide. The filled dot is inset by 3.5 more on each side and so is 8 wide.
    const QRectF ring = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    if (chosen_) {
      const QColor accent = palette().color(QPalette::Highlight);
      painter.setPen(QPen(accent, 1.6));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(ring);
      painter.setPen(Qt::NoPen);
      painter.setBrush(accent);
      painter.drawEllipse(ring.adjusted(3.5, 3.5, -3.5, -3.5));
    } else {
      painter.setPen(QPen(palette().color(QPalette::Mid), 1.2));
      painter.setBrush(Qt::NoBrush);
      painter.drawEllipse(ring);
    }
  }

 private:
  bool chosen_ = false;
};

}  // namespace

// Builds the row once from the option and keeps no copy of it, so a changed option needs a new
// row. Texts pass through `displayPrefix` before they are shown or read out, and the accessible
// name joins source and summary because the button itself has no text.
ConflictOptionRow::ConflictOptionRow(const ConflictOption& option, QWidget* parent)
    : QAbstractButton(parent),
      mark_(new SelectionMark(this)),
      source_(plainLabel(displayPrefix(option.sourceLabel), this)),
      summary_(new LineClampedLabel(kSummaryLines, this)) {
  setObjectName(QStringLiteral("optionRow"));
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(4, 3, 4, 3);
  row->setSpacing(10);
  row->addWidget(mark_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QFont medium = source_->font();
  medium.setWeight(QFont::Medium);
  source_->setFont(medium);
  texts->addWidget(source_);
  QFont callout = summary_->font();
  callout.setPointSizeF(callout.pointSizeF() * 0.92);
  summary_->setFont(callout);
  summary_->setFullText(displayPrefix(option.summary));
  if (option.isDeletion) {
    QPalette red = summary_->palette();
    red.setColor(QPalette::WindowText, NamedColors::red());
    summary_->setPalette(red);
    // Inside a button a label would otherwise draw in the button's text colour.
    summary_->setForegroundRole(QPalette::WindowText);
  } else {
    summary_->setForegroundRole(QPalette::PlaceholderText);
  }
  texts->addWidget(summary_);
  row->addLayout(texts, 1);
  setAccessibleName(displayPrefix(option.sourceLabel) + QStringLiteral(", ") + displayPrefix(option.summary));
}

void ConflictOptionRow::setChosen(bool chosen) {
  chosen_ = chosen;
  // The cast holds because the constructor puts a `SelectionMark` into `mark_`. The header knows
  // it only as a `QWidget`, since the class is local to this file.
  static_cast<SelectionMark*>(mark_)->setChosen(chosen);
}

void ConflictOptionRow::paintEvent(QPaintEvent*) {
  // At rest the row paints nothing, and the list's background shows through. Otherwise it draws
  // only a tint; the labels and the mark paint themselves above it. A pressed row that also has
  // the focus takes the stronger 0.18.
  if (!hasFocus() && !isDown()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor tint = palette().color(QPalette::Highlight);
  tint.setAlphaF(isDown() ? 0.18 : 0.10);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 6, 6);
  painter.fillPath(shape, tint);
}

// Creates the buttons before the first `rebuild`, because filling the list ends in
// `updateImportEnabled`, which needs the confirming button to exist.
ConflictSheet::ConflictSheet(AppModel& model, QWidget* parent)
    : Sheet(kWidth, titleFor(model.conflicts().size()), kConflictSubtitle, parent),
      model_(model),
      list_(new QScrollArea(this)),
      menu_(new QMenu(this)) {
  layout()->setSpacing(16);
  list_->setObjectName(QStringLiteral("conflictList"));
  list_->setFixedHeight(kConflictListHeight);
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  applyPanelListLook(list_);
  content().addWidget(list_);

  QPushButton* cancel = addButton(QStringLiteral("Cancel Import"), ButtonRole::cancelling);
  addButtonSpacer();
  chooseForAll_ = addButton(QStringLiteral("Choose for All"), ButtonRole::other);
  chooseForAll_->setMenu(menu_);
  QPushButton* confirm = addButton(QStringLiteral("Import"), ButtonRole::confirming);

  // The error goes first so that an old message never outlives the next action; the model's cancel then
  // drops the held import, the conflicts (which closes the sheet) and the removal warning, in that order.
  connect(cancel, &QPushButton::clicked, this, [this] {
    model_.setError(std::nullopt);
    model_.cancelImport(false);
  });
  connect(confirm, &QPushButton::clicked, this, [this] {
    model_.setError(std::nullopt);
    model_.resolveConflicts(choices_);
  });
  connect(&model_, &AppModel::conflictsChanged, this, &ConflictSheet::rebuild);
  connect(&model_, &AppModel::errorChanged, this, [this] {
    setError(model_.error() ? std::optional<QString>(QString::fromStdString(*model_.error())) : std::nullopt);
  });
  // Busy depth and syncing change without any choice changing, so Import has to be re-evaluated on
  // these signals too.
  connect(&model_, &AppModel::busyDepthChanged, this, &ConflictSheet::updateImportEnabled);
  connect(&model_, &AppModel::isSyncingChanged, this, &ConflictSheet::updateImportEnabled);
  // An error set before the sheet existed sends it no signal, so the current one is read once
  // here.
  if (model_.error()) setError(QString::fromStdString(*model_.error()));
  rebuild();
}

std::vector<std::pair<std::string, QString>> ConflictSheet::allSourceIDs(
    const std::vector<MergeConflict>& conflicts) {
  std::vector<std::pair<std::string, QString>> sources{{"local", QStringLiteral("Mervane Library")}};
  for (MusicPlatform platform : kAllMusicPlatforms) {
    const std::string id(rawValue(platform));
    // Matches the option's id, not its `platform` field. An option whose id is neither "local" nor
    // a platform's raw value gets no menu entry and can be chosen only by its row.
    const bool offered =
        std::any_of(conflicts.begin(), conflicts.end(), [&id](const MergeConflict& conflict) {
          return std::any_of(conflict.options.begin(), conflict.options.end(),
                             [&id](const ConflictOption& option) { return option.id == id; });
        });
    if (offered) sources.emplace_back(id, qText(displayName(platform)));
  }
  return sources;
}

// Looks up each listed conflict rather than comparing sizes: `choices_` may still hold answers of
// conflicts that have left the list, and these must not make up for an open one.
bool ConflictSheet::complete() const {
  return std::all_of(model_.conflicts().begin(), model_.conflicts().end(),
                     [this](const MergeConflict& conflict) { return choices_.contains(conflict.id); });
}

// The pointer lasts only until the next `rebuild`, which deletes every row, so callers should
// fetch it again after the conflicts change.
ConflictOptionRow* ConflictSheet::optionRow(const std::string& conflictID,
                                            const std::string& optionID) const {
  for (const auto& [ids, row] : rows_) {
    if (ids.first == conflictID && ids.second == optionID) return row;
  }
  return nullptr;
}

// Overwrites earlier answers where the source is offered. With "deezer" offered by the first and
// third of three conflicts, those two change and the second keeps its answer, or stays open if it
// had none.
void ConflictSheet::chooseForAll(const std::string& sourceID) {
  for (const MergeConflict& conflict : model_.conflicts()) {
    const bool offered =
        std::any_of(conflict.options.begin(), conflict.options.end(),
                    [&sourceID](const ConflictOption& option) { return option.id == sourceID; });
    if (offered) choices_[conflict.id] = sourceID;
  }
  showChoices();
}

void ConflictSheet::closeEvent(QCloseEvent* event) {
  // The sheet goes only when the model's conflicts are gone; Escape still reaches "Cancel Import".
  event->ignore();
}

void ConflictSheet::choose(const std::string& conflictID, const std::string& optionID) {
  choices_[conflictID] = optionID;
  showChoices();
}

// Replaces every row and menu entry instead of patching them. `choices_` is left alone, so a
// conflict that is still listed gets its mark back through `showChoices` at the end.
void ConflictSheet::rebuild() {
  const std::vector<MergeConflict>& conflicts = model_.conflicts();
  if (header().titleLabel()->fullText() != titleFor(conflicts.size()))
    setHeader(titleFor(conflicts.size()), kConflictSubtitle);

  // `rows_` holds plain pointers into the old list widget, so it is emptied before that widget
  // goes. `takeWidget` hands the widget over to the caller, hence the delete, which takes the rows
  // and their connections along; on the first call it is null and nothing happens.
  rows_.clear();
  delete list_->takeWidget();
  auto* inner = new QWidget(list_);
  inner->setBackgroundRole(QPalette::AlternateBase);
  inner->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(inner);
  column->setContentsMargins(12, 10, 12, 10);
  column->setSpacing(4);
  for (const MergeConflict& conflict : conflicts) {
    auto* header = new LineClampedLabel(kSectionHeaderLines, inner);
    header->setObjectName(QStringLiteral("sectionHeader"));
    header->setForegroundRole(QPalette::PlaceholderText);
    QFont font = header->font();
    font.setPointSizeF(font.pointSizeF() * 0.92);
    font.setWeight(QFont::DemiBold);
    header->setFont(font);
    header->setFullText(displayPrefix(conflict.title) + QStringLiteral(" \u00B7 ") +
                        displayPrefix(conflict.reason));
    // The column is empty only before the first header, so the extra gap separates sections
    // without pushing the first one down.
    if (column->count() > 0) column->addSpacing(8);
    column->addWidget(header);
    for (const ConflictOption& option : conflict.options) {
      auto* row = new ConflictOptionRow(option, inner);
      // The ids are captured by value, because `conflict` and `option` refer into the model's
      // list, which may be replaced while the row still exists.
      connect(row, &QAbstractButton::clicked, this,
              [this, conflictID = conflict.id, optionID = option.id] { choose(conflictID, optionID); });
      column->addWidget(row);
      rows_.push_back({{conflict.id, option.id}, row});
    }
  }
  // Takes up the height left over when the rows are shorter than the list, so that they stay
  // together at the top.
  column->addStretch(1);
  list_->setWidget(inner);

  menu_->clear();
  for (const auto& [id, label] : allSourceIDs(conflicts))
    menu_->addAction(label, this, [this, id] { chooseForAll(id); });
  showChoices();
}

void ConflictSheet::showChoices() {
  // Every row is set, not just the one clicked, so choosing another option of a conflict also
  // clears its former mark. A conflict without an entry in `choices_` ends with no mark.
  for (const auto& [ids, row] : rows_) {
    const auto found = choices_.find(ids.first);
    row->setChosen(found != choices_.end() && found->second == ids.second);
  }
  updateImportEnabled();
}

void ConflictSheet::updateImportEnabled() {
  importButton().setEnabled(complete() && model_.busyDepth() == 0 && !model_.isSyncing());
}

}  // namespace mervane
