#include "app/playback/artwork_sources.h"

namespace mervane {

// Stand-in until the Music app export and the catalogue look-up land: both find nothing.
ArtworkSources makeArtworkSources(ArtworkSourceOptions) {
  return ArtworkSources{};
}

}  // namespace mervane
