/*
 * Decides which entries the song list's context menu has and carries out the one chosen. The
 * constructor narrows the clicked ids to those on the page, then builds the entry list once from
 * the page, the library index and the playback state; later changes to these do not reach it.
 * populate turns the entries into Qt actions, and a triggered action hands its entry to perform,
 * which acts on the ids and the song stored at construction.
 */
#include "app/views/library/song_context_menu.h"

#include <QMenu>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/library/song_page.h"
#include "app/views/library/song_playback.h"
#include "app/views/symbol_icon.h"

namespace mervane {
namespace {

SongMenuEntry item(QString text, std::string symbol, SongMenuCommand command, bool destructive = false) {
  return SongMenuEntry{.kind = SongMenuEntry::Kind::item,
                       .text = std::move(text),
                       .symbol = std::move(symbol),
                       .command = command,
                       .destructive = destructive};
}

SongMenuEntry divider() {
  return SongMenuEntry{.kind = SongMenuEntry::Kind::divider};
}

// Each child has the same command and differs by its platform, which perform reads. The submenu's
// own entry has no platform, so performing it would open nothing.
SongMenuEntry openOnMenu() {
  SongMenuEntry menu{.kind = SongMenuEntry::Kind::submenu,
                     .text = QStringLiteral("Open On"),
                     .command = SongMenuCommand::openOn};
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    // The length is passed along, so the conversion does not look for a terminating zero.
    SongMenuEntry entry = item(QString::fromUtf8(displayName(platform).data(), displayName(platform).size()),
                               std::string(symbolName(platform)), SongMenuCommand::openOn);
    entry.platform = platform;
    menu.children.push_back(std::move(entry));
  }
  return menu;
}

}  // namespace

SongContextMenu::SongContextMenu(const SongPage& page, const AppModel& model, const SongPlayback& playback,
                                 const std::set<std::string>& clicked)
    : ids_(page.ordered(clicked)), inPlaylistID_(page.inPlaylistID()) {
  const bool fromPlaylist = inPlaylistID_.has_value();
  if (ids_.size() == 1) {
    // Copied, so that the menu does not depend on the index keeping the track.
    if (const Track* found = model.index().track(ids_.front())) song_ = *found;
  }
  // Counts the ids on the page, not the clicked ones: three clicked with one of them shown gives
  // the one-song menu.
  if (ids_.size() >= 2) {
    const QString n = QString::number(ids_.size());
    entries_ = {
        item(QStringLiteral("Toggle Favorites (%1)").arg(n), "heart", SongMenuCommand::toggleFavorite),
        item(QStringLiteral("Add %1 Songs to Playlist\u2026").arg(n), "text.badge.plus",
             SongMenuCommand::addToPlaylist),
        divider(),
        item(fromPlaylist ? QStringLiteral("Remove %1 Songs from Playlist\u2026").arg(n)
                          : QStringLiteral("Delete %1 Songs\u2026").arg(n),
             "trash", SongMenuCommand::deleteSongs, true),
    };
    return;
  }
  // Reached with no id on the page, and also with a single id that the index does not know.
  if (!song_) {
    entries_ = {item(QStringLiteral("New Song\u2026"), "music.note", SongMenuCommand::newSong),
                item(QStringLiteral("New Playlist\u2026"), "music.note.list", SongMenuCommand::newPlaylist)};
    return;
  }
  const bool playing = playback.isPlayingTrack(song_->id);
  entries_.push_back(item(playing ? QStringLiteral("Pause") : QStringLiteral("Play"),
                          playing ? "pause.fill" : "play.fill", SongMenuCommand::togglePlay));
  entries_.push_back(divider());
  // A song outside the page's extras, such as the copy that is kept already, gets no such item.
  if (page.showsDuplicateMarks() && page.activeDuplicateExtraIDs().contains(song_->id)) {
    entries_.push_back(
        item(QStringLiteral("Keep This Copy Instead"), "checkmark.circle", SongMenuCommand::keepThisCopy));
    entries_.push_back(divider());
  }
  entries_.push_back(
      song_->isFavorite
          ? item(QStringLiteral("Remove from Favorites"), "heart.slash", SongMenuCommand::toggleFavorite)
          : item(QStringLiteral("Mark as Favorite"), "heart", SongMenuCommand::toggleFavorite));
  entries_.push_back(
      item(QStringLiteral("Add to Playlist\u2026"), "text.badge.plus", SongMenuCommand::addToPlaylist));
  entries_.push_back(openOnMenu());
  entries_.push_back(divider());
  entries_.push_back(item(QStringLiteral("Edit Song\u2026"), "pencil", SongMenuCommand::editSong));
  entries_.push_back(divider());
  // Only the text depends on the playlist. Both cases share one command, and the playlist id
  // passed to the request tells them apart.
  entries_.push_back(
      item(fromPlaylist ? QStringLiteral("Remove from Playlist\u2026") : QStringLiteral("Delete Song\u2026"),
           "trash", SongMenuCommand::deleteSongs, true));
}

void SongContextMenu::perform(const SongMenuEntry& entry, AppModel& model, Navigator& ui,
                              SongPlayback& playback) const {
  // Commands for one song check song_ first, so they do nothing for a menu without one; the
  // favourite, add to playlist and delete commands work on ids_, for one song and several alike.
  switch (entry.command) {
    case SongMenuCommand::newSong:
      ui.newTrack();
      return;
    case SongMenuCommand::newPlaylist:
      ui.setPlaylistEditor(PlaylistEditorRequest::make(std::nullopt));
      return;
    case SongMenuCommand::togglePlay:
      if (song_) playback.togglePlay(*song_, model.demo());
      return;
    case SongMenuCommand::keepThisCopy:
      if (song_) model.setKeepTrack(song_->id, song_->id, ui.duplicateFilter());
      return;
    case SongMenuCommand::toggleFavorite:
      model.toggleFavorite(ids_);
      return;
    case SongMenuCommand::addToPlaylist:
      ui.setAddToPlaylistRequest(AddToPlaylistRequest::make(ids_));
      return;
    case SongMenuCommand::openOn:
      if (song_ && entry.platform) model.openTrack(*song_, *entry.platform);
      return;
    case SongMenuCommand::editSong:
      if (song_) ui.editTrack(*song_);
      return;
    case SongMenuCommand::deleteSongs:
      ui.setDeleteTracksRequest(DeleteTracksRequest::make(ids_, inPlaylistID_));
      return;
  }
}

void SongContextMenu::populate(QMenu& menu, AppModel& model, Navigator& ui, SongPlayback& playback) const {
  // A lambda cannot name itself, so it gets itself as the last argument to go down into a
  // submenu's children.
  auto add = [&](QMenu& target, const SongMenuEntry& entry, auto& self) -> void {
    switch (entry.kind) {
      case SongMenuEntry::Kind::divider:
        target.addSeparator();
        return;
      case SongMenuEntry::Kind::submenu: {
        QMenu* sub = target.addMenu(entry.text);
        for (const SongMenuEntry& child : entry.children)
          self(*sub, child, self);
        return;
      }
      case SongMenuEntry::Kind::item: {
        QAction* action = target.addAction(menuSymbolIcon(entry.symbol), entry.text);
        // The entry is captured by value, but this object, the model, the navigator and the
        // playback by address, so all four must live as long as the action can be triggered. With
        // the target menu as context, the connection ends when that menu is destroyed.
        QObject::connect(action, &QAction::triggered, &target,
                         [this, entry, &model, &ui, &playback] { perform(entry, model, ui, playback); });
        return;
      }
    }
  };
  for (const SongMenuEntry& entry : entries_)
    add(menu, entry, add);
}

}  // namespace mervane
