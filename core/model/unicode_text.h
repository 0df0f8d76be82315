#pragma once

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// The text services every part of the core uses. Text is UTF-8 and is brought to its canonical composed
// form (NFC) where it enters the system; after that, byte equality is canonical equivalence and byte
// order is the plain order of the composed form's scalar values.

namespace mervane {

// True when the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view text);

// The canonical composition (NFC) of the text. Ill-formed UTF-8 sequences become U+FFFD first, so the
// result is always well-formed. Linear in the text's length, however long its runs of combining marks.
std::string toNFC(std::string_view text);

// toNFC of a long text, made piece by piece: `beforePiece` is called when the work starts (also for an
// empty text) and then each time it has gone about `pieceBytes` further into the text, in the middle of a
// run of combining marks too; what it throws ends the work. The result equals toNFC(text).
std::string toNFC(std::string_view text, std::size_t pieceBytes, const std::function<void()>& beforePiece);

// The canonical decomposition (NFD) of the text, ill-formed sequences as U+FFFD; linear like toNFC.
std::string toNFD(std::string_view text);

// Without leading and trailing white space: space separators (Zs) and U+0009.
std::string_view trimmingWhitespace(std::string_view text);

// Without leading and trailing white space and line breaks: the separators (Zs, Zl, Zp), U+0009...U+000D
// and U+0085.
std::string_view trimmingWhitespaceAndNewlines(std::string_view text);

// Full Unicode case mapping under no locale ("ß" upper-cases to "SS"); the same result on every machine.
std::string uppercased(std::string_view text);
std::string lowercased(std::string_view text);
// Full Unicode case folding, for comparisons that ignore letter case ("Straße" and "STRASSE" fold alike).
std::string caseFolded(std::string_view text);

// Whether `text` contains `part`, ignoring letter case under the user's locale (accents still count). An
// empty `part` is contained in every text.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part);
// What localizedCaseInsensitiveContains compares: the text case-folded under the user's locale, in NFC.
// `text` contains `part` exactly when the search form of `text` contains that of `part` (bytewise).
std::string searchFolded(std::string_view text);
// Whether the user's locale folds dotted and dotless i apart (Turkic languages): the one way the locale
// changes searchFolded.
bool turkicCaseFolding();

// The first `count` characters (grapheme clusters) of the text, or all of it when it is shorter. The view
// points into `text`.
std::string_view leadingCharacters(std::string_view text, std::size_t count);

// `end` when a character (grapheme cluster) ends there; otherwise the start of the character `end` falls
// in, unless that character starts the text. Looks at no more than the bytes up to `end` and a character
// after it.
std::size_t characterBoundaryAtOrBefore(std::string_view text, std::size_t end);

// Display order: the user's locale, ignoring letter case only (accents and other marks still count).
std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// A byte string whose plain byte order is the display order of localizedCaseInsensitiveCompare; for
// sorting many texts. Keys are only comparable within one process.
std::string displaySortKey(std::string_view text);

}  // namespace mervane
