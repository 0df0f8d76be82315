#include "app/sheets/playlist_import/playlist_import_preview_sheet.h"

#include <QGridLayout>
#include <QLabel>
#include <QShowEvent>
#include <QStringList>
#include <optional>
#include <string>
#include <utility>

#include "app/navigation/navigator/return_trip.h"
#include "app/views/panel_list.h"
#include "app/views/plain_text.h"

namespace mervane {

namespace {

constexpr int kPreviewSpacing = 16;

}  // namespace

QString PlaylistImportPreviewSheet::titleFor(const ImportedPlaylistPreview& preview) {
  return QStringLiteral("Import ") + qText(rawValue(preview.format)) + QStringLiteral(" Playlist");
}

QString PlaylistImportPreviewSheet::subtitleFor(const ImportedPlaylistPreview& preview) {
  return plainCount(static_cast<std::int64_t>(preview.items.size()), "track", "tracks") +
         QStringLiteral(" found \u00B7 ") + plainNumber(preview.matchedCount()) +
         QStringLiteral(" already in library \u00B7 ") + plainNumber(preview.newTrackCount()) +
         QStringLiteral(" new song(s) will be added.");
}

PlaylistImportPreviewSheet::PlaylistImportPreviewSheet(ImportedPlaylistPreview preview, AppModel& model,
                                                       Navigator& ui, QWidget* parent)
    : Sheet(kWidth, titleFor(preview), subtitleFor(preview), parent),
      preview_(std::move(preview)),
      model_(model),
      ui_(ui),
      name_(new EditorTextField(QStringLiteral("Playlist Name"), this)),
      description_(new EditorTextField(QStringLiteral("Description"), this)),
      list_(new QListView(this)),
      rows_(new ImportedTrackRows(preview_.items, this)) {
  setObjectName(QStringLiteral("playlistImportPreviewSheet"));
  layout()->setSpacing(kPreviewSpacing);
  content().setSpacing(kPreviewSpacing);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(10);
  const auto addField = [this, grid](int row, const QString& label, const QString& placeholder,
                                     QLineEdit* field) {
    auto* title = plainLabel(label, this);
    title->setBuddy(field);
    field->setPlaceholderText(placeholder);
    field->setAccessibleName(label);
    grid->addWidget(title, row, 0, Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(field, row, 1);
  };
  name_->setObjectName(QStringLiteral("playlistName"));
  description_->setObjectName(QStringLiteral("playlistDescription"));
  addField(0, QStringLiteral("Playlist Name"), QStringLiteral("Name"), name_);
  addField(1, QStringLiteral("Description"), QStringLiteral("Optional"), description_);
  grid->setColumnStretch(1, 1);
  content().addLayout(grid);

  // What reading the file changed in its content, such as texts cut to what a song or playlist keeps.
  if (!preview_.notes.empty()) {
    QStringList lines;
    for (const std::string& note : preview_.notes)
      lines.append(qText(note));
    notes_ = plainLabel(lines.join(QLatin1Char('\n')), this);
    notes_->setObjectName(QStringLiteral("importNotes"));
    notes_->setWordWrap(true);
    notes_->setForegroundRole(QPalette::PlaceholderText);
    content().addWidget(notes_);
  }

  // A file can list many thousands of songs: the rows are drawn as they scroll into view, all of one height.
  list_->setObjectName(QStringLiteral("importItems"));
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->viewport()->setBackgroundRole(QPalette::Base);
  list_->setItemDelegate(new ImportedTrackRowDelegate(list_));
  list_->setModel(rows_);
  applyPanelListLook(list_);
  content().addWidget(list_);
  // The list is the one part that scrolls: on a screen too short for the whole sheet it gets shorter, down
  // to a row, before the sheet's content would scroll around it.
  setGivingWay(*list_, kListHeight, rows_->rowCount() > 0 ? list_->sizeHintForRow(0) : kListHeight);

  addButtonSpacer();
  connect(addButton(QStringLiteral("Cancel"), ButtonRole::cancelling), &QPushButton::clicked, this,
          &PlaylistImportPreviewSheet::cancel);
  connect(addButton(QStringLiteral("Import Playlist"), ButtonRole::confirming), &QPushButton::clicked, this,
          &PlaylistImportPreviewSheet::import);

  // Each presentation is a new sheet: its fields start from the file's name and description.
  name_->load(preview_.playlistName);
  description_->load(preview_.summary);
  for (EditorTextField* field : {name_, description_})
    connect(field, &QLineEdit::textChanged, this, &PlaylistImportPreviewSheet::revalidate);
  revalidate();
}

PlaylistImportPreviewSheet::~PlaylistImportPreviewSheet() {
  // The rows read the preview's items, which go before the dialog deletes its children.
  delete list_;
  delete rows_;
}

void PlaylistImportPreviewSheet::showEvent(QShowEvent* event) {
  // A window coming back from being minimised keeps where the keyboard was.
  if (!event->spontaneous()) name_->setFocus(Qt::OtherFocusReason);
  Sheet::showEvent(event);
}

void PlaylistImportPreviewSheet::revalidate() {
  const std::optional<QString> message = tooLongMessage({name_, description_});
  setError(message);
  importButton().setEnabled(!trimmedText(*name_).empty() && !message);
}

void PlaylistImportPreviewSheet::import() {
  if (!importButton().isEnabled()) return;
  ImportedPlaylistPreview edited = preview_;
  if (std::string name = trimmedText(*name_); !name.empty()) edited.playlistName = std::move(name);
  edited.summary = trimmedText(*description_);
  // The new playlist shows at once; the page goes back with the import if its write fails.
  ReturnTrip trip(ui_);
  if (const std::optional<std::string> id =
          model_.confirmPlaylistImport(edited, [trip] { trip.takeBack(); })) {
    ui_.navigate(Route::playlist(*id));
    trip.arrived();
  }
  // The model dropped the preview either way; a failure is its error to show.
  done(QDialog::Accepted);
}

void PlaylistImportPreviewSheet::cancel() {
  model_.setPendingPlaylistImport(std::nullopt);
  done(QDialog::Rejected);
}

}  // namespace mervane
