/*
 * Builds grouped forms as nested layouts: a page stacks sections in one column, and a section
 * stacks a header, a box of rows and a footer. The box paints its own edge and hairlines from the
 * rows' geometry, so the section filters its rows' events and repaints the box when one is shown
 * or hidden. Density flows downward: the page passes its own to a section being added, which
 * restyles the rows it has and keeps the value for later ones.
 */
#include "app/views/page_form.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <algorithm>

#include "app/views/plain_text.h"
#include "app/views/text_styles.h"

namespace mervane {

namespace {

// The room above and below a row's content.
int rowPadding(FormDensity density) {
  return density == FormDensity::compact ? 4 : 7;
}

// Between a section's header, box and footer.
int sectionSpacing(FormDensity density) {
  return density == FormDensity::compact ? 4 : 6;
}

}  // namespace

// The rounded box of a section's rows, with a hairline between each two rows shown.
class FormSection::Box final : public QWidget {
 public:
  explicit Box(QWidget* parent) : QWidget(parent), rows_(new QVBoxLayout(this)) {
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
  }

  QVBoxLayout& rows() const { return *rows_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset puts the centre of the one-pixel edge on pixel centres, so the stroke
    // stays inside the widget instead of being cut off at its bounds.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(path, palette().color(QPalette::Base));
    QColor edge = palette().color(QPalette::Mid);
    edge.setAlphaF(0.45);
    painter.setPen(edge);
    painter.drawPath(path);
    // Without antialiasing each hairline falls on a single row of pixels and stays sharp.
    painter.setRenderHint(QPainter::Antialiasing, false);
    bool first = true;
    for (int i = 0; i < rows_->count(); ++i) {
      const QWidget* row = rows_->itemAt(i)->widget();
      // A hidden row leaves `first` set, so no line is drawn above the first row that shows: with
      // A hidden and B and C shown, the only line is at C's top.
      if (!row || row->isHidden()) continue;
      if (!first) painter.drawLine(10, row->geometry().top(), width() - 11, row->geometry().top());
      first = false;
    }
  }

 private:
  QVBoxLayout* rows_;
};

FormSection::FormSection(const QString& header, QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), box_(new Box(this)), footer_(new QLabel(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(sectionSpacing(density_));
  auto* title = new QLabel(header, this);
  title->setTextFormat(Qt::PlainText);
  QFont font = title->font();
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  title->setContentsMargins(10, 0, 10, 0);
  // A section without a header starts with its box.
  if (header.isEmpty()) title->hide();
  header_ = title;
  layout_->addWidget(header_);
  layout_->addWidget(box_);
  footer_->setTextFormat(Qt::PlainText);
  footer_->setWordWrap(true);
  footer_->setFont(calloutFont(footer_->font()));
  footer_->setForegroundRole(QPalette::PlaceholderText);
  footer_->setContentsMargins(10, 0, 10, 0);
  footer_->hide();
  layout_->addWidget(footer_);
}

// Returns the padded wrapper, not `content`: a caller hides that to remove the whole row, since
// hiding only the content would leave the row counted for hairlines.
QWidget* FormSection::addRow(QWidget* content) {
  auto* row = new QWidget(box_);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(12, rowPadding(density_), 12, rowPadding(density_));
  content->setParent(row);
  line->addWidget(content);
  box_->rows().addWidget(row);
  // A row shown or hidden moves the hairlines.
  row->installEventFilter(this);
  return row;
}

QWidget* FormSection::addLabelledRow(const QString& label, QWidget* value) {
  auto* holder = new QWidget;
  auto* line = new QHBoxLayout(holder);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  // A label with a buddy reads "&" as a mnemonic mark.
  auto* text = new QLabel(withLiteralAmpersands(label), holder);
  text->setTextFormat(Qt::PlainText);
  text->setBuddy(value);
  line->addWidget(text);
  line->addStretch(1);
  value->setParent(holder);
  // A name the value already has is kept. The name takes the label as given, while the visible
  // text needs its ampersands doubled: "R&B" is set as "R&&B" there but stays "R&B" here.
  if (value->accessibleName().isEmpty()) value->setAccessibleName(label);
  line->addWidget(value);
  return addRow(holder);
}

void FormSection::setHeaderWidget(QWidget* header) {
  // The call hands back the old header's layout item, which the caller must delete; the old widget
  // is still a child of the section and is deleted separately. `header` must therefore not be the
  // present header.
  delete layout_->replaceWidget(header_, header);
  delete header_;
  header_ = header;
}

void FormSection::setDensity(FormDensity density) {
  density_ = density;
  layout_->setSpacing(sectionSpacing(density));
  const int padding = rowPadding(density);
  for (int i = 0; i < box_->rows().count(); ++i) {
    if (QWidget* row = box_->rows().itemAt(i)->widget(); row && row->layout())
      row->layout()->setContentsMargins(12, padding, 12, padding);
  }
}

void FormSection::setFooter(const QString& footer) {
  footer_->setText(footer);
  // An empty footer is hidden so that it takes up neither a line nor the layout's spacing.
  footer_->setVisible(!footer.isEmpty());
}

bool FormSection::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show || event->type() == QEvent::Hide) box_->update();
  return QWidget::eventFilter(watched, event);
}

PageForm::PageForm(QWidget* parent, FormDensity density)
    : QScrollArea(parent), column_(new QWidget), sections_(new QVBoxLayout), density_(density) {
  setFrameShape(QFrame::NoFrame);
  // The column follows the viewport's width, so it is the side margins that keep the sections
  // narrow and centred.
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column_->setLayout(sections_);
  const bool compact = density == FormDensity::compact;
  sections_->setSpacing(compact ? 12 : 22);
  sections_->setContentsMargins(kLeastMargin, compact ? 10 : 20, kLeastMargin, compact ? 10 : 24);
  // The stretch stays the last item and takes the spare height, which keeps a short form at the
  // top.
  sections_->addStretch(1);
  setWidget(column_);
}

// A width of 1000 gives (1000 - 680) / 2 = 160; a width of 700 gives 10, raised to 20. The margin
// starts to grow above a width of 720.
int PageForm::sideMargin(int width) {
  return std::max((width - kColumnWidth) / 2, kLeastMargin);
}

void PageForm::addSection(FormSection* section) {
  section->setDensity(density_);
  // The last index is the stretch's, so the section goes after the earlier sections and before the
  // stretch.
  sections_->insertWidget(sections_->count() - 1, section);
}

void PageForm::resizeEvent(QResizeEvent* event) {
  // The viewport's resizes come here too; the margins follow the page's full width, scroll bar included.
  const int margin = sideMargin(width());
  const QMargins now = sections_->contentsMargins();
  if (now.left() != margin) sections_->setContentsMargins(margin, now.top(), margin, now.bottom());
  QScrollArea::resizeEvent(event);
}

}  // namespace mervane
