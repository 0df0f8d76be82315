#include "core/engine/title_candidates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace mervane;

namespace MERVANE_TEST_FILE_ID {

// Titles that put every branch of the filter to work: numbered titles that share all but a pair or two,
// titles from a small vocabulary (many words shared, word counts from one to six), repeated pairs, titles
// with a cluster longer than eight bytes (compared through the text), one-cluster titles and empty ones.
std::string randomTitle(std::mt19937& random) {
  static const std::vector<std::string> words = {"song", "songs", "blue", "sky", "skies", "night",
                                                 "of",   "a",     "love", "zoë", "1999",  "ab"};
  static const std::vector<std::string> odd = {
      "", "a", "é", "aaaa", "abab abab", "\U0001F469\u200D\U0001F469\u200D\U0001F467",
      "family \U0001F469\u200D\U0001F469\u200D\U0001F467",
      "night \U0001F469\u200D\U0001F469\u200D\U0001F467 sky", "n\u0303\u0303\u0303\u0303\u0303\u0303 sky",
      "ab n\u0303\u0303\u0303\u0303\u0303\u0303",
      // One word shared of two and nearly every pair, one of them holding the long cluster.
      "abcdefghijklmnopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyz \U0001F469\u200D\U0001F469\u200D\U0001F467"};
  switch (random() % 4) {
    case 0:
      return "song " + std::to_string(random() % 400);
    case 1: {
      std::string title;
      const std::size_t count = 1 + random() % 6;
      for (std::size_t w = 0; w < count; ++w)
        title += (w ? " " : "") + words[random() % words.size()];
      return title;
    }
    case 2:
      return odd[random() % odd.size()];
    default:
      return "song " + std::to_string(random() % 400) + " " + words[random() % words.size()];
  }
}

// A probe near a title: the title itself, with a letter added, two characters swapped, a word dropped or
// added.
std::string variantOf(std::string title, std::mt19937& random) {
  switch (random() % 5) {
    case 0:
      return title;
    case 1:
      return title + "s";
    case 2:
      if (title.size() >= 2) {
        const std::size_t at = random() % (title.size() - 1);
        if (static_cast<unsigned char>(title[at]) < 0x80 && static_cast<unsigned char>(title[at + 1]) < 0x80)
          std::swap(title[at], title[at + 1]);
      }
      return title;
    case 3:
      if (const std::size_t space = title.find(' '); space != std::string::npos)
        return title.substr(space + 1);
      return title;
    default:
      return title + " blue";
  }
}

// Prepared as given, so that clusters longer than eight bytes (which normalising folds away) come up too.
PreparedText prepared(const std::string& title) {
  return PreparedText(title);
}

TEST(TitleCandidates, AnswersHoldEveryTitleReachingTheFloorInAscendingOrder) {
  std::size_t reaching = 0;
  std::size_t answered = 0;
  std::size_t compared = 0;
  for (const std::uint32_t seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    std::vector<PreparedText> texts;
    for (int i = 0; i < 600; ++i)
      texts.push_back(prepared(randomTitle(random)));
    std::vector<const PreparedText*> pointers;
    for (const PreparedText& text : texts)
      pointers.push_back(&text);
    const TitleCandidates index(pointers);

    std::vector<std::uint32_t> answer;
    for (int p = 0; p < 400; ++p) {
      const std::string probeTitle =
          variantOf(p % 2 ? randomTitle(random) : texts[random() % texts.size()].text(), random);
      const PreparedText probe = prepared(probeTitle);
      index.collect(probe, answer);
      ASSERT_TRUE(std::is_sorted(answer.begin(), answer.end()));
      ASSERT_EQ(std::adjacent_find(answer.begin(), answer.end()), answer.end());
      for (std::uint32_t position = 0; position < texts.size(); ++position) {
        if (tokenSimilarity(probe, texts[position]) < kTitleSimilarityFloor) continue;
        ++reaching;
        ASSERT_TRUE(std::binary_search(answer.begin(), answer.end(), position))
            << "probe \"" << probe.text() << "\" misses \"" << texts[position].text() << "\" (seed " << seed
            << ")";
      }
      answered += answer.size();
      compared += texts.size();
    }
  }
  EXPECT_GT(reaching, 1000u);
  // The answers leave most titles out; an index that answered everything would pass the check above.
  EXPECT_LT(answered * 4, compared);
}

TEST(TitleCandidates, NumberedTitlesThatDifferInTheirNumberAreLeftOut) {
  std::vector<PreparedText> texts;
  for (int i = 0; i < 5000; ++i)
    texts.push_back(prepared("song " + std::to_string(i) + "s"));
  std::vector<const PreparedText*> pointers;
  for (const PreparedText& text : texts)
    pointers.push_back(&text);
  const TitleCandidates index(pointers);
  std::vector<std::uint32_t> answer;

  // Only titles holding the probe's rarest pair and as many pairs as it are read.
  index.collect(prepared("song 1234s"), answer);
  EXPECT_TRUE(std::binary_search(answer.begin(), answer.end(), 1234u));
  EXPECT_LT(answer.size(), 250u);
  // Nothing reaches the floor: "song 1234" shares one word of two and not all pairs with any title.
  index.collect(prepared("song 1234"), answer);
  EXPECT_LT(answer.size(), 250u);
  index.collect(prepared(""), answer);
  EXPECT_TRUE(answer.empty());
}

}  // namespace MERVANE_TEST_FILE_ID
