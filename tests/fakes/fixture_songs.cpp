#include "tests/fakes/fixture_songs.h"

namespace mervane {

const std::vector<FixtureSong>& fixtureSongs() {
  // Two songs share an artist and two share a title, so a search by words alone can be ambiguous.
  static const std::vector<FixtureSong> songs{
      {1, "Northern Lights", "Aurora Lane", "Polar Nights", 215000, "USAB12400001"},
      {2, "Harbour Song", "Aurora Lane", "Polar Nights", 187500, "USAB12400002"},
      {3, "Glass & Steel", "The Foundry", "Alloy", 242000, "GBXY12400003"},
      {4, "Northern Lights", "Kite Theory", "Updraft", 198000, "DEKT12400004"},
      {5, "Café Minuit", "Élodie Brun", "Rive Gauche", 176000, "FRZZ12400005"},
      {6, "Slow River", "Delta Blue", "Currents", 301000, "USDB12400006"},
  };
  return songs;
}

}  // namespace mervane
