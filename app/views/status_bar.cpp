/*
 * Builds the widgets once in the constructor and afterwards only changes them in refresh(), which
 * reads everything anew from the model. The bar does not watch the model itself: a change shows
 * once someone calls refresh(). Clicks on the cancel button go straight to the model. The service
 * entries lie in the order of kAllMusicPlatforms, and both the constructor and refresh() match
 * them by index.
 */
#include "app/views/status_bar.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/views/display_prefix.h"
#include "app/views/divider.h"
#include "app/views/named_colors.h"
#include "app/views/plain_text.h"
#include "app/views/spinner.h"
#include "app/views/text_styles.h"

namespace mervane {

// The 6-point circle of one service.
class StatusBar::Dot final : public QWidget {
 public:
  explicit Dot(QWidget* parent) : QWidget(parent) { setFixedSize(6, 6); }

  void setColor(const QColor& color) {
    // refresh() sets the colour each time, so an unchanged one must not cause a repaint.
    if (color == color_) return;
    color_ = color;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  QColor color_;
};

StatusBar::StatusBar(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setFixedHeight(kHeight);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  const QFont callout = calloutFont(font());
  setFont(callout);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(horizontalDivider(this));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(16, 0, 16, 0);
  row->setSpacing(14);
  outer->addLayout(row, 1);

  spinner_ = new SpinnerView(12, this);
  spinner_->setObjectName(QStringLiteral("busySpinner"));
  row->addWidget(spinner_, 0, Qt::AlignVCenter);
  cancelImport_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancelImport_->setObjectName(QStringLiteral("cancelImport"));
  // Keeps the button from becoming a dialog's default, pressed by Enter.
  cancelImport_->setAutoDefault(false);
  // Reachable by Tab, but a click leaves the keyboard focus where it was.
  cancelImport_->setFocusPolicy(Qt::TabFocus);
  cancelImport_->setFont(callout);
  cancelImport_->setToolTip(QStringLiteral("Stop reading the playlist file"));
  // The small control size: inside the bar with room to spare above and below.
  cancelImport_->setFixedHeight(kHeight - 8);
  // Hidden until refresh() finds an import running.
  cancelImport_->hide();
  connect(cancelImport_, &QPushButton::clicked, this, [this] { model_.cancelPlaylistFileImport(); });
  row->addWidget(cancelImport_, 0, Qt::AlignVCenter);
  status_ = new ElidedLabel(this);
  status_->setObjectName(QStringLiteral("statusLine"));
  status_->setForegroundRole(QPalette::PlaceholderText);
  // Takes the room the services leave and asks for none of its own: no status widens the column.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  row->addWidget(status_, 1, Qt::AlignVCenter);

  auto* services = new QHBoxLayout;
  services->setContentsMargins(0, 0, 0, 0);
  services->setSpacing(10);
  QFont code = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The system's fixed font comes with its own size; this brings the codes to the size of the
  // status text.
  code.setPointSizeF(callout.pointSizeF());
  for (std::size_t i = 0; i < kAllMusicPlatforms.size(); ++i) {
    const MusicPlatform platform = kAllMusicPlatforms[i];
    Service& service = services_[i];
    service.pair = new QWidget(this);
    // The platform's raw value serves as the object name by which the pair can be looked up.
    service.pair->setObjectName(qText(rawValue(platform)));
    auto* pair = new QHBoxLayout(service.pair);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(4);
    // Created before the label, which makes the dot the pair's first child widget; the tests find
    // it by that position.
    service.dot = new Dot(service.pair);
    service.code = plainLabel(qText(shortCode(platform)), service.pair);
    service.code->setFont(code);
    pair->addWidget(service.dot, 0, Qt::AlignVCenter);
    pair->addWidget(service.code, 0, Qt::AlignVCenter);
    services->addWidget(service.pair, 0, Qt::AlignVCenter);
  }
  row->addLayout(services);
  // Must come last: it uses the spinner, the button, the status line and every service entry.
  refresh();
}

// A platform missing from the map differs from a disconnected one: it reads "Unknown", while a
// stored state supplies its own label.
QString StatusBar::serviceToolTip(MusicPlatform platform) const {
  const auto state = model_.connectionStates().find(platform);
  const QString label =
      state == model_.connectionStates().end() ? QStringLiteral("Unknown") : qText(state->second.label());
  return qText(displayName(platform)) + QStringLiteral(": ") + label;
}

void StatusBar::refresh() {
  // A sync does not raise busyDepth(), so both have to be asked.
  spinner_->setVisible(model_.busyDepth() > 0 || model_.isSyncing());
  cancelImport_->setVisible(model_.playlistFileImportRunning());
  const QString status = displayPrefix(model_.status());
  status_->setFullText(status);
  status_->setToolTip(status);
  status_->setAccessibleName(QStringLiteral("Status: ") + status);
  // Taken from the palette on each refresh, then thinned to 40 % opacity for the dots; the code
  // text uses the full placeholder colour.
  QColor grey = palette().color(QPalette::PlaceholderText);
  grey.setAlphaF(0.4f);
  for (std::size_t i = 0; i < kAllMusicPlatforms.size(); ++i) {
    const MusicPlatform platform = kAllMusicPlatforms[i];
    const Service& service = services_[i];
    const auto state = model_.connectionStates().find(platform);
    // The end check comes first, so a platform without a state counts as not connected and the
    // iterator is not followed.
    const bool connected = state != model_.connectionStates().end() && state->second.isConnected();
    service.dot->setColor(connected ? NamedColors::green() : grey);
    service.code->setForegroundRole(connected ? QPalette::WindowText : QPalette::PlaceholderText);
    service.pair->setToolTip(serviceToolTip(platform));
  }
}

}  // namespace mervane
