#pragma once

#include <QString>
#include <string>

namespace mervane::test {

// The text a button shows: "&&" shows as "&", a lone "&" marks the next letter as the shortcut.
inline std::string shownText(const QString& text) {
  std::string shown;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
    shown += QString(text[i]).toStdString();
  }
  return shown;
}

}  // namespace mervane::test
