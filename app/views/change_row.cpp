#include "app/views/change_row.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/views/display_prefix.h"
#include "app/views/elided_label.h"
#include "app/views/named_colors.h"
#include "app/views/symbol_icon.h"
#include "core/model/raw_value_enum.h"

namespace mervane {

namespace {

// A word-wrapped line that remembers the heights it last measured. A list of many rows asks each row for
// its height at the same few widths on every layout pass, and wrapping the text anew each time is most of
// what laying out such a list costs.
class WrappedLine final : public QLabel {
 public:
  explicit WrappedLine(QWidget* parent) : QLabel(parent) { setWordWrap(true); }

  // A word too long for any row (a text without spaces) is cut off at the row's edge instead of widening it.
  QSize minimumSizeHint() const override {
    const QSize hint = QLabel::minimumSizeHint();
    return {std::min(hint.width(), fontMetrics().horizontalAdvance(QStringLiteral("M\u2026"))),
            hint.height()};
  }

  int heightForWidth(int width) const override {
    Measure measure{.text = text(),
                    .font = font(),
                    .format = textFormat(),
                    .wraps = wordWrap(),
                    .margins = contentsMargins(),
                    .frame = frameWidth(),
                    .margin = margin(),
                    .indent = indent(),
                    .alignment = alignment(),
                    .minimum = minimumSize()};
    if (!(measure == measure_)) {
      measure_ = std::move(measure);
      heights_.clear();
    }
    for (const auto& [measured, height] : heights_)
      if (measured == width) return height;
    const int height = QLabel::heightForWidth(width);
    if (heights_.size() == kRemembered) heights_.erase(heights_.begin());
    heights_.emplace_back(width, height);
    return height;
  }

 private:
  // What the height of a width follows besides the width.
  struct Measure {
    QString text;
    QFont font;
    Qt::TextFormat format = Qt::AutoText;
    bool wraps = false;
    QMargins margins;
    int frame = 0;
    int margin = 0;
    int indent = -1;
    Qt::Alignment alignment;
    QSize minimum;
    bool operator==(const Measure&) const = default;
  };
  static constexpr std::size_t kRemembered = 6;

  mutable Measure measure_;
  mutable std::vector<std::pair<int, int>> heights_;
};

}  // namespace

ChangeRow::ChangeRow(const Change& change, QWidget* parent)
    : QWidget(parent),
      symbol_(new QLabel(this)),
      title_(new ElidedLabel(this)),
      detail_(new WrappedLine(this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(10);
  symbol_->setFixedWidth(18);
  symbol_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // Drawn again in the colours of another theme: the update kinds take the secondary text colour.
  keepLabelPicture(*symbol_, [kind = change.kind](const QLabel& shown) {
    return symbolIcon(symbol(kind), color(kind, shown.palette())).pixmap(16, 16);
  });
  row->addWidget(symbol_, 0, Qt::AlignTop);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  title_->setFullText(titleText(change));
  detail_->setTextFormat(Qt::PlainText);
  detail_->setText(detailText(change));
  detail_->setForegroundRole(QPalette::PlaceholderText);
  detail_->setMaximumHeight(detail_->fontMetrics().lineSpacing() * 2 + 2);
  texts->addWidget(title_);
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
  setAccessibleName(title_->fullText() + QStringLiteral(", ") + detail_->text());
}

QString ChangeRow::titleText(const Change& change) {
  return change.title.empty() ? QStringLiteral("Untitled") : displayPrefix(change.title);
}

QString ChangeRow::detailText(const Change& change) {
  const std::string_view kind = rawValue(change.kind);
  return QString::fromUtf8(kind.data(), kind.size()) + QStringLiteral(" \u00B7 ") +
         displayPrefix(change.detail);
}

std::string_view ChangeRow::symbol(Change::Kind kind) {
  switch (kind) {
    case Change::Kind::added:
    case Change::Kind::playlistCreated:
      return "plus.circle.fill";
    case Change::Kind::removed:
    case Change::Kind::playlistDeleted:
    case Change::Kind::wiped:
      return "minus.circle.fill";
    case Change::Kind::updated:
    case Change::Kind::playlistUpdated:
      return "pencil.circle.fill";
    case Change::Kind::favorited:
      return "heart.circle.fill";
    case Change::Kind::unfavorited:
      return "heart.slash.circle.fill";
  }
  return "pencil.circle.fill";
}

QColor ChangeRow::color(Change::Kind kind, const QPalette& palette) {
  switch (kind) {
    case Change::Kind::added:
    case Change::Kind::playlistCreated:
    case Change::Kind::favorited:
      return NamedColors::green();
    case Change::Kind::removed:
    case Change::Kind::playlistDeleted:
    case Change::Kind::wiped:
      return NamedColors::red();
    case Change::Kind::unfavorited:
      return NamedColors::orange();
    case Change::Kind::updated:
    case Change::Kind::playlistUpdated:
      break;
  }
  return palette.color(QPalette::PlaceholderText);
}

}  // namespace mervane
