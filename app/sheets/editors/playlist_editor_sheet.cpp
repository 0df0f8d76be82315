/*
 * Builds the playlist editor and carries its values from the request to the save handler. Showing
 * the sheet fills the fields, a text change refreshes the message and the Save button through
 * revalidate(), and save() checks once more, trims the texts, calls the handler and closes. The
 * sheet itself changes no playlist; it only hands over a PlaylistEdit.
 */
#include "app/sheets/editors/playlist_editor_sheet.h"

#include <QShowEvent>
#include <string>
#include <utility>

namespace mervane {

// The base class is initialised first, so the title is chosen before the request is moved into
// request_.
PlaylistEditorSheet::PlaylistEditorSheet(PlaylistEditorRequest request, OnSave onSave, QWidget* parent)
    : Sheet(kWidth,
            request.playlist ? QStringLiteral("Edit Playlist & Metadata") : QStringLiteral("New Playlist"),
            QStringLiteral("Name, description, visibility, and cover URL sync to services that support "
                           "playlist metadata."),
            parent),
      request_(std::move(request)),
      onSave_(std::move(onSave)) {
  setObjectName(QStringLiteral("playlistEditorSheet"));
  auto* form = new EditorForm(this);
  name_ = form->addTextField(QStringLiteral("Name"), QStringLiteral("Playlist name"));
  summary_ = form->addTextField(QStringLiteral("Description"), QStringLiteral("Optional"));
  public_ = form->addCheckBox(QStringLiteral("Visibility"), QStringLiteral("Public playlist"));
  collaborative_ =
      form->addCheckBox(QStringLiteral("Collaborative"), QStringLiteral("Collaborative playlist"));
  artwork_ =
      form->addTextField(QStringLiteral("Artwork URL"), QStringLiteral("Optional https:// cover image URL"));
  content().addWidget(form);

  addButtonSpacer();
  QPushButton* cancel = addButton(QStringLiteral("Cancel"), ButtonRole::cancelling);
  QPushButton* save = addButton(QStringLiteral("Save"), ButtonRole::confirming);
  connect(cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  connect(save, &QPushButton::clicked, this, &PlaylistEditorSheet::save);
  // The check boxes are left out because valid() does not depend on them.
  for (EditorTextField* field : {name_, summary_, artwork_})
    connect(field, &QLineEdit::textChanged, this, &PlaylistEditorSheet::revalidate);
  // Comes last because it needs the fields and the confirming button; with the name still empty,
  // Save starts disabled.
  revalidate();
}

void PlaylistEditorSheet::showEvent(QShowEvent* event) {
  // A window coming back from being minimised keeps what was typed.
  if (!event->spontaneous()) {
    load();
    name_->setFocus(Qt::OtherFocusReason);
  }
  Sheet::showEvent(event);
}

void PlaylistEditorSheet::load() {
  const std::optional<Playlist>& playlist = request_.playlist;
  name_->load(playlist ? playlist->name : std::string());
  summary_->load(playlist ? playlist->summary : std::string());
  // A new playlist and a flag without a value both show cleared, so a save turns an unset flag
  // into false.
  public_->setChecked(playlist && playlist->isPublic.value_or(false));
  collaborative_->setChecked(playlist && playlist->isCollaborative.value_or(false));
  artwork_->load(playlist && playlist->artworkURL ? *playlist->artworkURL : std::string());
}

bool PlaylistEditorSheet::valid() const {
  // A blank name only disables Save; revalidate() has a message for the length alone.
  return !trimmedText(*name_).empty() && !tooLongMessage({name_, summary_, artwork_});
}

void PlaylistEditorSheet::revalidate() {
  setError(tooLongMessage({name_, summary_, artwork_}));
  confirmingButton()->setEnabled(valid());
}

void PlaylistEditorSheet::save() {
  // Checked again so that the handler gets no blank name or overlong text, however save() was
  // reached.
  if (!valid()) return;
  // Trimmed before the test for empty, so an address of spaces alone is handed on as none.
  std::optional<std::string> artwork = trimmedText(*artwork_);
  if (artwork->empty()) artwork.reset();
  onSave_(PlaylistEdit{.name = trimmedText(*name_),
                       .summary = trimmedText(*summary_),
                       .isPublic = public_->isChecked(),
                       .isCollaborative = collaborative_->isChecked(),
                       .artworkURL = std::move(artwork)});
  // Closes whatever the handler made of it: a failed save shows as the model's error.
  done(QDialog::Accepted);
}

}  // namespace mervane
