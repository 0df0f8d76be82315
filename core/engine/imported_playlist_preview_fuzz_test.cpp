/*
 * Feeds damaged playlist files to the import and reports the first way in which it breaks its
 * contract. seeds() writes one small library with the exporters and adds two hand-written files;
 * the tests cut or mutate these and hand the results to expectBehaves, which runs attempt() under
 * a CSV, an M3U and a JSON file name. attempt() catches whatever is thrown and returns a text
 * instead, so a stray exception becomes a readable failure printed with its data. The random
 * damage comes from one generator with a fixed seed, so a failing round can be repeated as long as
 * the order of its draws is kept.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/engine/imported_playlist_preview.h"
#include "core/engine/playlist_file_readers.h"
#include "core/engine/playlist_transfer.h"
#include "core/model/json.h"
#include "core/model/mervane_error.h"
#include "core/model/unicode_text.h"

// Damaged playlist files must never get past the import as anything but a preview or a MervaneError with
// one of its messages: every prefix of valid files and seeded random damage to them is imported under each
// reader. A preview that comes back holds only well-formed composed text and matches only library songs;
// the text readers, given the same damage directly, never throw.

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

Track song(std::string id, std::string title, std::string artist, std::int64_t durationMs,
           std::optional<std::string> isrc) {
  Track track;
  track.id = std::move(id);
  track.title = std::move(title);
  track.artist = std::move(artist);
  // The comma and the quotes force the CSV exporter to quote and double, so cuts and edits land
  // inside quoted cells.
  track.album = "Album, \"Live\"";
  track.durationMs = durationMs;
  track.year = 2001;
  track.genre = "Genre";
  track.isrc = std::move(isrc);
  track.isFavorite = true;
  return track;
}

// attempt() names the ids t-1, t-2 and t-3 itself, so a song added here needs its id there as
// well. The second song has a line break in its title, no artist and no length, and the playlist
// lists t-1 twice.
MusicLibrary library() {
  Track withRefs = song("t-1", "Caf\xC3\xA9 Song", "The Owls", 215000, "GBABC1900001");
  withRefs.platformRefs[MusicPlatform::deezer].uri = "https://deezer.example/track/1";
  withRefs.platformRefs[MusicPlatform::appleMusic].nativeID = "1A2B3C4D5E6F7A8B";
  Track plain = song("t-2", "Two\nLines", "", 0, std::nullopt);
  Playlist playlist{.id = "p-1",
                    .name = "Mix",
                    .summary = "About",
                    .trackIDs = {"t-1", "t-2", "t-1"},
                    .isPublic = true,
                    .isCollaborative = false,
                    .artworkURL = "https://a/b"};
  return MusicLibrary{{withRefs, plain, song("t-3", "Blue Sky", "Band", 180000, std::nullopt)}, {playlist}};
}

// The exporters' files follow whatever the exporters write today. The two literals add what other
// programs write: a byte-order mark, CRLF line ends, doubled quotes, a line break inside a cell, a
// length of -5 and a Windows path.
std::vector<std::string> seeds() {
  const MusicLibrary lib = library();
  return {
      PlaylistTransfer::exportCSV(lib.tracks),
      PlaylistTransfer::exportM3U8("Mix", "About", lib.tracks),
      PlaylistTransfer::exportJSON(lib.playlists.front(), lib.tracks),
      JSON::encode(lib, true),
      "\xEF\xBB\xBF\"Track URI\",\"Track Name\",\"Artist Name(s)\",\"Duration (ms)\",\"Release "
      "Year\",\"Liked\"\r\n"
      "\"spotify:track:1\",\"Song, \"\"Part\"\" 2\",\"Band\",\"215000\",\"2019-05-01\",\"Yes\"\r\n"
      "\"x\",\"Two\r\nLines\",,\"-5\",\"19\",\"no\"\r\n",
      "\xEF\xBB\xBF#EXTM3U\r\n#PLAYLIST:Road\r\n#EXTINF:354,Artist - Song\r\nC:\\Music\\Artist - Song.mp3\r\n"
      "\r\n#EXTINF:-1,Title\r\n/music/x.flac\r\n",
  };
}

// Pieces with a meaning to one of the readers, and broken text: \xFF occurs in no UTF-8 text, \xC3
// starts a sequence that lacks its second byte, and \xCC\x81 is a combining accent that has to
// merge with the letter before it.
constexpr std::array<std::string_view, 14> kTokens = {
    "\"",  ",", "\r", "\n",   "\r\n", "#EXTINF:", "#PLAYLIST:",
    " - ", "{", "}",  "\xFF", "\xC3", "\xCC\x81", "\"\"",
};

// Makes one to four edits on a copy of the seed. The position may equal the size, which insert and
// erase accept as the end; overwriting and doubling need an existing byte, so they skip that case.
std::string mutated(const std::string& seed, std::mt19937& random) {
  std::string text = seed;
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
    switch (random() % 5) {
      case 0:
        if (at < text.size()) text[at] = static_cast<char>(random());
        break;
      case 1:
        text.insert(at, kTokens[random() % kTokens.size()]);
        break;
      case 2:
        text.erase(at, random() % 16);
        break;
      case 3:
        if (at < text.size()) text.insert(at, text.substr(at, random() % 64));
        break;
      default:
        text.insert(at, std::string(1, static_cast<char>(random() % 128)));
        break;
    }
  }
  return text;
}

bool isComposed(const std::string& text) {
  return isValidUTF8(text) && toNFC(text) == text;
}

// Empty when the import behaved; otherwise what went wrong.
std::string attempt(const std::string& data, std::string_view filename, const MusicLibrary& lib) {
  try {
    const ImportedPlaylistPreview preview =
        PlaylistTransfer::parseImport(data, filename, lib, TrackMatcher(1000));
    // A file without songs has to be refused with a message, so an empty preview is a failure too.
    if (preview.items.empty()) return "returned a preview without items";
    if (!isComposed(preview.playlistName) || !isComposed(preview.summary))
      return "name or summary not composed";
    for (const ImportedTrackPreview& item : preview.items) {
      const PortableTrackEntry& e = item.entry;
      for (const std::string* text : {&e.title, &e.artist, &e.album, &e.genre}) {
        if (!isComposed(*text)) return "entry text not composed";
        if (text->find('\0') != std::string::npos) return "entry text holds a NUL character";
      }
      if (item.matchedTrackID.has_value() != item.matchedLabel.has_value()) return "match without label";
      if (item.matchedTrackID && *item.matchedTrackID != "t-1" && *item.matchedTrackID != "t-2" &&
          *item.matchedTrackID != "t-3") {
        return "matched an id that is not in the library";
      }
    }
    // Applies to a copy, because the same library serves the next import. After validated() the
    // new playlist must still hold one id for each item, duplicates included.
    MusicLibrary copy = lib;
    PlaylistTransfer::applyImport(preview, copy);
    if (copy.validated().playlists.back().trackIDs.size() != preview.items.size())
      return "applied a wrong list";
  } catch (const MervaneError& error) {
    // The file names have no folder part, so they appear in the messages exactly as passed. Damage
    // can put a UTF-16 byte-order mark at the start, which is why the messages of that decoding
    // are accepted.
    const std::string message = error.message();
    const std::string file = "The file " + std::string(filename);
    if (message != "Could not parse JSON playlist file." &&
        message != "No tracks were found in " + std::string(filename) + "." &&
        !message.starts_with(file + " holds NUL characters and cannot be imported as a playlist.") &&
        !(message.starts_with(file + " is UTF-16") &&
          message.ends_with(" cannot be imported as a playlist."))) {
      return "unexpected message: " + message;
    }
  } catch (const std::exception& error) {
    return std::string("threw ") + typeid(error).name() + ": " + error.what();
  } catch (...) {
    return "threw something that is not a std::exception";
  }
  // Here the readers get the raw bytes, without the decoding and repair that parseImport does
  // first.
  try {
    PlaylistTransfer::parseM3U8(data, "F");
    PlaylistTransfer::parseCSV(data);
    PlaylistTransfer::parseCSVRows(data);
  } catch (...) {
    return "a text reader threw";
  }
  return {};
}

// A failed ASSERT leaves this function but not the calling loop, so the remaining files are still
// tried.
void expectBehaves(const std::string& data, const MusicLibrary& lib, std::string_view what) {
  for (std::string_view filename : {"f.csv", "f.m3u8", "f.json"}) {
    const std::string problem = attempt(data, filename, lib);
    ASSERT_TRUE(problem.empty()) << what << " as " << filename << ": " << problem << "\n" << data;
  }
}

TEST(PlaylistImportFuzz, EveryPrefixOfAValidFileIsReadOrRefused) {
  const MusicLibrary lib = library();
  for (const std::string& seed : seeds()) {
    // The bounds take in the empty file and the whole, undamaged one.
    for (std::size_t length = 0; length <= seed.size(); ++length) {
      expectBehaves(seed.substr(0, length), lib, "prefix");
    }
  }
}

TEST(PlaylistImportFuzz, SeededDamageIsReadOrRefused) {
  const MusicLibrary lib = library();
  // One generator runs through all the seeds, so a new seed changes the damage done to those after
  // it. Six seeds, 600 rounds and three names make 10,800 imports.
  std::mt19937 random(1103);
  for (const std::string& seed : seeds()) {
    for (int round = 0; round < 600; ++round)
      expectBehaves(mutated(seed, random), lib, "mutation");
  }
}

}  // namespace MERVANE_TEST_FILE_ID
