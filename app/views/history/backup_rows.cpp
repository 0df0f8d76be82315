/*
 * Turns the model's backups into one flat list, an intro row and then each backup, followed by its
 * items while it is expanded, and paints it. rebuild() stores only the kind and positions of each
 * row. Texts, badges and buttons are looked up at each call in the model, the navigator and the
 * caches, so the rows must be rebuilt when the backups or the expanded set change, while
 * refreshShown() is enough for a changed badge or button. The delegate's sizeHint() and paint()
 * use the same gaps and paddings, which must be altered together.
 */
#include "app/views/history/backup_rows.h"

#include <QAbstractItemView>
#include <QLocale>
#include <QPainter>
#include <algorithm>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/date_text.h"
#include "app/views/display_prefix.h"
#include "app/views/named_colors.h"
#include "app/views/spinner.h"
#include "app/views/symbol_icon.h"
#include "app/views/text_styles.h"
#include "core/model/count_text.h"

namespace mervane {

namespace {

QString platformName(MusicPlatform platform) {
  const std::string_view name = displayName(platform);
  // The size is passed along because a string_view need not end in a null character.
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

BackupRows::BackupRows(AppModel& model, Navigator& ui, const HistoryCaches& caches, QObject* parent)
    : HistoryRows(parent), model_(model), ui_(ui), caches_(caches) {}

// With two backups, the first expanded and holding two items, this gives five rows: intro, backup
// 0, its items 0 and 1, backup 1. The reset makes views drop the indexes they hold, as a row
// number may now mean something else.
void BackupRows::rebuild() {
  beginResetModel();
  rows_.clear();
  rows_.push_back({.kind = Kind::intro, .backup = 0, .item = 0});
  const std::vector<BackupManifest>& backups = model_.backups();
  const std::set<std::string>& expanded = ui_.expandedBackups();
  for (std::size_t b = 0; b < backups.size(); ++b) {
    rows_.push_back({.kind = Kind::backup, .backup = b, .item = 0});
    if (!expanded.contains(backups[b].id)) continue;
    for (std::size_t i = 0; i < backups[b].items.size(); ++i)
      rows_.push_back({.kind = Kind::item, .backup = b, .item = i});
  }
  endResetModel();
}

void BackupRows::refreshShown() {
  // Before the first rebuild() there are no rows and so no valid index to report.
  if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

// Only for backup and item rows. The intro row also carries position 0, so the caller has to check
// kind() first; the row and the position are not checked here.
const BackupManifest& BackupRows::backup(int row) const {
  return model_.backups()[rows_[static_cast<std::size_t>(row)].backup];
}

const BackupItem& BackupRows::item(int row) const {
  return backup(row).items[rows_[static_cast<std::size_t>(row)].item];
}

// The order of the checks decides when an id is in several sets: verified wins over failed, and
// failed over verifying.
BackupRows::Badge BackupRows::badge(const BackupManifest& backup) const {
  // A failed backup keeps its mark while it is verified again.
  if (model_.verifiedBackupIDs().contains(backup.id)) return Badge::verified;
  if (caches_.failedBackupIDs.contains(backup.id)) return Badge::failed;
  if (caches_.verifyingBackupIDs.contains(backup.id)) return Badge::verifying;
  return Badge::manifest;
}

QString BackupRows::badgeText(Badge badge) {
  switch (badge) {
    case Badge::verified:
      return QStringLiteral("SHA-256 Verified");
    case Badge::failed:
      return QStringLiteral("Checksum Mismatch");
    case Badge::verifying:
      // No text, as a spinner stands in its place; the accessible text leaves an empty badge out.
      return {};
    case Badge::manifest:
      return QStringLiteral("SHA-256 Manifest");
  }
  return {};
}

std::string_view BackupRows::badgeSymbol(Badge badge) {
  switch (badge) {
    case Badge::verified:
      return "checkmark.shield.fill";
    case Badge::failed:
      return "exclamationmark.shield.fill";
    case Badge::verifying:
      return {};
    case Badge::manifest:
      return "shield";
  }
  return {};
}

QColor BackupRows::badgeColor(Badge badge, const QPalette& palette) {
  switch (badge) {
    case Badge::verified:
      return NamedColors::green();
    case Badge::failed:
      return NamedColors::red();
    case Badge::verifying:
    case Badge::manifest:
      break;
  }
  return palette.color(QPalette::PlaceholderText);
}

// The dot between date and platforms is a part of its own, so that the accessible text can skip it
// while joinedDetail() draws it.
std::vector<QString> BackupRows::detailParts(const BackupManifest& backup) {
  QStringList platforms;
  for (const MusicPlatform platform : backup.platforms())
    platforms.push_back(platformName(platform));
  std::vector<QString> parts{mediumDateShortTime(backup.createdAt), QStringLiteral("\u00B7"),
                             platforms.join(QStringLiteral(", "))};
  if (backup.masterPlatform)
    parts.push_back(QStringLiteral("\u00B7 Master: ") + platformName(*backup.masterPlatform));
  return parts;
}

// The SI format counts in powers of 1000 with one decimal, so 1,500,000 bytes read as "1.5 MB" in
// an English locale.
QString BackupRows::itemDetail(const BackupItem& item) {
  const auto word = [](std::int64_t n, std::string_view singular, std::string_view plural) {
    return QChar(u' ') + QString::fromUtf8(countWord(n, singular, plural));
  };
  return groupedInteger(item.trackCount) + word(item.trackCount, "song", "songs") +
         QStringLiteral(" \u00B7 ") + groupedInteger(item.favoriteCount) +
         word(item.favoriteCount, "favorite", "favorites") + QStringLiteral(" \u00B7 ") +
         QString::number(item.playlistCount) + word(item.playlistCount, "playlist", "playlists") +
         QStringLiteral(" \u00B7 ") + QLocale().formattedDataSize(item.bytes, 1, QLocale::DataSizeSIFormat);
}

QString BackupRows::introText() {
  return QStringLiteral(
      "Each backup stores exact native IDs, URIs, playlists, and favorites with SHA-256 checksums. Roll back "
      "any platform to restore its previous state cleanly.");
}

QString BackupRows::text(int row) const {
  switch (kind(row)) {
    case Kind::intro:
      return introText();
    case Kind::backup:
      // Reasons and labels can be of any length, so only their start goes to the view and its text
      // measuring.
      return displayPrefix(backup(row).reason);
    case Kind::item:
      return displayPrefix(item(row).label);
  }
  return {};
}

int BackupRows::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant BackupRows::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const int row = index.row();
  switch (role) {
    case Qt::DisplayRole:
      return text(row);
    case kKindRole:
      return static_cast<int>(kind(row));
    // The badge and the details are painted and not part of the display text, so they are spelled
    // out here for screen readers.
    case Qt::AccessibleTextRole: {
      if (kind(row) == Kind::backup) {
        QString spoken = text(row);
        // The local name already hides the method within its own initialiser, hence this->.
        const QString badge = badgeText(this->badge(backup(row)));
        if (!badge.isEmpty()) spoken += QStringLiteral(", ") + badge;
        for (const QString& part : detailParts(backup(row)))
          if (!part.isEmpty() && part != QStringLiteral("\u00B7")) spoken += QStringLiteral(", ") + part;
        return spoken;
      }
      if (kind(row) == Kind::item) return text(row) + QStringLiteral(", ") + itemDetail(item(row));
      return text(row);
    }
    default:
      return {};
  }
}

bool BackupRows::isExpanded(int row) const {
  return kind(row) == Kind::backup && ui_.expandedBackups().contains(backup(row).id);
}

// Changes the navigator's set alone; rows_ gains or loses the item rows in the next rebuild().
void BackupRows::setExpanded(int row, bool expanded) {
  if (kind(row) != Kind::backup) return;
  const std::string id = backup(row).id;
  if (expanded)
    ui_.insertExpandedBackup(id);
  else
    ui_.removeExpandedBackup(id);
}

// Every item row has a button, greyed out when it cannot be used. Restoring the working copy needs
// only an idle model, while rolling back a platform also needs that platform to be connected.
std::optional<RowButton> BackupRows::button(int row) const {
  if (kind(row) != Kind::item) return std::nullopt;
  const BackupItem& file = item(row);
  const bool free = model_.busyDepth() == 0 && !model_.isSyncing();
  if (!file.platform) return RowButton{.text = QStringLiteral("Restore Working Copy"), .enabled = free};
  const auto state = model_.connectionStates().find(*file.platform);
  // A platform with no entry in the map counts as not connected.
  const bool connected = state != model_.connectionStates().end() &&
                         state->second.kind() == PlatformConnectionState::Kind::connected;
  return RowButton{
      .text = QStringLiteral("Roll Back ") + platformName(*file.platform) + QStringLiteral("\u2026"),
      .enabled = free && connected};
}

// An item's platform picks the call here just as it picks the label in button(), so the two have
// to stay in step.
void BackupRows::clickButton(int row) {
  if (kind(row) != Kind::item) return;
  // Copied first: the call may replace the backups the row points into.
  const std::string id = backup(row).id;
  const std::optional<MusicPlatform> platform = item(row).platform;
  if (platform)
    model_.prepareRollbackPlan(id, *platform);
  else
    model_.restoreWorkingLibrary(id);
}

// True while some backup would get the verifying badge, so the conditions have to match the order
// in badge(): an id also listed as verified or failed shows no spinner.
bool BackupRows::hasSpinner() const {
  for (const std::string& id : caches_.verifyingBackupIDs)
    if (!model_.verifiedBackupIDs().contains(id) && !caches_.failedBackupIDs.contains(id)) return true;
  return false;
}

namespace {

constexpr int kItemSymbol = 18;
constexpr int kBadgeSymbol = 12;
constexpr int kIntroGap = 10;

QColor secondaryColor(const QStyleOptionViewItem& option) {
  return option.palette.color(QPalette::PlaceholderText);
}

// The wrapped height depends on the width, so the viewport is asked first, and the option's
// rectangle serves only without an item view. The width has to match the one paint() leaves after
// an inset on each side, or lines could be cut off. The floor of 80 keeps a very narrow view from
// giving a useless or negative width.
int introTextWidth(const QStyleOptionViewItem& option) {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const int width = view ? view->viewport()->width() : option.rect.width();
  return std::max(80, width - 2 * HistoryList::kInset);
}

// Two spaces set the parts apart, and trimming drops those left over when an end part is empty.
QString joinedDetail(const BackupManifest& backup) {
  QStringList parts;
  for (const QString& part : BackupRows::detailParts(backup))
    parts.push_back(part);
  return parts.join(QStringLiteral("  ")).trimmed();
}

}  // namespace

BackupRowDelegate::BackupRowDelegate(const BackupRows& rows, QObject* parent)
    : QStyledItemDelegate(parent), rows_(rows) {}

QSize BackupRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QFontMetrics body(option.font);
  const QFontMetrics callout(calloutFont(option.font));
  switch (rows_.kind(index.row())) {
    case BackupRows::Kind::intro: {
      const QRect text = body.boundingRect(QRect(0, 0, introTextWidth(option), 1000), Qt::TextWordWrap,
                                           BackupRows::introText());
      // The text, 10 of padding above and below it inside the card, and kIntroGap above and below
      // the card: a text 48 high gives 48 + 20 + 20 = 88.
      return QSize(200, text.height() + 2 * 10 + 2 * kIntroGap);
    }
    case BackupRows::Kind::backup:
      // Two lines with 2 between them and 10 above and below: line spacings of 16 and 14 give 52.
      return QSize(200, body.lineSpacing() + 2 + callout.lineSpacing() + 2 * (4 + 6));
    case BackupRows::Kind::item: {
      // Only the height is used, so the rectangle and the label just have to be plausible, and no
      // row needs to be looked up.
      const int button = HistoryList::buttonRect(QRect(0, 0, 400, 100),
                                                 QStringLiteral("Restore Working Copy"), option.widget)
                             .height();
      // The taller of the text block and the button sets the height: with a block of 32 and a
      // button of 30 the row is 32 + 14 = 46.
      return QSize(200, std::max(body.lineSpacing() + 2 + callout.lineSpacing(), button) + 2 * (3 + 4));
    }
  }
  return QSize(200, body.lineSpacing());
}

void BackupRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  const int row = index.row();
  const BackupRows::Kind kind = rows_.kind(row);
  // Null in a view of another kind; the row is then painted without a pressed button, on
  // option.widget itself.
  const auto* list = qobject_cast<const HistoryList*>(option.widget);
  const QWidget* surface = list ? list->viewport() : option.widget;
  const QRect rect = option.rect;
  const QColor text = option.palette.color(QPalette::Text);
  painter->save();
  if (kind == BackupRows::Kind::intro) {
    // A section of its own, apart from the list's top and from the backups below it.
    const QRect card = rect.adjusted(0, kIntroGap, 0, -kIntroGap);
    HistoryList::paintCard(painter, card, true, true, option.palette);
    painter->setFont(option.font);
    painter->setPen(secondaryColor(option));
    painter->drawText(card.adjusted(HistoryList::kInset, 10, -HistoryList::kInset, -10),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, BackupRows::introText());
    painter->restore();
    return;
  }
  // Row 0 is the intro, so row 1 opens the card that all backups and items share, and the last row
  // closes it.
  const bool first = row == 1;
  const bool last = row + 1 >= rows_.rowCount();
  HistoryList::paintCard(painter, rect, first, last, option.palette);
  const QFont medium = [&] {
    QFont font = option.font;
    font.setWeight(QFont::Medium);
    return font;
  }();
  // Measured in the medium weight used for drawing, since widths taken from the regular font could
  // cut the text wrongly.
  const QFontMetrics body(medium);
  const QFont calloutStyle = calloutFont(option.font);
  const QFontMetrics callout(calloutStyle);
  const int block = body.lineSpacing() + 2 + callout.lineSpacing();
  // Centres the two lines as one block: in a row 52 high, a block of 32 starts 10 below the top.
  const int top = rect.top() + (rect.height() - block) / 2;
  int left = rect.left() + HistoryList::kContentLeft;
  int right = rect.right() - HistoryList::kInset;
  if (kind == BackupRows::Kind::backup) {
    const BackupManifest& backup = rows_.backup(row);
    HistoryList::paintDisclosure(painter, rect, rows_.isExpanded(row), option, surface);
    const BackupRows::Badge badge = rows_.badge(backup);
    const QFont captionStyle = captionFont(option.font);
    const QFontMetrics caption(captionStyle);
    const QString badgeText = BackupRows::badgeText(badge);
    // The spinner stands alone, 12 wide; other badges add a gap of 4 and their text.
    const int badgeWidth = badge == BackupRows::Badge::verifying
                               ? kBadgeSymbol
                               : kBadgeSymbol + 4 + caption.horizontalAdvance(badgeText);
    const int width = std::max(0, right - left);
    // The badge follows straight after the reason, so its width and a gap of 8 are set aside
    // first: of 300, with a badge of 100, the reason may take 192.
    const QString reason =
        body.elidedText(rows_.text(row), Qt::ElideRight, std::max(0, width - badgeWidth - 8));
    painter->setFont(medium);
    painter->setPen(text);
    // As wide as the shortened reason and no wider, because the badge is placed from this
    // rectangle's right edge.
    const QRect line(left, top, body.horizontalAdvance(reason), body.lineSpacing());
    painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter, reason);
    // The + 1 makes up for QRect::right() being the last pixel inside; the 8 is the gap set aside
    // above.
    const int badgeLeft = line.right() + 1 + 8;
    const int middle = line.center().y();
    if (badge == BackupRows::Badge::verifying) {
      paintSpinner(*painter, QRectF(badgeLeft, middle - kBadgeSymbol / 2.0, kBadgeSymbol, kBadgeSymbol),
                   secondaryColor(option));
    } else {
      const QColor tint = BackupRows::badgeColor(badge, option.palette);
      painter->drawImage(QPoint(badgeLeft, middle - kBadgeSymbol / 2),
                         symbolImage(BackupRows::badgeSymbol(badge), kBadgeSymbol, tint));
      painter->setFont(captionStyle);
      painter->setPen(tint);
      painter->drawText(
          QRect(badgeLeft + kBadgeSymbol + 4, line.top(), std::max(0, right - badgeLeft), line.height()),
          Qt::AlignLeft | Qt::AlignVCenter, badgeText);
    }
    painter->setFont(calloutStyle);
    painter->setPen(secondaryColor(option));
    painter->drawText(QRect(left, top + body.lineSpacing() + 2, width, callout.lineSpacing()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      callout.elidedText(joinedDetail(backup), Qt::ElideRight, width));
    painter->restore();
    return;
  }
  // An item row, under its backup's label.
  const BackupItem& item = rows_.item(row);
  // Painted before the texts, because its left edge, less a gap of 12, is where they have to end.
  if (const std::optional<RowButton> button = rows_.button(row)) {
    const QRect face = HistoryList::buttonRect(rect, button->text, surface);
    const bool pressed = list && list->pressedButton() == index;
    HistoryList::paintButton(painter, face, *button, pressed, option, surface);
    right = face.left() - 12;
  }
  const std::string_view symbol = item.platform ? symbolName(*item.platform) : std::string_view("tray.full");
  painter->drawImage(QPoint(left, rect.top() + (rect.height() - kItemSymbol) / 2),
                     symbolImage(symbol, kItemSymbol, secondaryColor(option)));
  // Moves past the symbol and a gap of 12 before the width is taken, so the symbol's room is not
  // counted for the texts.
  left += kItemSymbol + 12;
  // Goes down to zero in a narrow list, where the button and the symbol may leave no room for
  // text.
  const int width = std::max(0, right - left);
  painter->setFont(medium);
  painter->setPen(text);
  painter->drawText(QRect(left, top, width, body.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                    body.elidedText(rows_.text(row), Qt::ElideRight, width));
  painter->setFont(calloutStyle);
  painter->setPen(secondaryColor(option));
  painter->drawText(QRect(left, top + body.lineSpacing() + 2, width, callout.lineSpacing()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    callout.elidedText(BackupRows::itemDetail(item), Qt::ElideRight, width));
  painter->restore();
}

}  // namespace mervane
