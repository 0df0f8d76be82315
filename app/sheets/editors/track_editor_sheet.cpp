/*
 * Reads the text of the Year field and runs the song editor's form. The constructor builds the
 * fields and buttons, connects them and validates once. A show that comes from the program copies
 * the request's song into the fields, and text changes run revalidate(), which sets the message
 * and the state of Save. save() checks the fields again, hands the values to the handler and
 * closes the sheet. request_ is not written after construction, so a later show brings back the
 * same values.
 */
#include "app/sheets/editors/track_editor_sheet.h"

#include <QShowEvent>
#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "app/views/plain_text.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

// Both ends count as valid. The message in revalidate() spells out the same two numbers and has to
// change with them.
constexpr std::int64_t kFirstYear = 1800;
constexpr std::int64_t kLastYear = 2100;

bool blank(const EditorTextField& field) {
  return trimmedText(field).empty();
}

}  // namespace

std::optional<std::int64_t> parsedYear(std::string_view text) {
  std::string_view digits = trimmingWhitespaceAndNewlines(text);
  // The sign by hand: std::from_chars takes a "-" but refuses a "+".
  bool negative = false;
  // Takes off one sign at most: "+-2000" leaves "-2000", which the digit check refuses.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // all_of() is true for an empty range, so blank text and a lone sign need the test for
  // emptiness. Without the digit check from_chars() would stop at the x of "1999x" and report
  // 1999.
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::int64_t value = 0;
  const std::from_chars_result read = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Twenty digits such as 12345678901234567890 pass the digit check but overflow 64 bits, which
  // shows here.
  if (read.ec != std::errc()) return std::nullopt;
  if (negative) value = -value;
  if (value < kFirstYear || value > kLastYear) return std::nullopt;
  return value;
}

bool yearTextInvalid(std::string_view text) {
  // parsedYear() gives none for blank and bad text alike, so the blank case is told apart first.
  return !trimmingWhitespaceAndNewlines(text).empty() && !parsedYear(text);
}

// The base is initialised before the members, so request.track is read for the heading before
// request_ takes the request over by move.
TrackEditorSheet::TrackEditorSheet(TrackEditorRequest request, OnSave onSave, QWidget* parent)
    : Sheet(kWidth, request.track ? QStringLiteral("Edit Song") : QStringLiteral("New Song"), std::nullopt,
            parent),
      request_(std::move(request)),
      onSave_(std::move(onSave)) {
  setObjectName(QStringLiteral("trackEditorSheet"));
  auto* form = new EditorForm(this);
  title_ = form->addTextField(QStringLiteral("Title"), QStringLiteral("Song title"));
  artist_ = form->addTextField(QStringLiteral("Artist"), QStringLiteral("Artist name"));
  album_ = form->addTextField(QStringLiteral("Album"), QStringLiteral("Optional"));
  genre_ = form->addTextField(QStringLiteral("Genre"), QStringLiteral("Optional"));
  year_ = form->addTextField(QStringLiteral("Year"), QStringLiteral("e.g. 2013"));
  isrc_ = form->addTextField(QStringLiteral("ISRC"), QStringLiteral("Optional (e.g. XZQ4R2301857)"));
  favorite_ = form->addCheckBox(QStringLiteral("Favorite"), QStringLiteral("Mark as Favorite / Liked Song"));
  content().addWidget(form);

  addButtonSpacer();
  QPushButton* cancel = addButton(QStringLiteral("Cancel"), ButtonRole::cancelling);
  QPushButton* save = addButton(QStringLiteral("Save"), ButtonRole::confirming);
  connect(cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
  connect(save, &QPushButton::clicked, this, &TrackEditorSheet::save);
  for (EditorTextField* field : {title_, artist_, album_, genre_, year_, isrc_})
    connect(field, &QLineEdit::textChanged, this, &TrackEditorSheet::revalidate);
  revalidate();
}

void TrackEditorSheet::showEvent(QShowEvent* event) {
  // A window coming back from being minimised keeps what was typed.
  if (!event->spontaneous()) {
    load();
    title_->setFocus(Qt::OtherFocusReason);
  }
  Sheet::showEvent(event);
}

void TrackEditorSheet::load() {
  const std::optional<Track>& track = request_.track;
  title_->load(track ? track->title : std::string());
  artist_->load(track ? track->artist : std::string());
  album_->load(track ? track->album : std::string());
  genre_->load(track ? track->genre : std::string());
  year_->load(track && track->year ? std::to_string(*track->year) : std::string());
  isrc_->load(track && track->isrc ? *track->isrc : std::string());
  favorite_->setChecked(track && track->isFavorite);
}

bool TrackEditorSheet::valid() const {
  return !blank(*title_) && !blank(*artist_) && !yearTextInvalid(year_->value()) &&
         !tooLongMessage({title_, artist_, album_, genre_, year_, isrc_});
}

void TrackEditorSheet::revalidate() {
  // The length message comes before the year message. A blank title or artist only disables Save
  // and shows no message.
  std::optional<QString> message = tooLongMessage({title_, artist_, album_, genre_, year_, isrc_});
  if (!message && yearTextInvalid(year_->value()))
    message = QStringLiteral("Enter a 4-digit year between 1800 and 2100, or leave Year blank.");
  setError(message);
  confirmingButton()->setEnabled(valid());
}

void TrackEditorSheet::save() {
  if (!valid()) return;
  // valid() has passed, so a year of none can only mean a blank field. onSave_ must hold a
  // callable: an empty std::function throws.
  onSave_(TrackEdit{.title = trimmedText(*title_),
                    .artist = trimmedText(*artist_),
                    .album = trimmedText(*album_),
                    .genre = trimmedText(*genre_),
                    .year = parsedYear(year_->value()),
                    .isrc = trimmedText(*isrc_),
                    .isFavorite = favorite_->isChecked()});
  // Closes whatever the handler made of it: a failed save shows as the model's error.
  done(QDialog::Accepted);
}

}  // namespace mervane
