/*
 * Joins a count and the right form of its noun; countText writes the digits and leaves the rest to
 * countTextWith.
 */
#include "core/model/count_text.h"

namespace mervane {

std::string_view countWord(std::int64_t n, std::string_view singular, std::string_view plural) {
  return n == 1 ? singular : plural;
}

std::string countText(std::int64_t n, std::string_view singular, std::string_view plural) {
  // `n` is passed on beside its text because the word is chosen from the number, never from the
  // text.
  return countTextWith(std::to_string(n), n, singular, plural);
}

std::string countTextWith(std::string_view written, std::int64_t n, std::string_view singular,
                          std::string_view plural) {
  std::string text(written);
  text += ' ';
  text += countWord(n, singular, plural);
  return text;
}

}  // namespace mervane
