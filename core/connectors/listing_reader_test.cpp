/*
 * Checks how ListingReader reads a paged list to its end, or fails it whole, with scripted replies
 * in place of requests. A read takes a callback that fetches a page, a shape that finds the list
 * and any error in it, a function that tells where the next page is, and a callback that receives
 * the entries; links, offsets and tokens differ only in how the next page is named. Failures are
 * mostly compared by their exact text, which failureOf turns into a string. A reader carries its
 * counts of entries and kept bytes from one read to the next, so a case that needs an unused bound
 * builds its own reader.
 */
#include "core/connectors/listing_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/connectors/loose_json.h"
#include "core/connectors/service_request_loop.h"
#include "core/model/cancellation_error.h"

namespace mervane {

namespace MERVANE_TEST_FILE_ID {

// Pages served from a map of addresses (or tokens, or offsets as text) to bodies; a missing one throws the
// error a request would.
struct ScriptedPages {
  std::map<std::string, std::string> bodies;
  std::vector<std::string> fetched;

  std::string fetch(const std::string& key) {
    // Recorded before the lookup, so a request that fails still shows up in `fetched`.
    fetched.push_back(key);
    const auto found = bodies.find(key);
    // Leaving a body out is how a test scripts a failed request; the text and status given here
    // come back in the failure it expects.
    if (found == bodies.end()) throw ServiceStatusError("Example API error (HTTP 500): busy", 500);
    return found->second;
  }
};

// Describes pages that keep their list under "items" and a failure under "error". The list is
// passed on as whatever value stands there, or as a null pointer when the key is missing, so
// judging a null or a value of the wrong kind is left to the reader.
ListingReader::Shape itemsShape() {
  return ListingReader::Shape{
      .entries = [](const ListingReader::Page& page) { return page.if_contains("items"); },
      .errorOf = [](const ListingReader::Page& page) -> std::optional<std::string> {
        // An error object without a readable message still counts as an error, under a general
        // text, so the page cannot pass for an ordinary one.
        if (const boost::json::object* error = loose_json::object(&page, "error"))
          return std::string(loose_json::text(error, "message").value_or("unknown error"));
        return std::nullopt;
      },
      .onPage = nullptr,
  };
}

// Gives the "next" text of a page as a link or a token alike; a missing or null "next" ends the
// list. The text is copied into a string, so the result does not depend on the page staying alive.
std::optional<std::string> nextOf(const ListingReader::Page& page) {
  if (const std::optional<std::string_view> next = loose_json::text(&page, "next")) return std::string(*next);
  return std::nullopt;
}

// Turns the outcome of a run into one comparable string: empty for success, "cancelled" for a
// cancellation, otherwise the error's own text. Cancellation is caught ahead of the general
// handler, so it keeps its own result and cannot be confused with an error that was wrapped in a
// message.
std::string failureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const CancellationError&) {
    return "cancelled";
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// Has a path of its own, so that the tests cover both links that leave "/v2" out and links that
// repeat it.
constexpr std::string_view kBase = "http://127.0.0.1:8080/v2";

// The three links are written in three ways: "/items?cursor=2" gets the base path put before it,
// "/v2/items?cursor=3" has it already and must not get it twice, and the last is a full address.
// Each body is stored under the address expected after resolving, so a wrongly resolved link ends
// in the scripted HTTP 500.
TEST(ListingReader, FollowsLinksToTheEndAndSkipsOnlyNonObjectEntries) {
  ScriptedPages pages;
  pages.bodies["http://127.0.0.1:8080/v2/items"] =
      R"({"items":[{"id":"a"},null,{"id":"b"}],"next":"/items?cursor=2"})";
  pages.bodies["http://127.0.0.1:8080/v2/items?cursor=2"] =
      R"({"items":[7,{"id":"c"}],"next":"/v2/items?cursor=3"})";
  pages.bodies["http://127.0.0.1:8080/v2/items?cursor=3"] =
      R"({"items":[{"id":"d"}],"next":"http://127.0.0.1:8080/v2/items?cursor=4"})";
  // A null list reads as an empty page rather than as an error, and the null "next" ends the read
  // here.
  pages.bodies["http://127.0.0.1:8080/v2/items?cursor=4"] = R"({"items":null,"next":null})";
  std::vector<std::string> ids;
  const ListingReader reader("Example", ListingReader::kDefaultMaxPages, {});
  reader.readLinked(
      "songs", "http://127.0.0.1:8080/v2/items", std::string(kBase),
      [&](const std::string& url) { return pages.fetch(url); }, itemsShape(), nextOf,
      [&](const boost::json::object& entry) {
        // An object without an "id" would be recorded as an empty string, so it would show in the
        // comparison instead of vanishing like the null and the 7.
        ids.emplace_back(loose_json::text(&entry, "id").value_or(""));
      });
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(pages.fetched.size(), 4u);
}

TEST(ListingReader, ResolvesOnlyLinksItCanFollow) {
  // An empty `expected` means the link is refused. The base path is matched by whole segments:
  // "/v2/users/me" is taken as already complete, while "/v2x/users" only looks alike and becomes
  // "/v2/v2x/users". The host is compared without regard to case, and port 443 equals the https
  // default, yet the result keeps the link's own spelling. A change of scheme or host, a user
  // name, a space, or a path without a leading slash is refused.
  const struct {
    std::string_view base;
    std::string_view link;
    std::optional<std::string> expected;
  } cases[] = {
      {"https://api.example.com/v2", "/users/me?page[cursor]=x",
       "https://api.example.com/v2/users/me?page[cursor]=x"},
      {"https://api.example.com/v2", "/v2/users/me", "https://api.example.com/v2/users/me"},
      {"https://api.example.com/v2/", "/v2x/users", "https://api.example.com/v2/v2x/users"},
      {"https://api.example.com", "/v1/me/tracks?offset=50",
       "https://api.example.com/v1/me/tracks?offset=50"},
      {"https://api.example.com", "https://API.example.com:443/v1/me/tracks",
       "https://API.example.com:443/v1/me/tracks"},
      {"https://api.example.com", "http://api.example.com/v1/me/tracks", std::nullopt},
      {"https://api.example.com", "https://evil.example.com/v1/me/tracks", std::nullopt},
      {"https://api.example.com", "https://user@api.example.com/v1", std::nullopt},
      {"https://api.example.com", "//evil.example.com/v1", std::nullopt},
      {"https://api.example.com", "/v1/me tracks", std::nullopt},
      {"https://api.example.com", "ftp://api.example.com/v1", std::nullopt},
      {"https://api.example.com", "v1/me/tracks", std::nullopt},
  };
  for (const auto& item : cases) {
    // The cases share one assertion, so the trace is what tells which link failed.
    SCOPED_TRACE(std::string(item.link));
    EXPECT_EQ(ListingReader::resolveLink(item.base, item.link), item.expected);
  }
}

// Links that would leave the API's path once a server resolves them are refused however they are
// written; a link that stays inside after normalising is followed at its normalised address.
TEST(ListingReader, FollowsOnlyLinksThatStayUnderTheAPIPath) {
  // Encoded dots and slashes are decoded before ".." is resolved: in "/v1/me/%2e%2e/users/a%2fb/"
  // the "%2e%2e" removes "me" and the "%2f" separates "a" from "b", giving "/v1/users/a/b/". Empty
  // and "." segments drop out, "..." is an ordinary name, and the query is left as it is, even
  // "next=../x". What counts is where the path ends, so "/v1/../v1%2fme" is followed; but climbing
  // above the root is refused even when the base has no path.
  const struct {
    std::string_view base;
    std::string_view link;
    std::optional<std::string> expected;
  } cases[] = {
      {"https://api.example.com/v1", "/v1/../../../etc/passwd", std::nullopt},
      {"https://api.example.com/v1", "https://api.example.com/v1/../../../etc/passwd", std::nullopt},
      {"https://api.example.com/v1", "https://api.example.com/v1/../etc/passwd", std::nullopt},
      {"https://api.example.com/v1", "https://api.example.com/etc/passwd", std::nullopt},
      {"https://api.example.com/v1", "https://api.example.com/v10/me", std::nullopt},
      {"https://api.example.com/v1", "https://api.example.com", std::nullopt},
      {"https://api.example.com/v1", "/../etc/passwd", std::nullopt},
      {"https://api.example.com/v1", "/v1/%2e%2e/%2E%2E/etc/passwd", std::nullopt},
      {"https://api.example.com/v1", "/v1/.%2e/etc", std::nullopt},
      {"https://api.example.com/v1", "/v1/..%2f..%2fetc/passwd", std::nullopt},
      {"https://api.example.com/v1", "/v1/..%5C..%5Cetc", std::nullopt},
      {"https://api.example.com/v1", "/v1/..\\..\\etc", std::nullopt},
      {"https://api.example.com/v1", "/v1/..;/..;/etc", std::nullopt},
      {"https://api.example.com/v1", "/v1//..//..//etc/passwd", std::nullopt},
      {"https://api.example.com/v1", "//api.example.com/etc/passwd", std::nullopt},
      {"https://api.example.com", "/v1/../../../etc/passwd", std::nullopt},
      {"https://api.example.com/", "/%2e%2e/etc", std::nullopt},
      {"https://api.example.com/v1", "/v1/me/../me/tracks?offset=50",
       "https://api.example.com/v1/me/tracks?offset=50"},
      {"https://api.example.com/v1", "https://api.example.com/v1/./me//tracks?offset=50&next=../x",
       "https://api.example.com/v1/me/tracks?offset=50&next=../x"},
      {"https://api.example.com/v1", "/v1/me/%2e%2e/users/a%2fb/", "https://api.example.com/v1/users/a/b/"},
      {"https://api.example.com/v1", "/v1/me/...", "https://api.example.com/v1/me/..."},
      {"https://api.example.com/v1", "/v1/../v1%2fme", "https://api.example.com/v1/me"},
      {"https://api.example.com/v1", "/v1/me/..", "https://api.example.com/v1/"},
      {"https://api.example.com", "/user/me/tracks/../playlists?index=200",
       "https://api.example.com/user/me/playlists?index=200"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(std::string(item.base) + " + " + std::string(item.link));
    EXPECT_EQ(ListingReader::resolveLink(item.base, item.link), item.expected);
  }
}

// A list whose service links out of its API fails whole, naming the service, and the link is never fetched.
TEST(ListingReader, AListLinkingOutOfTheAPIFailsWithoutFetchingTheLink) {
  ScriptedPages pages;
  // The link starts with the base path and leaves it only once its ".." segments are resolved, so
  // comparing the beginnings of the unresolved texts would let it through.
  pages.bodies["http://127.0.0.1:8080/v2/items"] = R"({"items":[{"id":"a"}],"next":"/v2/../../etc/passwd"})";
  // The target has a valid page on purpose: if the link were followed, the read would succeed and
  // the expected failure would be missing, instead of being hidden behind a failed request.
  pages.bodies["http://127.0.0.1:8080/etc/passwd"] = R"({"items":[{"id":"root"}]})";
  std::vector<std::string> ids;
  const ListingReader reader("Example", ListingReader::kDefaultMaxPages, {});
  const std::string failure = failureOf([&] {
    reader.readLinked(
        "songs", "http://127.0.0.1:8080/v2/items", std::string(kBase),
        [&](const std::string& url) { return pages.fetch(url); }, itemsShape(), nextOf,
        [&](const boost::json::object& entry) {
          ids.emplace_back(loose_json::text(&entry, "id").value_or(""));
        });
  });
  EXPECT_EQ(failure,
            "Example could not be read completely: songs: the service gave a paging link that cannot be "
            "followed. Nothing was changed; try again.");
  EXPECT_EQ(pages.fetched, (std::vector<std::string>{"http://127.0.0.1:8080/v2/items"}));
}

// The first page is good in each case and only the second one goes wrong, so the failures shown
// here all arise in the middle of a list.
TEST(ListingReader, AnyFailedPageFailsTheWholeList) {
  const std::string first = "http://127.0.0.1:8080/v2/items";
  const std::string second = first + "?cursor=2";
  const std::string firstPage = R"({"items":[{"id":"a"}],"next":"/items?cursor=2"})";
  // These two strings are what the reader puts around a reason. A reason that ends in a full stop
  // loses it: "Quota exceeded." is expected as "Quota exceeded", since the suffix brings its own.
  // The messages about repeated pages are worded separately and use neither string.
  const std::string prefix = "Example could not be read completely: liked songs: ";
  const std::string suffix = ". Nothing was changed; try again.";
  const struct {
    std::string name;
    // When empty, no body is stored for the second address and the request for it fails with HTTP
    // 500.
    std::optional<std::string> secondPage;
    std::string expected;
  } cases[] = {
      {"a failed request", std::nullopt, prefix + "Example API error (HTTP 500): busy" + suffix},
      {"not JSON", "<html>busy</html>", prefix + "the reply is not JSON" + suffix},
      {"not an object", R"([{"id":"b"}])", prefix + "the reply is not a JSON object" + suffix},
      {"an error object", R"({"error":{"message":"Quota exceeded."}})", prefix + "Quota exceeded" + suffix},
      {"a list of the wrong kind", R"({"items":{"id":"b"}})",
       prefix + "the reply's list is not a list" + suffix},
      {"a link to another host", R"({"items":[],"next":"https://elsewhere.example/items"})",
       prefix + "the service gave a paging link that cannot be followed" + suffix},
      {"a repeated link", R"({"items":[{"id":"b"}],"next":"/items?cursor=2"})",
       "Example repeated a page of liked songs; reading stopped."},
      {"a link back to the first page", R"({"items":[{"id":"b"}],"next":"/v2/items"})",
       "Example repeated a page of liked songs; reading stopped."},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    ScriptedPages pages;
    pages.bodies[first] = firstPage;
    if (item.secondPage) pages.bodies[second] = *item.secondPage;
    const ListingReader reader("Example", ListingReader::kDefaultMaxPages, {});
    // Set by the first page's entry. Entries are handed out page by page, before later pages are
    // known to be good, so a caller has to discard what it collected when the read throws.
    bool sawEntries = false;
    EXPECT_EQ(failureOf([&] {
                reader.readLinked(
                    "liked songs", first, std::string(kBase),
                    [&](const std::string& url) { return pages.fetch(url); }, itemsShape(), nextOf,
                    [&](const boost::json::object&) { sawEntries = true; });
              }),
              item.expected);
    EXPECT_TRUE(sawEntries);
  }
}

// A failure names the playlist by the start of its name, so that the reason after it stays in view however
// long the name.
TEST(ListingReader, AFailureQuotesTheStartOfALongPlaylistName) {
  EXPECT_EQ(ListingReader::playlistSongs("Road Trip"), "the songs of playlist “Road Trip”");
  const std::string longName(32767, 'x');
  // A name of 32,767 characters is cut to its first 100, and the ellipsis inside the quotes marks
  // the cut; a short name is quoted whole.
  EXPECT_EQ(ListingReader::playlistSongs(longName), "the songs of playlist “" + std::string(100, 'x') + "…”");
}

// One bound serves the whole read: every element of every list (nulls too) and what the connector counts
// itself add up, and the read fails before the entries of the page that passes the bound are handed out.
TEST(ListingReader, BoundsTheEntriesOfTheWholeReadAcrossItsLists) {
  const std::string tooMany =
      "Example holds more than 10 songs, playlists and playlist entries, more than Mervane reads; nothing "
      "was changed.";
  // Builds a list that alternates objects and nulls, starting with an object: page(3) gives
  // [{},null,{}]. A page of n elements therefore holds (n + 1) / 2 objects, which the check on
  // entries handed out relies on.
  const auto page = [](int elements) {
    std::string items;
    for (int n = 0; n < elements; ++n)
      items += n % 2 == 0 ? std::string(n == 0 ? "" : ",") + "{}" : ",null";
    return R"({"items":[)" + items + "]}";
  };
  struct Case {
    std::string name;
    std::vector<int> listSizes;     // one single-page list each, read by offsets
    std::size_t countedBeforehand;  // entries the connector counts itself first
    std::string expected;           // failure, or "" for a whole read
  };
  const Case cases[] = {
      {"exactly the bound in one list", {10}, 0, ""},
      {"one past the bound in one list", {11}, 0, tooMany},
      {"lists that pass it only together", {4, 4, 3}, 0, tooMany},
      {"lists and entries counted by the connector", {5, 4}, 2, tooMany},
      {"up to the bound with both", {5, 3}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new reader for each case, because counted entries are never given back; the third argument
    // is the bound of ten entries.
    const ListingReader reader("Example", ListingReader::kDefaultMaxPages, 10, {});
    std::size_t handedOut = 0;
    std::size_t pageSize = 0;
    EXPECT_EQ(failureOf([&] {
                // Counted inside the guarded run and ahead of the lists, so the reads start with
                // part of the bound already used: 2 + 5 + 4 = 11 fails, while 2 + 5 + 3 = 10 just
                // fits.
                reader.countEntries(c.countedBeforehand);
                for (const int size : c.listSizes) {
                  pageSize = static_cast<std::size_t>(size);
                  // The total reported for the list equals the size of its page, so each list ends
                  // after one page.
                  reader.readOffsets(
                      "songs", [&](std::int64_t) { return page(size); }, itemsShape(),
                      [&](const ListingReader::Page&) { return std::optional<std::int64_t>(size); },
                      [&](const boost::json::object&) { ++handedOut; });
                }
              }),
              c.expected);
    if (!c.expected.empty()) {
      // Nothing of the page that passed the bound was handed out.
      std::size_t objectsBefore = 0;
      // Adds up the objects of all lists but the last, since in each failing case it is the last
      // list that passes the bound. For {4, 4, 3} the count reaches 8 and then 11, so 2 + 2 = 4
      // objects are expected and none of the third page.
      for (std::size_t i = 0; i + 1 < c.listSizes.size(); ++i)
        objectsBefore += (static_cast<std::size_t>(c.listSizes[i]) + 1) / 2;
      EXPECT_EQ(handedOut, objectsBefore) << pageSize;
    }
  }
}

TEST(ListingReader, ABoundOnceUsedUpStaysUsedUpAndNoCountWrapsAround) {
  const ListingReader reader("Example", ListingReader::kDefaultMaxPages, 10, {});
  reader.countEntries(7);
  // Added plainly, 7 plus the largest size_t would wrap around to 6 and seem to fit under ten; the
  // reader has to notice this without relying on the sum.
  EXPECT_THROW(reader.countEntries(std::numeric_limits<std::size_t>::max()), ReadBoundError);
  // 7 + 1 would fit, but the refused count has used the bound up for good. Counting nothing still
  // passes, so an empty list read afterwards does not fail by its count.
  EXPECT_THROW(reader.countEntries(1), ReadBoundError);
  EXPECT_NO_THROW(reader.countEntries(0));

  // The error is an incomplete read: callers that let incomplete reads fail the read whole do so here too.
  try {
    ListingReader("Spotify", 5, 1'000'000, {}).countEntries(1'000'001);
    // Without this the test would pass when nothing is thrown, as the checks sit in the handler.
    FAIL() << "no error";
  } catch (const IncompleteReadError& error) {
    // No reply caused this failure, so there is no status to report. The failure text is the bare
    // reason, without the "nothing was changed" ending that the full message carries.
    EXPECT_EQ(error.status(), std::nullopt);
    EXPECT_EQ(error.failure(),
              "Spotify holds more than 1,000,000 songs, playlists and playlist entries, more than Mervane "
              "reads");
  }
}

// The status lets a caller tell, say, a 403 from other failures after the error has been wrapped.
// An error that carries no status, like the runtime_error below, must leave it empty rather than
// give some number, while its text still becomes the reason in the message.
TEST(ListingReader, KeepsTheStatusOfTheReplyThatEndedTheList) {
  const ListingReader reader("Example", 5, {});
  try {
    reader.readTokens(
        "playlists",
        [](const std::optional<std::string>&) -> std::string {
          throw ServiceStatusError("Example API error (HTTP 403): no", 403);
        },
        itemsShape(), [](const ListingReader::Page&) { return std::nullopt; },
        [](const boost::json::object&) {});
    FAIL() << "the read went through";
  } catch (const IncompleteReadError& error) {
    EXPECT_EQ(error.status(), 403);
  }
  try {
    reader.readTokens(
        "playlists",
        [](const std::optional<std::string>&) -> std::string { throw std::runtime_error("refused"); },
        itemsShape(), [](const ListingReader::Page&) { return std::nullopt; },
        [](const boost::json::object&) {});
    FAIL() << "the read went through";
  } catch (const IncompleteReadError& error) {
    EXPECT_EQ(error.status(), std::nullopt);
    EXPECT_EQ(error.message(),
              "Example could not be read completely: playlists: refused. Nothing was changed; try again.");
  }
}

TEST(ListingReader, BoundsTheNumberOfPagesOfEveryStrategy) {
  const std::string tooMany = "Example listed more than 3 pages of songs; reading stopped.";
  const ListingReader reader("Example", 3, {});
  std::size_t fetched = 0;
  // Counts a page as fetched and passes its body through, so the tests can show that the page past
  // the bound is refused before it is requested.
  const auto counted = [&](std::string body) {
    ++fetched;
    return body;
  };
  const auto ignore = [](const boost::json::object&) {};

  fetched = 0;
  EXPECT_EQ(failureOf([&] {
              reader.readLinked(
                  "songs", "http://127.0.0.1:8080/v2/p0", std::string(kBase),
                  [&](const std::string& url) { return counted(R"({"items":[{}],"next":")" + url + "x\"}"); },
                  itemsShape(), nextOf, ignore);
            }),
            tooMany);
  EXPECT_EQ(fetched, 3u);

  fetched = 0;
  EXPECT_EQ(failureOf([&] {
              reader.readOffsets(
                  "songs",
                  [&](std::int64_t offset) {
                    return counted(R"({"items":[{}],"offset":)" + std::to_string(offset) + "}");
                  },
                  itemsShape(), [](const ListingReader::Page&) { return std::optional<std::int64_t>(100); },
                  ignore);
            }),
            tooMany);
  EXPECT_EQ(fetched, 3u);

  fetched = 0;
  EXPECT_EQ(failureOf([&] {
              reader.readTokens(
                  "songs",
                  [&](const std::optional<std::string>& token) {
                    // The token grows by a "t" with each page, from none to "t", "tt" and "ttt",
                    // so the check for repeated pages cannot end the read first.
                    return counted(R"({"items":[{}],"token":")" + token.value_or("") + "t\"}");
                  },
                  itemsShape(),
                  [](const ListingReader::Page& page) {
                    return std::optional<std::string>(loose_json::text(&page, "token").value_or(""));
                  },
                  ignore);
            }),
            tooMany);
  EXPECT_EQ(fetched, 3u);

  // Exactly as many pages as the bound allows is a whole list.
  fetched = 0;
  // Two entries a page against a total of 6 gives the offsets 0, 2 and 4; the read is complete
  // after the third page, so a fourth is not asked for and the bound is not passed.
  reader.readOffsets(
      "songs", [&](std::int64_t) { return counted(R"({"items":[{},{}]})"); }, itemsShape(),
      [](const ListingReader::Page&) { return std::optional<std::int64_t>(6); }, ignore);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(ListingReader("Example", ListingReader::kDefaultMaxPages, {}).incomplete("x", "y").message(),
            "Example could not be read completely: x: y. Nothing was changed; try again.");
}

// The links and tokens a read follows count at their whole length toward the bound on kept bytes, with
// the texts the read keeps: endless pages of ever new long links end at the bound, and a list within it
// counts exactly what it followed.
TEST(ListingReader, PagingLinksAndTokensCountTowardTheBoundOnKeptBytes) {
  // Which of the two messages appears depends on what passes the bound, not on what was counted
  // before: a link that goes over gives this one, while keepBytes going over gives the other, even
  // after links were followed.
  const std::string linksMessage =
      "Example holds more than 10 KB of song and playlist texts and paging links, more than Mervane reads; "
      "nothing was changed.";
  const std::string textsMessage =
      "Example holds more than 10 KB of song and playlist texts, more than Mervane reads; nothing was "
      "changed.";
  constexpr std::size_t kLength = 1'000;
  // Link or token `n`, kLength bytes whatever `n`; a link is an address under kBase.
  const auto linkOf = [&](bool tokens, std::size_t n) {
    // The number comes before the padding, so filling the text up to its fixed length leaves the
    // number readable for pageOf.
    std::string link = tokens ? "t" : std::string(kBase) + "/items?page=";
    link += std::to_string(n) + "&pad=";
    link.resize(kLength, 'x');
    return link;
  };
  // Reads a list whose page `n` links to page n + 1 while n + 1 < pages (or without end when pages is 0),
  // counting the pages fetched in `fetched`.
  const auto read = [&](const ListingReader& reader, bool tokens, std::size_t pages, std::size_t& fetched) {
    fetched = 0;
    const auto body = [&](std::size_t n) {
      ++fetched;
      // With pages = 4, pages 0 to 2 link onward and page 3 does not, so three links are followed.
      if (pages != 0 && n + 1 >= pages) return std::string(R"({"items":[]})");
      return R"({"items":[],"next":")" + linkOf(tokens, n + 1) + "\"}";
    };
    const auto pageOf = [&](std::string_view link) {
      // Takes the first run of digits as the page number; stoull stops at the "&" behind it. No
      // other digit may come earlier in the text.
      const std::size_t at = link.find_first_of("0123456789");
      return static_cast<std::size_t>(std::stoull(std::string(link.substr(at))));
    };
    const auto ignore = [](const boost::json::object&) {};
    if (tokens) {
      reader.readTokens(
          "songs", [&](const std::optional<std::string>& token) { return body(token ? pageOf(*token) : 0); },
          itemsShape(), nextOf, ignore);
    } else {
      reader.readLinked(
          "songs", std::string(kBase) + "/items", std::string(kBase),
          [&](const std::string& url) {
            return body(url.find('?') == std::string::npos ? 0 : pageOf(url.substr(url.find('?'))));
          },
          itemsShape(), nextOf, ignore);
    }
  };

  for (const bool tokens : {false, true}) {
    SCOPED_TRACE(tokens ? "tokens" : "links");
    {
      // Ten links fill the bound; the eleventh passes it.
      const ListingReader reader("Example", ListingReader::kDefaultMaxPages, 100, 10'000, {});
      std::size_t fetched = 0;
      EXPECT_EQ(failureOf([&] { read(reader, tokens, 0, fetched); }), linksMessage);
      EXPECT_EQ(fetched, 11u);
      EXPECT_THROW(reader.keepBytes(1), ReadBoundError) << "the bound stays used up";
    }
    {
      // Texts kept first leave room for two links; the third passes the bound.
      const ListingReader reader("Example", ListingReader::kDefaultMaxPages, 100, 10'000, {});
      // Keeps 8,000 bytes. The links on pages 0 and 1 fill the rest, and the one on page 2 goes
      // over, hence three pages fetched.
      reader.keepBytes(10'000 - 2 * kLength);
      std::size_t fetched = 0;
      EXPECT_EQ(failureOf([&] { read(reader, tokens, 0, fetched); }), linksMessage);
      EXPECT_EQ(fetched, 3u);
    }
    {
      // A list of four pages followed three links: what they leave is kept to the byte.
      const ListingReader reader("Example", ListingReader::kDefaultMaxPages, 100, 10'000, {});
      std::size_t fetched = 0;
      read(reader, tokens, 4, fetched);
      EXPECT_EQ(fetched, 4u);
      // Three links took 3,000 bytes, so 7,000 more fit exactly and a single byte after that must
      // fail. This shows that the starting address and the last page add nothing.
      EXPECT_NO_THROW(reader.keepBytes(10'000 - 3 * kLength));
      EXPECT_EQ(failureOf([&] { reader.keepBytes(1); }), textsMessage);
    }
  }

  // Only a digest of each link is kept, and a page met twice is still known: a long token repeated two
  // pages later.
  const ListingReader reader("Example", ListingReader::kDefaultMaxPages, {});
  std::vector<std::string> sent;
  EXPECT_EQ(failureOf([&] {
              reader.readTokens(
                  "songs",
                  [&](const std::optional<std::string>& token) {
                    sent.push_back(token.value_or(""));
                    // The reply is chosen by how many requests were made: the first gives token 1,
                    // the second token 0, the third token 1 again. That one was already followed,
                    // so the read stops with three requests sent and not a fourth.
                    return R"({"items":[],"next":")" + linkOf(true, sent.size() % 2) + "\"}";
                  },
                  itemsShape(), nextOf, [](const boost::json::object&) {});
            }),
            "Example repeated a page of songs; reading stopped.");
  EXPECT_EQ(sent.size(), 3u);
}

// Two endings that are not errors: a list that runs out before its stated total, and a token that
// is present but empty.
TEST(ListingReader, OffsetsAndTokensEndWhereTheServiceSays) {
  const ListingReader reader("Example", 50, {});
  std::vector<std::int64_t> offsets;
  std::vector<std::string> ids;
  const auto collect = [&](const boost::json::object& entry) {
    ids.emplace_back(loose_json::text(&entry, "id").value_or(""));
  };
  reader.readOffsets(
      "songs",
      [&](std::int64_t offset) -> std::string {
        offsets.push_back(offset);
        // The null is skipped as an entry but still takes up a place, so the next offset is 2 and
        // not 1; counting only objects would read an entry twice.
        if (offset == 0) return R"({"items":[{"id":"a"},null],"total":5})";
        if (offset == 2) return R"({"items":[{"id":"b"},{"id":"c"}],"total":5})";
        // Four of the five promised entries have come when this empty page is reached. It ends the
        // list, as otherwise the offset would stay at 4 and the same page would be asked for
        // again.
        return R"({"items":[],"total":5})";
      },
      itemsShape(), [](const ListingReader::Page& page) { return loose_json::integer(&page, "total"); },
      collect);
  EXPECT_EQ(offsets, (std::vector<std::int64_t>{0, 2, 4}));
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "c"}));

  std::vector<std::optional<std::string>> tokens;
  ids.clear();
  reader.readTokens(
      "songs",
      [&](const std::optional<std::string>& token) -> std::string {
        tokens.push_back(token);
        // The first request carries no token at all, which is different from carrying an empty
        // one.
        if (!token) return R"({"items":[{"id":"a"}],"token":"t2"})";
        // nextPage gets this empty text as a present token, and the reader has to take it as the
        // end; two requests are expected, not a third with "".
        return R"({"items":[{"id":"b"}],"token":""})";
      },
      itemsShape(),
      [](const ListingReader::Page& page) -> std::optional<std::string> {
        if (const auto token = loose_json::text(&page, "token")) return std::string(*token);
        return std::nullopt;
      },
      collect);
  EXPECT_EQ(tokens, (std::vector<std::optional<std::string>>{std::nullopt, "t2"}));
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b"}));
}

// Covers both ways a cancellation can arise: the reader notices a stop between pages, or the
// request itself throws. In either case the caller must see CancellationError, not an incomplete
// read that invites another try.
TEST(ListingReader, CancellationIsNeverWrapped) {
  std::stop_source source;
  const ListingReader reader("Example", 50, source.get_token());
  std::size_t fetched = 0;
  EXPECT_EQ(failureOf([&] {
              reader.readTokens(
                  "songs",
                  [&](const std::optional<std::string>&) {
                    ++fetched;
                    // The stop comes while a good reply with a further token is on its way, so the
                    // reader has to check its stop token itself before asking for the next page;
                    // the count of one fetch proves that it did.
                    source.request_stop();
                    return std::string(R"({"items":[],"token":"more"})");
                  },
                  itemsShape(), [](const ListingReader::Page&) { return std::optional<std::string>("more"); },
                  [](const boost::json::object&) {});
            }),
            "cancelled");
  EXPECT_EQ(fetched, 1u);

  // This reader has an empty stop token that cannot be triggered, so the cancellation can come
  // only from the request.
  const ListingReader running("Example", 50, {});
  EXPECT_EQ(failureOf([&] {
              running.readTokens(
                  "songs",
                  [](const std::optional<std::string>&) -> std::string { throw CancellationError(); },
                  itemsShape(), [](const ListingReader::Page&) { return std::nullopt; },
                  [](const boost::json::object&) {});
            }),
            "cancelled");
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
