#pragma once

#include <QString>
#include <string_view>

namespace mervane {

// At most this many UTF-16 units of a song's or playlist's text are laid out anywhere: far more than any
// label, row or title has room for, and few enough that laying them out costs next to nothing.
inline constexpr qsizetype kDisplayPrefixLength = 4096;

// At most this many units of a text are laid out on one line that ends in "…" where it does not fit: more
// than a line of the widest window holds.
inline constexpr qsizetype kDisplayLineLength = 512;

// `text` as a label, row or title may lay it out: the whole text when it has at most `length` units (at
// least 64), otherwise its start, cut between two graphemes (never inside a surrogate pair) and ended with
// "…".
QString displayPrefix(const QString& text, qsizetype length = kDisplayPrefixLength);

// The same for a UTF-8 text of the model; only the bytes the prefix needs are decoded.
QString displayPrefix(std::string_view utf8, qsizetype length = kDisplayPrefixLength);

}  // namespace mervane
