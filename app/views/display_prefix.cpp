#include "app/views/display_prefix.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace mervane {

namespace {

// How far before the bound a grapheme boundary is looked for; a longer cluster is cut between code points.
constexpr qsizetype kClusterReach = 32;

QString cut(const QString& text) {
  qsizetype end = kDisplayPrefixLength;
  if (text.at(end).isLowSurrogate() && text.at(end - 1).isHighSurrogate()) --end;
  // Only the units around the cut are looked at, so finding the boundary costs the same for any length.
  const qsizetype from = end - kClusterReach;
  const QString around = text.mid(from, std::min(text.size() - from, 2 * kClusterReach));
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, around);
  graphemes.setPosition(end - from);
  if (!graphemes.isAtBoundary()) {
    const qsizetype previous = graphemes.toPreviousBoundary();
    if (previous > 0) end = from + previous;
  }
  return text.left(end) + QChar(0x2026);
}

}  // namespace

QString displayPrefix(const QString& text) {
  if (text.size() <= kDisplayPrefixLength) return text;
  return cut(text);
}

QString displayPrefix(std::string_view utf8) {
  // A UTF-16 unit takes at least one byte of UTF-8 and at most three, so a text of at most the bound in
  // bytes is within it in units, and three bytes a unit (and a spare code point) hold more than the bound.
  constexpr std::size_t kEnough = 3 * (kDisplayPrefixLength + kClusterReach) + 4;
  if (utf8.size() <= kEnough)
    return displayPrefix(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())));
  std::size_t end = kEnough;
  // Not inside a code point: back to the byte that starts one.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
    --end;
  return cut(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(end)));
}

}  // namespace mervane
