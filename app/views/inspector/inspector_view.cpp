/*
 * Shows a pane about whatever is selected or open, rebuilt as a whole instead of updated field by
 * field. Changes in the navigator and the model go through scheduleRebuild(), which gathers them
 * into one rebuild() on the next turn of the event loop; that asks inspectorContent() what to
 * show, builds the page for its kind and swaps it for the old one. Playback is the exception: it
 * only rewrites the play button. Pages are built from references into the model that may not
 * outlast its next change, so button handlers keep ids or copies instead.
 */
#include "app/views/inspector/inspector_view.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/navigation/navigator/navigator_requests.h"
#include "app/navigation/window_state/visible_tracks.h"
#include "app/views/display_prefix.h"
#include "app/views/elided_label.h"
#include "app/views/empty_state_view.h"
#include "app/views/library/song_playback.h"
#include "app/views/line_clamped_label.h"
#include "app/views/named_colors.h"
#include "app/views/plain_text.h"
#include "app/views/primary_button.h"
#include "app/views/status_mark.h"
#include "app/views/symbol_icon.h"
#include "app/views/text_styles.h"
#include "app/views/track_glyph.h"

namespace mervane {

namespace {

// Serves both as the gap between a page's blocks and as the margin that framed() puts around them.
constexpr int kPageSpacing = 18;
constexpr double kArtworkSide = 120;
// Beside the text of a small button, on each side.
constexpr int kSmallButtonMargin = 7;
// A playlist's description shows in full up to this many lines (far more than a service allows it).
constexpr int kSummaryLines = 20;
// A rule's text (a word to look for may be long) shows in full up to this many lines.
constexpr int kRuleLines = 4;

// Sets a palette role rather than a fixed colour, so the text follows a change of theme, and
// returns the label so that calls can be chained.
QLabel* secondary(QLabel* label) {
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

// A column of widgets from the top, `spacing` apart, each as wide as the column allows (texts stay at the
// leading edge; a widget of fixed width stands there too). It is given the height its widgets need at its
// width (a column aligned to the top would get no more than they need at the width they ask for, and wrapped
// texts in it would be cut).
QVBoxLayout* column(QWidget* owner, int spacing) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// A label over a selectable value of at most six lines, with the whole value as its tooltip; one element
// for assistive technologies.
QWidget* field(const QString& label, const QString& value) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("field"));
  // The properties keep the label and value exactly as passed; the accessible name joins them,
  // with the value run through displayPrefix().
  row->setProperty("label", label);
  row->setProperty("value", value);
  row->setAccessibleName(label + QStringLiteral(": ") + displayPrefix(value));
  QVBoxLayout* lines = column(row, 3);
  QLabel* name = secondary(plainLabel(label, row));
  name->setFont(calloutFont(name->font()));
  name->setAccessibleName(QString());
  lines->addWidget(name);
  auto* text = new LineClampedLabel(6, row);
  text->setFullText(value);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lines->addWidget(text);
  return row;
}

QPushButton* action(const QString& title, std::string_view symbol, std::function<void()> perform) {
  // A single ampersand in a button's text marks a shortcut letter in Qt, so titles such as "Edit
  // Playlist & Metadata…" have to be made literal.
  auto* button = new QPushButton(withLiteralAmpersands(title));
  button->setIcon(symbolIcon(symbol, *button));
  button->setObjectName(QStringLiteral("action"));
  button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  button->setMinimumHeight(button->sizeHint().height() + 6);
  // The button is also the connection's context, so the handler goes away with it.
  QObject::connect(button, &QPushButton::clicked, button, std::move(perform));
  return button;
}

// A button of the small control size: a smaller text with narrow margins, only as wide as its text needs,
// so that the service names beside it keep their room.
QPushButton* smallButton(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(withLiteralAmpersands(text), parent);
  button->setFont(scaledFont(button->font(), 11.0 / 13.0));
  // Measured from the text as passed, before ampersands are made literal, and after the smaller
  // font is set: a text 40 wide gives a button of 54.
  button->setFixedWidth(QFontMetrics(button->font()).horizontalAdvance(text) + 2 * kSmallButtonMargin);
  return button;
}

QLabel* sectionHeader(const QString& text) {
  QLabel* label = secondary(plainLabel(text, nullptr));
  label->setFont(calloutFont(label->font()));
  return label;
}

QLabel* pageIcon(std::string_view symbol, QPalette::ColorRole role) {
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("pageIcon"));
  icon->setFixedSize(40, 40);
  icon->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Twice the label's font size, measured as a line height and capped by the 40 of the box: a
  // height of 32 is kept, 44 becomes 40.
  const int side = QFontMetrics(scaledFont(icon->font(), 26.0 / 13.0)).height();
  showSymbol(*icon, symbol, std::min(side, 40), role);
  return icon;
}

// The play button's symbol: white (its text colour) on the accent fill, dimmed with it when disabled.
QIcon playSymbol(QPushButton& button, bool playing) {
  return symbolIcon(playing ? "pause.fill" : "play.fill", button, QPalette::ButtonText);
}

QLabel* footnote() {
  QLabel* label = secondary(plainLabel(QString::fromUtf8(InspectorView::kFootnote), nullptr));
  label->setFont(calloutFont(label->font()));
  label->setWordWrap(true);
  return label;
}

QLabel* heading(const QString& text, int maximumLines) {
  auto* label = new LineClampedLabel(maximumLines);
  label->setFont(title3Font(label->font(), QFont::DemiBold));
  label->setFullText(text);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// Groups digits as the default locale does, so 1234 reads "1,234" in US English.
QString count(std::size_t value) {
  return QLocale().toString(static_cast<qulonglong>(value));
}

// The 64-bit start value sets the type of the sum; with a plain 0 it would be kept in an int,
// which holds less than 25 days of milliseconds.
std::int64_t totalLength(const std::vector<const Track*>& tracks) {
  return std::accumulate(tracks.begin(), tracks.end(), std::int64_t{0},
                         [](std::int64_t sum, const Track* track) { return sum + track->durationMs; });
}

// The page frame: a scrolling column inset by 18 on every edge, its widgets at the top.
QWidget* framed(QWidget* content) {
  // The stretch takes up the spare height, so the blocks stay at the top. It has to come after the
  // last of them, which is why framed() is called when the page is complete.
  if (auto* page = qobject_cast<QVBoxLayout*>(content->layout())) page->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("inspectorPage"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The page follows the viewport's width, so texts wrap or shorten instead of needing the
  // horizontal bar, which is off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // These are the widget's own margins; the layout that column() made keeps its margins of zero.
  content->setContentsMargins(kPageSpacing, kPageSpacing, kPageSpacing, kPageSpacing);
  scroll->setWidget(content);
  return scroll;
}

}  // namespace

InspectorView::InspectorView(AppModel& model, Navigator& ui, SongPlayback& playback, QWidget* parent)
    : QWidget(parent), model_(model), ui_(ui), playback_(playback), layout_(column(this, 0)) {
  // The loop works on member pointers of one type, so a signal with other parameters needs its own
  // connect().
  for (const auto signal : {&Navigator::selectionChanged, &Navigator::routeChanged, &Navigator::queryChanged})
    connect(&ui_, signal, this, &InspectorView::scheduleRebuild);
  for (const auto signal :
       {&AppModel::indexChanged, &AppModel::stateChanged, &AppModel::unmatchedReportsChanged})
    connect(&model_, signal, this, &InspectorView::scheduleRebuild);
  // A rebuild for each change of playback would replace the page, and with it the scroll position
  // and any selected text, just to switch one button.
  connect(&playback_, &SongPlayback::changed, this, &InspectorView::updatePlayButton);
  // Builds at once rather than by timer, so the pane has a page from the start.
  rebuild();
}

// Any number of signals before the timer fires lead to a single rebuild. The zero timer runs it
// only once control is back in the event loop, so a model that emits several signals for one
// change is read after the last of them.
void InspectorView::scheduleRebuild() {
  if (scheduled_) return;
  scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    // A direct rebuild() in the meantime has cleared the flag, and there is nothing left to do.
    if (scheduled_) rebuild();
  });
}

void InspectorView::updatePlayButton() {
  // Only the page of a single song has a play button.
  if (!play_) return;
  const bool playing = playback_.isPlayingTrack(playTrackID_);
  play_->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play Track"));
  play_->setIcon(playSymbol(*play_, playing));
}

void InspectorView::rebuild() {
  scheduled_ = false;
  // Cleared before the new page is built: only singleTrack() sets it again, and on other pages it
  // would still point at a button about to be deleted.
  play_ = nullptr;
  // The visible songs are passed as a function, so they are worked out only if inspectorContent()
  // calls it. The pointers in the result are used during this call alone.
  const InspectorContent content =
      inspectorContent(model_, ui_, [this] { return visibleTracks(model_, ui_); });
  QWidget* next = nullptr;
  switch (content.kind) {
    case InspectorContent::Kind::singleTrack:
      next = singleTrack(*content.tracks.front());
      break;
    case InspectorContent::Kind::multipleTracks:
      next = multipleTracks(content);
      break;
    case InspectorContent::Kind::playlistSummary:
      next = playlistSummary(*content.playlist);
      break;
    case InspectorContent::Kind::smartPlaylistSummary:
      next = smartPlaylistSummary(*content.smartPlaylist);
      break;
    case InspectorContent::Kind::noSelection:
      next = new EmptyStateView(
          "music.note", QStringLiteral("No Selection"),
          QStringLiteral("Select a song to inspect its metadata and platform sync status."));
      next->setObjectName(QStringLiteral("noSelection"));
      break;
  }
  kind_ = content.kind;
  if (page_) {
    // Deleted later: the rebuild may come from one of the page's own buttons.
    layout_->removeWidget(page_);
    page_->hide();
    // Takes the old page off the view at once, although deletion waits, so a search through the
    // children finds the new page only.
    page_->setParent(nullptr);
    page_->deleteLater();
  }
  page_ = next;
  layout_->addWidget(page_);
}

// Lays out one song from top to bottom: artwork and favourite button, names, play button, details,
// one row for each platform, playlists, actions. Details without a value get no field. The song is
// read only while the page is built; the handlers below keep its id.
QWidget* InspectorView::singleTrack(const Track& track) {
  auto* content = new QWidget;
  QVBoxLayout* page = column(content, kPageSpacing);

  auto* header = new QWidget(content);
  QVBoxLayout* headerColumn = column(header, 12);
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  auto* glyph = new TrackGlyph(kArtworkSide, header);
  glyph->setTrack(track);
  glyph->setArtworkStore(&model_.artworkStore());
  top->addWidget(glyph, 0, Qt::AlignTop);
  top->addStretch(1);
  auto* favorite = new QToolButton(header);
  favorite->setObjectName(QStringLiteral("favorite"));
  favorite->setAutoRaise(true);
  favorite->setIcon(track.isFavorite ? symbolIcon("heart.fill", NamedColors::pink())
                                     : symbolIcon("heart", *favorite, QPalette::PlaceholderText));
  favorite->setIconSize(QSize(22, 22));
  favorite->setToolTip(track.isFavorite ? QStringLiteral("Remove from Favorites")
                                        : QStringLiteral("Mark as Favorite"));
  // The heart is chosen when the page is built, so it changes with the rebuild that follows a
  // change of the model's state.
  connect(favorite, &QToolButton::clicked, this, [this, id = track.id] { model_.toggleFavorite({id}); });
  top->addWidget(favorite, 0, Qt::AlignTop);
  headerColumn->addLayout(top);

  auto* names = new QWidget(header);
  QVBoxLayout* nameLines = column(names, 3);
  QLabel* title = heading(displayPrefix(track.displayTitle()), 3);
  title->setObjectName(QStringLiteral("title"));
  nameLines->addWidget(title);
  auto* artist = new LineClampedLabel(2, names);
  artist->setObjectName(QStringLiteral("artist"));
  artist->setFullText(displayPrefix(track.displayArtist()));
  artist->setTextInteractionFlags(Qt::TextSelectableByMouse);
  secondary(artist);
  nameLines->addWidget(artist);
  headerColumn->addWidget(names);

  const bool playing = playback_.isPlayingTrack(track.id);
  play_ = action(playing ? QStringLiteral("Pause") : QStringLiteral("Play Track"),
                 playing ? "pause.fill" : "play.fill", [this, id = track.id] {
                   // The song is looked up at the click, and a song no longer in the index is left
                   // alone.
                   if (const Track* now = model_.index().track(id)) playback_.togglePlay(*now, model_.demo());
                 });
  play_->setObjectName(QStringLiteral("play"));
  // updatePlayButton() asks about this id, so it is set together with play_.
  playTrackID_ = track.id;
  makePrimaryButton(*play_);
  // Replaces the icon that action() set with one in the button's text colour, as
  // updatePlayButton() does later.
  play_->setIcon(playSymbol(*play_, playing));
  headerColumn->addWidget(play_);
  page->addWidget(header);

  if (!track.album.empty()) page->addWidget(field(QStringLiteral("Album"), displayPrefix(track.album)));
  // Length and year share a line; the stretch keeps them at the leading edge when there is no year
  // or the pane is wide.
  auto* lengthRow = new QHBoxLayout;
  lengthRow->setContentsMargins(0, 0, 0, 0);
  lengthRow->setSpacing(kPageSpacing);
  lengthRow->addWidget(field(QStringLiteral("Length"), qText(track.formattedDuration())));
  if (track.year) lengthRow->addWidget(field(QStringLiteral("Year"), QString::number(*track.year)));
  lengthRow->addStretch(1);
  page->addLayout(lengthRow);
  if (!track.genre.empty()) page->addWidget(field(QStringLiteral("Genre"), displayPrefix(track.genre)));
  if (track.isrc && !track.isrc->empty())
    page->addWidget(field(QStringLiteral("ISRC"), displayPrefix(*track.isrc)));

  auto* presence = new QWidget(content);
  presence->setObjectName(QStringLiteral("platformPresence"));
  QVBoxLayout* presenceRows = column(presence, 8);
  presenceRows->addWidget(sectionHeader(QStringLiteral("Platform Presence")));
  // Each platform gets a row, also those that lack the song, because the row is where a match is
  // made.
  for (const MusicPlatform platform : kAllMusicPlatforms)
    presenceRows->addWidget(platformRow(track, platform));
  page->addWidget(presence);

  // A song in two playlists gives one field with both names joined by a comma; a song in none
  // gives no field.
  const std::vector<const Playlist*> playlists = model_.index().playlists(track.id);
  if (!playlists.empty()) {
    QStringList listed;
    for (const Playlist* playlist : playlists)
      listed.push_back(displayPrefix(playlist->displayName()));
    page->addWidget(field(QStringLiteral("Playlists"), listed.join(QStringLiteral(", "))));
  }

  auto* actions = new QWidget(content);
  QVBoxLayout* buttons = column(actions, 8);
  buttons->addWidget(action(QStringLiteral("Add to Playlist…"), "text.badge.plus", [this, id = track.id] {
    ui_.setAddToPlaylistRequest(AddToPlaylistRequest::make({id}));
  }));
  buttons->addWidget(action(QStringLiteral("Edit Song…"), "pencil", [this, id = track.id] {
    if (const Track* now = model_.index().track(id)) ui_.editTrack(*now);
  }));
  page->addWidget(actions);
  page->addWidget(footnote());
  return framed(content);
}

// Everything turns on isPresent(): a platform that has the song gets a highlighted symbol and the
// confidence of its match, one that lacks it a dimmed symbol, "Not synced yet" and Match…. The
// open button is there in both cases.
QWidget* InspectorView::platformRow(const Track& track, MusicPlatform platform) {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("presence.") + qText(rawValue(platform)));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(8);
  const bool present = track.isPresent(platform);
  auto* symbol = new QLabel(row);
  symbol->setObjectName(QStringLiteral("symbol"));
  symbol->setFixedWidth(18);
  showSymbol(*symbol, symbolName(platform), 16, present ? QPalette::Highlight : QPalette::PlaceholderText);
  layout->addWidget(symbol);

  auto* names = new QWidget(row);
  QVBoxLayout* lines = column(names, 1);
  auto* nameLine = new QHBoxLayout;
  nameLine->setContentsMargins(0, 0, 0, 0);
  nameLine->setSpacing(4);
  // The names and statuses give way (ending in "…") before the buttons do, so a narrow pane cuts
  // nothing off.
  auto* name = new ElidedLabel(names);
  name->setObjectName(QStringLiteral("name"));
  name->setFullText(qText(displayName(platform)));
  nameLine->addWidget(name, 0);
  // At most one row gets the badge, as the state names a single master platform.
  if (model_.state().masterPlatform == platform) {
    QLabel* master = plainLabel(QStringLiteral("Master"), names);
    master->setObjectName(QStringLiteral("master"));
    master->setFont(scaledFont(master->font(), 10.0 / 13.0, QFont::Medium));
    master->setForegroundRole(QPalette::Highlight);
    nameLine->addWidget(master);
  }
  nameLine->addStretch(1);
  lines->addLayout(nameLine);
  QString status = QStringLiteral("Not synced yet");
  // at() throws for a platform without an entry, so it is read only once isPresent() has said yes.
  if (present) status = qText(displayName(track.platformRefs.at(platform).confidence));
  auto* statusLabel = new ElidedLabel(names);
  statusLabel->setFullText(status);
  secondary(statusLabel);
  statusLabel->setObjectName(QStringLiteral("status"));
  statusLabel->setFont(calloutFont(statusLabel->font()));
  lines->addWidget(statusLabel);
  layout->addWidget(names, 1);

  if (!present) {
    QPushButton* match = smallButton(QStringLiteral("Match…"), row);
    match->setObjectName(QStringLiteral("match"));
    // Keeps the platform by value beside the id, so the request names the row it came from.
    connect(match, &QPushButton::clicked, this, [this, id = track.id, platform] {
      if (const Track* now = model_.index().track(id))
        ui_.setManualMatchRequest(ManualMatchPickerRequest::make(*now, platform));
    });
    layout->addWidget(match);
  }
  auto* open = new QToolButton(row);
  open->setObjectName(QStringLiteral("open"));
  open->setAutoRaise(true);
  open->setIcon(symbolIcon("arrow.up.right.square", *open));
  open->setToolTip(QStringLiteral("Open or search on ") + qText(displayName(platform)));
  connect(open, &QToolButton::clicked, this, [this, id = track.id, platform] {
    if (const Track* now = model_.index().track(id)) model_.openTrack(*now, platform);
  });
  layout->addWidget(open);
  return row;
}

// The pointers in the selection are good only for this build, so the ids are copied out, and each
// handler gets its own copy. Favourites are counted in the same pass: two of three give "2 of 3".
QWidget* InspectorView::multipleTracks(const InspectorContent& selected) {
  std::vector<std::string> ids;
  ids.reserve(selected.tracks.size());
  std::size_t favorites = 0;
  for (const Track* track : selected.tracks) {
    ids.push_back(track->id);
    if (track->isFavorite) ++favorites;
  }
  auto* content = new QWidget;
  QVBoxLayout* page = column(content, kPageSpacing);
  auto* header = new QWidget(content);
  QVBoxLayout* headerColumn = column(header, 10);
  headerColumn->addWidget(pageIcon("square.stack", QPalette::PlaceholderText));
  QLabel* title = heading(QString::number(selected.tracks.size()) + QStringLiteral(" Songs Selected"), 3);
  title->setObjectName(QStringLiteral("title"));
  headerColumn->addWidget(title);
  page->addWidget(header);
  page->addWidget(
      field(QStringLiteral("Total Length"), qText(formatTotalDuration(totalLength(selected.tracks)))));
  page->addWidget(field(QStringLiteral("Favorites"), QString::number(favorites) + QStringLiteral(" of ") +
                                                         QString::number(selected.tracks.size())));

  auto* actions = new QWidget(content);
  QVBoxLayout* buttons = column(actions, 8);
  buttons->addWidget(
      action(QStringLiteral("Toggle Favorites"), "heart", [this, ids] { model_.toggleFavorite(ids); }));
  buttons->addWidget(action(QStringLiteral("Add to Playlist…"), "text.badge.plus",
                            [this, ids] { ui_.setAddToPlaylistRequest(AddToPlaylistRequest::make(ids)); }));
  // One value decides both the button's text and the request: with a playlist id the songs are to
  // leave that playlist, without one they are to be deleted.
  const std::optional<std::string> from = selected.fromPlaylistID;
  buttons->addWidget(
      action(from ? QStringLiteral("Remove from Playlist…") : QStringLiteral("Delete…"), "trash",
             [this, ids, from] { ui_.setDeleteTracksRequest(DeleteTracksRequest::make(ids, from)); }));
  page->addWidget(actions);
  page->addWidget(footnote());
  return framed(content);
}

QWidget* InspectorView::playlistSummary(const Playlist& playlist) {
  const std::vector<const Track*> songs = model_.index().tracks(playlist.id);
  auto* content = new QWidget;
  QVBoxLayout* page = column(content, kPageSpacing);
  auto* header = new QWidget(content);
  QVBoxLayout* headerColumn = column(header, 8);
  headerColumn->addWidget(pageIcon("music.note.list", QPalette::Highlight));
  QLabel* title = heading(displayPrefix(playlist.displayName()), 3);
  title->setObjectName(QStringLiteral("title"));
  headerColumn->addWidget(title);
  if (!playlist.summary.empty()) {
    auto* summary = new LineClampedLabel(kSummaryLines, header);
    summary->setFullText(displayPrefix(playlist.summary));
    secondary(summary);
    summary->setObjectName(QStringLiteral("summary"));
    headerColumn->addWidget(summary);
  }
  page->addWidget(header);
  page->addWidget(field(QStringLiteral("Songs"), count(songs.size())));
  page->addWidget(field(QStringLiteral("Total Length"), qText(formatTotalDuration(totalLength(songs)))));
  // Three cases: true and false each get a field, and an unset value gets none, so "Private" is
  // never shown for a playlist whose visibility is unknown.
  if (playlist.isPublic)
    page->addWidget(field(QStringLiteral("Visibility"),
                          *playlist.isPublic ? QStringLiteral("Public") : QStringLiteral("Private")));
  // Here unset and false are alike: the field appears only for true.
  if (playlist.isCollaborative.value_or(false))
    page->addWidget(field(QStringLiteral("Collaboration"), QStringLiteral("Collaborative")));
  if (playlist.artworkURL && !playlist.artworkURL->empty())
    page->addWidget(field(QStringLiteral("Artwork URL"), displayPrefix(*playlist.artworkURL)));

  auto* links = new QWidget(content);
  links->setObjectName(QStringLiteral("platformLinks"));
  QVBoxLayout* linkRows = column(links, 6);
  linkRows->addWidget(sectionHeader(QStringLiteral("Platform Links")));
  for (const MusicPlatform platform : kAllMusicPlatforms) {
    // Linked means that the playlist has an id on the platform, whether or not its songs are
    // matched there.
    const bool linked = playlist.platformIDs.contains(platform);
    linkRows->addWidget(
        new StatusMark(qText(displayName(platform)) + QStringLiteral(": ") +
                           (linked ? QStringLiteral("Linked") : QStringLiteral("Not synced yet")),
                       linked ? NamedColors::green() : palette().color(QPalette::PlaceholderText), links));
  }
  page->addWidget(links);

  auto* actions = new QWidget(content);
  QVBoxLayout* buttons = column(actions, 8);
  // The handlers capture the playlist by value: the reference leads to the model's data, which may
  // be replaced while the page is still shown.
  buttons->addWidget(action(QStringLiteral("Edit Playlist & Metadata…"), "pencil", [this, playlist] {
    ui_.setPlaylistEditor(PlaylistEditorRequest::make(playlist));
  }));
  // std::tuple turns the literals into const char*, so entries with texts of different lengths
  // still have one type and can stand in one list. The handler takes its own copy of format, which
  // would otherwise be gone after the loop.
  for (const auto& [text, symbol, format] :
       {std::tuple{"Export M3U8…", "square.and.arrow.up", PlaylistTransferFormat::m3u8},
        std::tuple{"Export CSV…", "tablecells", PlaylistTransferFormat::csv},
        std::tuple{"Export JSON…", "curlybraces", PlaylistTransferFormat::json}})
    buttons->addWidget(action(QString::fromUtf8(text), symbol, [this, playlist, format = format] {
      model_.exportPlaylist(playlist, format);
    }));
  page->addWidget(actions);
  page->addWidget(footnote());
  return framed(content);
}

QWidget* InspectorView::smartPlaylistSummary(const SmartPlaylist& smart) {
  // The page shows only the matching songs' count and length, which do not depend on their order: the
  // library's songs are taken in the order they are stored, which reads them from memory in sequence.
  std::vector<const Track*> inLibrary;
  inLibrary.reserve(model_.index().libraryTracks().size());
  for (const Track& track : model_.index().library().tracks)
    if (track.inLibrary) inLibrary.push_back(&track);
  // The result also depends on the unmatched ids, so the constructor's connection to
  // unmatchedReportsChanged keeps the count current.
  const std::vector<const Track*> matching = smart.evaluate(inLibrary, model_.unmatchedTrackIDSet());
  auto* content = new QWidget;
  QVBoxLayout* page = column(content, kPageSpacing);
  auto* header = new QWidget(content);
  QVBoxLayout* headerColumn = column(header, 8);
  headerColumn->addWidget(pageIcon("gearshape.2", QPalette::Highlight));
  QLabel* title = heading(displayPrefix(smart.displayName()), 3);
  title->setObjectName(QStringLiteral("title"));
  headerColumn->addWidget(title);
  QLabel* mode = secondary(plainLabel(
      smart.matchAll ? QStringLiteral("Matches all rules") : QStringLiteral("Matches any rule"), header));
  mode->setObjectName(QStringLiteral("mode"));
  mode->setFont(calloutFont(mode->font()));
  headerColumn->addWidget(mode);
  page->addWidget(header);
  page->addWidget(field(QStringLiteral("Matching Songs"), count(matching.size())));
  page->addWidget(field(QStringLiteral("Total Length"), qText(formatTotalDuration(totalLength(matching)))));

  auto* rules = new QWidget(content);
  rules->setObjectName(QStringLiteral("rules"));
  QVBoxLayout* ruleLines = column(rules, 6);
  ruleLines->addWidget(sectionHeader(QStringLiteral("Rules")));
  for (const SmartPlaylistRule& rule : smart.rules) {
    auto* line = new LineClampedLabel(kRuleLines, rules);
    line->setObjectName(QStringLiteral("rule"));
    line->setFont(calloutFont(line->font()));
    line->setFullText(QStringLiteral("\u2022 ") + displayPrefix(rule.summary()));
    ruleLines->addWidget(line);
  }
  page->addWidget(rules);

  auto* actions = new QWidget(content);
  QVBoxLayout* buttons = column(actions, 8);
  buttons->addWidget(action(QStringLiteral("Edit Rules…"), "slider.horizontal.3", [this, smart] {
    ui_.setSmartPlaylistEditor(SmartPlaylistEditorRequest::make(smart));
  }));
  const std::string name = smart.displayName();
  for (const auto& [text, symbol, format] :
       {std::tuple{"Export CSV…", "tablecells", PlaylistTransferFormat::csv},
        std::tuple{"Export M3U8…", "square.and.arrow.up", PlaylistTransferFormat::m3u8}})
    buttons->addWidget(action(QString::fromUtf8(text), symbol, [this, id = smart.id, name, format = format] {
      // The songs the page shows: it is built again on every change that could change them.
      std::vector<Track> songs;
      // Evaluates over libraryTracks() instead of the stored order used for the count, since an
      // exported list does have an order. The songs are copied because exportTracks() is given
      // songs, not pointers.
      if (const std::optional<SmartPlaylist> current = model_.smartPlaylist(id))
        for (const Track* track :
             current->evaluate(model_.index().libraryTracks(), model_.unmatchedTrackIDSet()))
          songs.push_back(*track);
      model_.exportTracks(songs, name, format);
    }));
  page->addWidget(actions);
  page->addWidget(footnote());
  return framed(content);
}

}  // namespace mervane
