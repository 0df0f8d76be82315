/*
 * A compile-time table of songs whose columns follow regular cycles, so a renderer can work out
 * what to expect from a row's index. The first word of a title repeats after 15 rows and the
 * second after 10, which makes the 30 pairs distinct. Single words do repeat: "Harbor" is in rows
 * 0, 10 and 20, so a search by one word finds several songs.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Thirty made-up songs that the fake services render: title, artist, album, length, ISRC and the song's id
// on each fake service that uses the fixture. Titles are distinct, so a catalogue search by title finds one
// song.
namespace mervane::song_fixture {

// An aggregate filled by position: swapping two neighbouring strings in a row still compiles. The
// views point at string literals, which live as long as the program, so copies of a song stay
// valid.
struct FixtureSong {
  std::string_view title;
  std::string_view artist;
  std::string_view album;
  // Milliseconds: 184321 is 3 minutes 4.321 seconds, so rounding to whole seconds loses something
  // in most rows.
  std::int64_t durationMs;
  std::string_view isrc;
  std::string_view spotifyID;
};

// Row i, from 0, lasts 180000 + 4321 * i ms, has an ISRC ending in i and the id "sp" plus i + 1:
// row 10 has 223210, "QZCD20000010" and "sp11". The size is fixed at 30, so removing a row without
// changing it would leave an empty song at the end.
inline constexpr std::array<FixtureSong, 30> kSongs{{
    {"Amber Harbor", "Lena Brook", "Harbor Sessions", 180000, "QZCD20000000", "sp01"},
    {"Silver Meadow", "The Marrow Set", "Signal Sessions", 184321, "QZAB20000001", "sp02"},
    {"Quiet Orchard", "Okafor Trio", "Compass Sessions", 188642, "QZCD20000002", "sp03"},
    {"Northern Lanterns", "Ivy Calder", "Skyline Sessions", 192963, "QZAB20000003", "sp04"},
    {"Paper Ember", "Jun Sato", "River Sessions", 197284, "QZCD20000004", "sp05"},
    {"Velvet Tide", "Mira & the Vale", "Tide Sessions", 201605, "QZAB20000005", "sp06"},
    {"Hollow River", "Lena Brook", "Ember Sessions", 205926, "QZCD20000006", "sp07"},
    {"Crimson Skyline", "The Marrow Set", "Lanterns Sessions", 210247, "QZAB20000007", "sp08"},
    {"Distant Compass", "Okafor Trio", "Orchard Sessions", 214568, "QZCD20000008", "sp09"},
    {"Golden Signal", "Ivy Calder", "Meadow Sessions", 218889, "QZAB20000009", "sp10"},
    {"Broken Harbor", "Jun Sato", "Harbor Sessions", 223210, "QZCD20000010", "sp11"},
    {"Electric Meadow", "Mira & the Vale", "Signal Sessions", 227531, "QZAB20000011", "sp12"},
    {"Wandering Orchard", "Lena Brook", "Compass Sessions", 231852, "QZCD20000012", "sp13"},
    {"Frozen Lanterns", "The Marrow Set", "Skyline Sessions", 236173, "QZAB20000013", "sp14"},
    {"Midnight Ember", "Okafor Trio", "River Sessions", 240494, "QZCD20000014", "sp15"},
    {"Amber Tide", "Ivy Calder", "Tide Sessions", 244815, "QZAB20000015", "sp16"},
    {"Silver River", "Jun Sato", "Ember Sessions", 249136, "QZCD20000016", "sp17"},
    {"Quiet Skyline", "Mira & the Vale", "Lanterns Sessions", 253457, "QZAB20000017", "sp18"},
    {"Northern Compass", "Lena Brook", "Orchard Sessions", 257778, "QZCD20000018", "sp19"},
    {"Paper Signal", "The Marrow Set", "Meadow Sessions", 262099, "QZAB20000019", "sp20"},
    {"Velvet Harbor", "Okafor Trio", "Harbor Sessions", 266420, "QZCD20000020", "sp21"},
    {"Hollow Meadow", "Ivy Calder", "Signal Sessions", 270741, "QZAB20000021", "sp22"},
    {"Crimson Orchard", "Jun Sato", "Compass Sessions", 275062, "QZCD20000022", "sp23"},
    {"Distant Lanterns", "Mira & the Vale", "Skyline Sessions", 279383, "QZAB20000023", "sp24"},
    {"Golden Ember", "Lena Brook", "River Sessions", 283704, "QZCD20000024", "sp25"},
    {"Broken Tide", "The Marrow Set", "Tide Sessions", 288025, "QZAB20000025", "sp26"},
    {"Electric River", "Okafor Trio", "Ember Sessions", 292346, "QZCD20000026", "sp27"},
    {"Wandering Skyline", "Ivy Calder", "Lanterns Sessions", 296667, "QZAB20000027", "sp28"},
    {"Frozen Compass", "Jun Sato", "Orchard Sessions", 300988, "QZCD20000028", "sp29"},
    {"Midnight Signal", "Mira & the Vale", "Meadow Sessions", 305309, "QZAB20000029", "sp30"},
}};

}  // namespace mervane::song_fixture
