/*
 * Checks the message texts with two tables. Each reply goes through both replyDetail and
 * redirectNote, so the note is seen to repeat the detail for redirects and to stay empty for other
 * replies. The waits lie on both sides of the limits at which the unit changes.
 */
#include "core/connectors/reply_detail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace mervane {

namespace MERVANE_TEST_FILE_ID {

// Without the third argument the reply has no headers, as the redirect without a target needs.
HttpResponse reply(int status, std::string body, std::vector<HttpHeader> headers = {}) {
  return HttpResponse{.status = status, .headers = std::move(headers), .body = std::move(body)};
}

TEST(ReplyDetail, ARedirectNamesItsTargetAndOtherRepliesTheirBody) {
  // The first case spells the header name in lower case, and it must still be found. In the long
  // target the slash counts towards the 60 characters, so 59 letters remain before the ellipsis.
  // The 404 carries a Location too, which is ignored because its status is not a 3xx.
  const struct {
    std::string name;
    HttpResponse reply;
    std::string detail;
    std::string note;
  } cases[] = {
      {"302 without a body", reply(302, "", {{"location", "https://login.example.com/?next=/v1"}}),
       "redirected to https://login.example.com/?next=/v1",
       ", redirected to https://login.example.com/?next=/v1"},
      {"301 with a body", reply(301, "Moved", {{"Location", " /v2/me "}}), "redirected to /v2/me",
       ", redirected to /v2/me"},
      {"a long target is cut", reply(307, "", {{"Location", "/" + std::string(300, 'a')}}),
       "redirected to /" + std::string(59, 'a') + "…", ", redirected to /" + std::string(59, 'a') + "…"},
      {"no target", reply(303, "see other"), "redirected without a target", ", redirected without a target"},
      {"a target with a line break", reply(302, "", {{"Location", "/a\r\nSet-Cookie: x"}}),
       "redirected without a target", ", redirected without a target"},
      {"a target that is not UTF-8", reply(302, "", {{"Location", "/caf\xE9"}}),
       "redirected without a target", ", redirected without a target"},
      {"404", reply(404, "not here", {{"Location", "/elsewhere"}}), "not here", ""},
      {"500 not UTF-8", reply(500, "caf\xE9"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit of 60 is longer than the other texts here, so only the 301-character target is
    // cut.
    EXPECT_EQ(replyDetail(c.reply, 60), c.detail);
    EXPECT_EQ(redirectNote(c.reply, 60), c.note);
  }
}

TEST(ReplyDetail, WaitsReadInTheUnitThatFitsThem) {
  // 61.9 shows that seconds are truncated, and 7199 that minutes are rounded, one second before
  // hours take over. 1e9 s is about 31.7 years and rounds to 32.
  const struct {
    double seconds;
    std::string words;
  } cases[] = {
      {-5, "0 seconds"},
      {1, "1 second"},
      {61.9, "61 seconds"},
      {119, "119 seconds"},
      {120, "about 2 minutes"},
      {7199, "about 120 minutes"},
      {7200, "about 2 hours"},
      {86400, "about 24 hours"},
      {172800, "about 2 days"},
      {30 * 86400, "about 30 days"},
      {1e9, "about 32 years"},
      {9.2e18, "more than 1,000 years"},
      {std::numeric_limits<double>::infinity(), "more than 1,000 years"},
      {std::nan(""), "more than 1,000 years"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(waitInWords(c.seconds), c.words);
  }
}

}  // namespace MERVANE_TEST_FILE_ID

}  // namespace mervane
