/*
 * Builds the editor's widgets from the request and keeps the rules in the rows themselves, so a
 * playlist is put together from the widgets whenever a count or a save needs one. Changes to a
 * rule, the match mode, the index or the unmatched reports go through `scheduleCount`, which
 * queues one `showCount`; adding or removing a row also refreshes the buttons by way of
 * `rowsChanged`. The count runs over `librarySongs_`, pointers that are dropped when the index
 * goes or changes and fetched again at the next count. The model's playlists are written in
 * `save`.
 */
#include "app/sheets/smart/smart_playlist_editor_sheet.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <string>
#include <utility>

#include "app/views/panel_list.h"
#include "app/views/plain_text.h"
#include "app/views/symbol_icon.h"
#include "app/views/text_styles.h"
#include "core/model/unicode_text.h"
#include "core/model/uuid.h"

namespace mervane {

namespace {

constexpr int kRuleListHeight = 220;
constexpr int kMatchPickerWidth = 150;

const QString kEditorSubtitle = QStringLiteral(
    "Automatically filters your library by genre, year, service availability, duration, favorites, or "
    "unmatched status.");

// A rule the sheet makes: a fresh id and the default values, on the given field.
SmartPlaylistRule createdRule(SmartRuleField field) {
  SmartPlaylistRule rule;
  rule.id = lowercased(randomUUID());
  rule.field = field;
  // With an empty text a genre rule matches every song, so a row just added leaves a "Match All
  // Rules" count as it was.
  rule.textValue = "";
  rule.intValue = 0;
  rule.boolValue = true;
  rule.platformValue = MusicPlatform::spotify;
  return rule;
}

}  // namespace

// The base is initialised before `request_`, so the title is chosen from `request` before it is
// moved from.
SmartPlaylistEditorSheet::SmartPlaylistEditorSheet(SmartPlaylistEditorRequest request, AppModel& model,
                                                   QWidget* parent)
    : Sheet(kWidth,
            request.smartPlaylist ? QStringLiteral("Edit Smart Playlist")
                                  : QStringLiteral("New Smart Playlist"),
            kEditorSubtitle, parent),
      request_(std::move(request)),
      model_(model),
      name_(new QLineEdit(this)),
      match_(new QComboBox(this)),
      list_(new QScrollArea(this)),
      rowHolder_(new QWidget(list_)),
      addRule_(new QPushButton(QStringLiteral("Add Rule"), this)),
      count_(new QLabel(this)) {
  layout()->setSpacing(16);
  content().setSpacing(16);

  auto* nameRow = new QHBoxLayout;
  nameRow->setSpacing(12);
  name_->setObjectName(QStringLiteral("smartPlaylistName"));
  name_->setPlaceholderText(QStringLiteral("Smart playlist name"));
  match_->setObjectName(QStringLiteral("matchPicker"));
  match_->setAccessibleName(QStringLiteral("Match"));
  match_->setFixedWidth(kMatchPickerWidth);
  match_->addItem(QStringLiteral("Match All Rules"));
  match_->addItem(QStringLiteral("Match Any Rule"));
  nameRow->addWidget(name_, 1);
  nameRow->addWidget(match_);
  content().addLayout(nameRow);

  list_->setObjectName(QStringLiteral("ruleList"));
  list_->setFixedHeight(kRuleListHeight);
  list_->setWidgetResizable(true);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  applyPanelListLook(list_);
  rowHolder_->setBackgroundRole(QPalette::AlternateBase);
  rowHolder_->setAutoFillBackground(true);
  auto* rowColumn = new QVBoxLayout(rowHolder_);
  rowColumn->setContentsMargins(12, 8, 12, 8);
  rowColumn->setSpacing(4);
  // Has to stay the layout's last item, because `addRow` inserts at `count() - 1`: with two rows
  // and the stretch, the next row goes in at index 2.
  rowColumn->addStretch(1);
  list_->setWidget(rowHolder_);
  content().addWidget(list_);

  auto* ruleBar = new QHBoxLayout;
  ruleBar->setSpacing(10);
  addRule_->setObjectName(QStringLiteral("addRule"));
  addRule_->setIcon(symbolIcon("plus"));
  // An auto-default button takes Return while it has the focus; this leaves Return to the
  // confirming button.
  addRule_->setAutoDefault(false);
  count_->setObjectName(QStringLiteral("matchCount"));
  count_->setTextFormat(Qt::PlainText);
  count_->setFont(calloutFont(count_->font()));
  count_->setForegroundRole(QPalette::PlaceholderText);
  ruleBar->addWidget(addRule_);
  ruleBar->addStretch(1);
  ruleBar->addWidget(count_);
  content().addLayout(ruleBar);

  addButtonSpacer();
  QPushButton* cancel = addButton(QStringLiteral("Cancel"), ButtonRole::cancelling);
  QPushButton* confirm = addButton(QStringLiteral("Save Smart Playlist"), ButtonRole::confirming);

  if (const std::optional<SmartPlaylist>& stored = request_.smartPlaylist) {
    name_->setText(qText(stored->name));
    // Index 0 stands for all and 1 for any, and `draft` reads the index back the same way, so the
    // order of the two items above matters.
    match_->setCurrentIndex(stored->matchAll ? 0 : 1);
    for (const SmartPlaylistRule& rule : stored->rules)
      addRow(rule);
    // Saving needs at least one row, so a playlist stored without rules opens with one to start
    // from.
    if (stored->rules.empty()) addRow(createdRule(SmartRuleField::genre));
  } else {
    addRow(createdRule(SmartRuleField::missingOn));
  }
  // `addRow` touches neither the buttons nor the count, so both are brought up to date once here,
  // after the last row.
  updateRowControls();
  showCount();
  name_->setFocus();

  connect(name_, &QLineEdit::textChanged, this, &SmartPlaylistEditorSheet::updateSaveEnabled);
  connect(match_, &QComboBox::currentIndexChanged, this, &SmartPlaylistEditorSheet::scheduleCount);
  connect(addRule_, &QPushButton::clicked, this, [this] {
    addRow(createdRule(SmartRuleField::genre));
    rowsChanged();
  });
  connect(cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  connect(confirm, &QPushButton::clicked, this, &SmartPlaylistEditorSheet::save);
  // The songs kept point into the index's library, which goes with the index.
  connect(&model_, &AppModel::indexReleasing, this, [this] { librarySongs_.clear(); });
  // The old songs are dropped before the count is queued, so that `showCount` finds the list empty
  // and fetches from the new index.
  connect(&model_, &AppModel::indexChanged, this, [this] {
    librarySongs_.clear();
    scheduleCount();
  });
  connect(&model_, &AppModel::unmatchedReportsChanged, this, &SmartPlaylistEditorSheet::scheduleCount);
}

SmartPlaylist SmartPlaylistEditorSheet::draft() const {
  SmartPlaylist playlist;
  playlist.id = request_.smartPlaylist ? request_.smartPlaylist->id : "draft";
  // Composed but not trimmed, as this is the name as typed; `save` does the trimming.
  playlist.name = toNFC(name_->text().toStdString());
  // Anything but index 1 means all, including -1 when nothing is selected.
  playlist.matchAll = match_->currentIndex() != 1;
  playlist.rules = rules();
  return playlist;
}

std::vector<SmartPlaylistRule> SmartPlaylistEditorSheet::rules() const {
  std::vector<SmartPlaylistRule> rules;
  rules.reserve(rows_.size());
  for (const SmartRuleRow* row : rows_)
    rules.push_back(row->rule());
  return rules;
}

void SmartPlaylistEditorSheet::addRow(SmartPlaylistRule rule) {
  auto* row = new SmartRuleRow(std::move(rule), rowHolder_);
  auto* column = static_cast<QVBoxLayout*>(rowHolder_->layout());
  // Before the stretch that keeps the rows at the top.
  column->insertWidget(column->count() - 1, row);
  // The row belongs to `rowHolder_`; this vector holds plain pointers in display order, which
  // `rules` relies on.
  rows_.push_back(row);
  connect(row, &SmartRuleRow::ruleChanged, this, &SmartPlaylistEditorSheet::scheduleCount);
  connect(row, &SmartRuleRow::removeRequested, this, [this, row] { removeRules(row->rule().id); });
}

void SmartPlaylistEditorSheet::removeRules(const std::string& id) {
  // Every rule with the id goes, as rules are known by their id (a stored playlist may repeat one).
  std::erase_if(rows_, [&id](SmartRuleRow* row) {
    if (row->rule().id != id) return false;
    // Hidden at once, since the row lives on until the event loop deletes it. Deleting it here
    // would destroy the row whose `removeRequested` signal is still being delivered.
    row->hide();
    row->deleteLater();
    return true;
  });
  rowsChanged();
}

void SmartPlaylistEditorSheet::rowsChanged() {
  updateRowControls();
  scheduleCount();
}

void SmartPlaylistEditorSheet::updateRowControls() {
  // A single row cannot be removed, so the editor keeps a rule to save. Each row is visited
  // because going from one to two changes the earlier row's button too.
  for (SmartRuleRow* row : rows_)
    row->removeButton().setEnabled(rows_.size() >= 2);
  updateSaveEnabled();
}

void SmartPlaylistEditorSheet::scheduleCount() {
  // Folds the changes of one turn into one count: three typed letters and an added rule queue a
  // single `showCount`, which clears the flag.
  if (countPending_) return;
  countPending_ = true;
  QMetaObject::invokeMethod(this, &SmartPlaylistEditorSheet::showCount, Qt::QueuedConnection);
}

void SmartPlaylistEditorSheet::showCount() {
  countPending_ = false;
  ++countEvaluations_;
  // Empty means not fetched yet; with a library that has no songs the fetch is simply repeated at
  // each count.
  if (librarySongs_.empty()) {
    // The library's songs in the order they lie in memory rather than in display order: the count does not
    // depend on the order, and a walk through memory in order stays fast on a library too large for the
    // processor's caches.
    librarySongs_ = model_.index().libraryTracks();
    // `std::less` gives pointers a total order, which a plain `<` does not promise for unrelated
    // objects.
    std::sort(librarySongs_.begin(), librarySongs_.end(), std::less<const Track*>());
  }
  const std::size_t matching = draft().evaluate(librarySongs_, model_.unmatchedTrackIDSet()).size();
  count_->setText(QStringLiteral("Matches ") + groupedNumber(static_cast<std::int64_t>(matching)) +
                  QStringLiteral(" song(s)"));
}

void SmartPlaylistEditorSheet::updateSaveEnabled() {
  // Trimmed as in `save`, so a name of spaces alone, which would be stored as an empty one, keeps
  // the button disabled.
  const bool named = !trimmingWhitespaceAndNewlines(name_->text().toStdString()).empty();
  saveButton().setEnabled(named && !rows_.empty());
}

void SmartPlaylistEditorSheet::save() {
  SmartPlaylist playlist = draft();
  // A new playlist's draft carries the id "draft", which is replaced by a fresh one here; an
  // edited playlist keeps its id.
  playlist.id = request_.smartPlaylist ? request_.smartPlaylist->id : lowercased(randomUUID());
  playlist.name = std::string(trimmingWhitespaceAndNewlines(playlist.name));
  model_.saveSmartPlaylist(playlist);
  done(QDialog::Accepted);
}

}  // namespace mervane
