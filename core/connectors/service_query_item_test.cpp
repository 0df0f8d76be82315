/*
 * Runs a table of item lists through encodeServiceQuery and compares the whole encoded text, or
 * its absence.
 */
#include "core/connectors/service_query_item.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

TEST(ServiceQueryItem, EncodesEachValueAloneAndRefusesIdsThatNameNothing) {
  struct Case {
    std::vector<ServiceQueryItem> items;
    std::optional<std::string> query;
  };
  // No items give a present but empty text, which differs from std::nullopt. The comma inside the
  // id "1,2" becomes %2C while the joining commas stay. ".." passes as a text value but is refused
  // as an id, even behind a valid one.
  for (const Case& c : {
           Case{{}, ""},
           Case{{ServiceQueryItem::text("q", "R&B / Soul=1+2 ü"), ServiceQueryItem::text("limit", "0")},
                "q=R%26B%20%2F%20Soul%3D1%2B2%20%C3%BC&limit=0"},
           Case{{ServiceQueryItem::ids("track_ids", {"1,2", "3", "a b"})}, "track_ids=1%2C2,3,a%20b"},
           Case{{ServiceQueryItem::text("name", "")}, "name="},
           Case{{ServiceQueryItem::text("name", "..")}, "name=.."},
           Case{{ServiceQueryItem::ids("playlist_id", {""})}, std::nullopt},
           Case{{ServiceQueryItem::ids("playlist_id", {"."})}, std::nullopt},
           Case{{ServiceQueryItem::ids("track_ids", {"1", ".."})}, std::nullopt},
       }) {
    EXPECT_EQ(encodeServiceQuery(c.items), c.query);
  }
}

}  // namespace MERVANE_TEST_FILE_ID
