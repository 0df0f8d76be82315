/*
 * Turns the app model's library, stored state, reports and backups into a flat list of sidebar
 * lines, and turns text dropped on a playlist line into an edit. Signals from the app model lead
 * to `rebuild`, which makes a whole new list and then picks between a content update and a model
 * reset. Smart playlist songs come from a cache that holds its own copy of the library index; the
 * raw track pointers in the lines rely on it, so both are emptied together before the index is
 * replaced. Drops are judged in `dropTarget`, which the hover check and the drop itself share.
 */
#include "app/views/sidebar/sidebar_model.h"

#include <QMimeData>
#include <algorithm>

#include "app/model/app_model.h"
#include "app/views/display_prefix.h"
#include "app/views/symbol_icon.h"
#include "core/model/text_hash.h"

namespace mervane {

namespace {

SidebarRow header(const char* text) {
  return SidebarRow{.kind = SidebarRow::Kind::header, .text = QString::fromUtf8(text)};
}

SidebarRow page(const char* text, std::string symbol, std::int64_t badge, Route route) {
  return SidebarRow{.kind = SidebarRow::Kind::page,
                    .text = QString::fromUtf8(text),
                    .symbol = std::move(symbol),
                    .badge = badge,
                    .route = std::move(route)};
}

std::int64_t countOf(std::size_t size) {
  return static_cast<std::int64_t>(size);
}

// Whether two lists of lines have the same lines in the same places, so that only contents changed.
bool sameShape(const std::vector<SidebarRow>& a, const std::vector<SidebarRow>& b) {
  // The four-iterator form compares lengths too, so lists of 15 and 16 lines differ without a read
  // past the end. Text, symbol, badge and matches are not compared: a playlist renamed without
  // moving keeps the shape, while two playlists that change places do not.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const SidebarRow& x, const SidebarRow& y) {
    return x.kind == y.kind && x.id == y.id && x.route == y.route;
  });
}

}  // namespace

std::vector<std::string> droppedTrackIDs(const QStringList& items) {
  std::vector<std::string> ids;
  for (const QString& item : items) {
    // Skipping empty parts drops the piece between two line feeds and the one after a trailing
    // line feed, so "a\n\nb\n" gives a and b.
    for (const QString& piece : item.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      ids.push_back(piece.toStdString());
  }
  return ids;
}

// The signals report only later changes, so the first lines come from the direct `rebuild` at the
// end. The change signals can share one slot because a rebuild reads all its values afresh.
SidebarModel::SidebarModel(AppModel& model, QObject* parent) : QAbstractListModel(parent), model_(model) {
  for (const auto signal :
       {&AppModel::indexChanged, &AppModel::stateChanged, &AppModel::duplicateCountChanged,
        &AppModel::unmatchedReportsChanged, &AppModel::backupsChanged})
    connect(&model_, signal, this, &SidebarModel::rebuild);
  connect(&model_, &AppModel::indexReleasing, this, &SidebarModel::releaseIndex);
  rebuild();
}

// Clears the cache and the lines' pointers together, since the pointers are valid only while the
// cached index lives. Kinds, texts and badges stay and no role of `data` exposes the matches, so
// views need no signal. The emptied cache makes the next `smartMatches` call evaluate again.
void SidebarModel::releaseIndex() {
  smartMatches_ = {};
  for (SidebarRow& row : rows_)
    row.matches = {};
}

// Builds the new lines aside and leaves `rows_` alone until the end, because comparing old and new
// decides which signals views get. The four headings are pushed whatever the library holds, so the
// list is never empty once built.
void SidebarModel::rebuild() {
  const LibraryIndex& songs = model_.index();
  std::vector<SidebarRow> rows;
  rows.push_back(header("Library"));
  rows.push_back(
      page("All Songs", "music.note.list", countOf(songs.libraryTracks().size()), Route::allSongs()));
  rows.push_back(page("Favorites", "heart", countOf(songs.favoriteTracks().size()), Route::favorites()));
  rows.push_back(page("Duplicates", "square.on.square", model_.duplicateCount(), Route::duplicates()));
  rows.push_back(page("Unmatched", "questionmark.circle", countOf(model_.unmatchedReports().size()),
                      Route::unmatched()));

  rows.push_back(header("Sync"));
  rows.push_back(
      page("Connections & Master", "point.3.connected.trianglepath.dotted", 0, Route::connections()));
  rows.push_back(page("Backups & History", "clock.arrow.circlepath", countOf(model_.backups().size()),
                      Route::history()));
  rows.push_back(page("Setup Guide", "checklist", 0, Route::setup()));

  rows.push_back(header("Smart Playlists"));
  const std::vector<SmartPlaylist>& smartPlaylists = model_.state().smartPlaylists;
  if (smartPlaylists.empty()) {
    rows.push_back(SidebarRow{.kind = SidebarRow::Kind::addPresets,
                              .text = QStringLiteral("Add Smart Presets"),
                              .symbol = "wand.and.stars"});
  } else {
    const SmartMatches& matched = smartMatches();
    for (std::size_t i = 0; i < smartPlaylists.size(); ++i) {
      const SmartPlaylist& listed = smartPlaylists[i];
      // The title comes from the listed entry, while the record and the songs are looked up by id,
      // so two entries sharing an id keep their own names. The matches are copied, which leaves
      // the cache whole for the next rebuild.
      SidebarRow row{.kind = SidebarRow::Kind::smartPlaylist,
                     .text = displayPrefix(listed.displayName()),
                     .symbol = "gearshape.2",
                     .route = Route::smartPlaylist(listed.id),
                     .id = listed.id,
                     .smartPlaylist = model_.smartPlaylist(listed.id),
                     .matches = matched.matches[i]};
      row.badge = countOf(row.matches.size());
      rows.push_back(std::move(row));
    }
  }

  rows.push_back(header("Playlists"));
  const std::vector<const Playlist*>& playlists = songs.sortedPlaylists();
  if (playlists.empty()) {
    rows.push_back(SidebarRow{.kind = SidebarRow::Kind::noPlaylists, .text = QStringLiteral("No Playlists")});
  } else {
    // The badge counts the stored ids, not the songs found: a playlist holding gone, t2, gone
    // shows 3.
    for (const Playlist* playlist : playlists)
      rows.push_back(SidebarRow{.kind = SidebarRow::Kind::playlist,
                                .text = displayPrefix(playlist->displayName()),
                                .symbol = "music.note.list",
                                .badge = countOf(playlist->trackIDs.size()),
                                .route = Route::playlist(playlist->id),
                                .id = playlist->id});
  }

  // On the first build `rows_` is still empty, so the shapes differ and the reset path is taken.
  if (sameShape(rows, rows_)) {
    rows_ = std::move(rows);
    // Sent after the swap, since views read the new values back through `data`.
    Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    return;
  }
  // The swap has to sit between the two calls, as row numbers held by views are void from here on.
  // A reset also makes views drop their selection, which the branch above avoids.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

const SidebarModel::SmartMatches& SidebarModel::smartMatches() {
  const std::vector<SmartPlaylist>& smartPlaylists = model_.state().smartPlaylists;
  const std::vector<UnmatchedTrackReport>& reports = model_.unmatchedReports();
  const LibraryIndex& songs = model_.index();
  // The index is tested first because it is empty before the first evaluation and after
  // `releaseIndex`. The library is compared by address, the two lists by value.
  if (smartMatches_.index && &smartMatches_.index->library() == &songs.library() &&
      smartMatches_.smartPlaylists == smartPlaylists && smartMatches_.unmatchedReports == reports)
    return smartMatches_;
  const TextSet unmatched = model_.unmatchedTrackIDSet();
  std::vector<std::vector<const Track*>> matches;
  for (const SmartPlaylist& listed : smartPlaylists) {
    // Looked up again by id, so that repeated ids all show the first smart playlist's songs.
    const std::optional<SmartPlaylist> found = model_.smartPlaylist(listed.id);
    // An id that is not found still adds an empty list, so that positions keep matching the stored
    // smart playlists.
    matches.push_back(found ? found->evaluate(songs.libraryTracks(), unmatched)
                            : std::vector<const Track*>{});
  }
  // The inputs are kept as copies: the locals are references to the app model's own lists, which
  // would change along with it and make the comparison above useless.
  smartMatches_ = SmartMatches{.index = songs,
                               .smartPlaylists = smartPlaylists,
                               .unmatchedReports = reports,
                               .matches = std::move(matches)};
  return smartMatches_;
}

// Lines without a route never equal one, so headings are not found. When a smart playlist id is
// repeated, the first line with it wins.
int SidebarModel::rowOf(const Route& route) const {
  const auto found =
      std::find_if(rows_.begin(), rows_.end(), [&](const SidebarRow& row) { return row.route == route; });
  return found == rows_.end() ? -1 : static_cast<int>(found - rows_.begin());
}

int SidebarModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SidebarModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const SidebarRow& row = rowAt(index.row());
  switch (role) {
    case Qt::DisplayRole:
      return row.text;
    case Qt::DecorationRole:
      if (row.symbol.empty()) return {};
      return symbolIcon(row.symbol);
    case Qt::AccessibleTextRole:
      // Puts the count after the text, as in "Favorites, 2"; a count of 0 leaves the text alone.
      return row.badge > 0 ? row.text + QStringLiteral(", ") + QString::number(row.badge) : row.text;
    case BadgeRole:
      return QVariant::fromValue<qlonglong>(row.badge);
    case KindRole:
      return static_cast<int>(row.kind);
    case SymbolRole:
      return QString::fromStdString(row.symbol);
    default:
      return {};
  }
}

Qt::ItemFlags SidebarModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= rowCount()) return Qt::NoItemFlags;
  const SidebarRow& row = rowAt(index.row());
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
  if (row.route) flags |= Qt::ItemIsSelectable;
  if (row.kind == SidebarRow::Kind::playlist) flags |= Qt::ItemIsDropEnabled;
  return flags;
}

QStringList SidebarModel::mimeTypes() const {
  return {QStringLiteral("text/plain")};
}

// `dropMimeData` ignores which action was chosen, so a move adds songs just as a copy does.
Qt::DropActions SidebarModel::supportedDropActions() const {
  return Qt::CopyAction | Qt::MoveAction;
}

std::optional<std::pair<std::string, std::vector<std::string>>> SidebarModel::dropTarget(
    const QMimeData* data, int row, const QModelIndex& parent) const {
  // Only a drop onto a line counts; a drop between lines names no playlist.
  if (data == nullptr || !data->hasText() || row != -1 || !parent.isValid() || parent.row() >= rowCount())
    return std::nullopt;
  const SidebarRow& target = rowAt(parent.row());
  if (target.kind != SidebarRow::Kind::playlist) return std::nullopt;
  std::vector<std::string> ids = droppedTrackIDs({data->text()});
  // Text from elsewhere that names no song would commit an edit that adds nothing.
  const LibraryIndex& library = model_.index();
  // `none_of` is true for an empty list, so blank text is refused here as well. One known id lets
  // the whole list through: "gone\nt1" returns both ids.
  if (std::none_of(ids.begin(), ids.end(),
                   [&](const std::string& id) { return library.track(id) != nullptr; }))
    return std::nullopt;
  return std::make_pair(target.id, std::move(ids));
}

bool SidebarModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                   const QModelIndex& parent) const {
  return dropTarget(data, row, parent).has_value();
}

bool SidebarModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                const QModelIndex& parent) {
  // The target holds copies of the ids, not references into `rows_`, because the edit below can
  // lead to a rebuild that replaces the lines.
  auto target = dropTarget(data, row, parent);
  if (!target) return false;
  model_.addTracks(target->second, target->first);
  return true;
}

}  // namespace mervane
