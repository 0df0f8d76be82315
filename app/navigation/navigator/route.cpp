/*
 * Tells song-list pages from the others and hashes routes consistently with their equality.
 */
#include "app/navigation/navigator/route.h"

#include <QByteArrayView>

namespace mervane {

bool Route::isLibrary() const {
  switch (kind_) {
    case Kind::connections:
    case Kind::history:
    case Kind::setup:
      return false;
    // A kind added later counts as a song list unless it is listed above.
    default:
      return true;
  }
}

std::size_t qHash(const Route& route, std::size_t seed) noexcept {
  const int position = static_cast<int>(route.kind());
  // Other kinds carry an empty id, so the position alone tells them apart.
  if (route.kind() != Route::Kind::playlist && route.kind() != Route::Kind::smartPlaylist)
    return qHashMulti(seed, position);
  return qHashMulti(seed, position,
                    QByteArrayView(route.id().data(), static_cast<qsizetype>(route.id().size())));
}

}  // namespace mervane
