#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>

#include "app/navigation/navigator/navigator_requests.h"
#include "app/sheets/editors/editor_form.h"
#include "app/sheets/sheet.h"

namespace mervane {

// What the playlist editor hands to its save handler: the texts trimmed, both flags always set, and the
// artwork address (none when blank).
struct PlaylistEdit {
  std::string name;
  std::string summary;
  std::optional<bool> isPublic;
  std::optional<bool> isCollaborative;
  std::optional<std::string> artworkURL;

  friend bool operator==(const PlaylistEdit&, const PlaylistEdit&) = default;
};

// The sheet in which the user makes a new playlist (the request holds none) or edits the name, description,
// visibility, collaborative flag and cover address of one. Every time it shows it fills its fields from the
// request's playlist (a flag never set shows cleared) or empties them, and puts the cursor into Name.
// "Save", enabled while the name is not blank and no text is too long for its field, hands the values to
// `onSave` and closes the sheet whatever the handler does; "Cancel" (and Escape) only closes it. A field left
// as loaded hands on the playlist's value whole, however long; a text too long for its field shows a message
// under the fields, updated as the user types. Main thread.
class PlaylistEditorSheet final : public Sheet {
  Q_OBJECT

 public:
  static constexpr int kWidth = 480;

  using OnSave = std::function<void(const PlaylistEdit&)>;

  PlaylistEditorSheet(PlaylistEditorRequest request, OnSave onSave, QWidget* parent = nullptr);

  const PlaylistEditorRequest& request() const { return request_; }

  EditorTextField& nameField() const { return *name_; }
  EditorTextField& descriptionField() const { return *summary_; }
  QCheckBox& publicBox() const { return *public_; }
  QCheckBox& collaborativeBox() const { return *collaborative_; }
  EditorTextField& artworkField() const { return *artwork_; }
  QPushButton& saveButton() const { return *confirmingButton(); }
  QPushButton& cancelButton() const { return *cancellingButton(); }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void load();
  bool valid() const;
  // The message under the fields and whether Save is enabled, from the fields now.
  void revalidate();
  void save();

  PlaylistEditorRequest request_;
  OnSave onSave_;
  EditorTextField* name_;
  EditorTextField* summary_;
  QCheckBox* public_;
  QCheckBox* collaborative_;
  EditorTextField* artwork_;
};

}  // namespace mervane
