#include "app/sheets/editors/add_to_playlist_sheet.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>
#include <iterator>
#include <utility>

#include "app/views/display_prefix.h"
#include "app/views/panel_list.h"
#include "app/views/plain_text.h"
#include "app/views/rounded_fill.h"
#include "app/views/symbol_icon.h"
#include "app/views/text_styles.h"

namespace mervane {

namespace {

constexpr int kRowHeight = 28;
// Between the list's edges and a row's highlight.
constexpr int kRowInset = 6;
// Between a row's highlight and what it shows, and between its parts.
constexpr int kPlaylistRowPadding = 8;
constexpr int kIconSide = 16;
// Above the first row and below the last.
constexpr int kListPadding = 5;
constexpr const char* kSymbol = "music.note.list";

// A row: the symbol and the playlist's name at the leading edge, the song count at the trailing edge in the
// callout font and the secondary colour; a picked row on a rounded highlight inset from the list's edges.
class PlaylistRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(2 * (kRowInset + kPlaylistRowPadding) + kIconSide, kRowHeight);
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& colors = option.palette;
    const QRect row = option.rect.adjusted(kRowInset, 1, -kRowInset, -1);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (selected) {
      painter->setPen(Qt::NoPen);
      painter->setBrush(colors.color(QPalette::Highlight));
      painter->drawRoundedRect(row, 5, 5);
    }

    const QFont callout = calloutFont(option.font);
    const QString count = index.data(PlaylistChoiceModel::SongCountRole).toString();
    const int countWidth = QFontMetrics(callout).horizontalAdvance(count);
    const QRect countArea(row.right() - kPlaylistRowPadding - countWidth + 1, row.top(), countWidth,
                          row.height());
    painter->setFont(callout);
    painter->setPen(colors.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
    painter->drawText(countArea, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, count);

    const QRect iconArea(row.left() + kPlaylistRowPadding, row.top() + (row.height() - kIconSide) / 2,
                         kIconSide, kIconSide);
    item.icon.paint(painter, iconArea, Qt::AlignCenter, selected ? QIcon::Selected : QIcon::Normal);

    const int nameLeft = iconArea.right() + 1 + kPlaylistRowPadding;
    const QRect nameArea(nameLeft, row.top(), std::max(countArea.left() - kPlaylistRowPadding - nameLeft, 0),
                         row.height());
    painter->setFont(option.font);
    painter->setPen(colors.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(nameArea, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      QFontMetrics(option.font).elidedText(item.text, Qt::ElideRight, nameArea.width()));
    painter->restore();
  }
};

// The list with room above its first row and below its last, so that no highlight runs into the panel's
// rounded corners. What is drawn over the list (the panel's border) stays over its scroll bars, which the
// list raises whenever it lays them out (also in reply to a change of their range, one event later).
class PaddedListView final : public QListView {
 public:
  PaddedListView() { setViewportMargins(0, kListPadding, 0, kListPadding); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // While nothing is picked, Down picks the first row. (Taking the focus made that row current without
    // picking it, and a plain move would pass over it to the second.)
    if (event->key() == Qt::Key_Down && event->modifiers() == Qt::NoModifier && model() != nullptr &&
        model()->rowCount() > 0 && !selectionModel()->hasSelection()) {
      selectionModel()->setCurrentIndex(model()->index(0, 0), QItemSelectionModel::ClearAndSelect);
      scrollTo(currentIndex());
      return;
    }
    QListView::keyPressEvent(event);
  }

  bool event(QEvent* event) override {
    const bool handled = QListView::event(event);
    switch (event->type()) {
      case QEvent::MetaCall:
      case QEvent::LayoutRequest:
      case QEvent::Resize:
      case QEvent::Show:
        keepOverlaysOnTop();
        break;
      default:
        break;
    }
    return handled;
  }

 private:
  void keepOverlaysOnTop() {
    const QWidget* bars[] = {verticalScrollBar()->parentWidget(), horizontalScrollBar()->parentWidget()};
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (child != viewport() && std::find(std::begin(bars), std::end(bars), child) == std::end(bars))
        child->raise();
    }
  }
};

}  // namespace

QString songCountText(std::int64_t n) {
  return plainCount(n, "song", "songs");
}

PlaylistChoiceModel::PlaylistChoiceModel(AppModel& model, QObject* parent)
    : QAbstractListModel(parent), model_(model) {
  rebuild();
}

int PlaylistChoiceModel::rowOf(const std::string& id) const {
  const auto found = std::find_if(rows_.begin(), rows_.end(), [&id](const Row& row) { return row.id == id; });
  return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

void PlaylistChoiceModel::rebuild() {
  std::vector<Row> rows;
  for (const Playlist* playlist : model_.index().sortedPlaylists())
    rows.push_back(Row{.id = playlist->id,
                       .name = displayPrefix(playlist->displayName()),
                       .songCount = static_cast<std::int64_t>(playlist->trackIDs.size())});
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int PlaylistChoiceModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PlaylistChoiceModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return row.name;
    case Qt::DecorationRole:
      return symbolIcon(kSymbol);
    case Qt::AccessibleTextRole:
      return row.name + QStringLiteral(", ") + songCountText(row.songCount);
    case IDRole:
      return qText(row.id);
    case SongCountRole:
      return songCountText(row.songCount);
    default:
      return {};
  }
}

Qt::ItemFlags PlaylistChoiceModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

QString AddToPlaylistSheet::titleFor(std::size_t count) {
  if (count == 1) return QStringLiteral("Add 1 Song to Playlist");
  return QStringLiteral("Add ") + plainNumber(static_cast<std::int64_t>(count)) +
         QStringLiteral(" Songs to Playlist");
}

AddToPlaylistSheet::AddToPlaylistSheet(std::vector<std::string> trackIDs, AppModel& model, QWidget* parent)
    : Sheet(kWidth, titleFor(trackIDs.size()), QStringLiteral("Choose a destination playlist."), parent),
      model_(model),
      trackIDs_(std::move(trackIDs)),
      choices_(new PlaylistChoiceModel(model, this)),
      list_(new PaddedListView),
      emptyHint_(plainLabel(QStringLiteral("Create a playlist first."), nullptr)) {
  list_->setObjectName(QStringLiteral("playlistList"));
  list_->setAccessibleName(QStringLiteral("Playlists"));
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setUniformItemSizes(true);
  list_->setIconSize(QSize(kIconSide, kIconSide));
  list_->setItemDelegate(new PlaylistRowDelegate(list_));
  list_->setModel(choices_);
  list_->setFixedHeight(kListHeight);
  // The panel under the list draws the background, rounded.
  list_->viewport()->setAutoFillBackground(false);
  applyPanelListLook(list_);

  emptyHint_->setObjectName(QStringLiteral("emptyHint"));
  emptyHint_->setForegroundRole(QPalette::PlaceholderText);
  emptyHint_->setAttribute(Qt::WA_TransparentForMouseEvents);

  // The hint lies over the middle of the list, in the same cell.
  auto* panel = new RoundedFill(QPalette::Base, 1.0);
  auto* cell = new QGridLayout(panel);
  cell->setContentsMargins(0, 0, 0, 0);
  cell->addWidget(list_, 0, 0);
  cell->addWidget(emptyHint_, 0, 0, Qt::AlignCenter);
  content().addWidget(panel);

  addButtonSpacer();
  QPushButton* cancel = addButton(QStringLiteral("Cancel"), ButtonRole::cancelling);
  QPushButton* add = addButton(QStringLiteral("Add"), ButtonRole::confirming);
  connect(cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  connect(add, &QPushButton::clicked, this, [this] {
    if (selected_) model_.addTracks(trackIDs_, *selected_);
    done(QDialog::Accepted);
  });

  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &AddToPlaylistSheet::pickFromView);
  connect(&model_, &AppModel::indexChanged, this, &AddToPlaylistSheet::followIndex);
  // Arrow keys move through the playlists at once.
  list_->setFocus();
  showState();
}

void AddToPlaylistSheet::followIndex() {
  choices_->rebuild();
  const int row = selected_ ? choices_->rowOf(*selected_) : -1;
  if (row < 0) {
    selected_.reset();
  } else {
    const QScopedValueRollback guard(restoring_, true);
    list_->selectionModel()->setCurrentIndex(choices_->index(row), QItemSelectionModel::ClearAndSelect);
  }
  showState();
}

void AddToPlaylistSheet::pickFromView() {
  if (restoring_) return;
  const QModelIndexList picked = list_->selectionModel()->selectedRows();
  if (picked.isEmpty()) {
    selected_.reset();
  } else {
    selected_ = choices_->rows()[static_cast<std::size_t>(picked.front().row())].id;
  }
  showState();
}

void AddToPlaylistSheet::showState() {
  confirmingButton()->setEnabled(selected_.has_value());
  emptyHint_->setVisible(choices_->rowCount() == 0);
}

}  // namespace mervane
