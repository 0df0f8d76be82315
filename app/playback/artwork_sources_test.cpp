/*
 * Tests both artwork sources through makeArtworkSources(), the way the program reaches them. The
 * catalogue tests send the look-up through a client that records the addresses asked for and
 * passes the requests on to a fake catalogue, so address and received query can both be checked.
 * The export tests start a simulated Music app runner, or a small shell script, on a temporary
 * folder, then look at the scripts it was given and at what is left in the export folder. In both
 * halves, a failure has to show as an empty optional.
 */
#include "app/playback/artwork_sources.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <regex>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/connectors/http_client.h"
#include "tests/fakes/fake_https_redirecting_client.h"
#include "tests/fakes/fake_music_catalogue.h"
#include "tests/fakes/music_app_simulator.h"
#include "tests/support/music_app_library.h"
#include "tests/support/temporary_folder.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

namespace fs = std::filesystem;

using Artwork = FakeMusicCatalogue::Artwork;
using QueryList = std::vector<std::pair<std::string, std::string>>;

// The stream is a temporary, closed at the end of the statement, so the file is complete when this
// returns. Binary mode keeps line ends inside image bytes as they are.
void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The order of the names is whatever the directory iterator gives; the tests here only ask whether
// there are any.
std::vector<std::string> entriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

// Line `number` (from 1) of the script.
std::string scriptLine(const std::string& script, std::size_t number) {
  std::size_t start = 0;
  // Steps past `number` - 1 newlines. A script with fewer lines leaves `start` at npos, which
  // gives an empty string instead of an exception from substr().
  for (std::size_t line = 1; line < number && start != std::string::npos; ++line) {
    start = script.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return {};
  // On the last line find() gives npos, and npos - `start` is still more than what remains, so
  // substr() runs to the end of the script.
  return script.substr(start, script.find('\n', start) - start);
}

// ---- The catalogue look-up ----

class ArtworkCatalogueTest : public ::testing::Test {
 protected:
  // The catalogue address in the options is the https one that the look-up builds on; the fake
  // client carries its requests to the address of the local catalogue.
  ArtworkCatalogueTest()
      : client(std::make_shared<FakeHttpsRedirectingClient>(catalogue.base(), catalogue.base())),
        sources(makeArtworkSources(ArtworkSourceOptions{.runnerPath = "",
                                                        .catalogueBase = "https://catalog.test",
                                                        .httpClient = client,
                                                        .temporaryFolder = ""})) {}

  // The default token has no stop source behind it, so such a call can't be stopped.
  std::optional<std::string> look(const std::string& artist, const std::string& album,
                                  const std::string& title, std::stop_token stop = {}) {
    return sources.catalogue(artist, album, title, std::move(stop));
  }

  // The order of these members matters: `client` is initialised from the catalogue's address and
  // `sources` from the client, and members are initialised in the order they are declared.
  FakeMusicCatalogue catalogue;
  std::shared_ptr<FakeHttpsRedirectingClient> client;
  ArtworkSources sources;
};

TEST_F(ArtworkCatalogueTest, SearchesAlbumsByArtistAndAlbumAndDownloadsThe300PixelImage) {
  catalogue.answerArtwork("Some Band  First Record",
                          {Artwork{.artworkUrl100 = "https://art.test/img/1/100x100bb.jpg",
                                   .name = "First Record",
                                   .artistName = "Some Band"}});
  // The length is given because of the zero byte: 4 + 1 + 5 = 10. Without it the string would end
  // after "JPEG", and a body cut at the zero byte would go unnoticed.
  catalogue.serveImage("/img/1/300x300bb.jpg", std::string("JPEG\0bytes", 10));

  // Joined with one space this is " Some Band  First Record\n". Trimming takes the first space and
  // the newline and leaves the two spaces in the middle, hence the two %20 in the address below.
  EXPECT_EQ(look(" Some Band ", "First Record\n", "Opening"), std::string("JPEG\0bytes", 10));

  EXPECT_EQ(
      client->addresses(),
      (std::vector<std::string>{
          "https://catalog.test/search?term=Some%20Band%20%20First%20Record&media=music&entity=album&limit=3",
          "https://art.test/img/1/300x300bb.jpg"}))
      << "the term is trimmed as a whole, not its parts";
  // Covers the search and the image download alike, as both go through the same client.
  for (const HttpRequest& request : client->requests()) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.timeout, std::chrono::seconds(10)) << request.url;
  }
  const std::vector<RecordedHttpRequest> requests = catalogue.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/search");
  EXPECT_EQ(
      requests[0].queryItems(),
      (QueryList{
          {"term", "Some Band  First Record"}, {"media", "music"}, {"entity", "album"}, {"limit", "3"}}));
}

// Runs the look-up over pairs of input and expected term. The entity depends on whether the album
// text is empty, the term on what is left after trimming, and the album of spaces shows the two
// disagreeing.
TEST_F(ArtworkCatalogueTest, TermAndEntityFollowWhetherThereIsAnAlbum) {
  struct Case {
    const char* what;
    std::string artist, album, title;
    std::string term, entity;
  };
  const std::vector<Case> cases{
      {"album", "Some Band", "First Record", "Opening", "Some Band First Record", "album"},
      {"no album: the title, songs", "Some Band", "", "Opening", "Some Band Opening", "song"},
      {"album of spaces: the artist alone, albums", "Some Band", "  ", "Opening", "Some Band", "album"},
      {"blank artist", "  ", "", "Opening", "Opening", "song"},
      {"the stand-in names", "Unknown Artist", "", "Untitled Track", "Unknown Artist Untitled Track", "song"},
  };
  // All replies are set up first; this works because the five terms differ from each other.
  for (const Case& c : cases) {
    catalogue.answerArtwork(c.term, {Artwork{.artworkUrl100 = "https://art.test/x/100x100bb.jpg",
                                             .name = c.title,
                                             .artistName = c.artist}});
  }
  catalogue.serveImage("/x/300x300bb.jpg", "image");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(look(c.artist, c.album, c.title), "image") << c.what;
    const std::vector<RecordedHttpRequest> requests = catalogue.requests();
    // Each look-up adds a search and a download, and the catalogue keeps them all. After case i
    // there are 2 * (i + 1) requests, and its search is at 2 * i: the third case has four requests
    // before it and finds its own at index 4.
    ASSERT_EQ(requests.size(), 2 * (i + 1)) << c.what;
    const RecordedHttpRequest& search = requests[2 * i];
    EXPECT_EQ(search.queryItems(),
              (QueryList{{"term", c.term}, {"media", "music"}, {"entity", c.entity}, {"limit", "3"}}))
        << c.what;
  }
}

// An album name longer than a request line takes is searched by its start, cut before a word.
TEST_F(ArtworkCatalogueTest, AVeryLongNameIsSearchedByItsStart) {
  std::string album = "First Record";
  std::string term = "Some Band First Record";
  // The album grows to 12 + 2000 * 7 = 14012 characters, while the expected term takes just the
  // first 33 added words: 22 + 33 * 7 = 253 characters. A 34th word would make it 260.
  for (int i = 0; i < 2000; ++i) {
    album += " Deluxe";
    if (i < 33) term += " Deluxe";
  }
  catalogue.answerArtwork(term, {Artwork{.artworkUrl100 = "https://art.test/x/100x100bb.jpg",
                                         .name = "First Record",
                                         .artistName = "Some Band"}});
  catalogue.serveImage("/x/300x300bb.jpg", "image");

  EXPECT_EQ(look("Some Band", album, "Opening"), "image");
  const std::vector<RecordedHttpRequest> requests = catalogue.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].queryValue("term"), term);
  // The request line holds the percent-encoded term, in which each space takes three characters,
  // so its length is checked apart from the term's.
  EXPECT_LT(requests[0].requestLine().size(), 4096u);
}

// The second call has an album of one space, which is not empty, so its title isn't looked at;
// artist and album trim to nothing. The client's empty list shows that the look-up gave up before
// any request.
TEST_F(ArtworkCatalogueTest, BlankTermAsksNothing) {
  EXPECT_EQ(look("", "", ""), std::nullopt);
  EXPECT_EQ(look(" \n", " ", "\t"), std::nullopt);
  EXPECT_TRUE(client->addresses().empty());
}

// The first part has a first result without an address and a good second one, whose image is
// served as well: a look-up that moved on to later results would return "later image". The second
// part uses an address with the size mark in a folder name and in the file name, and both have to
// change.
TEST_F(ArtworkCatalogueTest, OnlyTheFirstResultCountsAndEvery100PixelMarkBecomes300) {
  catalogue.answerArtwork(
      "Some Band First Record",
      {Artwork{.artworkUrl100 = std::nullopt, .name = "First Record", .artistName = "Some Band"},
       Artwork{.artworkUrl100 = "https://art.test/later/100x100bb.jpg",
               .name = "First Record (Deluxe)",
               .artistName = "Some Band"}});
  catalogue.serveImage("/later/300x300bb.jpg", "later image");
  EXPECT_EQ(look("Some Band", "First Record", ""), std::nullopt);
  EXPECT_EQ(client->addresses().size(), 1u) << "nothing but the search";

  catalogue.answerArtwork("Some Band Opening",
                          {Artwork{.artworkUrl100 = "https://art.test/100x100bb/a/100x100bb.jpg",
                                   .name = "Opening",
                                   .artistName = "Some Band"}});
  catalogue.serveImage("/300x300bb/a/300x300bb.jpg", "both replaced");
  EXPECT_EQ(look("Some Band", "", "Opening"), "both replaced");
  EXPECT_EQ(client->addresses().back(), "https://art.test/300x300bb/a/300x300bb.jpg");
}

TEST_F(ArtworkCatalogueTest, OnlyHttpsArtworkAddressesAreDownloaded) {
  // The image is there for any address that gets through, so an empty result comes from the
  // address being refused and not from a failed download.
  catalogue.serveImage("/a/300x300bb.jpg", "image");
  // Each entry is refused for a reason of its own: plain http, a scheme in capitals, no scheme,
  // another scheme, a raw space in strict parsing, no host, and no text at all.
  for (const std::string address : {"http://art.test/a/100x100bb.jpg", "HTTPS://art.test/a/100x100bb.jpg",
                                    "//art.test/a/100x100bb.jpg", "ftp://art.test/a/100x100bb.jpg",
                                    "https://art.test/a b/100x100bb.jpg", "https:///a/100x100bb.jpg", ""}) {
    catalogue.answerArtwork(
        "Some Band Opening",
        {Artwork{.artworkUrl100 = address, .name = "Opening", .artistName = "Some Band"}});
    // The client's list grows over the whole loop, so the count is compared with the one before
    // this look-up: one more is the search, two more would be a download.
    const std::size_t before = client->addresses().size();
    EXPECT_EQ(look("Some Band", "", "Opening"), std::nullopt) << address;
    EXPECT_EQ(client->addresses().size(), before + 1) << address << ": only the search";
  }
}

TEST_F(ArtworkCatalogueTest, FailedSearchesAndDownloadsGiveNothing) {
  // Each reply is wrong in one place. The server error carries a body that would do with status
  // 200, the later result that is no object follows a good first one, and with the missing image
  // the search succeeds and the download fails.
  const std::vector<std::pair<const char*, FakeHttpResponse>> replies{
      {"server error",
       FakeHttpResponse::json(R"({"results":[{"artworkUrl100":"https://art.test/a/100x100bb.jpg"}]})", 500)},
      {"not JSON", FakeHttpResponse{.status = 200,
                                    .headers = {},
                                    .body = "<html>",
                                    .delay = {},
                                    .hold = false,
                                    .announcedLength = std::nullopt,
                                    .unendingChunkedBody = false}},
      {"not an object", FakeHttpResponse::json(R"([{"artworkUrl100":"https://art.test/a/100x100bb.jpg"}])")},
      {"no results", FakeHttpResponse::json(R"({"resultCount":0})")},
      {"results not a list",
       FakeHttpResponse::json(R"({"results":{"artworkUrl100":"https://art.test/a/100x100bb.jpg"}})")},
      {"empty results", FakeHttpResponse::json(R"({"resultCount":0,"results":[]})")},
      {"first result not an object",
       FakeHttpResponse::json(R"({"results":["https://art.test/a/100x100bb.jpg"]})")},
      {"a later result not an object",
       FakeHttpResponse::json(R"({"results":[{"artworkUrl100":"https://art.test/a/100x100bb.jpg"},7]})")},
      {"address not a text", FakeHttpResponse::json(R"({"results":[{"artworkUrl100":42}]})")},
      {"image missing",
       FakeHttpResponse::json(R"({"results":[{"artworkUrl100":"https://art.test/none/100x100bb.jpg"}]})")},
  };
  // Served so that the replies naming /a/ would lead to an image if their fault were overlooked.
  catalogue.serveImage("/a/300x300bb.jpg", "image");
  for (const auto& [what, reply] : replies) {
    catalogue.answer("Some Band Opening", reply);
    EXPECT_EQ(look("Some Band", "", "Opening"), std::nullopt) << what;
  }
  // The counterpart to the table: the server error's body with a good status gives the image, so
  // the failures above come from the replies and not from the set-up.
  catalogue.answer(
      "Some Band Opening",
      FakeHttpResponse::json(R"({"results":[{"artworkUrl100":"https://art.test/a/100x100bb.jpg"}]})"));
  EXPECT_EQ(look("Some Band", "", "Opening"), "image") << "the same reply, well formed";
}

TEST_F(ArtworkCatalogueTest, StopEndsTheSearchWithNothing) {
  catalogue.answerArtwork("Some Band Opening", {Artwork{.artworkUrl100 = "https://art.test/a/100x100bb.jpg",
                                                        .name = "Opening",
                                                        .artistName = "Some Band"}});
  catalogue.serveImage("/a/300x300bb.jpg", "image");
  catalogue.holdReplies(true);
  // Declared before `pending`, whose destructor waits for the task, so the source outlives the
  // task that takes a token from it.
  std::stop_source stop;
  auto pending =
      std::async(std::launch::async, [&] { return look("Some Band", "", "Opening", stop.get_token()); });
  // Waits until the search has reached the catalogue, where its reply is held. Stopping earlier
  // could end the look-up before it sent anything, and the test would say nothing about a request
  // under way.
  ASSERT_TRUE(catalogue.waitForRequests(1));
  stop.request_stop();
  EXPECT_EQ(pending.get(), std::nullopt);
  catalogue.holdReplies(false);
}

// The names would make a usable search, so the empty result comes from the missing client.
TEST(ArtworkCatalogue, WithoutClientFindsNothing) {
  const ArtworkSources sources =
      makeArtworkSources(ArtworkSourceOptions{.runnerPath = "",
                                              .catalogueBase = "https://catalog.test",
                                              .httpClient = nullptr,
                                              .temporaryFolder = ""});
  EXPECT_EQ(sources.catalogue("Some Band", "First Record", "Opening", {}), std::nullopt);
}

// ---- The Music app export ----

constexpr const char* kWithArtwork = "0123456789ABCDEF";
// A song that is in the library but has no artwork, unlike an id the library doesn't hold.
constexpr const char* kWithoutArtwork = "00000000000000AA";
// The length counts the zero byte: 8 bytes up to the last newline, the zero byte and 5 letters
// make 14. With a carriage return, newlines and a zero byte inside, the cover shows up any
// handling as text.
const std::string kCover("\x89PNG\r\n\x1a\n\0cover", 14);

// Keeps the library's cover and the export folder in one temporary folder, which the simulator
// uses too. Each test builds its own simulator and sources, so it can choose the library's
// switches and the runner.
class MusicAppExportTest : public ::testing::Test {
 protected:
  MusicAppExportTest() {
    writeFile(folder.path() / "cover.png", kCover);
    // The name holds a quote, a backslash, and a backslash right before a quote. The last pair
    // shows the order of escaping: with quotes escaped first, their new backslashes would be
    // doubled as well.
    exports = folder.path() / "exports \"quoted\" \\ and \\\"both\\\"";
    fs::create_directories(exports);
  }

  // Two songs, the first with the cover. `switches` are added at the top level of the library file
  // and change how the simulated app behaves, such as refusing automation or hanging.
  boost::json::object library(boost::json::object switches = {}) const {
    boost::json::object file =
        test::musicAppLibrary("FFFFFFFFFFFFFFFF",
                              {test::musicAppSong(kWithArtwork, "Opening", {{"artworkFile", "cover.png"}}),
                               test::musicAppSong(kWithoutArtwork, "Closing")},
                              {kWithArtwork, kWithoutArtwork}, {});
    for (const auto& [name, value] : switches)
      file[name] = value;
    return file;
  }

  // There is no HTTP client, so the catalogue half finds nothing and these tests concern the
  // export alone.
  ArtworkSources sourcesWith(const std::string& runnerPath, const std::string& temporaryFolder) const {
    return makeArtworkSources(ArtworkSourceOptions{.runnerPath = runnerPath,
                                                   .catalogueBase = "",
                                                   .httpClient = nullptr,
                                                   .temporaryFolder = temporaryFolder});
  }

  test::TemporaryFolder folder{"mervane-art-export"};
  fs::path exports;
};

TEST_F(MusicAppExportTest, WritesTheArtworkToAnEscapedTemporaryPathAndReadsIt) {
  const MusicAppSimulator music(folder.path(), library());
  const ArtworkSources sources = sourcesWith(music.runnerPath(), exports.string());

  EXPECT_EQ(sources.musicApp(kWithArtwork, {}), kCover);
  EXPECT_EQ(sources.musicApp("0123456789abcdef", {}), kCover) << "either letter case";

  const std::vector<MusicAppSimulator::Run> runs = music.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].arguments, std::vector<std::string>{"-"});
  EXPECT_EQ(runs[0].status, 0);
  // The path as the script holds it: backslashes doubled, then double quotes escaped.
  const std::string escapedFolder =
      folder.path().string() + "/exports \\\"quoted\\\" \\\\ and \\\\\\\"both\\\\\\\"";
  const std::string line = scriptLine(runs[0].script, 8);
  // The folder is compared as plain text and only the rest of the line by pattern, so its
  // backslashes need no second escaping for the regular expression.
  const std::string start = "set f to open for access POSIX file \"" + escapedFolder + "/mervane-art-";
  ASSERT_TRUE(line.starts_with(start)) << line;
  EXPECT_TRUE(
      std::regex_match(line.substr(start.size()),
                       std::regex(R"([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.img" )"
                                  R"(with write permission)")))
      << line;
  EXPECT_NE(runs[0].script, runs[1].script) << "each export has a file of its own";
  EXPECT_TRUE(entriesOf(exports).empty()) << "the temporary files are removed";
}

TEST_F(MusicAppExportTest, UsesTheSystemTemporaryFolderByDefault) {
  const MusicAppSimulator music(folder.path(), library());
  EXPECT_EQ(sourcesWith(music.runnerPath(), "").musicApp(kWithArtwork, {}), kCover);
  const std::vector<MusicAppSimulator::Run> runs = music.runs();
  ASSERT_EQ(runs.size(), 1u);
  const std::string line = scriptLine(runs[0].script, 8);
  EXPECT_TRUE(line.starts_with("set f to open for access POSIX file \"" +
                               (fs::temp_directory_path() / "mervane-art-").string()))
      << line;
}

// Three ways to get nothing: a song without artwork, an id the library doesn't have, and an app
// that refuses the script.
TEST_F(MusicAppExportTest, NoSongOrNoArtworkOrRefusedAutomationGiveNothingAndLeaveNoFile) {
  const MusicAppSimulator music(folder.path(), library());
  const ArtworkSources sources = sourcesWith(music.runnerPath(), exports.string());
  EXPECT_EQ(sources.musicApp(kWithoutArtwork, {}), std::nullopt);
  EXPECT_EQ(sources.musicApp("1234123412341234", {}), std::nullopt);
  // Rewrites the library under the same simulator, so the third run sees the refusal while its
  // record follows the first two.
  music.writeLibrary(library({{"automationDenied", true}}));
  EXPECT_EQ(sources.musicApp(kWithArtwork, {}), std::nullopt);

  const std::vector<MusicAppSimulator::Run> runs = music.runs();
  ASSERT_EQ(runs.size(), 3u);
  // The first two scripts end normally, so their empty results rest on the answer; the third rests
  // on the status.
  EXPECT_EQ(runs[0].status, 0);
  EXPECT_EQ(runs[1].status, 0);
  EXPECT_EQ(runs[2].status, 1);
  EXPECT_TRUE(entriesOf(exports).empty());
}

TEST_F(MusicAppExportTest, InvalidPersistentIDStartsNothing) {
  const MusicAppSimulator music(folder.path(), library());
  const ArtworkSources sources = sourcesWith(music.runnerPath(), exports.string());
  // In turn: 15 digits, 17 digits, a G among 16 characters, the same in lower case, nothing, a
  // double quote inside, and a space in place of the last digit. The quote would end the script's
  // string early if it were spliced in.
  for (const std::string id : {"0123456789ABCDE", "0123456789ABCDEF0", "0123456789ABCDEG", "0123456789abcdeg",
                               "", "0123456789ABCD\"F", "0123456789ABCDE "}) {
    EXPECT_EQ(sources.musicApp(id, {}), std::nullopt) << id;
  }
  // No recorded run means that the id was refused before the runner started, not by the script.
  EXPECT_TRUE(music.runs().empty());
}

TEST_F(MusicAppExportTest, StopEndsAHangingScriptAndRemovesTheFile) {
  const MusicAppSimulator music(folder.path(), library({{"hang", true}}));
  const ArtworkSources sources = sourcesWith(music.runnerPath(), exports.string());
  std::stop_source stop;
  auto pending =
      std::async(std::launch::async, [&] { return sources.musicApp(kWithArtwork, stop.get_token()); });
  // Polls until the run is recorded, so that the stop meets a started script and not an export
  // still on its way to the runner.
  while (music.runs().empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  stop.request_stop();
  EXPECT_EQ(pending.get(), std::nullopt);
  EXPECT_TRUE(entriesOf(exports).empty());
}

TEST_F(MusicAppExportTest, TemporaryFileGoesWhateverTheRunnerAnswers) {
  // A runner that writes the file named in the script, then answers as told.
  struct Case {
    std::string output;
    int status;
    std::optional<std::string> result;
  };
  // Surrounding whitespace doesn't matter, but other text beside "OK" does, and "OK" with status 1
  // still counts as a failure.
  const std::vector<Case> cases{
      {"OK\n", 0, "written"},    {"  OK  \n\n", 0, "written"},    {"NONE\n", 0, std::nullopt},
      {"OK\n", 1, std::nullopt}, {"OK, done\n", 0, std::nullopt}, {"", 0, std::nullopt},
  };
  // The runner below uses the path as it stands in the script, without undoing the escapes, so
  // this folder has a name without quotes or backslashes.
  const fs::path plain = folder.path() / "plain";
  fs::create_directories(plain);
  for (const Case& c : cases) {
    const fs::path runner = folder.path() / "runner.sh";
    // The script arrives on standard input, where sed picks the path out of the open line. The
    // file is written before the answer in each case, so even the failures have a file to remove.
    writeFile(
        runner,
        "#!/bin/sh\n"
        "path=$(sed -n 's/^set f to open for access POSIX file \"\\(.*\\)\" with write permission$/\\1/p')\n"
        "printf written > \"$path\"\n"
        "printf '" +
            c.output +
            "'\n"
            "exit " +
            std::to_string(c.status) + "\n");
    // The file has to be executable before it can be started as the runner.
    fs::permissions(runner, fs::perms::owner_all);
    // "written" is what the file holds, not what the runner prints, so it shows that the result is
    // read from the file.
    EXPECT_EQ(sourcesWith(runner.string(), plain.string()).musicApp(kWithArtwork, {}), c.result)
        << c.output << " " << c.status;
    EXPECT_TRUE(entriesOf(plain).empty()) << c.output << " " << c.status;
  }
}

TEST_F(MusicAppExportTest, MissingRunnerGivesNothing) {
  const ArtworkSources sources = sourcesWith((folder.path() / "no-such-runner").string(), exports.string());
  EXPECT_EQ(sources.musicApp(kWithArtwork, {}), std::nullopt);
  // The removal at the end finds no file here, which must not turn into an error.
  EXPECT_TRUE(entriesOf(exports).empty());
}

}  // namespace MERVANE_TEST_FILE_ID
