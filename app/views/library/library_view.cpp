/*
 * Builds the page once, with the possible widgets as children, and from then on only shows, hides
 * or replaces them. New songs enter through `setTracks`, which hands the song list a fresh
 * `SongPage` when something differs, and both that and the model's signals end in `layOut`.
 * `layOut` reads the route and search from the list's page and works out which widgets stand, so
 * it can run at any time and as often as needed. The placeholder is the one widget made on demand;
 * its buttons come back through `runPlaceholderAction`.
 */
#include "app/views/library/library_view.h"

#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/library/duplicates_header.h"
#include "app/views/library/song_list_filter_bar.h"
#include "app/views/library/song_list_notices.h"
#include "app/views/library/song_list_view.h"
#include "app/views/library/song_page.h"
#include "app/views/library/song_playback.h"
#include "app/views/library/unmatched_list.h"

namespace mervane {

namespace {

// Compares everything except `enabled`. The sizes are compared before the loop, so indexing `b`
// with `a`'s range stays in bounds.
bool sameButButtonStates(const EmptyState& a, const EmptyState& b) {
  if (a.symbol != b.symbol || a.title != b.title || a.description != b.description ||
      a.buttons.size() != b.buttons.size())
    return false;
  for (std::size_t i = 0; i < a.buttons.size(); ++i)
    if (a.buttons[i].text != b.buttons[i].text || a.buttons[i].action != b.buttons[i].action) return false;
  return true;
}

}  // namespace

// `playback_` is declared before `list_` and so is initialised first, which the list needs because
// it is given `*playback_`. `body_` starts without a parent and gets its owner when it is added to
// the column.
LibraryView::LibraryView(AppModel& model, Navigator& ui, std::unique_ptr<SongPlayback> playback,
                         QWidget* parent)
    : QWidget(parent),
      model_(model),
      ui_(ui),
      playback_(playback ? std::move(playback) : std::make_unique<ControllerPlayback>(model.playback())),
      notices_(new SongListNotices(model, this)),
      list_(new SongListView(model, ui, *playback_, this)),
      body_(new QVBoxLayout),
      filterBar_(new SongListFilterBar(model, ui, this)),
      header_(new DuplicatesHeader(model, ui, this)),
      unmatched_(new UnmatchedList(model, ui, this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(notices_);
  body_->setContentsMargins(0, 0, 0, 0);
  body_->setSpacing(0);
  body_->addWidget(filterBar_);
  body_->addWidget(header_);
  // The unmatched list and the song list both stretch; with one of them hidden the other takes the
  // height that is left.
  body_->addWidget(unmatched_, 1);
  body_->addWidget(list_, 1);
  column->addLayout(body_, 1);
  connect(notices_, &SongListNotices::openConnectionsRequested, this,
          [this] { ui_.navigate(Route::connections()); });
  connect(notices_, &SongListNotices::createBackupRequested, this, &LibraryView::createBackupRequested);
  connect(notices_, &SongListNotices::reviewSyncRequested, this, &LibraryView::reviewSyncRequested);
  connect(&model_, &AppModel::duplicatesChanged, this, &LibraryView::layOut);
  // The placeholder's Import Libraries follows the model's work, which changes without the songs.
  for (const auto signal : {&AppModel::busyDepthChanged, &AppModel::isSyncingChanged})
    connect(&model_, signal, this, &LibraryView::layOut);
  layOut();
}

LibraryView::~LibraryView() = default;

// The duplicate extras are compared as well because they can change while songs, route and search
// stay the same. `layOut` runs even when the page is kept, since the placeholder also depends on
// the model.
void LibraryView::setTracks(std::vector<const Track*> tracks, bool songsChanged) {
  const SongPage& current = list_->page();
  if (songsChanged || tracks != current.tracks() || ui_.route() != current.route() ||
      ui_.query() != current.query() ||
      SongPage::duplicateExtrasFor(model_, ui_) != current.activeDuplicateExtraIDs()) {
    // `tracks` is moved only here, after the comparison. The new page is complete before `setPage`
    // runs, so `current` still refers to the old one while it is read.
    list_->setPage(SongPage(std::move(tracks), ui_.route(), ui_.query(),
                            SongPage::duplicateExtrasFor(model_, ui_), &current));
  }
  layOut();
}

void LibraryView::layOut() {
  const SongPage& page = list_->page();
  const Route::Kind kind = page.route().kind();
  const bool unmatchedPage = kind == Route::Kind::unmatched && page.query().empty();
  unmatched_->setVisible(unmatchedPage);
  filterBar_->setVisible(!unmatchedPage && (kind == Route::Kind::allSongs || kind == Route::Kind::favorites));
  header_->setVisible(!unmatchedPage && page.showsDuplicateMarks() && !model_.duplicates().empty());
  const bool hasSongs = !page.tracks().empty();
  list_->setVisible(!unmatchedPage && hasSongs);
  std::optional<EmptyState> placeholder;
  if (!unmatchedPage && !hasSongs) placeholder = EmptyState::forPage(model_, ui_);
  // Equal also covers none before and none now, so a repeated call leaves the widget and its focus
  // alone.
  if (placeholder == emptyState_) return;
  if (placeholder && emptyState_ && empty_ && sameButButtonStates(*placeholder, *emptyState_)) {
    // Only whether its buttons may be pressed changed: the placeholder shown stays, keeping its focus.
    for (std::size_t i = 0; i < placeholder->buttons.size(); ++i)
      empty_->buttons()[i]->setEnabled(placeholder->buttons[i].enabled);
    emptyState_ = placeholder;
    return;
  }
  emptyState_ = placeholder;
  // A button of the old placeholder may be what led here: it goes once its click has been handled.
  if (empty_) {
    empty_->hide();
    empty_->deleteLater();
    empty_ = nullptr;
  }
  if (!placeholder) return;
  std::vector<EmptyStateView::Button> buttons;
  // The action is captured by value because `button` refers into the local `placeholder`, which is
  // gone by the time of a click.
  for (const EmptyState::Button& button : placeholder->buttons)
    buttons.push_back({.text = button.text,
                       .onClick = [this, action = button.action] { runPlaceholderAction(action); },
                       .enabled = button.enabled});
  empty_ = new EmptyStateView(placeholder->symbol, placeholder->title, placeholder->description,
                              std::move(buttons), this);
  body_->addWidget(empty_, 1);
}

void LibraryView::runPlaceholderAction(EmptyStateAction action) {
  switch (action) {
    case EmptyStateAction::newSong:
      ui_.newTrack();
      return;
    case EmptyStateAction::editRules:
      // The smart playlist is looked up at the click; if it no longer exists the click does
      // nothing.
      if (auto smart = model_.smartPlaylist(ui_.route().id()))
        ui_.setSmartPlaylistEditor(SmartPlaylistEditorRequest::make(std::move(smart)));
      return;
    case EmptyStateAction::importLibraries:
      Q_EMIT importLibrariesRequested();
      return;
    case EmptyStateAction::openSetupGuide:
      ui_.navigate(Route::setup());
      return;
    case EmptyStateAction::openConnections:
      ui_.navigate(Route::connections());
      return;
  }
}

}  // namespace mervane
