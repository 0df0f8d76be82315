#include "app/shell/presentations/stand_in_sheets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "app/views/plain_text.h"
#include "app/views/sheet_header.h"
#include "core/model/unicode_text.h"

namespace mervane {

namespace {

constexpr int kWidth = 460;

QString inQuotes(const std::string& text) {
  return QStringLiteral("“") + qText(text) + QStringLiteral("”");
}

std::string trimmed(const std::string& text) {
  return std::string(trimmingWhitespaceAndNewlines(text));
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
  column->insertWidget(column->count() - 1, widget);
}

TrackEditorSheet::TrackEditorSheet(TrackEditorRequest request, OnSave onSave, QWidget* parent)
    : StandInSheet(request.track ? QStringLiteral("Edit Song") : QStringLiteral("New Song"),
                   request.track ? inQuotes(request.track->displayTitle())
                                 : QStringLiteral("A new song for the working library"),
                   parent),
      request_(std::move(request)) {
  setSave(QStringLiteral("Save"), [this, onSave = std::move(onSave)] {
    TrackEdit edit;
    if (const std::optional<Track>& track = request_.track) {
      edit = TrackEdit{.title = trimmed(track->title),
                       .artist = trimmed(track->artist),
                       .album = trimmed(track->album),
                       .genre = trimmed(track->genre),
                       .year = track->year,
                       .isrc = trimmed(track->isrc.value_or(std::string())),
                       .isFavorite = track->isFavorite};
    }
    onSave(edit);
  });
}

PlaylistEditorSheet::PlaylistEditorSheet(PlaylistEditorRequest request, OnSave onSave, QWidget* parent)
    : StandInSheet(request.playlist ? QStringLiteral("Edit Playlist") : QStringLiteral("New Playlist"),
                   request.playlist ? inQuotes(request.playlist->displayName())
                                    : QStringLiteral("A new playlist for the working library"),
                   parent),
      request_(std::move(request)) {
  setSave(QStringLiteral("Save"), [this, onSave = std::move(onSave)] {
    PlaylistEdit edit;
    if (const std::optional<Playlist>& playlist = request_.playlist) {
      std::optional<std::string> artwork;
      if (playlist->artworkURL && !trimmed(*playlist->artworkURL).empty())
        artwork = trimmed(*playlist->artworkURL);
      edit = PlaylistEdit{.name = trimmed(playlist->name),
                          .summary = playlist->summary,
                          .isPublic = playlist->isPublic,
                          .isCollaborative = playlist->isCollaborative,
                          .artworkURL = std::move(artwork)};
    }
    onSave(edit);
  });
}

}  // namespace mervane
