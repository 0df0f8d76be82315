/*
 * Shows the playing song, its transport buttons, position and playback message in one bar, and
 * passes clicks and slider moves on to the playback controller. The controller holds the playback
 * state: its change signals call the show methods, which read the current values back from it and
 * fill the widgets. The slider is both display and input, so values set by the code are set with
 * its signals blocked. A layout of its own decides, from the width it is given, which parts share
 * the row and which go below it.
 */
#include "app/views/now_playing_bar.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "app/model/app_model.h"
#include "app/playback/playback_controller.h"
#include "app/views/display_prefix.h"
#include "app/views/divider.h"
#include "app/views/elided_label.h"
#include "app/views/named_colors.h"
#include "app/views/plain_text.h"
#include "app/views/symbol_icon.h"
#include "app/views/text_styles.h"
#include "app/views/track_glyph.h"

namespace mervane {

namespace {

constexpr int kGlyphSize = 36;
constexpr int kTextMinimumWidth = 160;
constexpr int kTextMaximumWidth = 280;
constexpr int kTimeWidth = 36;
constexpr double kSkipSeconds = 10;

// The source label on a capsule of the faintest fill.
class Capsule final : public QLabel {
 public:
  explicit Capsule(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setContentsMargins(6, 1, 6, 1);
    setFont(captionFont(font()));
    setForegroundRole(QPalette::PlaceholderText);
    // Fixed to its size hint, the capsule stays whole and the title beside it gives up the room.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.1f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Half a pixel inward on each side, so the antialiased edge is not cut off at the widget's
    // border.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    // The label's own painting opens another painter on this widget, and a widget takes one active
    // painter at a time, so this one has to end first. The text then lands on top of the fill.
    painter.end();
    QLabel::paintEvent(event);
  }
};

// The bar's parts on one row while the row has room for all of them, the song text at least 160 wide and
// the playback message whole. Narrower, the message goes to a line of its own under the row; narrower
// still, the position follows it under the row too, the row keeping the artwork, the song text, the
// transport and Stop. The lines under the row start where the song text does and run to the bar's end.
// Every part keeps at least its minimum width, so nothing overlaps at any width the bar is given: the
// layout's minimum width is that of the narrowest arrangement.
class BarLayout final : public QLayout {
 public:
  // The values index `parts_`, and their order is the order in which itemAt() and takeAt() count;
  // kPartCount stays last as the size of the array.
  enum Part { kGlyph, kText, kTransport, kPosition, kError, kStop, kPartCount };

  explicit BarLayout(QWidget* parent) : QLayout(parent) {}
  // The layout owns the items but not the widgets in them, which belong to their parent widget.
  ~BarLayout() override {
    for (QLayoutItem*& item : parts_) {
      delete item;
      item = nullptr;
    }
  }
  BarLayout(const BarLayout&) = delete;
  BarLayout& operator=(const BarLayout&) = delete;

  // Setting a part again replaces its item and leaves the earlier widget alive. The layout
  // measures and places nothing until every part has been set.
  void setPart(Part part, QWidget* widget) {
    addChildWidget(widget);
    delete parts_[part];
    parts_[part] = new QWidgetItem(widget);
    invalidate();
  }

  void addItem(QLayoutItem* item) override { delete item; }  // only the named parts take part
  int count() const override {
    return static_cast<int>(
        std::count_if(parts_.begin(), parts_.end(), [](QLayoutItem* item) { return item; }));
  }
  // `index` counts the filled slots only, as it goes down just for those: with only kGlyph and
  // kTransport set, index 1 gives the transport. Past the last one the result is null, as QLayout
  // expects.
  QLayoutItem* itemAt(int index) const override {
    for (QLayoutItem* item : parts_) {
      if (item != nullptr && index-- == 0) return item;
    }
    return nullptr;
  }
  // The caller becomes the owner of the item. Its slot stays empty, so complete() is false from
  // then on and the layout stops placing parts until setPart() fills the slot again.
  QLayoutItem* takeAt(int index) override {
    for (QLayoutItem*& item : parts_) {
      if (item != nullptr && index-- == 0) return std::exchange(item, nullptr);
    }
    return nullptr;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  // The lines' heights, the gaps between them and the margins: lines of 40 and 16 with margins of
  // 8 above and below need 40 + 16 + 4 + 16 = 76.
  int heightForWidth(int width) const override {
    if (!complete()) return 0;
    const QMargins margins = contentsMargins();
    const std::vector<int> lines = lineHeights(arrangementFor(width - margins.left() - margins.right()));
    int height = margins.top() + margins.bottom() + (static_cast<int>(lines.size()) - 1) * kLineSpacing;
    for (const int line : lines)
      height += line;
    return height;
  }
  // The wider of the narrowest row and the lines below it decides the minimum width; the height is
  // what the arrangement at that width takes, with the parts that moved below included.
  QSize minimumSize() const override {
    if (!complete()) return {};
    const QMargins margins = contentsMargins();
    const int width =
        margins.left() + margins.right() + std::max(rowWidthWithPositionBelow(), belowMinimum());
    return {width, heightForWidth(width)};
  }
  // One row with everything shown in it, the song text at its preferred width in place of its
  // least.
  QSize sizeHint() const override {
    if (!complete()) return {};
    const QMargins margins = contentsMargins();
    const int width = margins.left() + margins.right() + oneRowWidth(true) - textMinimum() + textPreferred();
    return {width, heightForWidth(width)};
  }
  // Works from the same arrangementFor() and lineHeights() as heightForWidth(), so the parts fill
  // just the height that was asked for.
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    if (!complete()) return;
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const Arrangement arrangement = arrangementFor(inner.width());
    const std::vector<int> lines = lineHeights(arrangement);
    const int spacing = this->spacing();
    int x = inner.left();
    // Puts a part at `x`, centred in its line, and moves `x` past it and one spacing: a part 20
    // high in a line of 36 stands 8 down. A hidden part takes neither width nor spacing, so the
    // next one closes up.
    const auto place = [&](Part part, int width, int lineTop, int lineHeight) {
      if (!shows(part)) return;
      const int height = std::min(heightOf(part), lineHeight);
      parts_[part]->setGeometry(QRect(x, lineTop + (lineHeight - height) / 2, width, height));
      x += width + spacing;
    };
    const int top = inner.top();
    place(kGlyph, widthOf(kGlyph), top, lines[0]);
    const int textLeft = x;
    if (arrangement == kPositionBelow) {
      // What the text can have once the other three parts and the three gaps are taken off. Beyond
      // kTextMaximumWidth the rest stays empty between the transport and Stop.
      const int room = inner.width() - widthOf(kGlyph) - widthOf(kTransport) - widthOf(kStop) - 3 * spacing;
      place(kText, std::clamp(room, textMinimum(), kTextMaximumWidth), top, lines[0]);
      place(kTransport, widthOf(kTransport), top, lines[0]);
      // QRect::right() is the last pixel inside, so the edge is one further; Stop ends exactly
      // there whatever the text took.
      x = inner.right() + 1 - widthOf(kStop);
      place(kStop, widthOf(kStop), top, lines[0]);
      int lineTop = top + lines[0] + kLineSpacing;
      x = textLeft;
      place(kPosition, inner.right() + 1 - textLeft, lineTop, lines[1]);
      lineTop += lines[1] + kLineSpacing;
      x = textLeft;
      if (shows(kError)) place(kError, inner.right() + 1 - textLeft, lineTop, lines[2]);
      return;
    }
    const bool errorInRow = arrangement == kOneRow;
    // Room beyond the least widths goes to the text first, up to its preferred width, and the rest
    // to the position. With a text of at least 160 that prefers 220, an extra 100 splits into 60
    // and 40. The two shares add up to `extra`, which brings Stop to the right end.
    const int extra = std::max(inner.width() - oneRowWidth(errorInRow), 0);
    const int textExtra = std::min(extra, textPreferred() - textMinimum());
    place(kText, textMinimum() + textExtra, top, lines[0]);
    place(kTransport, widthOf(kTransport), top, lines[0]);
    place(kPosition, positionMinimum() + extra - textExtra, top, lines[0]);
    if (errorInRow) place(kError, widthOf(kError), top, lines[0]);
    place(kStop, widthOf(kStop), top, lines[0]);
    if (!errorInRow && shows(kError)) {
      x = textLeft;
      place(kError, inner.right() + 1 - textLeft, top + lines[0] + kLineSpacing, lines[1]);
    }
  }

 private:
  enum Arrangement { kOneRow, kErrorBelow, kPositionBelow };
  static constexpr int kLineSpacing = 4;

  // The measuring methods below use the items without a null check, so each public method that
  // measures asks this first.
  bool complete() const {
    return std::all_of(parts_.begin(), parts_.end(), [](QLayoutItem* item) { return item; });
  }
  // A widget item is empty when its widget was explicitly hidden, not merely because the window is
  // not up yet, so sizes are right before the first show.
  bool shows(Part part) const { return !parts_[part]->isEmpty(); }
  int widthOf(Part part) const { return shows(part) ? parts_[part]->sizeHint().width() : 0; }
  int heightOf(Part part) const {
    const QLayoutItem& item = *parts_[part];
    return std::clamp(item.sizeHint().height(), item.minimumSize().height(), item.maximumSize().height());
  }
  int textMinimum() const { return std::max(kTextMinimumWidth, parts_[kText]->minimumSize().width()); }
  // std::clamp needs its lower bound no higher than its upper one: this holds because the
  // constructor gives the text widget a minimum of 160 and a maximum of 280.
  int textPreferred() const {
    return std::clamp(parts_[kText]->sizeHint().width(), textMinimum(), kTextMaximumWidth);
  }
  int positionMinimum() const { return parts_[kPosition]->minimumSize().width(); }
  // The space the lines under the row need beside the song text's start.
  int belowMinimum() const {
    return widthOf(kGlyph) + spacing() +
           std::max(positionMinimum(), shows(kError) ? parts_[kError]->minimumSize().width() : 0);
  }
  // Every shown part in one row at its least, the message too when `withError`.
  int oneRowWidth(bool withError) const {
    // For example, a glyph of 36, a text of 160, a transport of 100, a position of 168 and a Stop
    // of 24 make 488, and four gaps of 12 bring it to 536. A message 90 wide adds 90 and one more
    // gap: 638.
    int width = 0;
    int parts = 0;
    for (const Part part : {kGlyph, kTransport, kStop}) {
      if (!shows(part)) continue;
      width += widthOf(part);
      ++parts;
    }
    width += textMinimum() + positionMinimum();
    parts += 2;
    if (withError && shows(kError)) {
      width += widthOf(kError);
      ++parts;
    }
    return width + (parts - 1) * spacing();
  }
  int rowWidthWithPositionBelow() const {
    return widthOf(kGlyph) + textMinimum() + widthOf(kTransport) + widthOf(kStop) + 3 * spacing();
  }
  // With those widths, 638 and more is one row, 536 to 637 puts the message below, and less puts
  // the position below as well. While the message is hidden both limits are equal, so kErrorBelow
  // is chosen only with a message to show.
  Arrangement arrangementFor(int width) const {
    if (width >= oneRowWidth(true)) return kOneRow;
    if (width >= oneRowWidth(false)) return kErrorBelow;
    return kPositionBelow;
  }
  // The height of each line of the arrangement, the row first.
  std::vector<int> lineHeights(Arrangement arrangement) const {
    const auto tallest = [this](std::initializer_list<Part> parts) {
      int height = 0;
      for (const Part part : parts) {
        if (shows(part)) height = std::max(height, heightOf(part));
      }
      return height;
    };
    switch (arrangement) {
      case kOneRow:
        return {tallest({kGlyph, kText, kTransport, kPosition, kError, kStop})};
      case kErrorBelow:
        return {tallest({kGlyph, kText, kTransport, kPosition, kStop}), tallest({kError})};
      case kPositionBelow:
        break;
    }
    // The order matters to setGeometry(), which reads the position's height at 1 and the message's
    // at 2, the latter only while the message is shown.
    std::vector<int> lines{tallest({kGlyph, kText, kTransport, kStop}), tallest({kPosition})};
    if (shows(kError)) lines.push_back(tallest({kError}));
    return lines;
  }

  std::array<QLayoutItem*, kPartCount> parts_{};
};

QToolButton* transportButton(const char* symbol, const QString& toolTip, int iconSide, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIcon(symbolIcon(symbol, *button));
  // Keeps the name of the drawn symbol readable from the button; showPlaying() updates it along
  // with the icon.
  button->setProperty("symbol", QString::fromLatin1(symbol));
  button->setIconSize(QSize(iconSide, iconSide));
  button->setToolTip(toolTip);
  button->setAccessibleName(toolTip);
  return button;
}

QLabel* timeLabel(Qt::Alignment alignment, QWidget* parent) {
  QLabel* label = plainLabel(QString(), parent);
  QFont font = captionFont(label->font());
  // Every digit as wide as the others, so the time text does not shift as it counts.
  font.setStyleHint(QFont::Monospace);
  label->setFont(font);
  label->setForegroundRole(QPalette::PlaceholderText);
  // The width does not follow the text, so going from 9:59 to 10:00 neither moves the slider nor
  // changes the width at which the bar rearranges itself.
  label->setFixedWidth(kTimeWidth);
  label->setAlignment(alignment | Qt::AlignVCenter);
  return label;
}

}  // namespace

NowPlayingBar::NowPlayingBar(Track track, AppModel& model, QWidget* parent)
    : QWidget(parent), track_(std::move(track)), model_(model) {
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(horizontalDivider(this));
  // Made without a parent because `outer` is already this widget's layout; addLayout() below takes
  // it over.
  auto* row = new BarLayout(nullptr);
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(12);
  outer->addLayout(row);

  glyph_ = new TrackGlyph(kGlyphSize, this);
  glyph_->setObjectName(QStringLiteral("nowPlayingArtwork"));
  glyph_->setTrack(track_);
  glyph_->setArtworkStore(&model_.artworkStore());
  row->setPart(BarLayout::kGlyph, glyph_);

  auto* text = new QWidget(this);
  text->setObjectName(QStringLiteral("nowPlayingText"));
  text->setMinimumWidth(kTextMinimumWidth);
  text->setMaximumWidth(kTextMaximumWidth);
  text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  auto* lines = new QVBoxLayout(text);
  lines->setContentsMargins(0, 0, 0, 0);
  lines->setSpacing(1);
  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(6);
  title_ = new ElidedLabel(text);
  title_->setObjectName(QStringLiteral("nowPlayingTitle"));
  title_->setFont(scaledFont(font(), 1.0, QFont::Medium));
  // The title takes all the stretch, so it is the one elided when the row is short.
  titleRow->addWidget(title_, 1);
  source_ = new Capsule(text);
  source_->setObjectName(QStringLiteral("nowPlayingSource"));
  titleRow->addWidget(source_, 0, Qt::AlignVCenter);
  lines->addLayout(titleRow);
  artist_ = new ElidedLabel(text);
  artist_->setObjectName(QStringLiteral("nowPlayingArtist"));
  artist_->setFont(calloutFont(font()));
  artist_->setForegroundRole(QPalette::PlaceholderText);
  lines->addWidget(artist_);
  showTexts();
  row->setPart(BarLayout::kText, text);

  auto* transport = new QWidget(this);
  auto* buttons = new QHBoxLayout(transport);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  back_ = transportButton("gobackward.10", QStringLiteral("Back 10 seconds"), 18, transport);
  back_->setObjectName(QStringLiteral("back"));
  playPause_ = transportButton("play.circle.fill", QStringLiteral("Play"), 26, transport);
  playPause_->setObjectName(QStringLiteral("playPause"));
  forward_ = transportButton("goforward.10", QStringLiteral("Forward 10 seconds"), 18, transport);
  forward_->setObjectName(QStringLiteral("forward"));
  for (QToolButton* button : {back_, playPause_, forward_})
    buttons->addWidget(button, 0, Qt::AlignVCenter);
  row->setPart(BarLayout::kTransport, transport);

  auto* position = new QWidget(this);
  auto* times = new QHBoxLayout(position);
  times->setContentsMargins(0, 0, 0, 0);
  times->setSpacing(8);
  elapsed_ = timeLabel(Qt::AlignRight, position);
  elapsed_->setObjectName(QStringLiteral("elapsed"));
  position_ = new QSlider(Qt::Horizontal, position);
  position_->setObjectName(QStringLiteral("position"));
  position_->setAccessibleName(QStringLiteral("Position"));
  // With the two time labels and the gaps, this sets the position's least width: 36 + 8 + 80 + 8 +
  // 36 = 168.
  position_->setMinimumWidth(80);
  length_ = timeLabel(Qt::AlignLeft, position);
  length_->setObjectName(QStringLiteral("length"));
  times->addWidget(elapsed_);
  times->addWidget(position_, 1);
  times->addWidget(length_);
  row->setPart(BarLayout::kPosition, position);

  error_ = new ElidedLabel(this);
  error_->setObjectName(QStringLiteral("playbackError"));
  error_->setFont(captionFont(font()));
  QPalette orange = error_->palette();
  orange.setColor(QPalette::WindowText, NamedColors::orange());
  error_->setPalette(orange);
  row->setPart(BarLayout::kError, error_);

  stop_ = transportButton("xmark", QStringLiteral("Stop playback"), 14, this);
  stop_->setObjectName(QStringLiteral("stop"));
  row->setPart(BarLayout::kStop, stop_);

  PlaybackController& playback = model_.playback();
  connect(back_, &QToolButton::clicked, this,
          [this] { model_.playback().seek(model_.playback().currentTime() - kSkipSeconds); });
  connect(forward_, &QToolButton::clicked, this,
          [this] { model_.playback().seek(model_.playback().currentTime() + kSkipSeconds); });
  connect(playPause_, &QToolButton::clicked, this, [this] { model_.playback().togglePauseResume(); });
  connect(stop_, &QToolButton::clicked, this, [this] { model_.playback().stop(); });
  // valueChanged covers dragging, keys and clicks on the groove alike. It also fires for values
  // set by code, which is why showTime() and showDuration() block it.
  connect(position_, &QSlider::valueChanged, this, &NowPlayingBar::sliderMoved);

  connect(&playback, &PlaybackController::sourceLabelChanged, this, &NowPlayingBar::showSource);
  connect(&playback, &PlaybackController::isPlayingChanged, this, &NowPlayingBar::showPlaying);
  connect(&playback, &PlaybackController::currentTimeChanged, this, &NowPlayingBar::showTime);
  connect(&playback, &PlaybackController::durationChanged, this, &NowPlayingBar::showDuration);
  connect(&playback, &PlaybackController::playbackErrorChanged, this, &NowPlayingBar::showError);
  // The song as the library now holds it: an edit of its title, artist or album shows at once.
  connect(&model_, &AppModel::indexChanged, this, [this] {
    // Looked up by id on every change of the index. A song no longer in the library gives null,
    // and the bar keeps the texts it last had; an unchanged one leaves the widgets alone.
    const Track* live = model_.index().track(track_.id);
    if (live == nullptr || *live == track_) return;
    track_ = *live;
    glyph_->setTrack(track_);
    showTexts();
  });
  // The signals report changes only, so the state at construction is read once here. The time
  // needs no call of its own, as showDuration() ends with it.
  showSource();
  showPlaying();
  showDuration();
  showError();
}

// Whole seconds, rounded down, with no field for hours: 125.9 gives "2:05", 3600 gives "60:00",
// and a negative time "0:00". NaN and infinity are caught first and the value is clamped before
// the cast, which is undefined for a number out of range.
QString NowPlayingBar::formatSeconds(double seconds) {
  if (!std::isfinite(seconds)) return QStringLiteral("0:00");
  const auto whole = static_cast<long long>(std::clamp(std::floor(seconds), 0.0, 1e9));
  return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

// The slider counts in int milliseconds: 12.3456 seconds become 12346. Negative times give 0 and
// very long ones stop at INT_MAX, so the conversion cannot overflow.
int NowPlayingBar::sliderMilliseconds(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  return static_cast<int>(std::llround(std::clamp(seconds * 1000, 0.0, static_cast<double>(INT_MAX))));
}

void NowPlayingBar::showTexts() {
  title_->setFullText(displayPrefix(track_.displayTitle()));
  QString artist = displayPrefix(track_.displayArtist());
  // The album as stored: one of spaces still shows after the separator.
  if (!track_.album.empty()) artist += QStringLiteral(" \u00B7 ") + displayPrefix(track_.album);
  artist_->setFullText(artist);
}

void NowPlayingBar::showSource() {
  const std::string& label = model_.playback().sourceLabel();
  source_->setText(displayPrefix(label));
  // Hidden rather than left empty, or a bare capsule would still be painted beside the title.
  source_->setVisible(!label.empty());
}

void NowPlayingBar::showPlaying() {
  const bool playing = model_.playback().isPlaying();
  const char* symbol = playing ? "pause.circle.fill" : "play.circle.fill";
  const QString text = playing ? QStringLiteral("Pause") : QStringLiteral("Play");
  playPause_->setIcon(symbolIcon(symbol, *playPause_));
  playPause_->setProperty("symbol", QString::fromLatin1(symbol));
  playPause_->setToolTip(text);
  playPause_->setAccessibleName(text);
}

void NowPlayingBar::showTime() {
  const double time = model_.playback().currentTime();
  elapsed_->setText(formatSeconds(time));
  // Without the blocker each step of the playback time would come back through sliderMoved() as a
  // seek.
  const QSignalBlocker quiet(position_);
  position_->setValue(sliderMilliseconds(time));
}

void NowPlayingBar::showDuration() {
  const double duration = model_.playback().duration();
  length_->setText(formatSeconds(duration));
  {
    // A narrower range moves the value; that is no seek of the user's.
    const QSignalBlocker quiet(position_);
    // At least one second long: a duration of 0 gives a range of 0 to 1000, so the slider keeps a
    // span.
    position_->setRange(0, sliderMilliseconds(std::max(duration, 1.0)));
    // In milliseconds: one second for an arrow key, ten for a page step, as far as the skip
    // buttons go.
    position_->setSingleStep(1000);
    position_->setPageStep(10000);
  }
  // The range may have cut the value down, say from 90 seconds to 60; setting the time again puts
  // the slider back once a longer range allows it.
  showTime();
}

void NowPlayingBar::showError() {
  const std::optional<std::string>& error = model_.playback().playbackError();
  const QString text = error ? qText(*error) : QString();
  error_->setFullText(text);
  // Elided when the bar is narrow; the whole message stays at hand.
  error_->setToolTip(text);
  // Hiding or showing the message changes which parts BarLayout counts, so the bar may switch to
  // another arrangement and height.
  error_->setVisible(error.has_value());
}

// Reached only by moves not made under a signal blocker. Dividing by 1000.0 keeps the fraction:
// 12346 asks for 12.346 seconds.
void NowPlayingBar::sliderMoved(int milliseconds) {
  model_.playback().seek(milliseconds / 1000.0);
}

}  // namespace mervane
