#pragma once

#include <QString>
#include <optional>

#include "core/model/music_platform.h"
#include "core/model/track.h"

namespace mervane {

// The tag of a song on the Duplicates page: the copy the clean-up keeps, or one it would remove.
enum class DuplicateMark { keep, remove };

// What one row of the song list shows, worked out from the song, playback and the page: the thumbnail
// (a play button), the title line with its marks, the artist line, the duplicate tag, the service strip
// and the length. Painted by the list's delegate.
struct TrackRow {
  Track track{};
  bool isPlaying = false;
  bool isCurrent = false;
  std::optional<MusicPlatform> masterPlatform{};
  bool showAlbum = true;
  std::optional<DuplicateMark> duplicateMark{};

  QString title() const;
  // The artist, and " · " with the album when the album is shown and not empty.
  QString secondLine() const;
  QString length() const;
  // "Pause" while playing, else "Play “<title>”".
  QString thumbnailToolTip() const;
  QString thumbnailAccessibleName() const;
  // The dark play/pause face over the thumbnail: while hovered and for the current song.
  bool showsThumbnailOverlay(bool hovering) const { return hovering || isCurrent; }
  // "Keep", "Remove" or empty.
  QString duplicateTag() const;
  // The row's spoken text, its parts joined.
  QString accessibleText() const;
};

}  // namespace mervane
