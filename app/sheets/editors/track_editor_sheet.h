#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/navigation/navigator/navigator_requests.h"
#include "app/sheets/editors/editor_form.h"
#include "app/sheets/sheet.h"

namespace mervane {

// What the song editor hands to its save handler: the texts trimmed, the parsed year (none for a blank
// Year) and the ISRC as typed apart from the trimming (always set, possibly empty).
struct TrackEdit {
  std::string title;
  std::string artist;
  std::string album;
  std::string genre;
  std::optional<std::int64_t> year;
  std::optional<std::string> isrc;
  bool isFavorite = false;

  friend bool operator==(const TrackEdit&, const TrackEdit&) = default;
};

// The year a Year field's text stands for: the text trimmed of white space and line breaks, read as a whole
// decimal number (an optional "+" or "-", then ASCII digits only), when that lies in 1800...2100. None for a
// blank text and for any other text, a number too large for 64 bits included.
std::optional<std::int64_t> parsedYear(std::string_view text);
// The text is not blank once trimmed, yet stands for no year.
bool yearTextInvalid(std::string_view text);

// The sheet in which the user makes a new song (the request holds none) or edits the title, artist, album,
// genre, year, ISRC and favourite mark of one. Every time it shows it fills its fields from the request's
// song (or empties them) and puts the cursor into Title. "Save", enabled while the title and the artist are
// not blank, the year is blank or valid and no text is too long for its field, hands the values to `onSave`
// and closes the sheet whatever the handler does; "Cancel" (and Escape) only closes it. A field left as
// loaded hands on the song's value whole, however long. A text too long for its field, or else a Year that
// stands for no year, shows a message under the fields, updated as the user types. Main thread.
class TrackEditorSheet final : public Sheet {
  Q_OBJECT

 public:
  static constexpr int kWidth = 460;

  using OnSave = std::function<void(const TrackEdit&)>;

  TrackEditorSheet(TrackEditorRequest request, OnSave onSave, QWidget* parent = nullptr);

  const TrackEditorRequest& request() const { return request_; }

  EditorTextField& titleField() const { return *title_; }
  EditorTextField& artistField() const { return *artist_; }
  EditorTextField& albumField() const { return *album_; }
  EditorTextField& genreField() const { return *genre_; }
  EditorTextField& yearField() const { return *year_; }
  EditorTextField& isrcField() const { return *isrc_; }
  QCheckBox& favoriteBox() const { return *favorite_; }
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

  TrackEditorRequest request_;
  OnSave onSave_;
  EditorTextField* title_;
  EditorTextField* artist_;
  EditorTextField* album_;
  EditorTextField* genre_;
  EditorTextField* year_;
  EditorTextField* isrc_;
  QCheckBox* favorite_;
};

}  // namespace mervane
