#include "app/views/display_prefix.h"

#include <QTextBoundaryFinder>
#include <algorithm>

namespace mervane {

namespace {

// How far before the bound a grapheme boundary is looked for; a longer cluster is cut between code points.
constexpr qsizetype kClusterReach = 32;

QString cut(const QString& text, qsizetype length) {
  qsizetype end = length;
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

QString displayPrefix(const QString& text, qsizetype length) {
  length = std::max(length, 2 * kClusterReach);
  if (text.size() <= length) return text;
  return cut(text, length);
}

QString displayPrefix(std::string_view utf8, qsizetype length) {
  length = std::max(length, 2 * kClusterReach);
  // A UTF-16 unit takes at least one byte of UTF-8 and at most three, so a text of at most the bound in
  // bytes is within it in units, and three bytes a unit (and a spare code point) hold more than the bound.
  const std::size_t enough = 3 * static_cast<std::size_t>(length + kClusterReach) + 4;
  if (utf8.size() <= enough)
    return displayPrefix(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())), length);
  std::size_t end = enough;
  // Not inside a code point: back to the byte that starts one.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80)
    --end;
  return cut(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(end)), length);
}

}  // namespace mervane
