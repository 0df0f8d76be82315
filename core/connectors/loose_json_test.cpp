#include "core/connectors/loose_json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace mervane;

namespace {

boost::json::object parsed(std::string_view text) {
  return boost::json::parse(text).as_object();
}

TEST(LooseJSON, TextAndObjectReadOnlyTheirOwnType) {
  const boost::json::object reply =
      parsed(R"({"s":"x","n":1,"b":true,"z":null,"o":{"k":"v"},"a":[],"e":""})");
  EXPECT_EQ(looseText(reply, "s"), "x");
  EXPECT_EQ(looseText(reply, "e"), "");
  for (const char* key : {"n", "b", "z", "o", "a", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(looseText(reply, key), std::nullopt);
  }
  ASSERT_NE(looseObject(reply, "o"), nullptr);
  EXPECT_EQ(looseText(*looseObject(reply, "o"), "k"), "v");
  for (const char* key : {"s", "n", "z", "a", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(looseObject(reply, key), nullptr);
  }
}

TEST(LooseJSON, AnArrayOfObjectsIsReadAllOrNothing) {
  const boost::json::object reply =
      parsed(R"({"all":[{"i":1},{"i":2}],"empty":[],"mixed":[{"i":1},"two",{"i":3}],"nulls":[null],"o":{}})");
  const auto all = looseObjectArray(reply, "all");
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ(looseWholeNumber(*all->at(1), "i"), 2);
  ASSERT_TRUE(looseObjectArray(reply, "empty"));
  EXPECT_TRUE(looseObjectArray(reply, "empty")->empty());
  for (const char* key : {"mixed", "nulls", "o", "missing"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(looseObjectArray(reply, key), std::nullopt);
  }
}

TEST(LooseJSON, WholeNumbersOnly) {
  struct Case {
    std::string json;
    std::optional<std::int64_t> number;
  };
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
    EXPECT_EQ(looseWholeNumber(parsed(R"({"n":)" + c.json + "}"), "n"), c.number);
  }
  EXPECT_EQ(looseWholeNumber(parsed("{}"), "n"), std::nullopt);
}

TEST(LooseJSON, ISRCIsTrimmedAndUpperCased) {
  EXPECT_EQ(looseISRC(parsed(R"({"isrc":" usab1\n"})"), "isrc"), "USAB1");
  EXPECT_EQ(looseISRC(parsed(R"({"isrc":"  "})"), "isrc"), "");
  EXPECT_EQ(looseISRC(parsed(R"({"isrc":12})"), "isrc"), std::nullopt);
  EXPECT_EQ(looseISRC(parsed("{}"), "isrc"), std::nullopt);
}

}  // namespace
