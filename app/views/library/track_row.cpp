/*
 * Turns the fields of a TrackRow into the texts that are painted, shown as tooltips or spoken. The
 * texts are worked out on each call, with nothing cached, and build on one another: the spoken
 * text joins the title, second line, tag and length.
 */
#include "app/views/library/track_row.h"

#include "app/views/display_prefix.h"
#include "app/views/platform_presence_strip.h"

namespace mervane {

QString TrackRow::title() const {
  return displayPrefix(track.displayTitle(), kDisplayLineLength);
}

QString TrackRow::secondLine() const {
  QString line = displayPrefix(track.displayArtist(), kDisplayLineLength);
  // The album is tested untrimmed, so one of only spaces still gets its separator.
  if (showAlbum && !track.album.empty())
    line += QStringLiteral(" \u00B7 ") + displayPrefix(track.album, kDisplayLineLength);
  return line;
}

QString TrackRow::length() const {
  return QString::fromStdString(track.formattedDuration());
}

QString TrackRow::thumbnailToolTip() const {
  if (isPlaying) return QStringLiteral("Pause");
  return QStringLiteral("Play \u201C") + title() + QStringLiteral("\u201D");
}

QString TrackRow::thumbnailAccessibleName() const {
  return (isPlaying ? QStringLiteral("Pause ") : QStringLiteral("Play ")) + title();
}

QString TrackRow::duplicateTag() const {
  if (!duplicateMark) return {};
  return *duplicateMark == DuplicateMark::remove ? QStringLiteral("Remove") : QStringLiteral("Keep");
}

QString TrackRow::accessibleText() const {
  // The title comes twice: a playing favorite starts "Pause Song, Song, Playing, Favorite".
  QStringList parts{thumbnailAccessibleName(), title()};
  if (isPlaying) parts << QStringLiteral("Playing");
  if (track.isFavorite) parts << QStringLiteral("Favorite");
  parts << secondLine();
  if (duplicateMark) parts << duplicateTag();
  parts << PlatformPresenceStrip::accessibilityText(track) << length();
  return parts.join(QStringLiteral(", "));
}

}  // namespace mervane
