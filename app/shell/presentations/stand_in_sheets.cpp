/*
 * Builds the dialog frame and the four sheets that sit in it. A sheet's constructor first hands
 * the frame its title and a detail line worked out from the request, then moves that request into
 * its own member, and last sets the Save action, without which Save is disabled. The actions run
 * later, on a click, and reach the model and navigator by reference, so both must outlive the
 * sheet. Rows a sheet adds go between the header and the buttons.
 */
#include "app/shell/presentations/stand_in_sheets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/views/plain_text.h"
#include "app/views/sheet_header.h"

namespace mervane {

namespace {

constexpr int kWidth = 460;

QString inQuotes(const std::string& text) {
  return QStringLiteral("“") + qText(text) + QStringLiteral("”");
}

QString songCount(std::size_t n) {
  return n == 1 ? QStringLiteral("1 song") : QStringLiteral("%1 songs").arg(n);
}

}  // namespace

StandInSheet::StandInSheet(const QString& title, const QString& detail, QWidget* parent)
    : QDialog(parent),
      save_(new QPushButton(QStringLiteral("Save"), this)),
      cancel_(new QPushButton(QStringLiteral("Cancel"), this)) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle(title);
  setFixedWidth(kWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(12);
  column->addWidget(new SheetHeader(title, detail, this));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  buttons->addWidget(save_);
  column->addLayout(buttons);
  save_->setObjectName(QStringLiteral("save"));
  save_->setDefault(true);
  cancel_->setObjectName(QStringLiteral("cancel"));
  // The stored action is looked up at the click, so setSave() may be called after this connection
  // is made. It runs before accept(), while the sheet is still open and its members can be read.
  connect(save_, &QPushButton::clicked, this, [this] {
    if (saveAction_) saveAction_();
    if (closeOnSave_) accept();
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (cancelAction_) cancelAction_();
    // Not reject(): a sheet that ignores Escape still closes by its own Cancel.
    done(QDialog::Rejected);
  });
}

// An empty action disables the button: a sheet with nothing to save passes {} and can then be left
// only by cancelling or closing it.
void StandInSheet::setSave(const QString& text, std::function<void()> action) {
  save_->setText(text);
  saveAction_ = std::move(action);
  save_->setEnabled(static_cast<bool>(saveAction_));
}

void StandInSheet::setCancel(const QString& text, std::function<void()> action) {
  cancel_->setText(text);
  cancelAction_ = std::move(action);
}

void StandInSheet::addRow(QWidget* widget) {
  auto* column = static_cast<QVBoxLayout*>(layout());
  // The button row is the column's last item, so count() - 1 is its index and the widget lands
  // just above it. With header and buttons the count is 2 and the first row goes in at 1; the next
  // goes in at 2, below the first.
  column->insertWidget(column->count() - 1, widget);
}

SmartPlaylistEditorSheet::SmartPlaylistEditorSheet(SmartPlaylistEditorRequest request, AppModel& model,
                                                   QWidget* parent)
    : StandInSheet(request.smartPlaylist ? QStringLiteral("Edit Smart Playlist")
                                         : QStringLiteral("New Smart Playlist"),
                   request.smartPlaylist ? inQuotes(request.smartPlaylist->displayName())
                                         : QStringLiteral("A new smart playlist"),
                   parent),
      request_(std::move(request)) {
  if (request_.smartPlaylist) {
    // The optional is read again at the click from the sheet's own copy, which stays as the
    // constructor left it.
    setSave(QStringLiteral("Save"), [this, &model] { model.saveSmartPlaylist(*request_.smartPlaylist); });
  } else {
    setSave(QStringLiteral("Save"), {});
  }
}

ManualMatchPickerSheet::ManualMatchPickerSheet(ManualMatchPickerRequest request, AppModel& /*model*/,
                                               QWidget* parent)
    : StandInSheet(QStringLiteral("Match on %1").arg(qText(std::string(displayName(request.platform)))),
                   inQuotes(request.track.displayTitle()), parent),
      request_(std::move(request)) {
  setSave(QStringLiteral("Pin Match"), {});
}

PlaylistImportPreviewSheet::PlaylistImportPreviewSheet(ImportedPlaylistPreview preview, AppModel& model,
                                                       Navigator& ui, QWidget* parent)
    : StandInSheet(QStringLiteral("Import Playlist"),
                   inQuotes(preview.playlistName) + QStringLiteral(", ") + songCount(preview.items.size()),
                   parent),
      preview_(std::move(preview)) {
  setSave(QStringLiteral("Import Playlist"), [this, &model, &ui] {
    // Without an id the page stays where it is; the sheet closes either way.
    if (std::optional<std::string> id = model.confirmPlaylistImport(preview_))
      ui.navigate(Route::playlist(*id));
  });
  setCancel(QStringLiteral("Cancel"), [&model] { model.setPendingPlaylistImport(std::nullopt); });
}

AddToPlaylistSheet::AddToPlaylistSheet(std::vector<std::string> trackIDs, AppModel& model, QWidget* parent)
    : StandInSheet(QStringLiteral("Add to Playlist"), songCount(trackIDs.size()), parent),
      trackIDs_(std::move(trackIDs)),
      picker_(new QComboBox(this)) {
  picker_->setObjectName(QStringLiteral("playlistPicker"));
  std::vector<const Playlist*> playlists;
  for (const Playlist& playlist : model.state().library->playlists)
    playlists.push_back(&playlist);
  std::stable_sort(playlists.begin(), playlists.end(), [](const Playlist* a, const Playlist* b) {
    // Playlists of the same name are ordered by id, so their places in the list do not depend on
    // the library's order.
    return std::pair(a->displayName(), a->id) < std::pair(b->displayName(), b->id);
  });
  for (const Playlist* playlist : playlists)
    picker_->addItem(qText(playlist->displayName()), qText(playlist->id));
  addRow(picker_);
  // With no playlist to pick, Save stays disabled and the action below never sees an empty picker.
  if (playlists.empty()) {
    setSave(QStringLiteral("Add"), {});
    return;
  }
  // The id comes from the item's data, not its text, since two playlists may share a name; it is
  // read at the click, so the latest choice counts.
  setSave(QStringLiteral("Add"),
          [this, &model] { model.addTracks(trackIDs_, picker_->currentData().toString().toStdString()); });
}

}  // namespace mervane
