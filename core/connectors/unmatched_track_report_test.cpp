/*
 * Checks a report's identifier, its exact JSON text and the input its decoder must refuse. The
 * tests start from the sample that report() builds anew on each call, so a change made in one test
 * cannot reach another.
 */
#include "core/connectors/unmatched_track_report.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "core/model/json.h"

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

UnmatchedTrackReport report() {
  return UnmatchedTrackReport{.platform = MusicPlatform::spotify,
                              .trackID = "t1",
                              .title = "Title",
                              .artist = "Artist",
                              .album = "Album",
                              .reason = "No confident Spotify catalog match"};
}

TEST(UnmatchedTrackReport, IdJoinsPlatformAndTrackID) {
  UnmatchedTrackReport r = report();
  r.platform = MusicPlatform::youtubeMusic;
  EXPECT_EQ(r.id(), "youtubeMusic::t1");

  // Only the reason differs: the identifier stays the same because it is built from platform and
  // trackID, while equality compares every field.
  UnmatchedTrackReport otherReason = r;
  otherReason.reason = "Search failed";
  EXPECT_EQ(otherReason.id(), r.id());
  EXPECT_NE(otherReason, r);
}

TEST(UnmatchedTrackReport, JsonUsesTheFieldNamesAndTheRawPlatform) {
  const std::string json = JSON::encode(report(), false);
  EXPECT_EQ(json, R"({"album":"Album","artist":"Artist","platform":"spotify",)"
                  R"("reason":"No confident Spotify catalog match","title":"Title","trackID":"t1"})");
  // Decoding the text just checked must give back an equal report, which catches a field that is
  // written but not read.
  EXPECT_EQ(JSON::decode<UnmatchedTrackReport>(json), report());
}

TEST(UnmatchedTrackReport, DecodingRequiresEverySixKeysAndAKnownPlatform) {
  const std::string json = JSON::encode(report(), false);
  for (const char* key : {"album", "artist", "platform", "reason", "title", "trackID"}) {
    // Parsed afresh on each pass, so exactly one key is missing at a time and the failing key is
    // the one named in the message.
    boost::json::object object = boost::json::parse(json).as_object();
    object.erase(key);
    EXPECT_THROW(JSON::decode<UnmatchedTrackReport>(boost::json::serialize(object)), JsonDecodeError) << key;
  }
  boost::json::object object = boost::json::parse(json).as_object();
  // The raw value is "spotify", so the capital letter alone makes the platform unknown.
  object["platform"] = "Spotify";
  EXPECT_THROW(JSON::decode<UnmatchedTrackReport>(boost::json::serialize(object)), JsonDecodeError);
}

}  // namespace MERVANE_TEST_FILE_ID
