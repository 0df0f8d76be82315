/*
 * Runs the preview lookup through a real HTTP client against a fake catalogue. Each test sets the
 * reply for a search term, calls the lookup and compares the address it gives; many also inspect
 * the recorded requests. Two tables cover the choice among results and the replies that must be
 * refused. The remaining tests cover the form of the request, blank and very long terms, an
 * unreachable catalogue and a cancelled request.
 */
#include "app/playback/preview_lookup.h"

#include <gtest/gtest.h>

#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/model/track.h"
#include "tests/fakes/fake_music_catalogue.h"
#include "tests/support/free_loopback_port.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

using Song = FakeMusicCatalogue::Song;

// GoogleTest builds a new fixture for each test, so replies and request counts do not carry over
// from one test to the next. Within a test the catalogue and the client are shared by all lookups,
// which is why the table tests set the reply again for each case.
class PreviewLookupTest : public ::testing::Test {
 protected:
  std::optional<std::string> lookup(const std::string& artist, const std::string& title,
                                    std::stop_token stop = {}) {
    return PreviewLookup::lookupPreviewURL(client, catalogue.base(), artist, title, std::move(stop));
  }

  FakeMusicCatalogue catalogue;
  CurlHttpClient client;
};

TEST_F(PreviewLookupTest, SearchesForArtistAndTitleWithTheFourQueryItems) {
  catalogue.answer(
      "AC/DC & Co T.N.T.",
      {Song{.previewUrl = "https://audio.test/tnt.m4a", .trackName = "T.N.T.", .artistName = "AC/DC & Co"}});

  EXPECT_EQ(lookup("AC/DC & Co", "T.N.T."), "https://audio.test/tnt.m4a");

  const std::vector<RecordedHttpRequest> requests = catalogue.requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedHttpRequest& request = requests[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/search");
  // The raw query pins the encoding: a space becomes %20 and the ampersand %26, as a bare one
  // would end the term early, while the slash stays as it is. The decoded items below show that
  // the same text arrives.
  EXPECT_EQ(request.query, "term=AC/DC%20%26%20Co%20T.N.T.&media=music&entity=song&limit=8");
  EXPECT_EQ(request.queryItems(), (std::vector<std::pair<std::string, std::string>>{
                                      {"term", "AC/DC & Co T.N.T."},
                                      {"media", "music"},
                                      {"entity", "song"},
                                      {"limit", "8"},
                                  }));
  EXPECT_TRUE(request.body.empty());
  // Host is the one header allowed, so a default such as the Accept header that libcurl adds by
  // itself would fail here.
  for (const HttpHeader& header : request.headers)
    EXPECT_EQ(header.name, "Host") << "a header of its own: " << header.name;
}

TEST_F(PreviewLookupTest, TermIsTrimmedOfWhiteSpaceAndLineEnds) {
  catalogue.answer("Night Owls Blue Sky", {Song{.previewUrl = "https://audio.test/sky.m4a",
                                                .trackName = "Blue Sky",
                                                .artistName = "Night Owls"}});

  // White space sits at the outer ends of both names. Only the ends of the joined text are
  // trimmed, so the single joining space between "Owls" and "Blue" stays.
  EXPECT_EQ(lookup(" \n\tNight Owls", "Blue Sky\r\n "), "https://audio.test/sky.m4a");
  ASSERT_EQ(catalogue.requestCount(), 1u);
  EXPECT_EQ(catalogue.requests()[0].queryValue("term"), "Night Owls Blue Sky");
}

TEST_F(PreviewLookupTest, SongWithoutArtistOrTitleSearchesForTheStandInNames) {
  const Track untitled;
  catalogue.answer("Unknown Artist Untitled Track", {Song{.previewUrl = "https://audio.test/untitled.m4a",
                                                          .trackName = "Untitled Track",
                                                          .artistName = "Unknown Artist"}});

  EXPECT_EQ(lookup(untitled.displayArtist(), untitled.displayTitle()), "https://audio.test/untitled.m4a");
  ASSERT_EQ(catalogue.requestCount(), 1u);
  EXPECT_EQ(catalogue.requests()[0].queryValue("term"), "Unknown Artist Untitled Track");
}

// A title longer than a request line takes is searched by its start, cut before a word; the song still
// matches, as the featured guests do not count.
TEST_F(PreviewLookupTest, AVeryLongTitleIsSearchedByItsStart) {
  std::string title = "Blue Sky (feat.";
  std::string term = "Night Owls Blue Sky (feat.";
  // The title gets 2000 guests but the expected term only 38. The start "Night Owls Blue Sky
  // (feat." has 26 characters and each " Guest" adds 6, so the term ends at 26 + 38 * 6 = 254;
  // another guest would make it 260. A change to the bound on search terms has to change the 38 as
  // well.
  for (int i = 0; i < 2000; ++i) {
    title += " Guest";
    if (i < 38) term += " Guest";
  }
  title += ")";
  catalogue.answer(term, {Song{.previewUrl = "https://audio.test/sky.m4a",
                               .trackName = "Blue Sky",
                               .artistName = "Night Owls"}});

  EXPECT_EQ(lookup("Night Owls", title), "https://audio.test/sky.m4a");
  ASSERT_EQ(catalogue.requestCount(), 1u);
  EXPECT_EQ(catalogue.requests()[0].queryValue("term"), term);
  // Measured on the encoded request, where each space of the term takes three characters.
  EXPECT_LT(catalogue.requests()[0].requestLine().size(), 4096u);
}

TEST_F(PreviewLookupTest, BlankTermSendsNothing) {
  // Covers empty names, ASCII white space and U+2028, the Unicode line separator, which has to be
  // trimmed like the others.
  for (const auto& [artist, title] :
       std::vector<std::pair<std::string, std::string>>{{"", ""}, {" ", "\n"}, {"\t\r\n", " \u2028"}}) {
    EXPECT_EQ(lookup(artist, title), std::nullopt) << "artist \"" << artist << "\" title \"" << title << "\"";
  }
  // Checked after the loop, so it covers all three pairs: a lookup that sent a request and got no
  // result would also give none.
  EXPECT_EQ(catalogue.requestCount(), 0u);
}

// One row of the picking table. The results are listed in the order the catalogue returns them,
// which matters because the first match or the first usable address wins.
struct PickCase {
  const char* description;
  std::string artist;
  std::string title;
  std::vector<Song> results;
  std::optional<std::string> expected;
};

TEST_F(PreviewLookupTest, PicksTheMatchingResultElseTheFirstUsableHttpsPreview) {
  // Each song lists its address, title and artist in that order. In the third case the first song
  // becomes the fallback, then "BLUE SKY (Remastered 2009)" by "The Night Owls" normalises to the
  // wanted names and is returned before the exact match after it is reached. The \x7f literal is
  // split in two because a hex escape takes in all hex digits that follow, and would swallow the
  // "11".
  const std::vector<PickCase> cases = {
      {"an http preview is skipped: the https one after it is the fallback",
       "Night Owls",
       "Blue Sky",
       {{"http://audio.test/1.m4a", "Other Song", "Other Band"},
        {"https://audio.test/2.m4a", "Another Song", "Other Band"},
        {"https://audio.test/3.m4a", "Third Song", "Other Band"}},
       "https://audio.test/2.m4a"},
      {"an http preview is skipped even when its song matches",
       "Night Owls",
       "Blue Sky",
       {{"https://audio.test/1.m4a", "Other Song", "Other Band"},
        {"http://audio.test/2.m4a", "Blue Sky", "Night Owls"}},
       "https://audio.test/1.m4a"},
      {"a later title-and-artist match beats the first usable preview",
       "Night Owls",
       "Blue Sky",
       {{"https://audio.test/1.m4a", "Other Song", "Night Owls"},
        {"https://audio.test/2.m4a", "BLUE SKY (Remastered 2009)", "The Night Owls"},
        {"https://audio.test/3.m4a", "Blue Sky", "Night Owls"}},
       "https://audio.test/2.m4a"},
      {"no name matches: the first https preview",
       "Night Owls",
       "Blue Sky",
       {{"https://audio.test/1.m4a", "Other Song", "Night Owls"},
        {"https://audio.test/2.m4a", "Grey Sky", "Night Owls"}},
       "https://audio.test/1.m4a"},
      {"a matching name by another artist is passed over",
       "Night Owls",
       "Blue Sky",
       {{"https://audio.test/1.m4a", "Other Song", "Night Owls"},
        {"https://audio.test/2.m4a", "Blue Sky", "Day Larks"},
        {"https://audio.test/3.m4a", "Blue Sky", "Night Owls"}},
       "https://audio.test/3.m4a"},
      {"only matching names by other artists: the first https preview",
       "Night Owls",
       "Blue Sky",
       {{"https://audio.test/1.m4a", "Other Song", "Night Owls"},
        {"https://audio.test/2.m4a", "Blue Sky", "Day Larks"}},
       "https://audio.test/1.m4a"},
      {"an artist that normalises to nothing: any result with a matching name",
       "\u2014",
       "Blue Sky",
       {{"https://audio.test/1.m4a", "Other Song", "Night Owls"},
        {"https://audio.test/2.m4a", "Blue Sky", "Day Larks"}},
       "https://audio.test/2.m4a"},
      {"a result without a name never matches but can be the fallback",
       "Night Owls",
       "Blue Sky",
       {{"https://audio.test/1.m4a", "", "Night Owls"},
        {"https://audio.test/2.m4a", "Grey Sky", "Night Owls"}},
       "https://audio.test/1.m4a"},
      {"a result without an artist does not match a wanted artist",
       "Night Owls",
       "Blue Sky",
       {{"https://audio.test/1.m4a", "Other Song", "Night Owls"},
        {"https://audio.test/2.m4a", "Blue Sky", ""}},
       "https://audio.test/1.m4a"},
      {"previews that are not absolute lower-case https addresses are all skipped",
       "Night Owls",
       "Blue Sky",
       {{"", "Blue Sky", "Night Owls"},
        {"HTTPS://audio.test/1.m4a", "Blue Sky", "Night Owls"},
        {"Https://audio.test/2.m4a", "Blue Sky", "Night Owls"},
        {"ftp://audio.test/3.m4a", "Blue Sky", "Night Owls"},
        {"https:///no-host.m4a", "Blue Sky", "Night Owls"},
        {"https:no-host.m4a", "Blue Sky", "Night Owls"},
        {"//audio.test/4.m4a", "Blue Sky", "Night Owls"},
        {"audio.test/5.m4a", "Blue Sky", "Night Owls"},
        {"https://audio.test/6 7.m4a", "Blue Sky", "Night Owls"},
        {"https://audio.test/8.m4a\n", "Blue Sky", "Night Owls"},
        {" https://audio.test/9.m4a", "Blue Sky", "Night Owls"},
        {"https://audio.test/\u00a010.m4a", "Blue Sky", "Night Owls"},
        {"https://audio.test/\x7f"
         "11.m4a",
         "Blue Sky", "Night Owls"},
        {"https://audio.test:port/12.m4a", "Blue Sky", "Night Owls"}},
       std::nullopt},
      {"no results", "Night Owls", "Blue Sky", {}, std::nullopt},
  };
  for (const PickCase& pick : cases) {
    SCOPED_TRACE(pick.description);
    const std::string term = pick.artist + " " + pick.title;
    // Nearly all cases search for the same term, so each has to replace the reply of the case
    // before it.
    catalogue.answer(term, pick.results);
    EXPECT_EQ(lookup(pick.artist, pick.title), pick.expected);
  }
  // One request for each case: falling back to a song that does not match must not trigger a
  // second search.
  EXPECT_EQ(catalogue.requestCount(), cases.size());
}

// Holds a whole HTTP reply rather than a list of songs, so that a case can set the status or send
// a malformed body.
struct ReplyCase {
  const char* description;
  FakeHttpResponse reply;
  std::optional<std::string> expected;
};

TEST_F(PreviewLookupTest, OnlyASuccessfulObjectWithAnArrayOfObjectsIsRead) {
  // The same valid listing goes out under five statuses, so the status alone decides those cases.
  const std::string listing = FakeMusicCatalogue::searchReply(
      {Song{.previewUrl = "https://audio.test/1.m4a", .trackName = "Blue Sky", .artistName = "Night Owls"}});
  // Any status from 200 to 299 is read, hence 203 passes and 302 does not. In the last case the
  // first entry's address is a number and is skipped. The second has a usable address but a list
  // for a name, so it becomes the fallback. The third has the right title, but its numeric artist
  // reads as empty and does not match, which leaves the second address.
  const std::vector<ReplyCase> cases = {
      {"status 200", FakeHttpResponse::json(listing), "https://audio.test/1.m4a"},
      {"status 203", FakeHttpResponse::json(listing, 203), "https://audio.test/1.m4a"},
      {"status 404", FakeHttpResponse::json(listing, 404), std::nullopt},
      {"status 302", FakeHttpResponse::json(listing, 302), std::nullopt},
      {"status 500", FakeHttpResponse::json(listing, 500), std::nullopt},
      {"an array body", FakeHttpResponse::json(R"([{"previewUrl":"https://audio.test/1.m4a"}])"),
       std::nullopt},
      {"invalid JSON", FakeHttpResponse::json(R"({"results":[{"previewUrl":"https://audio.test/1.m4a"})"),
       std::nullopt},
      {"empty body", FakeHttpResponse::json(""), std::nullopt},
      {"no results member", FakeHttpResponse::json(R"({"resultCount":1})"), std::nullopt},
      {"results not an array",
       FakeHttpResponse::json(R"({"results":{"previewUrl":"https://audio.test/1.m4a"}})"), std::nullopt},
      {"results holding a non-object",
       FakeHttpResponse::json(
           R"({"results":[{"previewUrl":"https://audio.test/1.m4a","trackName":"Blue Sky",)"
           R"("artistName":"Night Owls"},"https://audio.test/2.m4a"]})"),
       std::nullopt},
      {"members that are not strings",
       FakeHttpResponse::json(
           R"({"results":[{"previewUrl":42,"trackName":"Blue Sky","artistName":"Night Owls"},)"
           R"({"previewUrl":"https://audio.test/2.m4a","trackName":["Blue Sky"]},)"
           R"({"previewUrl":"https://audio.test/3.m4a","trackName":"Blue Sky","artistName":7}]})"),
       "https://audio.test/2.m4a"},
  };
  for (const ReplyCase& reply : cases) {
    SCOPED_TRACE(reply.description);
    catalogue.answer("Night Owls Blue Sky", reply.reply);
    EXPECT_EQ(lookup("Night Owls", "Blue Sky"), reply.expected);
  }
}

TEST_F(PreviewLookupTest, UnreachableCatalogueGivesNone) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::freeLoopbackPort());
  EXPECT_EQ(PreviewLookup::lookupPreviewURL(client, closed, "Night Owls", "Blue Sky"), std::nullopt);
  // A base that is no address must end in none as well, without an exception reaching the caller.
  EXPECT_EQ(PreviewLookup::lookupPreviewURL(client, "not an address", "Night Owls", "Blue Sky"),
            std::nullopt);
}

TEST_F(PreviewLookupTest, CancelledWhileTheReplyIsHeldGivesNone) {
  catalogue.answer(
      "Night Owls Blue Sky",
      {Song{.previewUrl = "https://audio.test/1.m4a", .trackName = "Blue Sky", .artistName = "Night Owls"}});
  catalogue.holdReplies(true);
  // Starts with a value so that the check for none below proves the thread stored a result.
  std::optional<std::string> found = "not yet";
  // The jthread passes its own stop token to the function, so request_stop() reaches the lookup.
  // It is declared after the variable it writes to, so if the assertion below ends the test early,
  // its destructor stops and joins the thread while that variable still exists.
  std::jthread running([&](std::stop_token stop) { found = lookup("Night Owls", "Blue Sky", stop); });
  // Stopping before the request has arrived would test a lookup cancelled before sending, not one
  // waiting for its reply.
  ASSERT_TRUE(catalogue.waitForRequests(1));
  running.request_stop();
  // The join has to come before the result is read, as the other thread writes it without a lock.
  running.join();
  EXPECT_EQ(found, std::nullopt);

  // The same client must still work after a cancelled request, and the reply set above still
  // applies.
  catalogue.holdReplies(false);
  EXPECT_EQ(lookup("Night Owls", "Blue Sky"), "https://audio.test/1.m4a");
}

}  // namespace MERVANE_TEST_FILE_ID
