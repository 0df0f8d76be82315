#include "app/model/file_name_suggestion.h"

#include <QString>
#include <QStringView>
#include <QTextBoundaryFinder>

namespace mervane {

namespace {

// The UTF-8 length of one UTF-16 unit: a surrogate is half of a four-byte character.
std::size_t utf8Bytes(QChar unit) {
  const char16_t code = unit.unicode();
  if (code < 0x80) return 1;
  if (code < 0x800) return 2;
  if (unit.isSurrogate()) return 2;
  return 3;
}

// The UTF-16 length of the longest start of `text` that ends on a boundary of `kind` and has at most `room`
// UTF-8 bytes.
qsizetype fittingStart(const QString& text, QTextBoundaryFinder::BoundaryType kind, std::size_t room) {
  QTextBoundaryFinder boundaries(kind, text);
  qsizetype kept = 0;
  std::size_t used = 0;
  for (qsizetype next = boundaries.toNextBoundary(); next > 0; next = boundaries.toNextBoundary()) {
    for (qsizetype i = kept; i < next; ++i)
      used += utf8Bytes(text[i]);
    if (used > room) break;
    kept = next;
  }
  return kept;
}

// The start of `text` with at most `room` UTF-8 bytes, ending between two code points.
qsizetype fittingCodePoints(const QString& text, std::size_t room) {
  qsizetype kept = 0;
  std::size_t used = 0;
  while (kept < text.size()) {
    const qsizetype width = text[kept].isHighSurrogate() && kept + 1 < text.size() ? 2 : 1;
    const std::size_t bytes = width == 2 ? 4 : utf8Bytes(text[kept]);
    if (used + bytes > room) break;
    used += bytes;
    kept += width;
  }
  return kept;
}

}  // namespace

std::string suggestedFileName(std::string_view name, std::string_view extension) {
  QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  for (QChar& unit : text) {
    if (unit == QLatin1Char('/'))
      unit = QLatin1Char('-');
    else if (unit.category() == QChar::Other_Control)
      unit = QLatin1Char(' ');
  }
  const std::string suffix = "." + std::string(extension);
  const std::size_t room = kMostFileNameBytes > suffix.size() ? kMostFileNameBytes - suffix.size() : 0;
  std::size_t bytes = 0;
  for (const QChar unit : text)
    bytes += utf8Bytes(unit);
  if (bytes > room) {
    qsizetype kept = fittingStart(text, QTextBoundaryFinder::Grapheme, room);
    if (kept == 0) kept = fittingCodePoints(text, room);
    text.truncate(kept);
  }
  return text.toStdString() + suffix;
}

}  // namespace mervane
