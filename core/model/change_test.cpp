/*
 * Checks the text of each change kind, the exact JSON of a Change, and its equality. The tests
 * share one table of kinds and texts and a helper that builds a document around a given "kind"
 * value.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <string_view>

#include "core/model/change.h"
#include "core/model/json.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

struct KindRow {
  Change::Kind kind;
  std::string_view text;
};

// Repeats the texts of the RawValues table by hand, so a text altered there fails here. A new kind
// needs a row of its own to be covered.
constexpr KindRow kKinds[] = {
    {Change::Kind::added, "Added"},
    {Change::Kind::removed, "Removed"},
    {Change::Kind::updated, "Updated"},
    {Change::Kind::favorited, "Favorited"},
    {Change::Kind::unfavorited, "Unfavorited"},
    {Change::Kind::playlistCreated, "Playlist Created"},
    {Change::Kind::playlistUpdated, "Playlist Updated"},
    {Change::Kind::playlistDeleted, "Playlist Deleted"},
    {Change::Kind::wiped, "Wiped"},
};

// `kindJson` goes in as raw JSON, so callers supply the quotes of a string themselves; that also
// lets them pass 0, null or an array.
std::string changeWithKind(std::string_view kindJson) {
  return R"({"detail":"d","id":"i","kind":)" + std::string(kindJson) + R"(,"title":"t"})";
}

TEST(ChangeKind, RawValueIsTheDisplayText) {
  for (const KindRow& row : kKinds) {
    EXPECT_EQ(rawValue(row.kind), row.text);
    EXPECT_EQ(fromRawValue<Change::Kind>(row.text), row.kind) << row.text;
  }
}

TEST(ChangeKind, OnlyTheExactDisplayTextNamesAKind) {
  // Matching is exact: case names, other capitals, a doubled or leading space, another spelling
  // and a shortened word each give nullopt.
  for (std::string_view text :
       {"playlistCreated", "Playlist created", "PlaylistCreated", "playlist created", "Playlist  Created",
        " Playlist Created", "added", "ADDED", "Favourited", "", "Wipe"}) {
    EXPECT_EQ(fromRawValue<Change::Kind>(text), std::nullopt) << text;
  }
}

TEST(Change, JsonWritesTheDisplayTextAndAllFourKeys) {
  const Change change{"pl-created::pl-1", Change::Kind::playlistCreated, "Road Trip", "12 songs"};
  EXPECT_EQ(JSON::encode(change, false),
            R"({"detail":"12 songs","id":"pl-created::pl-1","kind":"Playlist Created","title":"Road Trip"})");
  // Empty strings are still written as keys with "" rather than left out, which decode depends on
  // because the keys are required.
  const Change empty{"", Change::Kind::wiped, "", ""};
  EXPECT_EQ(JSON::encode(empty, false), R"({"detail":"","id":"","kind":"Wiped","title":""})");
}

TEST(Change, JsonRoundTripsEveryKind) {
  for (const KindRow& row : kKinds) {
    const Change change{"id-" + std::string(row.text), row.kind, "Title", "Detail"};
    EXPECT_EQ(JSON::decode<Change>(JSON::encode(change, false)), change) << row.text;
    // Decoding hand-built text as well catches a mistake that encode and decode share, which the
    // round trip above would hide.
    EXPECT_EQ(JSON::decode<Change>(changeWithKind("\"" + std::string(row.text) + "\"")).kind, row.kind);
  }
}

TEST(Change, JsonRejectsUnknownKindsMissingKeysAndWrongKinds) {
  for (std::string_view kind : {R"("playlistCreated")", R"("Playlist created")", R"("PlaylistCreated")",
                                R"("added")", R"("")", "0", "null", R"(["Added"])"}) {
    EXPECT_THROW(JSON::decode<Change>(changeWithKind(kind)), JsonDecodeError) << kind;
  }
  // This document decodes as it stands, so each throw below comes from the one key that was
  // altered.
  const std::string valid = changeWithKind(R"("Added")");
  for (std::string_view key : {"id", "kind", "title", "detail"}) {
    // Parsed afresh for each key, so the damage done to one key doesn't carry over to the next.
    // The key is then tried missing, null and as a number.
    boost::json::object object = boost::json::parse(valid).as_object();
    object.erase(key);
    EXPECT_THROW(JSON::decode<Change>(boost::json::serialize(object)), JsonDecodeError) << key;
    object[key] = nullptr;
    EXPECT_THROW(JSON::decode<Change>(boost::json::serialize(object)), JsonDecodeError) << key;
    object[key] = 1;
    EXPECT_THROW(JSON::decode<Change>(boost::json::serialize(object)), JsonDecodeError) << key;
  }
}

TEST(Change, EqualityComparesAllFourFieldsNotJustTheID) {
  const Change base{"t-1", Change::Kind::added, "Song", "Artist"};
  // The extra parentheses keep the macro from splitting the braced list at its commas. Each
  // EXPECT_NE below changes a single field.
  EXPECT_EQ(base, (Change{"t-1", Change::Kind::added, "Song", "Artist"}));
  EXPECT_NE(base, (Change{"t-1", Change::Kind::added, "Song", "Other Artist"}));
  EXPECT_NE(base, (Change{"t-1", Change::Kind::removed, "Song", "Artist"}));
  EXPECT_NE(base, (Change{"t-1", Change::Kind::added, "Song 2", "Artist"}));
  EXPECT_NE(base, (Change{"t-2", Change::Kind::added, "Song", "Artist"}));
}

}  // namespace MERVANE_TEST_FILE_ID
