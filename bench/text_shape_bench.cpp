// Every step that runs over a song's texts, on texts of 32,767 characters (the longest a song keeps) laid out
// to make a pattern or a search work hard, against ordinary words: runs of white space of each kind (space,
// tab, no-break space, ideographic space, line breaks, a mix), runs of "(" and "[", separators ("&", ",",
// "/", " x ", " and "), featuring credits over and over ("feat feat", "(feat (feat", "ft. featuring"),
// digits, years, near years after " - ", near edition words in brackets, " - topic", bracketed edition
// notes, and space and bracket alternating. The ordinary words have as many bytes as the shape's text (the
// same length for the one-byte shapes; a text of no-break or ideographic spaces holds two or three bytes a
// character, and every step works through the bytes).
// The steps: the title and the artist normalisation; a match (the matcher scoring a song against a service
// song with the same title, artist and album, normalising and comparing them); a song looked up in an index
// of two service songs; duplicate detection over two such songs; the search form of a text together with a
// search in it (as a smart rule or an unindexed search does), and the search alone in a text already in
// search form (a keystroke over the library index); a smart playlist of three text rules; the catalogue
// search text a service search sends; a service's song list searched locally for all words of a query. The
// query is 64 characters from the middle of the text followed by a letter neither text holds, so that a
// search meets a near miss at every place. Then the import preview of a CSV file of 1 MB whose rows hold
// such texts as title and artist against a file of 1 MB of ordinary words in the same rows, each matched
// against a library of the same songs.
// Prints, for each step and shape, its time over that of the ordinary words (target <= 3), then the same
// for the import.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "bench/ratio_reporter.h"
#include "core/connectors/search_query.h"
#include "core/engine/candidate_index.h"
#include "core/engine/duplicate_group.h"
#include "core/engine/imported_playlist_preview.h"
#include "core/engine/match_text.h"
#include "core/engine/smart_playlist.h"
#include "core/engine/track_matcher.h"
#include "core/model/text_search.h"
#include "core/model/unicode_text.h"

namespace {

using namespace mervane;

constexpr std::size_t kCharacters = 32767;

struct Shape {
  const char* name;
  std::string_view head;
  std::string_view unit;  // repeated up to the length
  std::string_view tail;
};

// The first shape is the ordinary one the others are measured against.
constexpr std::array kShapes = {
    Shape{"words", "", "Blue sky over the quiet harbour, morning light and distant bells; ", ""},
    Shape{"spaces", "a", " ", "b"},
    Shape{"tabs", "a", "\t", "b"},
    Shape{"no-break spaces", "a", "\u00A0", "b"},
    Shape{"ideographic spaces", "a", "\u3000", "b"},
    Shape{"line breaks", "a", "\n", "b"},
    Shape{"mixed white space", "a", " \t\u00A0\u3000\n\r\u2028\u0085", "b"},
    Shape{"run of (", "a", "(", "b"},
    Shape{"run of [", "a", "[", "b"},
    Shape{"&", "a", "&", "b"},
    Shape{",", "a", ",", "b"},
    Shape{"/", "a", "/", "b"},
    Shape{"\" x \"", "a", " x", " b"},
    Shape{"\" and \"", "a", " and", " b"},
    Shape{"feat feat", "a", " feat", ""},
    Shape{"(feat (feat", "a", " (feat", ""},
    Shape{"ft. featuring", "a", " ft. featuring", ""},
    Shape{"digits", "", "1", ""},
    Shape{"years", "a", " 1999", ""},
    Shape{"near years after \" - \"", "a -", " 1999x", ""},
    Shape{"near edition words", "a (", "official remaste ", ")"},
    Shape{"\" - topic\"", "a", " - topic", ""},
    Shape{"(remastered) notes", "a", " (remastered)", ""},
    Shape{"space and bracket", "a", " ( [", "b"},
};
constexpr int kShapeCount = static_cast<int>(kShapes.size());

bool startsCharacter(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
}

std::size_t charactersIn(std::string_view text) {
  std::size_t count = 0;
  for (const char byte : text)
    count += startsCharacter(byte) ? 1 : 0;
  return count;
}

// The shape's text of `characters` characters (every one in the BMP, so also UTF-16 code units).
std::string textOf(const Shape& shape, std::size_t characters = kCharacters) {
  std::string text(shape.head);
  const std::size_t room = characters - charactersIn(shape.head) - charactersIn(shape.tail);
  std::size_t at = 0;
  for (std::size_t count = 0; count < room; ++count) {
    std::size_t end = at + 1;
    while (end < shape.unit.size() && !startsCharacter(shape.unit[end]))
      ++end;
    text.append(shape.unit.substr(at, end - at));
    at = end == shape.unit.size() ? 0 : end;
  }
  return text + std::string(shape.tail);
}

// 64 characters from the middle of the text and a letter it does not hold.
std::string queryFor(std::string_view text) {
  std::size_t start = text.size() / 2;
  while (start > 0 && !startsCharacter(text[start]))
    --start;
  std::size_t end = start;
  for (int taken = 0; taken < 64 && end < text.size(); ++taken) {
    ++end;
    while (end < text.size() && !startsCharacter(text[end]))
      ++end;
  }
  return std::string(text.substr(start, end - start)) + "z";
}

// Ordinary words of as many bytes as `text`.
std::string wordsLike(std::string_view text) {
  std::string words;
  while (words.size() < text.size())
    words += kShapes[0].unit;
  words.resize(text.size());
  return words;
}

// The text of a run: the shape's (second argument 0) or ordinary words of as many bytes (1).
std::string textOf(const benchmark::State& state) {
  const std::string shaped = textOf(kShapes[static_cast<std::size_t>(state.range(0))]);
  return state.range(1) == 0 ? shaped : wordsLike(shaped);
}

Track songOf(const std::string& text, std::string id) {
  return Track{.id = std::move(id),
               .title = text,
               .artist = text,
               .album = text,
               .durationMs = 200000,
               .genre = text,
               .inLibrary = true};
}

void BM_TitleNormalization(benchmark::State& state) {
  const std::string text = textOf(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(normalizeTitleUncached(text));
}

void BM_ArtistNormalization(benchmark::State& state) {
  const std::string text = textOf(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(normalizeArtistUncached(text));
}

void BM_MatchScore(benchmark::State& state) {
  const std::string text = textOf(state);
  const Track track = songOf(text, "song");
  const PlatformTrackSnapshot candidate{
      .nativeID = "service-song", .title = text, .artist = text, .album = text, .durationMs = 200000};
  const TrackMatcher matcher(2000);
  for (auto _ : state) {
    forgetRememberedNormalizations();
    benchmark::DoNotOptimize(matcher.score(track, candidate, MusicPlatform::spotify));
  }
}

// A library song looked up in an index of a service's songs: one with the same texts and one with the
// ordinary words of the same length.
void BM_IndexedMatch(benchmark::State& state) {
  const std::string text = textOf(state);
  const Track track = songOf(text, "song");
  const TrackMatcher matcher(2000);
  for (auto _ : state) {
    forgetRememberedNormalizations();
    const CandidateIndex index(
        {PlatformTrackSnapshot{
             .nativeID = "same", .title = text, .artist = text, .album = text, .durationMs = 200000},
         PlatformTrackSnapshot{.nativeID = "other",
                               .title = wordsLike(text),
                               .artist = wordsLike(text),
                               .album = wordsLike(text),
                               .durationMs = 200000}},
        MusicPlatform::spotify);
    benchmark::DoNotOptimize(matcher.bestMatch(track, index));
  }
}

void BM_DuplicateDetection(benchmark::State& state) {
  const std::string text = textOf(state);
  MusicLibrary library;
  library.tracks = {songOf(text, "first"), songOf(text, "second")};
  for (auto _ : state) {
    forgetRememberedNormalizations();
    benchmark::DoNotOptimize(TrackMatcher::duplicateGroups(library, 2000));
  }
}

void BM_SearchFormAndSearch(benchmark::State& state) {
  const std::string text = textOf(state);
  const std::string query = queryFor(text);
  for (auto _ : state)
    benchmark::DoNotOptimize(localizedCaseInsensitiveContains(text, query));
}

void BM_SearchInSearchForm(benchmark::State& state) {
  const std::string text = searchFolded(textOf(state));
  const TextSearcher query(searchFolded(queryFor(text)));
  for (auto _ : state)
    benchmark::DoNotOptimize(query.foundIn(text));
}

void BM_SmartRules(benchmark::State& state) {
  const std::string text = textOf(state);
  const Track track = songOf(text, "song");
  const std::vector<const Track*> tracks = {&track};
  const std::string query = queryFor(text);
  SmartPlaylist playlist{.id = "rules", .name = "Rules", .matchAll = false, .rules = {}};
  for (const SmartRuleField field : {SmartRuleField::artist, SmartRuleField::album, SmartRuleField::genre})
    playlist.rules.push_back(SmartPlaylistRule{.id = "rule", .field = field, .textValue = query});
  const TextSet unmatched;
  for (auto _ : state)
    benchmark::DoNotOptimize(playlist.evaluate(tracks, unmatched));
}

void BM_ServiceSearchText(benchmark::State& state) {
  const Track track = songOf(textOf(state), "song");
  for (auto _ : state)
    benchmark::DoNotOptimize(songSearchQuery(track));
}

// The CSV cell of a text: quoted, its quotes doubled.
std::string cellOf(std::string_view text) {
  std::string cell = "\"";
  for (const char c : text) {
    if (c == '"') cell += '"';
    cell += c;
  }
  return cell + "\"";
}

struct ImportFixture {
  std::string csv;
  MusicLibrary library;
};

// Rows of about 1 MB: title and artist of the shapes in turn (or, for the ordinary file, ordinary words of
// the same lengths in characters), the library holding the same songs.
ImportFixture importFixture(bool ordinary) {
  ImportFixture f;
  f.csv = "Title,Artist,Album\n";
  for (std::size_t row = 0; f.csv.size() < (1 << 20); ++row) {
    const Shape& titleShape = kShapes[1 + row % (kShapeCount - 1)];
    const Shape& artistShape = kShapes[1 + (row + 7) % (kShapeCount - 1)];
    const std::string shapedTitle = textOf(titleShape);
    const std::string shapedArtist = textOf(artistShape);
    const std::string title = ordinary ? wordsLike(shapedTitle) : shapedTitle;
    const std::string artist = ordinary ? wordsLike(shapedArtist) : shapedArtist;
    const std::string album = "Album " + std::to_string(row);
    f.csv += cellOf(title) + "," + cellOf(artist) + "," + album + "\n";
    f.library.tracks.push_back(Track{.id = "song-" + std::to_string(row),
                                     .title = toNFC(title),
                                     .artist = toNFC(artist),
                                     .album = album,
                                     .inLibrary = true});
  }
  return f;
}

void BM_ImportPreview(benchmark::State& state) {
  const ImportFixture f = importFixture(state.range(0) == 0);
  const TrackMatcher matcher(2000);
  for (auto _ : state) {
    forgetRememberedNormalizations();
    benchmark::DoNotOptimize(PlaylistTransfer::parseImport(f.csv, "shapes.csv", f.library, matcher));
  }
  state.counters["bytes"] = static_cast<double>(f.csv.size());
}

// A service's song list searched locally (as the Apple Music connector does without its Web API): are all
// words of the query, here its 8-character slices, in the song's lower-cased texts?
void BM_ServiceSongFilter(benchmark::State& state) {
  const std::string text = textOf(state);
  const std::string query = lowercased(queryFor(text));
  std::vector<std::string> words;
  for (std::size_t at = 0; at < query.size(); at += 8)
    words.push_back(query.substr(at, 8));
  const PartsSearcher searcher(words);
  for (auto _ : state)
    benchmark::DoNotOptimize(searcher.allFoundIn(lowercased(text + " " + text + " " + text)));
}

struct Step {
  const char* label;
  const char* benchmark;
};

constexpr std::array kSteps = {
    Step{"title normalisation", "BM_TitleNormalization"},
    Step{"artist normalisation", "BM_ArtistNormalization"},
    Step{"match score", "BM_MatchScore"},
    Step{"indexed match", "BM_IndexedMatch"},
    Step{"duplicate detection", "BM_DuplicateDetection"},
    Step{"search form and search", "BM_SearchFormAndSearch"},
    Step{"search in search form", "BM_SearchInSearchForm"},
    Step{"smart rules", "BM_SmartRules"},
    Step{"service search text", "BM_ServiceSearchText"},
    Step{"service song filter", "BM_ServiceSongFilter"},
};

// Each shape and its ordinary words; a fifth of a second each keeps the whole run to a few minutes.
constexpr double kMinSeconds = 0.2;

void shapeArguments(benchmark::internal::Benchmark* benchmark) {
  for (int shape = 1; shape < kShapeCount; ++shape)
    benchmark->Args({shape, 0})->Args({shape, 1});
  benchmark->MinTime(kMinSeconds);
}

// The name Google Benchmark gives a run of `benchmark` over the shape, on its text (0) or its words (1).
std::string runName(const char* benchmark, int shape, int words) {
  char minTime[32];
  std::snprintf(minTime, sizeof minTime, "%.3f", kMinSeconds);
  return std::string(benchmark) + "/" + std::to_string(shape) + "/" + std::to_string(words) +
         "/min_time:" + minTime;
}

BENCHMARK(BM_TitleNormalization)->Apply(shapeArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArtistNormalization)->Apply(shapeArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchScore)->Apply(shapeArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexedMatch)->Apply(shapeArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DuplicateDetection)->Apply(shapeArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchFormAndSearch)->Apply(shapeArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchInSearchForm)->Apply(shapeArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmartRules)->Apply(shapeArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceSearchText)->Apply(shapeArguments)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceSongFilter)->Apply(shapeArguments)->Unit(benchmark::kMicrosecond);
// 0: ordinary words, 1: the shapes.
BENCHMARK(BM_ImportPreview)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const Step& step : kSteps) {
    for (int shape = 1; shape < kShapeCount; ++shape) {
      reporter.printRatio(
          std::string(step.label) + ", " + kShapes[static_cast<std::size_t>(shape)].name + " / words",
          runName(step.benchmark, shape, 0), runName(step.benchmark, shape, 1), 3);
    }
  }
  reporter.printRatio("import preview of 1 MB, shaped rows / ordinary rows", "BM_ImportPreview/1",
                      "BM_ImportPreview/0", 3);
  benchmark::Shutdown();
  return 0;
}
