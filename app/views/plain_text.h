#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>
#include <string_view>

namespace mervane {

// A UTF-8 text of the model as a QString.
inline QString qText(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A label that shows `text` as plain text, never as markup (names come from services and files).
inline QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  return label;
}

// `text` for a button or menu item, which takes a lone "&" as the mark of its shortcut letter: each "&"
// doubled, so that all of them show as written.
inline QString withLiteralAmpersands(QString text) {
  return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace mervane
