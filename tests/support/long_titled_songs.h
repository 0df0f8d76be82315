#pragma once

// Two library songs whose titles no search can send whole, for the services' apply tests. Both are by
// Lena Brook, the artist of fixture song 0 ("Amber Harbor"), unless given another:
//   - guestsSong(): fixture song 0 with some 9,000 ASCII characters of featured guests in its title. The
//     matcher leaves the "(feat. …)" out, so a search that keeps the title's start finds and matches it.
//   - nightSong(): a title of 1,000 CJK characters (some 9,000 bytes once percent-encoded) that no catalogue
//     song has, so it stays unmatched.
#include <string>
#include <string_view>
#include <utility>

#include "core/model/track.h"
#include "tests/fakes/song_fixture.h"

namespace mervane::test {

inline std::string repeatedText(std::string_view part, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i)
    text += part;
  return text;
}

// `song` under the id "guests", with its featured guests' names after its title.
inline Track withGuestsInTitle(Track song) {
  song.id = "guests";
  song.title += " (feat. " + repeatedText("Guest Singer, ", 640) + "Last Guest)";
  return song;
}

inline Track guestsSong() {
  const song_fixture::FixtureSong& fixture = song_fixture::kSongs.at(0);
  return withGuestsInTitle(Track{.title = std::string(fixture.title),
                                 .artist = std::string(fixture.artist),
                                 .album = std::string(fixture.album),
                                 .durationMs = fixture.durationMs});
}

inline Track nightSong(std::string artist = std::string(song_fixture::kSongs.at(0).artist)) {
  return Track{.id = "night",
               .title = repeatedText("\u591C", 1000),
               .artist = std::move(artist),
               .durationMs = 200000};
}

}  // namespace mervane::test
