/*
 * Checks the JSON readers against small literal replies, covering values of the expected kind,
 * values of other kinds and missing keys. Most cases parse a reply into a local object and pass
 * its address to the readers, whose pointers and views refer back into that object.
 */
#include "core/connectors/loose_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// Throws on malformed JSON or a top level that is not an object, so a mistyped literal fails its
// test instead of reading as absent.
boost::json::object parsed(std::string_view text) {
  return boost::json::parse(text).as_object();
}

TEST(LooseJSON, TextAndObjectReadOnlyTheirOwnType) {
  const boost::json::object reply =
      parsed(R"({"s":"x","n":1,"b":true,"z":null,"o":{"k":"v"},"a":[],"e":""})");
  EXPECT_EQ(loose_json::text(&reply, "s"), "x");
  EXPECT_EQ(loose_json::text(&reply, "e"), "");
  for (const char* key : {"n", "b", "z", "o", "a", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(loose_json::text(&reply, key), std::nullopt);
  }
  ASSERT_NE(loose_json::object(&reply, "o"), nullptr);
  EXPECT_EQ(loose_json::text(loose_json::object(&reply, "o"), "k"), "v");
  for (const char* key : {"s", "n", "z", "a", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(loose_json::object(&reply, key), nullptr);
  }
  // A missing holder reads as absent all the way down.
  EXPECT_EQ(loose_json::text(loose_json::object(&reply, "missing"), "k"), std::nullopt);
  EXPECT_EQ(loose_json::boolean(&reply, "b"), true);
  EXPECT_EQ(loose_json::boolean(&reply, "n"), std::nullopt);
}

TEST(LooseJSON, AnArrayOfObjectsIsReadAllOrNothing) {
  const boost::json::object reply =
      parsed(R"({"all":[{"i":1},{"i":2}],"empty":[],"mixed":[{"i":1},"two",{"i":3}],"nulls":[null],"o":{}})");
  // Points into reply, so reply has to stay a named local for as long as the list is used.
  const boost::json::array* all = loose_json::objectList(&reply, "all");
  // ASSERT rather than EXPECT, because the next lines dereference the pointer.
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(loose_json::integer(all->at(1).if_object(), "i"), 2);
  ASSERT_NE(loose_json::objectList(&reply, "empty"), nullptr);
  EXPECT_TRUE(loose_json::objectList(&reply, "empty")->empty());
  for (const char* key : {"mixed", "nulls", "o", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(loose_json::objectList(&reply, key), nullptr);
  }
}

TEST(LooseJSON, WholeNumbersOnly) {
  struct Case {
    std::string json;
    std::optional<std::int64_t> number;
  };
  // The number's form picks the branch: 9223372036854775807 is stored as signed,
  // 9223372036854775808 as unsigned and rejected there, and 9.3e18 as a double beyond 2^63.
  const Case cases[] = {
      {"1000", 1000},
      {"-7", -7},
      {"1000.0", 1000},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"9.3e18", std::nullopt},
      {"1000.5", std::nullopt},
      {"\"1000\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const boost::json::object reply = parsed(R"({"n":)" + c.json + "}");
    EXPECT_EQ(loose_json::integer(&reply, "n"), c.number);
  }
  const boost::json::object empty = parsed("{}");
  EXPECT_EQ(loose_json::integer(&empty, "n"), std::nullopt);
}

TEST(LooseJSON, ISRCIsTrimmedAndUpperCased) {
  // The parser turns the \n escape into a real line break, so trimming has to remove that as well
  // as the space. Blank text in "b" gives an empty ISRC, not an absent one.
  const boost::json::object reply = parsed(R"({"a":" usab1\n","b":"  ","c":12})");
  EXPECT_EQ(loose_json::isrc(&reply, "a"), "USAB1");
  EXPECT_EQ(loose_json::isrc(&reply, "b"), "");
  EXPECT_EQ(loose_json::isrc(&reply, "c"), std::nullopt);
  EXPECT_EQ(loose_json::isrc(&reply, "missing"), std::nullopt);
}

TEST(LooseJSON, OnlyAJSONObjectParses) {
  boost::json::value storage;
  EXPECT_NE(loose_json::parseObject(R"({"a":1})", storage), nullptr);
  // The first two bodies are valid JSON with the wrong top level, the last two fail to parse; both
  // routes must give nullptr.
  for (const char* body : {"[]", "\"text\"", "not json", ""}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(loose_json::parseObject(body, storage), nullptr);
  }
}

}  // namespace MERVANE_TEST_FILE_ID
