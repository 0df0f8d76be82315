/*
 * Checks which keys MatchCache files a reference under, which entry lookup then answers with, and
 * how far the platform-wide operations and the JSON form reach. The helpers build a library song
 * and a service reference that differ in text, so a key shows which side it came from, and they
 * reduce caches and results to plain strings that compare easily. The tests build their own caches
 * and share only constants, so they do not depend on the order they run in. Some write into the
 * entries map directly, to set up states that store and pin do not produce.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/match_cache.h"
#include "core/engine/track_matcher.h"
#include "core/model/json.h"
#include "tests/support/sample_records.h"

using namespace mervane;
using namespace std::chrono;

namespace MERVANE_TEST_FILE_ID {

// A fixed time rather than the clock, so that references built from the same arguments compare
// equal however far apart they are made.
const Date kMatchedAt = sys_days{year{2025} / 2 / 14} + hours{18} + minutes{5};

using test::song;

// The literal keys in the tests rest on these defaults: the title and artist reduce to "night
// owls::blue sky", without the leading article, and 180000 ms falls in bucket 18. Changing either
// one means rewriting the expected keys.
Track blueSky(std::int64_t durationMs = 180000, std::optional<std::string> isrc = std::nullopt) {
  return song("t-1", "Blue Sky", "The Night Owls", durationMs, std::move(isrc));
}

// The reference's own text and numbers differ from the song's, so keys built from the wrong side show.
PlatformTrackRef ref(MusicPlatform platform, std::string nativeID, std::int64_t durationMs = 180000,
                     std::optional<std::string> isrc = std::nullopt) {
  PlatformTrackRef r;
  r.platform = platform;
  r.nativeID = std::move(nativeID);
  // Reads the member, not the parameter, which was moved from on the line above.
  r.uri = "uri:" + r.nativeID;
  r.title = "Service Title";
  r.artist = "Service Artist";
  r.album = "Service Album";
  r.durationMs = durationMs;
  r.isrc = std::move(isrc);
  r.inLibrary = true;
  r.isFavorite = true;
  r.confidence = MatchConfidence::high;
  r.matchedAt = kMatchedAt;
  return r;
}

// The map iterates in ascending byte order, so expected lists must be written sorted: isrc before
// key before pinned, and the plain key before its bucketed form, of which it is a prefix.
std::vector<std::string> keysOf(const MatchCache& cache) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : cache.entries)
    keys.push_back(key);
  return keys;
}

// Keeps a miss as an empty optional, so a failed lookup cannot be mistaken for an entry and a
// mismatch prints one short id instead of a whole reference.
std::optional<std::string> nativeIDOf(const std::optional<PlatformTrackRef>& found) {
  if (!found) return std::nullopt;
  return found->nativeID;
}

// Lookup accepts a difference of up to twice the tolerance, so with this matcher 2000 ms still
// passes and 2001 ms does not.
const TrackMatcher kMatcher(1000);

TEST(MatchCache, StoreFilesTheReferenceUnderKeysBuiltFromTheSong) {
  // The reference's 123000 ms would give bucket 12, and it has an ISRC of its own. The expected
  // lists hold neither, which shows that the song alone decides the keys, even when only the
  // reference has an ISRC.
  const PlatformTrackRef stored = ref(MusicPlatform::spotify, "sp-1", 123000, "GBXYZ9900001");

  MatchCache withoutISRC;
  withoutISRC.store(stored, blueSky());
  EXPECT_EQ(keysOf(withoutISRC), (std::vector<std::string>{"spotify::key::night owls::blue sky",
                                                           "spotify::key::night owls::blue sky::18"}));

  MatchCache withISRC;
  // The song's ISRC goes in as lower case and must come out upper-cased in the key, because lookup
  // upper-cases it as well.
  withISRC.store(stored, blueSky(180000, "usabc1234567"));
  EXPECT_EQ(keysOf(withISRC),
            (std::vector<std::string>{"spotify::isrc::USABC1234567", "spotify::key::night owls::blue sky",
                                      "spotify::key::night owls::blue sky::18"}));
  for (const auto& [key, value] : withISRC.entries)
    EXPECT_EQ(value, stored) << key;
}

TEST(MatchCache, DurationBucketIsWholeTenSecondsAndZeroWithoutADuration) {
  // The division truncates, so 189999 stays in 18 and 190000 starts 19. The guard for durations
  // below 1 matters at -250000, which would otherwise give bucket -25. The largest 64-bit value
  // divides to 922337203685477 without overflow.
  const struct {
    std::int64_t durationMs;
    std::string_view bucket;
  } cases[] = {
      {180000, "18"}, {189999, "18"},
      {190000, "19"}, {10000, "1"},
      {9999, "0"},    {1, "0"},
      {0, "0"},       {-1, "0"},
      {-250000, "0"}, {std::numeric_limits<std::int64_t>::max(), "922337203685477"},
  };
  for (const auto& c : cases) {
    MatchCache cache;
    cache.store(ref(MusicPlatform::deezer, "dz-1"), blueSky(c.durationMs));
    EXPECT_TRUE(cache.entries.contains("deezer::key::night owls::blue sky::" + std::string(c.bucket)))
        << c.durationMs << ": " << ::testing::PrintToString(keysOf(cache));
    // Without an ISRC, store writes just the plain and the bucketed key. A third entry would mean
    // that the duration had leaked into another key.
    EXPECT_EQ(cache.entries.size(), 2u) << c.durationMs;
  }
}

TEST(MatchCache, SongWithoutISRCNeitherWritesNorReadsAnISRCKey) {
  // An absent ISRC and an empty one must behave alike. Were the empty one accepted, all songs
  // tagged that way would share the single key "tidal::isrc::".
  for (const std::optional<std::string>& isrc :
       {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const Track track = blueSky(180000, isrc);
    MatchCache cache;
    cache.pin(ref(MusicPlatform::tidal, "td-1"), track);
    EXPECT_EQ(keysOf(cache),
              (std::vector<std::string>{"tidal::key::night owls::blue sky",
                                        "tidal::key::night owls::blue sky::18", "tidal::pinned::t-1"}));

    // An entry under the ISRC key of an empty ISRC must not be taken for this song's.
    MatchCache planted;
    planted.entries["tidal::isrc::"] = ref(MusicPlatform::tidal, "planted");
    EXPECT_EQ(planted.lookup(track, MusicPlatform::tidal, kMatcher), std::nullopt);
  }
}

TEST(MatchCache, PinWritesThePinnedEntryAndWhatStoreWritesAndStoreLeavesThePinAlone) {
  const Track track = blueSky(180000, "USABC1234567");
  MatchCache cache;
  cache.pin(ref(MusicPlatform::qobuz, "manual"), track);
  EXPECT_EQ(keysOf(cache),
            (std::vector<std::string>{"qobuz::isrc::USABC1234567", "qobuz::key::night owls::blue sky",
                                      "qobuz::key::night owls::blue sky::18", "qobuz::pinned::t-1"}));

  // Overwrites the three entries that store shares with pin, so the count stays at 4 and only the
  // pinned entry still holds "manual". Lookup asks for that one first, so an automatic match never
  // displaces the user's choice.
  cache.store(ref(MusicPlatform::qobuz, "automatic"), track);
  EXPECT_EQ(cache.entries.size(), 4u);
  EXPECT_EQ(cache.entries.at("qobuz::pinned::t-1").nativeID, "manual");
  EXPECT_EQ(cache.entries.at("qobuz::isrc::USABC1234567").nativeID, "automatic");
  EXPECT_EQ(nativeIDOf(cache.lookup(track, MusicPlatform::qobuz, kMatcher)), "manual");
}

TEST(MatchCache, PinnedEntryIsTrustedWithoutChecks) {
  MatchCache cache;
  // Fails both checks for the songs below: its ISRC is a different one, and 600000 ms is 420000 ms
  // away from 180000, far over the limit of 2000.
  const PlatformTrackRef pinned = ref(MusicPlatform::spotify, "manual", 600000, "QZZZZ0000001");
  cache.pin(pinned, blueSky(180000, "USABC1234567"));

  // The song now carries an ISRC nothing was stored under, and the key entries hold the pinned reference,
  // whose ISRC and duration both fail the checks: only the pinned entry can answer.
  const Track retagged = blueSky(180000, "USXYZ0000009");
  EXPECT_EQ(cache.lookup(retagged, MusicPlatform::spotify, kMatcher), pinned);

  // The pin belongs to the song's id: another song of the same title, artist and duration falls through to
  // the key entries.
  const Track other = song("t-2", "Blue Sky", "The Night Owls", 180000, "USXYZ0000009");
  // No pinned entry exists for "t-2" and no ISRC entry for this song's code. Bucket 18 does hold
  // the pinned reference, but its ISRC conflicts with the song's, so the result is empty.
  EXPECT_EQ(cache.lookup(other, MusicPlatform::spotify, kMatcher), std::nullopt);
}

TEST(MatchCache, ISRCEntryIsTrustedWhateverItsTitleAndDuration) {
  MatchCache cache;
  const PlatformTrackRef byISRC = ref(MusicPlatform::spotify, "by-isrc", 600000, "QZZZZ0000001");
  // Shares nothing with the song looked up below except the ISRC, and differs from it there in
  // letter case, so only the upper-cased ISRC key can lead to this entry.
  cache.store(byISRC, song("t-1", "Some Other Song", "Someone Else", 600000, "usabc1234567"));
  // A fitting key entry for the looked-up song: the ISRC entry still comes first.
  cache.store(ref(MusicPlatform::spotify, "by-key"), blueSky());

  for (std::string_view isrc : {"USABC1234567", "usabc1234567", "UsAbC1234567"}) {
    EXPECT_EQ(cache.lookup(blueSky(180000, std::string(isrc)), MusicPlatform::spotify, kMatcher), byISRC)
        << isrc;
  }
  // A song without an ISRC skips the ISRC step altogether and gets the entry in bucket 18.
  EXPECT_EQ(nativeIDOf(cache.lookup(blueSky(), MusicPlatform::spotify, kMatcher)), "by-key");
}

TEST(MatchCache, KeyEntryIsCheckedAgainstTheSongsISRCAndDuration) {
  // A check can reject only when both sides have a value: a missing or empty ISRC, or a duration
  // below 1, lets the entry through. The checks are independent, so an agreeing ISRC does not
  // excuse a duration that is too far off. In the last row the limit is twice the largest signed
  // value, 2^64 - 2, which fits only in unsigned arithmetic.
  const struct {
    std::string_view name;
    std::optional<std::string> songISRC;
    std::int64_t songMs;
    std::optional<std::string> entryISRC;
    std::int64_t entryMs;
    std::int64_t toleranceMs;
    bool found;
  } cases[] = {
      {"same ISRC in other letter case", "USABC1234567", 180000, "usabc1234567", 180000, 1000, true},
      {"entry without ISRC", "USABC1234567", 180000, std::nullopt, 180000, 1000, true},
      {"entry with empty ISRC", "USABC1234567", 180000, "", 180000, 1000, true},
      {"song without ISRC", std::nullopt, 180000, "USABC1234567", 180000, 1000, true},
      {"different ISRC", "USABC1234567", 180000, "USABC1234568", 180000, 1000, false},
      {"ISRC agrees, duration does not", "USABC1234567", 180000, "USABC1234567", 190000, 1000, false},
      {"longer by twice the tolerance", std::nullopt, 180000, std::nullopt, 182000, 1000, true},
      {"longer by one more", std::nullopt, 180000, std::nullopt, 182001, 1000, false},
      {"shorter by one more", std::nullopt, 180000, std::nullopt, 177999, 1000, false},
      {"wider tolerance, at the limit", std::nullopt, 180000, std::nullopt, 186000, 3000, true},
      {"wider tolerance, past the limit", std::nullopt, 180000, std::nullopt, 173999, 3000, false},
      {"song duration 0", std::nullopt, 0, std::nullopt, 900000, 1000, true},
      {"song duration negative", std::nullopt, -1, std::nullopt, 900000, 1000, true},
      {"entry duration 0", std::nullopt, 180000, std::nullopt, 0, 1000, true},
      {"entry duration negative", std::nullopt, 180000, std::nullopt, -180000, 1000, true},
      {"huge tolerance", std::nullopt, 1, std::nullopt, std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max(), true},
  };
  for (const auto& c : cases) {
    const PlatformTrackRef entry = ref(MusicPlatform::youtubeMusic, "yt-1", c.entryMs, c.entryISRC);
    // Stored for a song without ISRC in the same bucket, so only the key entries can answer.
    MatchCache cache;
    // Filed under the song's duration, not the entry's, so the bucket is found even where the two
    // differ. For 182001 ms against 180000 the entry is read from bucket 18 and then rejected,
    // since 2001 exceeds 2000.
    cache.store(entry, blueSky(c.songMs));
    const auto found =
        cache.lookup(blueSky(c.songMs, c.songISRC), MusicPlatform::youtubeMusic, TrackMatcher(c.toleranceMs));
    EXPECT_EQ(found, c.found ? std::optional<PlatformTrackRef>(entry) : std::nullopt) << c.name;
  }
}

TEST(MatchCache, PlainKeyAnswersOnlyWhenTheBucketHasNoEntry) {
  MatchCache cache;
  // Writes bucket 18 and the plain key. Songs of 191000 and 195000 ms both look in bucket 19, find
  // nothing and fall back to the plain key, where the differences are 2000 (accepted) and 6000
  // (rejected).
  cache.store(ref(MusicPlatform::spotify, "sp-189", 189000), blueSky(189000));

  // Bucket 19 has no entry; the plain key's entry is used and checked.
  EXPECT_EQ(nativeIDOf(cache.lookup(blueSky(191000), MusicPlatform::spotify, kMatcher)), "sp-189");
  EXPECT_EQ(cache.lookup(blueSky(195000), MusicPlatform::spotify, kMatcher), std::nullopt);

  // Bucket 18 holds an entry far from the song, stored after the plain key's fitting one: nothing, even
  // though the plain key would pass.
  MatchCache shadowed;
  // The order of these two calls matters. The first fills bucket 18 with a reference 55000 ms off,
  // the second fills bucket 19 and takes over the plain key with one that fits exactly.
  shadowed.store(ref(MusicPlatform::spotify, "far", 240000), blueSky(185000));
  shadowed.store(ref(MusicPlatform::spotify, "near", 185000), blueSky(195000));
  // An assertion that ends the test, because the empty result below proves shadowing only if the
  // plain key really holds a fitting entry.
  ASSERT_EQ(shadowed.entries.at("spotify::key::night owls::blue sky").nativeID, "near");
  EXPECT_EQ(shadowed.lookup(blueSky(185000), MusicPlatform::spotify, kMatcher), std::nullopt);

  // The same when the bucketed entry fails on its ISRC.
  MatchCache wrongISRC;
  // The duration equals the song's, so nothing but the ISRC can cause the rejection.
  wrongISRC.store(ref(MusicPlatform::spotify, "other", 185000, "QZZZZ0000001"), blueSky(185000));
  wrongISRC.store(ref(MusicPlatform::spotify, "near", 185000), blueSky(195000));
  EXPECT_EQ(wrongISRC.lookup(blueSky(185000, "USABC1234567"), MusicPlatform::spotify, kMatcher),
            std::nullopt);
}

TEST(MatchCache, SongsSharingACanonicalKeyKeepTheirBucketsAndThePlainKeyHoldsTheLastStored) {
  const Track studio = song("t-1", "Blue Sky", "The Night Owls", 180000);
  // Different letter case and no article, yet the same canonical key as the studio song. Only the
  // duration keeps the two apart, in buckets 18 and 24.
  const Track live = song("t-2", "BLUE SKY", "night owls", 240000);
  MatchCache cache;
  cache.store(ref(MusicPlatform::deezer, "studio", 180000), studio);
  cache.store(ref(MusicPlatform::deezer, "live", 240000), live);

  EXPECT_EQ(keysOf(cache), (std::vector<std::string>{"deezer::key::night owls::blue sky",
                                                     "deezer::key::night owls::blue sky::18",
                                                     "deezer::key::night owls::blue sky::24"}));
  EXPECT_EQ(cache.entries.at("deezer::key::night owls::blue sky").nativeID, "live");
  EXPECT_EQ(nativeIDOf(cache.lookup(studio, MusicPlatform::deezer, kMatcher)), "studio");
  EXPECT_EQ(nativeIDOf(cache.lookup(live, MusicPlatform::deezer, kMatcher)), "live");
  // No bucket 30: the plain key's song is a minute shorter.
  EXPECT_EQ(cache.lookup(blueSky(300000), MusicPlatform::deezer, kMatcher), std::nullopt);
}

TEST(MatchCache, LookupReadsOnlyTheGivenPlatform) {
  const Track track = blueSky(180000, "USABC1234567");
  MatchCache cache;
  // Pinning fills all four kinds of key for one platform, so a lookup that ignored the platform at
  // any step would find something for the others.
  cache.pin(ref(MusicPlatform::spotify, "sp-1"), track);
  for (MusicPlatform platform : kAllMusicPlatforms) {
    const auto found = cache.lookup(track, platform, kMatcher);
    EXPECT_EQ(nativeIDOf(found),
              platform == MusicPlatform::spotify ? std::optional<std::string>("sp-1") : std::nullopt)
        << rawValue(platform);
  }
}

TEST(MatchCache, RemoveAllForgetsExactlyTheEntriesUnderThePlatformsPrefix) {
  const Track track = blueSky(180000, "USABC1234567");
  MatchCache kept;
  for (MusicPlatform platform : kAllMusicPlatforms) {
    if (platform != MusicPlatform::tidal) kept.pin(ref(platform, std::string(rawValue(platform))), track);
  }
  // Keys no operation writes, as a damaged or foreign file might hold them; none begins with "tidal::".
  for (std::string_view key : {"tidal", "tidal:", "tidal:pinned::t-1", "tidalx::key::a", "Tidal::key::a",
                               "spotify::key::tidal::x", " tidal::key::a"}) {
    // The stray references name tidal as their platform although their keys lack its prefix. They
    // must survive, which shows that removal goes by the key and not by the platform stored in the
    // value.
    kept.entries[std::string(key)] = ref(MusicPlatform::tidal, "stray");
  }

  MatchCache cache = kept;
  cache.pin(ref(MusicPlatform::tidal, "td-1"), track);
  // Equals the prefix itself, the smallest key in the platform's range, so it shows that the range
  // includes its lower bound.
  cache.entries["tidal::"] = ref(MusicPlatform::tidal, "bare prefix");
  // The five are the four entries that pin writes for a song with an ISRC, plus the bare prefix.
  // The count would fall short if a stray key had collided with one of them.
  ASSERT_EQ(cache.entries.size(), kept.entries.size() + 5);

  cache.removeAll(MusicPlatform::tidal);
  EXPECT_EQ(cache, kept) << ::testing::PrintToString(keysOf(cache));
  EXPECT_EQ(cache.lookup(track, MusicPlatform::tidal, kMatcher), std::nullopt);

  // Removing again meets an empty range, which must leave the cache as it is.
  cache.removeAll(MusicPlatform::tidal);
  EXPECT_EQ(cache, kept);
}

// What one platform's apply is handed and what it hands back: exactly the entries under the platform's
// prefix, whatever else the cache holds.
TEST(MatchCache, EntriesOfAndReplaceEntriesOfTouchExactlyThePlatformsPrefix) {
  const Track track = blueSky(180000, "USABC1234567");
  MatchCache others;
  for (MusicPlatform platform : kAllMusicPlatforms) {
    if (platform != MusicPlatform::tidal) others.pin(ref(platform, std::string(rawValue(platform))), track);
  }
  for (std::string_view key :
       {"tidal", "tidal:", "tidalx::key::a", "Tidal::key::a", "spotify::key::tidal::x"})
    others.entries[std::string(key)] = ref(MusicPlatform::tidal, "stray");
  MatchCache tidal;
  tidal.pin(ref(MusicPlatform::tidal, "td-1"), track);
  tidal.entries["tidal::"] = ref(MusicPlatform::tidal, "bare prefix");
  MatchCache cache = others;
  cache.entries.insert(tidal.entries.begin(), tidal.entries.end());

  EXPECT_EQ(cache.entriesOf(MusicPlatform::tidal), tidal);
  // With no key under the prefix the range is empty, and so is the resulting cache, even though
  // stray references name the platform.
  EXPECT_EQ(others.entriesOf(MusicPlatform::tidal), MatchCache{});

  // The return value tells the caller whether anything changed, so handing back equal entries has
  // to give false.
  EXPECT_FALSE(cache.replaceEntriesOf(MusicPlatform::tidal, tidal)) << "the same entries change nothing";
  MatchCache grown = tidal;
  // Adds three keys (ISRC, plain, and bucket 20 from 200000 ms), and the erase below drops one.
  // The replacement therefore has to insert and delete in one call, taking the platform from five
  // entries to seven.
  grown.store(ref(MusicPlatform::tidal, "td-2"),
              song("t-2", "Red Sea", "The Night Owls", 200000, "USXYZ7654321"));
  grown.entries.erase("tidal::");
  EXPECT_TRUE(cache.replaceEntriesOf(MusicPlatform::tidal, grown));
  MatchCache expected = others;
  expected.entries.insert(grown.entries.begin(), grown.entries.end());
  EXPECT_EQ(cache, expected) << ::testing::PrintToString(keysOf(cache));

  // An empty cache is a valid replacement: it clears the platform as removeAll would, and reports
  // a change because there were entries to lose.
  EXPECT_TRUE(cache.replaceEntriesOf(MusicPlatform::tidal, MatchCache{}));
  EXPECT_EQ(cache, others);
}

TEST(MatchCache, JsonIsOneEntriesObjectWithKeysInAscendingOrder) {
  EXPECT_EQ(JSON::encode(MatchCache{}, false), R"({"entries":{}})");

  MatchCache cache;
  cache.pin(ref(MusicPlatform::youtubeMusic, "yt-1"), blueSky(180000, "USABC1234567"));
  cache.store(ref(MusicPlatform::appleMusic, "0123456789ABCDEF", 200000, "QZABC2500001"),
              song("t-9", "Jóga", "Björk", 200000));
  // In UTF-8 these characters start with bytes above those of ASCII letters, and std::string
  // compares bytes as unsigned, so this key sorts after "spotify::key::zz::a" below.
  cache.entries["spotify::key::日本::歌"] = ref(MusicPlatform::spotify, "sp-9");
  cache.entries["spotify::key::zz::a"] = ref(MusicPlatform::spotify, "sp-8");

  for (bool pretty : {false, true}) {
    const std::string text = JSON::encode(cache, pretty);
    const boost::json::value document = boost::json::parse(text);
    ASSERT_EQ(document.as_object().size(), 1u);
    // A parsed boost::json object keeps its members in the order they were read, so this list
    // shows the order in the text rather than one imposed by the parser.
    std::vector<std::string> written;
    for (const auto& member : document.at("entries").as_object())
      written.emplace_back(member.key());
    EXPECT_EQ(written, keysOf(cache)) << "keys are written in ascending byte order";
    EXPECT_EQ(JSON::decode<MatchCache>(text), cache);
  }
  // Members other than "entries" are ignored on decoding, so a document that carries extra ones
  // still loads.
  EXPECT_EQ(JSON::decode<MatchCache>(R"({"entries":{},"version":3})"), MatchCache{});
}

TEST(MatchCache, JsonRejectsAMissingOrMalformedEntriesObject) {
  // Starts from a valid document and takes out a single member, so the rejection can come only
  // from the missing "nativeID" inside an entry. A bad entry fails the whole decode instead of
  // being dropped.
  const std::string oneEntry = JSON::encode(
      MatchCache{{{"spotify::key::night owls::blue sky", ref(MusicPlatform::spotify, "sp-1")}}}, false);
  boost::json::object withoutNativeID = boost::json::parse(oneEntry).as_object();
  withoutNativeID["entries"].as_object().begin()->value().as_object().erase("nativeID");

  // Member names are case-sensitive, so "Entries" counts as missing, and null does not stand for
  // an empty object.
  for (const std::string& text :
       {std::string(R"({})"), std::string(R"({"entries":null})"), std::string(R"({"Entries":{}})"),
        std::string(R"({"entries":[]})"), std::string(R"({"entries":{"k":7}})"), std::string(R"([])"),
        std::string(R"(null)"), boost::json::serialize(withoutNativeID)}) {
    EXPECT_THROW(JSON::decode<MatchCache>(text), JsonDecodeError) << text;
  }

  // EXPECT_THROW does not give access to the exception, so it is caught by hand. The message has
  // to name both the type and the member, to let a reader find the fault in the document.
  try {
    JSON::decode<MatchCache>("{}");
    FAIL() << "a document without \"entries\" decoded";
  } catch (const JsonDecodeError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("MatchCache"), std::string::npos) << message;
    EXPECT_NE(message.find("\"entries\""), std::string::npos) << message;
  }
}

}  // namespace MERVANE_TEST_FILE_ID
