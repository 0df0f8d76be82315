#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The text side of matching: folding, the title and artist normalisations, and the two similarity
// measures. TrackMatcher's static members are the public face of these; the engine uses the prepared
// forms below to compare one text with many others without redoing the per-text work.

namespace mervane {

// Uncached normalisations (TrackMatcher::normalizeTitle/normalizeArtist remember recent results per
// thread and call these).
std::string normalizeTitleUncached(std::string_view title);
std::string normalizeArtistUncached(std::string_view artist);
// Forgets (and frees) the normalisations the calling thread remembers.
void forgetRememberedNormalizations();

// Keeps letters, marks and digits; every run of anything else becomes one space; no leading or trailing
// space.
std::string cleanAlphanumeric(std::string_view text);

// Dice coefficient of the two texts' adjacent character (grapheme cluster) pairs, counted as multisets.
// Canonically equivalent characters are equal.
double diceBigramSimilarity(std::string_view a, std::string_view b);

// A text (kept in its canonical composed form) with its distinct space-separated words and its character
// pairs, sorted for merging.
class PreparedText {
 public:
  PreparedText() = default;
  explicit PreparedText(std::string text);

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }
  std::size_t tokenCount() const { return tokens_.size(); }
  std::string_view token(std::size_t i) const {
    return std::string_view(text_).substr(tokens_[i].first, tokens_[i].second);
  }

  // Its character pairs, sorted, each cluster packed into 64 bits; empty when pairsComparedByText().
  const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs() const { return bigrams_; }
  std::uint32_t clusterCount() const { return clusters_; }
  // True when a cluster is longer than eight bytes: the text's pairs are then compared through the text.
  bool pairsComparedByText() const { return longClusters_; }

  // The same value as TrackMatcher::tokenSimilarity of the two texts.
  friend double tokenSimilarity(const PreparedText& a, const PreparedText& b);
  // False only when the token similarity of the two is certainly below `threshold`; cheaper than
  // computing it.
  friend bool mayReachTokenSimilarity(const PreparedText& a, const PreparedText& b, double threshold);
  // True when every word of one text is a word of the other.
  friend bool wordsContained(const PreparedText& a, const PreparedText& b);

 private:
  std::size_t commonTokens(const PreparedText& other) const;
  double diceWith(const PreparedText& other) const;

  std::string text_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tokens_;  // offset, length; sorted by text, distinct
  // Character pairs with each cluster packed into 64 bits, sorted. Texts with a cluster longer than eight
  // bytes leave this empty and compare through the text itself.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> bigrams_;
  std::uint32_t clusters_ = 0;
  bool longClusters_ = false;
};

double tokenSimilarity(const PreparedText& a, const PreparedText& b);
bool mayReachTokenSimilarity(const PreparedText& a, const PreparedText& b, double threshold);
bool wordsContained(const PreparedText& a, const PreparedText& b);

}  // namespace mervane
