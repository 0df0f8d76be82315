#include "app/views/primary_button.h"

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <optional>

#include "app/views/contrast.h"

namespace mervane {

namespace {

constexpr QPalette::ColorGroup kShownGroups[] = {QPalette::Active, QPalette::Inactive};

// The fill colour of a button panel drawn by `style` with `palette` that stands least against `text`.
// Styles shade the panel (a gradient, a lighter top), so the palette's button colour alone says too little.
QColor weakestDrawnFill(const QPalette& palette, const QStyle& style, const QColor& text) {
  QStyleOptionButton option;
  option.rect = QRect(0, 0, 80, 28);
  option.palette = palette;
  option.state = QStyle::State_Enabled | QStyle::State_Active | QStyle::State_Raised;
  option.features = QStyleOptionButton::DefaultButton;
  QImage image(option.rect.size(), QImage::Format_ARGB32);
  image.fill(palette.color(QPalette::Window));
  {
    QPainter painter(&image);
    style.drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &painter);
  }
  QColor weakest = palette.color(QPalette::Button);
  double least = contrastRatio(weakest, text);
  // The inside only: the frame and its rounded corners are not behind the text.
  for (int y = 5; y < image.height() - 5; ++y) {
    for (int x = 5; x < image.width() - 5; ++x) {
      const QColor drawn = image.pixelColor(x, y);
      const double ratio = contrastRatio(drawn, text);
      if (ratio < least) {
        least = ratio;
        weakest = drawn;
      }
    }
  }
  return weakest;
}

class PrimaryButtonStyler final : public QObject {
 public:
  explicit PrimaryButtonStyler(QPushButton& button) : QObject(&button), button_(button) {
    button.installEventFilter(this);
    apply();
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &button_ && !applying_ &&
        (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
         event->type() == QEvent::ParentChange))
      apply();
    return false;
  }

 private:
  void apply() {
    applying_ = true;
    const QWidget* parent = button_.parentWidget();
    const QPalette base = parent ? parent->palette() : QApplication::palette(&button_);
    const QPalette wanted = primaryButtonPalette(base, *button_.style());
    // Only the button's own colours are set, so that every other role keeps following the parent.
    QPalette own;
    bool same = true;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      for (const QPalette::ColorRole role : {QPalette::Button, QPalette::ButtonText}) {
        own.setColor(group, role, wanted.color(group, role));
        if (button_.palette().color(group, role) != wanted.color(group, role)) same = false;
      }
    }
    if (!same) button_.setPalette(own);
    applying_ = false;
  }

  QPushButton& button_;
  bool applying_ = false;
};

}  // namespace

QPalette primaryButtonPalette(const QPalette& base, const QStyle& style) {
  // Working out the fill draws a button and reads its pixels; a list of many rows styles each of its buttons
  // against the same palette and style, so the last answer is kept.
  struct Answer {
    QPalette base;
    QString style;
    QPalette palette;
  };
  static std::optional<Answer> last;
  const QString styleName = QString::fromLatin1(style.metaObject()->className()) + u'/' + style.name();
  if (last && last->style == styleName && last->base == base &&
      last->base.resolveMask() == base.resolveMask())
    return last->palette;
  QPalette palette = base;
  const QColor text = base.color(QPalette::Active, QPalette::HighlightedText);
  QColor fill = base.color(QPalette::Active, QPalette::Highlight);
  const bool lightText = relativeLuminance(text) > 0.5;
  for (int step = 0; step < 40; ++step) {
    for (const QPalette::ColorGroup group : kShownGroups) {
      palette.setColor(group, QPalette::Button, fill);
      palette.setColor(group, QPalette::ButtonText, text);
    }
    // A small margin over the bar, for the rounding of the drawn shades.
    if (contrastRatio(weakestDrawnFill(palette, style, text), text) >= kPrimaryTextContrast + 0.1) break;
    fill = lightText ? fill.darker(108) : fill.lighter(108);
  }
  last = Answer{.base = base, .style = styleName, .palette = palette};
  return palette;
}

void makePrimaryButton(QPushButton& button) {
  new PrimaryButtonStyler(button);
}

}  // namespace mervane
