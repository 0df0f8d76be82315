#include "app/views/now_playing_bar.h"

#include <QFont>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>

#include "app/model/app_model.h"
#include "app/playback/playback_controller.h"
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
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    painter.end();
    QLabel::paintEvent(event);
  }
};

QToolButton* transportButton(const char* symbol, const QString& toolTip, int iconSide, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setAutoRaise(true);
  button->setIcon(symbolIcon(symbol, *button));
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
  auto* row = new QHBoxLayout;
  row->setContentsMargins(16, 8, 16, 8);
  row->setSpacing(12);
  outer->addLayout(row);

  glyph_ = new TrackGlyph(kGlyphSize, this);
  glyph_->setObjectName(QStringLiteral("nowPlayingArtwork"));
  glyph_->setTrack(track_);
  glyph_->setArtworkStore(&model_.artworkStore());
  row->addWidget(glyph_, 0, Qt::AlignVCenter);

  auto* text = new QWidget(this);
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
  title_->setFullText(qText(track_.displayTitle()));
  titleRow->addWidget(title_, 1);
  source_ = new Capsule(text);
  source_->setObjectName(QStringLiteral("nowPlayingSource"));
  titleRow->addWidget(source_, 0, Qt::AlignVCenter);
  lines->addLayout(titleRow);
  artist_ = new ElidedLabel(text);
  artist_->setObjectName(QStringLiteral("nowPlayingArtist"));
  artist_->setFont(calloutFont(font()));
  artist_->setForegroundRole(QPalette::PlaceholderText);
  QString artist = qText(track_.displayArtist());
  // The album as stored: one of spaces still shows after the separator.
  if (!track_.album.empty()) artist += QStringLiteral(" \u00B7 ") + qText(track_.album);
  artist_->setFullText(artist);
  lines->addWidget(artist_);
  row->addWidget(text, 0, Qt::AlignVCenter);

  auto* transport = new QHBoxLayout;
  transport->setContentsMargins(0, 0, 0, 0);
  transport->setSpacing(8);
  back_ = transportButton("gobackward.10", QStringLiteral("Back 10 seconds"), 18, this);
  back_->setObjectName(QStringLiteral("back"));
  playPause_ = transportButton("play.circle.fill", QStringLiteral("Play"), 26, this);
  playPause_->setObjectName(QStringLiteral("playPause"));
  forward_ = transportButton("goforward.10", QStringLiteral("Forward 10 seconds"), 18, this);
  forward_->setObjectName(QStringLiteral("forward"));
  for (QToolButton* button : {back_, playPause_, forward_})
    transport->addWidget(button, 0, Qt::AlignVCenter);
  row->addLayout(transport);

  auto* position = new QHBoxLayout;
  position->setContentsMargins(0, 0, 0, 0);
  position->setSpacing(8);
  elapsed_ = timeLabel(Qt::AlignRight, this);
  elapsed_->setObjectName(QStringLiteral("elapsed"));
  position_ = new QSlider(Qt::Horizontal, this);
  position_->setObjectName(QStringLiteral("position"));
  position_->setAccessibleName(QStringLiteral("Position"));
  position_->setMinimumWidth(80);
  length_ = timeLabel(Qt::AlignLeft, this);
  length_->setObjectName(QStringLiteral("length"));
  position->addWidget(elapsed_);
  position->addWidget(position_, 1);
  position->addWidget(length_);
  row->addLayout(position, 1);

  error_ = new ElidedLabel(this);
  error_->setObjectName(QStringLiteral("playbackError"));
  error_->setFont(captionFont(font()));
  QPalette orange = error_->palette();
  orange.setColor(QPalette::WindowText, NamedColors::orange());
  error_->setPalette(orange);
  error_->setMaximumWidth(kTextMaximumWidth);
  error_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  row->addWidget(error_, 0, Qt::AlignVCenter);

  stop_ = transportButton("xmark", QStringLiteral("Stop playback"), 14, this);
  stop_->setObjectName(QStringLiteral("stop"));
  row->addWidget(stop_, 0, Qt::AlignVCenter);

  PlaybackController& playback = model_.playback();
  connect(back_, &QToolButton::clicked, this,
          [this] { model_.playback().seek(model_.playback().currentTime() - kSkipSeconds); });
  connect(forward_, &QToolButton::clicked, this,
          [this] { model_.playback().seek(model_.playback().currentTime() + kSkipSeconds); });
  connect(playPause_, &QToolButton::clicked, this, [this] { model_.playback().togglePauseResume(); });
  connect(stop_, &QToolButton::clicked, this, [this] { model_.playback().stop(); });
  connect(position_, &QSlider::valueChanged, this, &NowPlayingBar::sliderMoved);

  connect(&playback, &PlaybackController::sourceLabelChanged, this, &NowPlayingBar::showSource);
  connect(&playback, &PlaybackController::isPlayingChanged, this, &NowPlayingBar::showPlaying);
  connect(&playback, &PlaybackController::currentTimeChanged, this, &NowPlayingBar::showTime);
  connect(&playback, &PlaybackController::durationChanged, this, &NowPlayingBar::showDuration);
  connect(&playback, &PlaybackController::playbackErrorChanged, this, &NowPlayingBar::showError);
  showSource();
  showPlaying();
  showDuration();
  showError();
}

QString NowPlayingBar::formatSeconds(double seconds) {
  if (!std::isfinite(seconds)) return QStringLiteral("0:00");
  const auto whole = static_cast<long long>(std::clamp(std::floor(seconds), 0.0, 1e9));
  return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

int NowPlayingBar::sliderMilliseconds(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  return static_cast<int>(std::llround(std::clamp(seconds * 1000, 0.0, static_cast<double>(INT_MAX))));
}

void NowPlayingBar::showSource() {
  const std::string& label = model_.playback().sourceLabel();
  source_->setText(qText(label));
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
  const QSignalBlocker quiet(position_);
  position_->setValue(sliderMilliseconds(time));
}

void NowPlayingBar::showDuration() {
  const double duration = model_.playback().duration();
  length_->setText(formatSeconds(duration));
  {
    // A narrower range moves the value; that is no seek of the user's.
    const QSignalBlocker quiet(position_);
    position_->setRange(0, sliderMilliseconds(std::max(duration, 1.0)));
    position_->setSingleStep(1000);
    position_->setPageStep(10000);
  }
  showTime();
}

void NowPlayingBar::showError() {
  const std::optional<std::string>& error = model_.playback().playbackError();
  const QString text = error ? qText(*error) : QString();
  error_->setFullText(text);
  // Elided when the bar is narrow; the whole message stays at hand.
  error_->setToolTip(text);
  error_->setVisible(error.has_value());
}

void NowPlayingBar::sliderMoved(int milliseconds) {
  model_.playback().seek(milliseconds / 1000.0);
}

}  // namespace mervane
