/*
 * Turns the model's revision history into a flat list of typed rows and paints them. rebuild()
 * stores the rows as indexes into the history, the day list and the cached diffs; the accessors,
 * data() and the delegate read through those indexes, so it has to run again after the history,
 * the expanded set or the caches change and before a row is read. Day titles and times are
 * formatted on first use and kept until the next rebuild. The delegate measures in sizeHint() and
 * draws in paint() with the same spacings, so a change to one needs the matching change in the
 * other.
 */
#include "app/views/history/version_rows.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <utility>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/change_row.h"
#include "app/views/date_text.h"
#include "app/views/display_prefix.h"
#include "app/views/named_colors.h"
#include "app/views/spinner.h"
#include "app/views/symbol_icon.h"
#include "app/views/text_styles.h"
#include "core/model/count_text.h"

namespace mervane {

VersionRows::VersionRows(AppModel& model, Navigator& ui, const HistoryCaches& caches, QObject* parent)
    : HistoryRows(parent), model_(model), ui_(ui), caches_(caches) {}

// Walks the history once, opening a day row whenever the calendar day differs from the one before
// and adding content rows only under expanded revisions. It works between beginResetModel() and
// endResetModel(), because views must drop their old indexes before rows_ changes. Three revisions
// over two days, all collapsed, give five rows.
void VersionRows::rebuild() {
  beginResetModel();
  rows_.clear();
  dayStarts_.clear();
  dayTitles_.clear();
  spinners_ = 0;
  const std::vector<RevisionInfo>& history = model_.history();
  times_.assign(history.size(), QString());
  CalendarDays days;
  const Date today = days.startOfDay(model_.clock()());
  today_ = today;
  // One second before today's midnight falls on the previous calendar day even when that day has
  // 23 or 25 hours, which subtracting a fixed 24 hours would not guarantee.
  yesterday_ = days.startOfDay(today - std::chrono::seconds(1));
  const std::set<std::string>& expanded = ui_.expandedRevisions();
  for (std::size_t i = 0; i < history.size(); ++i) {
    const RevisionInfo& revision = history[i];
    // Only consecutive revisions share a section: the history is newest first, so each day has one.
    const Date day = days.startOfDay(revision.createdAt);
    if (dayStarts_.empty() || dayStarts_.back() != day) {
      dayStarts_.push_back(day);
      rows_.push_back({.kind = Kind::day, .revision = i, .item = dayStarts_.size() - 1});
    }
    rows_.push_back({.kind = Kind::revision, .revision = i, .item = 0});
    if (expanded.empty() || !expanded.contains(revision.id)) continue;
    // An error wins over a cached diff. With neither, the load is taken to be under way and the
    // row counts towards hasSpinner().
    if (caches_.revisionDiffErrors.contains(revision.id)) {
      rows_.push_back({.kind = Kind::error, .revision = i, .item = 0});
    } else if (const std::vector<Change>* list = changes(revision)) {
      if (list->empty()) rows_.push_back({.kind = Kind::noChanges, .revision = i, .item = 0});
      // With 230 changes this adds 200 change rows and one row for the other 30; with exactly 200
      // there is no extra row.
      const std::size_t shown = std::min(list->size(), kMaxChangeRows);
      for (std::size_t c = 0; c < shown; ++c)
        rows_.push_back({.kind = Kind::change, .revision = i, .item = c});
      if (list->size() > kMaxChangeRows)
        rows_.push_back({.kind = Kind::moreChanges, .revision = i, .item = 0});
    } else {
      rows_.push_back({.kind = Kind::loading, .revision = i, .item = 0});
      ++spinners_;
    }
  }
  dayTitles_.assign(dayStarts_.size(), QString());
  endResetModel();
}

// Leaves rows_ as it is. An empty list is skipped, since index(0) would be no valid index to
// report.
void VersionRows::refreshShown() {
  if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

// Gives null when the revision's diff is not cached, which differs from a cached diff with no
// changes. The pointer leads into the cache and holds only as long as that entry does.
const std::vector<Change>* VersionRows::changes(const RevisionInfo& revision) const {
  const auto found = caches_.revisionDiffs.find(revision.id);
  return found == caches_.revisionDiffs.end() ? nullptr : &found->second;
}

// Rows hold positions in the history, not ids, so a history that has changed needs a rebuild()
// before this is called.
const RevisionInfo& VersionRows::revision(int row) const {
  return model_.history()[rows_[static_cast<std::size_t>(row)].revision];
}

// The row must be a change row and its diff must still be in the cache, because the null that
// changes() can give is dereferenced without a test.
const Change& VersionRows::change(int row) const {
  return (*changes(revision(row)))[rows_[static_cast<std::size_t>(row)].item];
}

// A day row is followed by at least one revision, so the row after a title is the top of a card.
// Day rows themselves give false.
bool VersionRows::startsSection(int row) const {
  return row > 0 && kind(row - 1) == Kind::day;
}

bool VersionRows::endsSection(int row) const {
  return row + 1 >= rowCount() || kind(row + 1) == Kind::day;
}

QString VersionRows::timeText(int row) const {
  QString& time = times_[rows_[static_cast<std::size_t>(row)].revision];
  if (time.isEmpty()) time = shortTime(revision(row).createdAt);
  return time;
}

QString VersionRows::changeCountText(std::int64_t changes) {
  return QString::fromStdString(countText(changes, "change", "changes"));
}

bool VersionRows::isCurrent(const RevisionInfo& revision) const {
  const std::optional<std::string>& head = model_.state().revisionHead;
  return head && *head == revision.id;
}

QString VersionRows::text(int row) const {
  const Row& entry = rows_[static_cast<std::size_t>(row)];
  switch (entry.kind) {
    case Kind::day: {
      QString& title = dayTitles_[entry.item];
      // Filled on first request and reused. today_ and yesterday_ are those of the last rebuild,
      // so a title moves on from "Today" only when the rows are built again.
      if (title.isEmpty()) {
        const Date day = dayStarts_[entry.item];
        title = day == today_       ? QStringLiteral("Today")
                : day == yesterday_ ? QStringLiteral("Yesterday")
                                    : fullDate(day);
      }
      return title;
    }
    case Kind::revision:
      return displayPrefix(revision(row).message);
    case Kind::change:
      return ChangeRow::titleText(change(row));
    // This row is built only for lists longer than kMaxChangeRows, so the unsigned difference does
    // not wrap: 201 changes read "And 1 more change."
    case Kind::moreChanges: {
      const auto more = static_cast<std::int64_t>(changes(revision(row))->size() - kMaxChangeRows);
      return QStringLiteral("And %1 more %2.")
          .arg(QString::number(more), QString::fromUtf8(countWord(more, "change", "changes")));
    }
    case Kind::noChanges:
      return QStringLiteral("No track or playlist changes in this version.");
    case Kind::loading:
      return QStringLiteral("Loading changes\u2026");
    case Kind::error:
      // at() throws for a missing id. An error row is built only while the entry exists, so
      // removing the error has to be followed by rebuild().
      return QString::fromStdString(caches_.revisionDiffErrors.at(revision(row).id));
  }
  return {};
}

int VersionRows::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant VersionRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int row = index.row();
  switch (role) {
    case Qt::DisplayRole:
      return text(row);
    case kKindRole:
      return static_cast<int>(kind(row));
    case Qt::ToolTipRole:
      if (kind(row) == Kind::change) return ChangeRow::detailText(change(row));
      if (kind(row) == Kind::error) return text(row);
      return {};
    case Qt::AccessibleTextRole:
      if (kind(row) == Kind::revision)
        return text(row) + QStringLiteral(", ") + timeText(row) + QStringLiteral(", ") +
               changeCountText(revision(row).changes);
      if (kind(row) == Kind::change)
        return text(row) + QStringLiteral(", ") + ChangeRow::detailText(change(row));
      return text(row);
    default:
      return {};
  }
}

bool VersionRows::isExpanded(int row) const {
  return kind(row) == Kind::revision && ui_.expandedRevisions().contains(revision(row).id);
}

// Only records the choice in the navigator; the content rows come and go with the next rebuild().
// The id is copied first so that it stays valid whatever happens to the history during the call.
void VersionRows::setExpanded(int row, bool expanded) {
  if (kind(row) != Kind::revision) return;
  const std::string id = revision(row).id;
  if (expanded)
    ui_.insertExpandedRevision(id);
  else
    ui_.removeExpandedRevision(id);
}

// Gives no button for the current revision or a content row. While there are conflicts, a pending
// removal warning, running work or a sync, the button is there but disabled. The state is read
// anew on each call, so refreshShown() is enough to update it.
std::optional<RowButton> VersionRows::button(int row) const {
  if (kind(row) != Kind::revision || isCurrent(revision(row))) return std::nullopt;
  return RowButton{.text = QStringLiteral("Restore\u2026"),
                   .enabled = model_.conflicts().empty() && !model_.pendingRemovalWarning() &&
                              model_.busyDepth() == 0 && !model_.isSyncing()};
}

void VersionRows::clickButton(int row) {
  if (kind(row) == Kind::revision) ui_.setRestoreRevisionRequest(revision(row));
}

namespace {

constexpr int kLinePadding = 4;
constexpr int kSymbol = 16;

QColor dimmedColor(const QStyleOptionViewItem& option) {
  return option.palette.color(QPalette::PlaceholderText);
}

// The "Current" capsule's rectangle at the trailing edge of `row`.
QRect currentCapsule(const QRect& row, const QFont& font) {
  const QFontMetrics metrics(calloutFont(font, QFont::Medium));
  const QSize size(metrics.horizontalAdvance(QStringLiteral("Current")) + 16, metrics.height() + 6);
  // QRect::right() is left + width - 1, hence the + 1: in a row ending at 399 with an inset of,
  // say, 12, a capsule 60 wide starts at 328 and ends at 387.
  return QRect(row.right() - HistoryList::kInset - size.width() + 1,
               row.top() + (row.height() - size.height()) / 2, size.width(), size.height());
}

// sizeHint() and paint() both wrap at this width; if they differed, the measured height would not
// fit the drawn lines. The 20 is the room of the triangle before the text, and the 80 keeps a very
// narrow pane from giving a zero or negative width.
int errorTextWidth(const QStyleOptionViewItem& option) {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const int width = view ? view->viewport()->width() : option.rect.width();
  return std::max(80, width - HistoryList::kContentLeft - HistoryList::kInset - 20);
}

}  // namespace

VersionRowDelegate::VersionRowDelegate(const VersionRows& rows, QObject* parent)
    : QStyledItemDelegate(parent), rows_(rows) {}

const VersionRowDelegate::Heights& VersionRowDelegate::heights(const QStyleOptionViewItem& option) const {
  // Measured once for each font and style rather than for every row: laying out a long history asks every
  // row for its size, and measuring shapes text.
  const QStyle* style = option.widget ? option.widget->style() : nullptr;
  // The cache holds one entry, replaced when the font or style differs, so the reference returned
  // is good until the next call with another font or style.
  if (heights_ && heights_->font == option.font && heights_->style == style) return *heights_;
  const QFontMetrics body(option.font);
  const QFontMetrics callout(calloutFont(option.font));
  const int button =
      HistoryList::buttonRect(QRect(0, 0, 400, 100), QStringLiteral("Restore\u2026"), option.widget).height();
  heights_ = Heights{
      .font = option.font,
      .style = style,
      .day = body.lineSpacing() + 18,
      .revision = std::max(body.lineSpacing() + 2 + callout.lineSpacing(), button) + 2 * (kLinePadding + 4),
      .change = body.lineSpacing() * 2 + 2 + 2 * 4,
      .line = body.lineSpacing() + 2 * 8,
  };
  return *heights_;
}

QSize VersionRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const Heights& measured = heights(option);
  switch (rows_.kind(index.row())) {
    case VersionRows::Kind::day:
      return QSize(200, measured.day);
    case VersionRows::Kind::revision:
      return QSize(200, measured.revision);
    case VersionRows::Kind::change:
      return QSize(200, measured.change);
    case VersionRows::Kind::error: {
      const QFontMetrics body(option.font);
      // Wrapped text may measure taller than the rectangle given, so the height is capped below:
      // with lines of 20, one line gives 36 and five or more give 116.
      const QRect text = body.boundingRect(QRect(0, 0, errorTextWidth(option), body.lineSpacing() * 5),
                                           Qt::TextWordWrap, rows_.text(index.row()));
      return QSize(200, std::min(text.height(), body.lineSpacing() * 5) + 2 * 8);
    }
    case VersionRows::Kind::moreChanges:
    case VersionRows::Kind::noChanges:
    case VersionRows::Kind::loading:
      break;
  }
  return QSize(200, measured.line);
}

void VersionRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
  const int row = index.row();
  const VersionRows::Kind kind = rows_.kind(row);
  const QRect rect = option.rect;
  const auto* list = qobject_cast<const HistoryList*>(option.widget);
  const QWidget* surface = list ? list->viewport() : option.widget;
  painter->save();
  // A title stands between the cards, so it is drawn without one and returns early, with its own
  // restore() to balance save().
  if (kind == VersionRows::Kind::day) {
    QFont font = option.font;
    font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(dimmedColor(option));
    const QRect text = rect.adjusted(HistoryList::kCardMargin + 6, 0, -HistoryList::kCardMargin, -4);
    painter->drawText(text, Qt::AlignLeft | Qt::AlignBottom,
                      QFontMetrics(font).elidedText(rows_.text(row), Qt::ElideRight, text.width()));
    painter->restore();
    return;
  }
  HistoryList::paintCard(painter, rect, rows_.startsSection(row), rows_.endsSection(row), option.palette);
  const int left = rect.left() + HistoryList::kContentLeft;
  // Moves left when a capsule or button takes the trailing edge, so that the text is elided before
  // it.
  int right = rect.right() - HistoryList::kInset;
  const QColor text = option.palette.color(QPalette::Text);
  switch (kind) {
    case VersionRows::Kind::revision: {
      const RevisionInfo& revision = rows_.revision(row);
      HistoryList::paintDisclosure(painter, rect, rows_.isExpanded(row), option, surface);
      if (rows_.isCurrent(revision)) {
        const QRect capsule = currentCapsule(rect, option.font);
        QColor fill = text;
        fill.setAlphaF(0.08);
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(capsule), capsule.height() / 2.0, capsule.height() / 2.0);
        painter->fillPath(path, fill);
        painter->setFont(calloutFont(option.font, QFont::Medium));
        painter->setPen(dimmedColor(option));
        painter->drawText(capsule, Qt::AlignCenter, QStringLiteral("Current"));
        right = capsule.left() - 12;
      } else if (const std::optional<RowButton> button = rows_.button(row)) {
        const QRect face = HistoryList::buttonRect(rect, button->text, surface);
        const bool pressed = list && list->pressedButton() == index;
        HistoryList::paintButton(painter, face, *button, pressed, option, surface);
        right = face.left() - 12;
      }
      const QFontMetrics body(option.font);
      const QFont calloutStyle = calloutFont(option.font);
      const QFontMetrics callout(calloutStyle);
      const int block = body.lineSpacing() + 2 + callout.lineSpacing();
      const int top = rect.top() + (rect.height() - block) / 2;
      const int width = std::max(0, right - left);
      painter->setFont(option.font);
      painter->setPen(text);
      painter->drawText(QRect(left, top, width, body.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                        body.elidedText(rows_.text(row), Qt::ElideRight, width));
      painter->setFont(calloutStyle);
      painter->setPen(dimmedColor(option));
      const QString detail =
          rows_.timeText(row) + QStringLiteral("  \u00B7  ") + VersionRows::changeCountText(revision.changes);
      painter->drawText(QRect(left, top + body.lineSpacing() + 2, width, callout.lineSpacing()),
                        Qt::AlignLeft | Qt::AlignVCenter, callout.elidedText(detail, Qt::ElideRight, width));
      break;
    }
    case VersionRows::Kind::change: {
      const Change& change = rows_.change(row);
      const QFontMetrics body(option.font);
      const int top = rect.top() + 4;
      const QImage symbol =
          symbolImage(ChangeRow::symbol(change.kind), kSymbol, ChangeRow::color(change.kind, option.palette));
      painter->drawImage(QPoint(left + 1, top + (body.lineSpacing() - kSymbol) / 2), symbol);
      const int textLeft = left + 18 + 10;
      const int width = std::max(0, right - textLeft);
      painter->setFont(option.font);
      painter->setPen(text);
      painter->drawText(QRect(textLeft, top, width, body.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                        body.elidedText(ChangeRow::titleText(change), Qt::ElideRight, width));
      painter->setPen(dimmedColor(option));
      painter->drawText(QRect(textLeft, top + body.lineSpacing() + 2, width, body.lineSpacing()),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        body.elidedText(ChangeRow::detailText(change), Qt::ElideRight, width));
      break;
    }
    case VersionRows::Kind::error: {
      const QFontMetrics body(option.font);
      const QImage triangle = symbolImage("exclamationmark.triangle.fill", 14, NamedColors::red());
      painter->drawImage(QPoint(left, rect.top() + 8 + (body.lineSpacing() - 14) / 2), triangle);
      painter->setFont(option.font);
      painter->setPen(NamedColors::red());
      // Takes back the 8 above and below that sizeHint() added, so the lines fit as measured.
      const QRect area(left + 20, rect.top() + 8, errorTextWidth(option), rect.height() - 16);
      painter->drawText(area, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, rows_.text(row));
      break;
    }
    case VersionRows::Kind::loading: {
      const QFontMetrics body(option.font);
      // The text starts at left + 22: the spinner covers 14 and right() is its last pixel, which
      // leaves a gap of 8.
      const QRect spinner(left, rect.top() + (rect.height() - 14) / 2, 14, 14);
      paintSpinner(*painter, spinner, dimmedColor(option));
      painter->setFont(option.font);
      painter->setPen(dimmedColor(option));
      painter->drawText(
          QRect(spinner.right() + 9, rect.top(), std::max(0, right - spinner.right() - 9), rect.height()),
          Qt::AlignLeft | Qt::AlignVCenter, rows_.text(row));
      break;
    }
    case VersionRows::Kind::moreChanges:
    case VersionRows::Kind::noChanges: {
      const QFontMetrics body(option.font);
      painter->setFont(option.font);
      painter->setPen(dimmedColor(option));
      painter->drawText(QRect(left, rect.top(), std::max(0, right - left), rect.height()),
                        Qt::AlignLeft | Qt::AlignVCenter,
                        body.elidedText(rows_.text(row), Qt::ElideRight, std::max(0, right - left)));
      break;
    }
    case VersionRows::Kind::day:
      break;
  }
  painter->restore();
}

}  // namespace mervane
