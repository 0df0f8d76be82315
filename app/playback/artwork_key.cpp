#include "app/playback/artwork_key.h"

#include <QByteArray>
#include <QCryptographicHash>

namespace mervane {

// Stand-in until the full key lands: a digest of the song's artist, album and title.
std::string artworkCacheKey(const Track& track) {
  const std::string text = track.artist + "::" + track.album + "::" + track.title;
  return QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Md5)
      .toHex()
      .toStdString();
}

}  // namespace mervane
