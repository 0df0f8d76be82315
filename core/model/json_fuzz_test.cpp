/*
 * Encodes a fixed set of sample records, cuts or damages the texts and hands each result to the
 * readers listed in kReaders. attempt<T> reduces one read to a string that is empty when the read
 * behaved, and Fuzzer counts and reports the strings that are not. The three tests differ in their
 * input: the samples as they stand plus very deep nesting, the prefixes of the samples, and the
 * output of mutate. Each test owns its Fuzzer and ends by requiring a count of zero, so a problem
 * past the report limit still fails it.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/model/change.h"
#include "core/model/json.h"
#include "core/model/music_library.h"
#include "core/model/platform_snapshot.h"
#include "core/model/sync_scope.h"

// Damaged input must never get past the reader as anything but a JsonDecodeError: every prefix of valid
// documents and seeded random damage to them is read as every record type. A read that succeeds must
// also write and read back as the same value.

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// Written as 2025-03-01T09:30:00Z, the text that kReplacements also holds as a valid date.
const Date kWhen = sys_days{year{2025} / 3 / 1} + hours{9} + minutes{30};

PlatformTrackRef sampleRef(MusicPlatform platform) {
  // The texts hold a two-byte character, quotes, a backslash and a newline, so that damage can
  // land inside a UTF-8 sequence or an escape.
  return PlatformTrackRef{.platform = platform,
                          .nativeID = "native-" + std::string(rawValue(platform)),
                          .uri = "uri:x",
                          .title = "Caf\xC3\xA9 \"x\"",
                          .artist = "Art\\ist",
                          .album = "Al\nbum",
                          .durationMs = 183000,
                          .isrc = "QZABC2500001",
                          .inLibrary = true,
                          .isFavorite = false,
                          .confidence = MatchConfidence::high,
                          .matchedAt = kWhen};
}

Track sampleTrack() {
  return Track{.id = "t-1",
               .title = "Title \xF0\x9F\x8E\xB5",
               .artist = "Artist",
               .album = "Album",
               .albumArtist = "AA",
               .durationMs = 183000,
               .year = 2001,
               .genre = "Genre",
               .trackNumber = 4,
               .discNumber = 1,
               .isrc = "QZDEF2400002",
               .inLibrary = true,
               .isFavorite = true,
               .dateAdded = kWhen,
               .platformRefs = {{MusicPlatform::spotify, sampleRef(MusicPlatform::spotify)},
                                {MusicPlatform::tidal, sampleRef(MusicPlatform::tidal)}}};
}

Playlist samplePlaylist() {
  return Playlist{.id = "pl-1",
                  .name = "Road",
                  .summary = "Summary",
                  .trackIDs = {"t-1", "t-2", "t-1"},
                  .platformIDs = {{MusicPlatform::deezer, "dz"}, {MusicPlatform::appleMusic, "am"}},
                  .updatedAt = kWhen,
                  .isPublic = true,
                  .isCollaborative = false,
                  .artworkURL = "https://example.invalid/a.jpg"};
}

PlatformTrackSnapshot sampleSong() {
  return PlatformTrackSnapshot{.nativeID = "n-1",
                               .uri = "uri:n-1",
                               .title = "T",
                               .artist = "A",
                               .album = "Al",
                               .albumArtist = "AA",
                               .durationMs = 1000,
                               .year = 1999,
                               .genre = "G",
                               .trackNumber = 1,
                               .discNumber = 2,
                               .isrc = "ISRC",
                               .inLibrary = true,
                               .isFavorite = false,
                               .dateAdded = kWhen};
}

PlatformPlaylistSnapshot sampleList() {
  return PlatformPlaylistSnapshot{.nativeID = "p-1",
                                  .name = "P",
                                  .summary = "S",
                                  .trackNativeIDs = {"n-1", "n-1"},
                                  .isOwned = false,
                                  .updatedAt = kWhen,
                                  .isPublic = true,
                                  .artworkURL = "art"};
}

std::vector<std::string> samples() {
  const Track bare{.id = "t-2"};
  const MusicLibrary library{.tracks = {sampleTrack(), bare}, .playlists = {samplePlaylist()}};
  const PlatformSnapshot snapshot{.platform = MusicPlatform::youtubeMusic,
                                  .accountID = "acc",
                                  .accountName = "Name",
                                  .capturedAt = kWhen,
                                  .tracks = {sampleSong()},
                                  .playlists = {sampleList()}};
  // One text for each type in kReaders, then the snapshot again in pretty form so that damage also
  // falls on indentation. A type added to kReaders needs a sample here too, or its reader sees
  // just texts of foreign types.
  return {
      JSON::encode(SyncScope{.libraryTracks = true, .playlists = false, .favorites = true}, false),
      JSON::encode(sampleRef(MusicPlatform::qobuz), false),
      JSON::encode(sampleTrack(), false),
      JSON::encode(samplePlaylist(), false),
      JSON::encode(library, false),
      JSON::encode(sampleSong(), false),
      JSON::encode(sampleList(), false),
      JSON::encode(snapshot, false),
      JSON::encode(Change{"c-1", Change::Kind::playlistUpdated, "Road", "2 songs"}, false),
      JSON::encode(snapshot, true),
  };
}

// Empty when the attempt behaved; otherwise what went wrong.
template <class T>
std::string attempt(std::string_view bytes) {
  std::optional<T> value;
  try {
    value.emplace(JSON::decode<T>(bytes));
  } catch (const JsonDecodeError&) {
    // A refusal counts as good behaviour whatever the text was, since a text is also read as types
    // it was not written for.
    return {};
  } catch (const std::exception& error) {
    return std::string("threw ") + typeid(error).name() + ": " + error.what();
  } catch (...) {
    return "threw something that is not a std::exception";
  }
  try {
    // The value is compared with its own second reading and not with the input, because a damaged
    // text may hold unknown keys or a layout that the writer does not reproduce. A decode error
    // here is a problem: what the writer produced must be readable.
    if (!(JSON::decode<T>(JSON::encode(*value, false)) == *value)) return "read back as a different value";
  } catch (const std::exception& error) {
    return std::string("failed to write and read back: ") + error.what();
  }
  return {};
}

struct Reader {
  std::string_view name;
  std::string (*read)(std::string_view);
};

const Reader kReaders[] = {
    {"SyncScope", &attempt<SyncScope>},
    {"PlatformTrackRef", &attempt<PlatformTrackRef>},
    {"Track", &attempt<Track>},
    {"Playlist", &attempt<Playlist>},
    {"MusicLibrary", &attempt<MusicLibrary>},
    {"PlatformTrackSnapshot", &attempt<PlatformTrackSnapshot>},
    {"PlatformPlaylistSnapshot", &attempt<PlatformPlaylistSnapshot>},
    {"PlatformSnapshot", &attempt<PlatformSnapshot>},
    {"Change", &attempt<Change>},
};

class Fuzzer {
 public:
  void readAsEveryType(std::string_view bytes) {
    for (const Reader& reader : kReaders) {
      const std::string problem = reader.read(bytes);
      if (problem.empty()) continue;
      // The count goes on past ten while the messages stop, so one fault that shows in thousands
      // of inputs does not flood the log.
      if (++failures_ <= 10) {
        ADD_FAILURE() << "reading as " << reader.name << ": " << problem << "\ninput: " << escaped(bytes);
      }
    }
  }
  int failures() const { return failures_; }

 private:
  static std::string escaped(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
      // Without the cast a signed char would make bytes from 0x80 up negative and print them with
      // extra digits. As it is, 0xff becomes four characters plus the terminator, which fits the
      // buffer.
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < 0x7f) {
        out.push_back(c);
      } else {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "\\x%02x", b);
        out += buffer;
      }
    }
    return out;
  }
  int failures_ = 0;
};

void collectValues(boost::json::value& value, std::vector<boost::json::value*>& out) {
  // The value goes in before its children, so the list holds at least the root and mutate can draw
  // from it without an empty check. The pointers reach into the document: after one value is
  // replaced, those to its former children dangle.
  out.push_back(&value);
  if (value.is_object()) {
    for (auto& entry : value.get_object())
      collectValues(entry.value(), out);
  } else if (value.is_array()) {
    for (auto& element : value.get_array())
      collectValues(element, out);
  }
}

void collectObjects(boost::json::value& value, std::vector<boost::json::object*>& out) {
  if (value.is_object()) {
    out.push_back(&value.get_object());
    for (auto& entry : value.get_object())
      collectObjects(entry.value(), out);
  } else if (value.is_array()) {
    for (auto& element : value.get_array())
      collectObjects(element, out);
  }
}

// Spliced in as raw text. Some entries are valid JSON of the wrong kind or value, such as
// 2025-02-30, a day that does not exist, or 18446744073709551615, the largest unsigned 64-bit
// number. Others, such as 01 or nul, are not JSON at all.
const std::string_view kReplacements[] = {
    "null",
    "true",
    "false",
    "0",
    "-1",
    "1.5",
    "1e400",
    "-0",
    "18446744073709551615",
    "-9223372036854775809",
    R"("")",
    R"("spotify")",
    R"("Spotify")",
    R"("exactID")",
    R"("Playlist Created")",
    R"("2025-03-01T09:30:00Z")",
    R"("2025-02-30T09:30:00Z")",
    R"("e\u0301")",
    "[]",
    "{}",
    R"(["spotify"])",
    R"(["deezer","x","deezer","y"])",
    R"({"spotify":"x"})",
    "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
    "nul",
    "tru",
    "01",
    "1.",
    R"("\ud800")",
    "\"\xff\"",
};

constexpr char kInsertableBytes[] = "{}[]\",:\\0123456789-.eE+tfnulasr \n\x7f\xc3\xa9\xff";
constexpr std::string_view kInsertable(kInsertableBytes, sizeof kInsertableBytes);  // the final NUL too

// Holds the place of the chosen value during serialization, because a Boost value cannot represent
// entries such as nul. It must not occur in a sample, and must need no JSON escaping, or the
// search for it would hit the wrong place or miss.
constexpr std::string_view kPlaceholder = "@@value@@";

std::string mutate(const std::string& input, std::mt19937& random) {
  // n must be at least 1, since n - 1 would wrap round for 0; the input of mutate must therefore
  // not be empty.
  auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  std::string bytes = input;
  std::size_t kind = below(5);
  boost::system::error_code error;
  boost::json::value document;
  // Kinds 3 and 4 work on the parsed tree. A text that no longer parses, as may happen after a
  // first round of damage, gets one of the three byte-level kinds instead.
  if (kind >= 3) {
    document = boost::json::parse(input, error);
    if (error) kind = below(3);
  }
  switch (kind) {
    case 0: {  // flip one bit
      bytes[below(bytes.size())] ^= static_cast<char>(1u << below(8));
      break;
    }
    case 1: {  // insert a byte, often one that means something to JSON
      const char c = below(4) == 0 ? static_cast<char>(below(256)) : kInsertable[below(kInsertable.size())];
      bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(below(bytes.size() + 1)), c);
      break;
    }
    case 2: {  // delete a short run
      // erase stops at the end of the text, so a run of four that starts on the last byte removes
      // one. A one-byte text becomes empty.
      bytes.erase(below(bytes.size()), 1 + below(4));
      break;
    }
    case 3: {  // put a value of another kind in place of one value
      // Drawing the first entry replaces the whole document. The quotes round the placeholder go
      // too, so a replacement stands as itself: "id":"@@value@@" can become "id":-1.
      std::vector<boost::json::value*> values;
      collectValues(document, values);
      *values[below(values.size())] = boost::json::string(kPlaceholder);
      bytes = boost::json::serialize(document);
      const std::string quoted = "\"" + std::string(kPlaceholder) + "\"";
      bytes.replace(bytes.find(quoted), quoted.size(), kReplacements[below(std::size(kReplacements))]);
      break;
    }
    default: {  // drop one key
      std::vector<boost::json::object*> objects;
      collectObjects(document, objects);
      if (objects.empty()) break;
      boost::json::object& object = *objects[below(objects.size())];
      if (!object.empty()) {
        object.erase(std::next(object.begin(), static_cast<std::ptrdiff_t>(below(object.size()))));
      }
      bytes = boost::json::serialize(document);
      break;
    }
  }
  return bytes;
}

TEST(JsonFuzz, ValidSamplesReadAsTheirOwnTypeAndBehaveAsEveryOther) {
  Fuzzer fuzzer;
  for (const std::string& sample : samples())
    fuzzer.readAsEveryType(sample);
  // Nesting this deep, closed and then unclosed, must end in an orderly result and not in an
  // exhausted stack.
  fuzzer.readAsEveryType(std::string(5000, '[') + std::string(5000, ']'));
  fuzzer.readAsEveryType(std::string(5000, '{'));
  EXPECT_EQ(fuzzer.failures(), 0);
}

TEST(JsonFuzz, EveryTruncationFailsCleanly) {
  Fuzzer fuzzer;
  for (const std::string& sample : samples()) {
    for (std::size_t length = 0; length < sample.size(); ++length) {
      // The view shares the sample's buffer, so the bytes past the cut are still in memory and a
      // reader that ignored the length would see them.
      fuzzer.readAsEveryType(std::string_view(sample).substr(0, length));
    }
  }
  EXPECT_EQ(fuzzer.failures(), 0);
}

TEST(JsonFuzz, RandomDamageFailsCleanlyOrReadsConsistently) {
  // The fixed seed repeats the same damage with one standard library; another may map the draws to
  // other numbers. An added sample or draw shifts what follows it.
  std::mt19937 random(20250301);
  Fuzzer fuzzer;
  const std::vector<std::string> all = samples();
  for (int round = 0; round < 400; ++round) {
    for (const std::string& sample : all) {
      std::string damaged = mutate(sample, random);
      // Rounds 3, 7, 11 and so on damage the text twice. The first pass may have emptied it, which
      // mutate does not accept.
      if (round % 4 == 3 && !damaged.empty()) damaged = mutate(damaged, random);
      fuzzer.readAsEveryType(damaged);
    }
  }
  EXPECT_EQ(fuzzer.failures(), 0);
}

}  // namespace MERVANE_TEST_FILE_ID
