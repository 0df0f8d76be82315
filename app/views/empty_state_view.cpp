/*
 * Stacks a symbol, a heading, a description and an optional row of buttons in a column, all built
 * once in the constructor. Equal stretches above and below the column, and at both ends of the
 * button row, keep them centred. The widgets belong to the view, and buttons_ only points to them.
 */
#include "app/views/empty_state_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <utility>

#include "app/views/plain_text.h"
#include "app/views/symbol_icon.h"

namespace mervane {

EmptyStateView::EmptyStateView(const std::string& symbol, const QString& title, const QString& description,
                               std::vector<Button> buttons, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->addStretch(1);
  auto* icon = new QLabel(this);
  icon->setObjectName(QStringLiteral("glyph"));
  showSymbol(*icon, symbol, kGlyphSide, QPalette::PlaceholderText);
  icon->setAlignment(Qt::AlignCenter);
  column->addWidget(icon);
  auto* heading = new QLabel(this);
  // Set before the text, so that markup in a title shows as typed and is not interpreted.
  heading->setTextFormat(Qt::PlainText);
  heading->setText(title);
  heading->setAlignment(Qt::AlignCenter);
  QFont font = heading->font();
  font.setPointSizeF(font.pointSizeF() * 1.3);
  font.setBold(true);
  heading->setFont(font);
  column->addWidget(heading);
  auto* text = new QLabel(this);
  text->setTextFormat(Qt::PlainText);
  text->setText(description);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  text->setForegroundRole(QPalette::PlaceholderText);
  column->addWidget(text);
  if (!buttons.empty()) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    for (Button& button : buttons) {
      // A plain "&" in a button's text would be taken by Qt as the mark of a shortcut key.
      auto* push = new QPushButton(withLiteralAmpersands(button.text), this);
      push->setEnabled(button.enabled);
      // The vector was passed by value, so moving the callback out leaves the caller's own objects
      // alone. An empty one makes the click do nothing.
      connect(push, &QPushButton::clicked, this, [onClick = std::move(button.onClick)] {
        if (onClick) onClick();
      });
      row->addWidget(push);
      buttons_.push_back(push);
    }
    row->addStretch(1);
    column->addLayout(row);
  }
  column->addStretch(1);
}

}  // namespace mervane
