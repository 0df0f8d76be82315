#include "core/model/text_bounds.h"

#include <algorithm>
#include <functional>

#include "core/model/unicode_text.h"

namespace mervane {

namespace {

thread_local ShortenedTextTally* innermostTally = nullptr;
thread_local StoredTextBound* innermostStoredBound = nullptr;

// The byte length of the UTF-8 sequence that starts with `lead`.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The bytes of the longest start of `text` that holds at most `most` UTF-16 code units, ending between two
// code points.
std::size_t prefixWithin(std::string_view text, std::size_t most) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = sequenceLength(static_cast<unsigned char>(text[at]));
    // A four-byte sequence is a code point beyond U+FFFF: a surrogate pair in UTF-16.
    const std::size_t needed = length == 4 ? 2 : 1;
    if (units + needed > most) break;
    units += needed;
    at += length;
  }
  return at < text.size() ? at : text.size();
}

std::size_t utf16Length(std::string_view text) {
  std::size_t units = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = sequenceLength(static_cast<unsigned char>(text[at]));
    units += length == 4 ? 2 : 1;
    at += length;
  }
  return units;
}

// The first `count` code points of the text.
std::string_view leadingCodePoints(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken)
    at += sequenceLength(static_cast<unsigned char>(text[at]));
  return text.substr(0, std::min(at, text.size()));
}

}  // namespace

bool boundText(std::string& text) {
  // Every UTF-16 code unit takes at least one byte of UTF-8.
  if (text.size() <= kMostTextCharacters) return false;
  const std::size_t kept = prefixWithin(text, kMostTextCharacters);
  if (kept == text.size()) return false;
  text.resize(kept);
  // The cut can leave the end of the text in a form that composes further (a letter parted from a mark
  // that followed a blocking one): composed again, it has the form every stored text has, unless that form
  // would not fit.
  std::string composed = toNFC(text);
  if (composed != text && utf16Length(composed) <= kMostTextCharacters) text = std::move(composed);
  text.shrink_to_fit();
  return true;
}

bool boundText(std::optional<std::string>& text) {
  return text && boundText(*text);
}

ShortenedTextTally::ShortenedTextTally() : outer_(innermostTally) {
  innermostTally = this;
}

ShortenedTextTally::~ShortenedTextTally() {
  innermostTally = outer_;
}

void ShortenedTextTally::recordSong(const std::string& nativeID, std::int64_t count) {
  if (count == 0) return;
  for (ShortenedTextTally* tally = innermostTally; tally != nullptr; tally = tally->outer_)
    tally->songs_.insert_or_assign(nativeID, count);
}

void ShortenedTextTally::recordPlaylist(const std::string& nativeID, std::int64_t count) {
  if (count == 0) return;
  for (ShortenedTextTally* tally = innermostTally; tally != nullptr; tally = tally->outer_)
    tally->playlists_.insert_or_assign(nativeID, count);
}

StoredTextBound::StoredTextBound() : outer_(innermostStoredBound) {
  innermostStoredBound = this;
}

StoredTextBound::~StoredTextBound() {
  innermostStoredBound = outer_;
}

void StoredTextBound::cutLong(std::string& text) {
  // No text of this many bytes or fewer holds more characters than the bound.
  if (innermostStoredBound == nullptr || text.size() <= kMostTextCharacters) return;
  const std::size_t whole = std::hash<std::string_view>{}(text);
  if (!boundText(text)) return;
  for (StoredTextBound* bound = innermostStoredBound; bound != nullptr; bound = bound->outer_)
    bound->cut_.insert(whole);
}

std::string shortenedTextsNote(std::int64_t count) {
  return count == 1 ? std::string("1 text was longer than 32,767 characters and was shortened.")
                    : std::to_string(count) + " texts were longer than 32,767 characters and were shortened.";
}

std::string nameExcerpt(std::string_view name) {
  std::string_view shown = leadingCharacters(name, kMostQuotedCharacters);
  // Characters of a dozen code points are rare; a handful of them still quote in a few hundred bytes.
  constexpr std::size_t kMostQuotedBytes = 16 * kMostQuotedCharacters;
  if (shown.size() > kMostQuotedBytes) shown = leadingCodePoints(name, kMostQuotedCharacters);
  return std::string(shown) + (shown.size() < name.size() ? "\u2026" : "");
}

std::string quotedName(std::string_view name) {
  return "\u201C" + nameExcerpt(name) + "\u201D";
}

}  // namespace mervane
