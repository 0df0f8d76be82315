#include "app/shell/mervane_application.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/platform/linux_desktop_services.h"
#include "app/platform/qt_audio_player.h"
#include "app/views/app_brand.h"
#include "app/views/window_placement.h"

namespace mervane {

namespace {

QPalette darkPalette() {
  QPalette palette;
  const QColor window(45, 45, 48);
  const QColor base(30, 30, 32);
  const QColor text(230, 230, 230);
  const QColor disabledText(128, 128, 128);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, base);
  palette.setColor(QPalette::AlternateBase, window);
  palette.setColor(QPalette::ToolTipBase, window);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, disabledText);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, window);
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::red);
  palette.setColor(QPalette::Link, QColor(88, 166, 255));
  palette.setColor(QPalette::Highlight, QColor(38, 110, 200));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Light, QColor(70, 70, 74));
  palette.setColor(QPalette::Midlight, QColor(58, 58, 62));
  palette.setColor(QPalette::Mid, QColor(38, 38, 40));
  palette.setColor(QPalette::Dark, QColor(20, 20, 22));
  palette.setColor(QPalette::Shadow, Qt::black);
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, disabledText);
  return palette;
}

QPalette lightPalette() {
  QPalette palette;
  const QColor window(246, 246, 246);
  const QColor text(28, 28, 30);
  const QColor disabledText(150, 150, 150);
  palette.setColor(QPalette::Window, window);
  palette.setColor(QPalette::WindowText, text);
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, QColor(240, 240, 242));
  palette.setColor(QPalette::ToolTipBase, Qt::white);
  palette.setColor(QPalette::ToolTipText, text);
  palette.setColor(QPalette::PlaceholderText, disabledText);
  palette.setColor(QPalette::Text, text);
  palette.setColor(QPalette::Button, QColor(236, 236, 238));
  palette.setColor(QPalette::ButtonText, text);
  palette.setColor(QPalette::BrightText, Qt::red);
  palette.setColor(QPalette::Link, QColor(0, 102, 204));
  palette.setColor(QPalette::Highlight, QColor(0, 99, 225));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  palette.setColor(QPalette::Light, Qt::white);
  palette.setColor(QPalette::Midlight, QColor(230, 230, 232));
  palette.setColor(QPalette::Mid, QColor(190, 190, 194));
  palette.setColor(QPalette::Dark, QColor(160, 160, 164));
  palette.setColor(QPalette::Shadow, QColor(100, 100, 100));
  for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    palette.setColor(QPalette::Disabled, role, disabledText);
  return palette;
}

// The style of the dark and light themes: Fusion, whose check box indicator is drawn as a box that stands
// out in either palette, outlined while unticked and filled with the highlight colour while ticked (Fusion's
// own outline takes the window colour, which vanishes against a dark base).
class ThemedStyle final : public QProxyStyle {
 public:
  ThemedStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {
    setObjectName(QStringLiteral("mervaneThemedStyle"));
  }

  static bool isApplied() { return dynamic_cast<const ThemedStyle*>(QApplication::style()) != nullptr; }

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_IndicatorCheckBox) {
      drawCheckBox(*option, *painter);
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

 private:
  static QColor blended(const QColor& from, const QColor& to, double amount) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * amount),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * amount),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * amount));
  }

  static void drawCheckBox(const QStyleOption& option, QPainter& painter) {
    const QPalette& palette = option.palette;
    const bool ticked = (option.state & State_On) != 0;
    const bool partly = (option.state & State_NoChange) != 0;
    const bool filled = ticked || partly;
    const QColor base = palette.color(QPalette::Base);
    const QColor accent = palette.color(QPalette::Highlight);
    QColor edge = filled ? accent.darker(115) : blended(base, palette.color(QPalette::Text), 0.55);
    if ((option.state & State_HasFocus) && (option.state & State_KeyboardFocusChange)) edge = accent;
    QColor fill = filled ? accent : base;
    if (option.state & State_Sunken) fill = blended(fill, palette.color(QPalette::Text), 0.2);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!(option.state & State_Enabled)) painter.setOpacity(0.5);
    const QRectF box = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(edge, 1.0));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 3.0, 3.0);
    if (filled) {
      const qreal side = box.width();
      QPen mark(palette.color(QPalette::HighlightedText), std::max<qreal>(1.5, side * 0.14));
      mark.setCapStyle(Qt::RoundCap);
      mark.setJoinStyle(Qt::RoundJoin);
      painter.setPen(mark);
      painter.setBrush(Qt::NoBrush);
      const QPointF origin = box.topLeft();
      if (partly && !ticked) {
        painter.drawLine(origin + QPointF(side * 0.27, side * 0.5),
                         origin + QPointF(side * 0.73, side * 0.5));
      } else {
        QPainterPath tick;
        tick.moveTo(origin + QPointF(side * 0.25, side * 0.52));
        tick.lineTo(origin + QPointF(side * 0.43, side * 0.7));
        tick.lineTo(origin + QPointF(side * 0.76, side * 0.3));
        painter.drawPath(tick);
      }
    }
    painter.restore();
  }
};

// Puts `palette` on the application and on every window at once. Qt tells a window of the change through its
// platform window, later, and not at all while it has none (a window never shown): each is told here.
// Tooltips keep a palette of their own, which a desktop's theme may set: they get this one too (an empty one
// goes back to the theme's, which Qt puts back when the application's palette is reset).
void setApplicationPalette(const QPalette& palette) {
  QToolTip::setPalette(palette);
  QApplication::setPalette(palette);
  for (QWidget* window : QApplication::topLevelWidgets()) {
    QEvent change(QEvent::ApplicationPaletteChange);
    QCoreApplication::sendEvent(window, &change);
  }
}

// The name of the style the application had before a theme replaced it.
QString& systemStyleName() {
  static QString name;
  return name;
}

// The settings window: a window of its own that closes on Escape, as a desktop program's settings do.
class SettingsWindow final : public QWidget {
 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
      close();
      return;
    }
    QWidget::keyPressEvent(event);
  }
};

AppModelOptions modelOptions(const LaunchOptions& launch, std::shared_ptr<DesktopServices> desktopServices,
                             std::function<Date()> clock,
                             const std::function<void(AppModelOptions&)>& adjust) {
  AppModelOptions options;
  if (clock) options.clock = std::move(clock);
  options.demo = launch.demo;
  options.root = launch.demoRoot;
  options.windowedProgram = true;
  options.desktopServices =
      desktopServices ? std::move(desktopServices) : std::make_shared<LinuxDesktopServices>();
  options.audioPlayerFactory = qtAudioPlayerFactory();
  if (adjust) adjust(options);
  return options;
}

}  // namespace

MervaneApplication::MervaneApplication(ApplicationSetup setup, QObject* parent)
    : QObject(parent),
      wheelGuard_(*QCoreApplication::instance()),
      setup_(std::move(setup)),
      launchOptions_(LaunchOptions::parse(setup_.arguments, setup_.currentFolder)),
      model_(std::make_unique<AppModel>(
          modelOptions(launchOptions_, setup_.desktopServices, setup_.clock, setup_.adjustModelOptions))),
      updateController_(
          decideUpdateController(setup_.updateFeedConfigured, setup_.arguments, setup_.makeUpdateController)),
      settingsWindow_(std::make_unique<SettingsWindow>()) {
  mainWindow_ = std::make_unique<MainWindow>(*model_, navigator());
  mainWindow_->setObjectName(QString::fromStdString(launchOptions_.windowID));
  settingsWindow_->setObjectName(QStringLiteral("settings"));
  settingsWindow_->setWindowTitle(QStringLiteral("Settings"));
  settingsWindow_->setWindowIcon(AppBrand::icon());
  settingsView_ = new SettingsView(*model_, settingsWindow_.get());
  auto* settingsLayout = new QVBoxLayout(settingsWindow_.get());
  settingsLayout->setContentsMargins(0, 0, 0, 0);
  settingsLayout->setSizeConstraint(QLayout::SetFixedSize);
  settingsLayout->addWidget(settingsView_);
  connect(settingsView_, &SettingsView::appearanceChosen, this, &MervaneApplication::applyAppearance);
  buildMenus();
  applyAppearance();
}

MervaneApplication::~MervaneApplication() {
  // The theme lives as long as the application that chose it.
  followSystemAppearance();
}

const char* MervaneApplication::version() {
  return MERVANE_VERSION;
}

Navigator& MervaneApplication::navigator() {
  if (!navigator_) navigator_ = std::make_unique<Navigator>();
  return *navigator_;
}

void MervaneApplication::showMainWindow() {
  if (!mainWindowShown_) {
    mainWindow_->resize(kMainWindowWidth, kMainWindowHeight);
    mainWindowShown_ = true;
  }
  mainWindow_->show();
  mainWindow_->raise();
  mainWindow_->activateWindow();
}

void MervaneApplication::showSettingsWindow() {
  if (!settingsWindow_->isVisible()) {
    // Each opening puts it over the middle of the main window, or of the main window's screen while that
    // window is hidden, kept within the screen's free area.
    const QRect area = usableScreenArea(*mainWindow_);
    // As tall as the screen holds under a title bar, where it holds less than the whole form (the form
    // scrolls).
    settingsView_->setFixedHeight(area.isValid()
                                      ? std::min(SettingsView::kHeight, area.height() - kTitleBarRoom)
                                      : SettingsView::kHeight);
    settingsWindow_->adjustSize();
    const QRect over = mainWindow_->isVisible() ? mainWindow_->frameGeometry() : area;
    QRect placed(QPoint(0, 0), settingsWindow_->frameGeometry().size());
    placed.moveCenter(over.center());
    if (area.isValid()) {
      placed.moveLeft(
          std::clamp(placed.left(), area.left(), std::max(area.right() - placed.width() + 1, area.left())));
      placed.moveTop(
          std::clamp(placed.top(), area.top(), std::max(area.bottom() - placed.height() + 1, area.top())));
    }
    settingsWindow_->move(placed.topLeft());
  }
  settingsWindow_->show();
  settingsWindow_->raise();
  settingsWindow_->activateWindow();
}

void MervaneApplication::applyAppearance() {
  const QString appearance = SettingsView::storedAppearance();
  const bool dark = appearance == QStringLiteral("dark");
  const bool themed = dark || appearance == QStringLiteral("light");
  if (!themed) {
    followSystemAppearance();
    return;
  }
  // The style and palette go on the whole application, so that every window it opens (sheets, alerts,
  // menus, pop-ups, tooltips, file dialogs) wears them, not only the windows that exist now.
  if (!ThemedStyle::isApplied()) {
    systemStyleName() = QApplication::style()->name();
    QApplication::setStyle(new ThemedStyle());
  }
  setApplicationPalette(dark ? darkPalette() : lightPalette());
  // A desktop's own file dialog draws in the desktop's theme; the program's own one follows the palette.
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
}

void MervaneApplication::followSystemAppearance() {
  if (ThemedStyle::isApplied()) {
    QStyle* system = QStyleFactory::create(systemStyleName());
    QApplication::setStyle(system != nullptr ? system : QStyleFactory::create(QStringLiteral("Fusion")));
  }
  // An empty palette sets no colour: the application goes back to the one its platform and style give.
  setApplicationPalette(QPalette());
  QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false);
}

void MervaneApplication::showAbout() {
  if (aboutBox_) {
    aboutBox_->raise();
    aboutBox_->activateWindow();
    return;
  }
  auto* box = new QMessageBox(mainWindow_.get());
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setWindowTitle(QStringLiteral("About Mervane"));
  box->setTextFormat(Qt::PlainText);
  box->setText(QStringLiteral("Mervane"));
  box->setIconPixmap(AppBrand::icon().pixmap(64, 64));
  box->setInformativeText(QStringLiteral("Version ") + QString::fromUtf8(version()) +
                          QStringLiteral("\n\nKeeps your music library in step with your music services."));
  // A button of its own rather than the standard OK, which some styles give an icon.
  QPushButton* ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  ok->setObjectName(QStringLiteral("aboutOK"));
  box->setDefaultButton(ok);
  box->setEscapeButton(ok);
  aboutBox_ = box;
  box->open();
}

void MervaneApplication::buildMenus() {
  QMenu* menu = mainWindow_->menuBar()->addMenu(QStringLiteral("Mervane"));
  menu->setObjectName(QStringLiteral("applicationMenu"));
  QAction* about = menu->addAction(QStringLiteral("About Mervane"));
  about->setObjectName(QStringLiteral("about"));
  connect(about, &QAction::triggered, this, &MervaneApplication::showAbout);
  if (updateController_) {
    QAction* check = menu->addAction(QStringLiteral("Check for Updates…"));
    check->setObjectName(QStringLiteral("checkForUpdates"));
    check->setEnabled(false);
    QPointer<QAction> guarded(check);
    updateController_->observeCanCheck([guarded](bool canCheck) {
      if (guarded) guarded->setEnabled(canCheck);
    });
    connect(check, &QAction::triggered, this, [this] { updateController_->checkForUpdates(); });
  }
  menu->addSeparator();
  QAction* settings = menu->addAction(QStringLiteral("Settings…"));
  settings->setObjectName(QStringLiteral("settings"));
  settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  connect(settings, &QAction::triggered, this, &MervaneApplication::showSettingsWindow);
  menu->addSeparator();
  QAction* quit = menu->addAction(QStringLiteral("Quit"));
  quit->setObjectName(QStringLiteral("quit"));
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quit, &QAction::triggered, this, [] { QApplication::quit(); });
  menuCommands_ = std::make_unique<MenuCommands>(*mainWindow_);
}

}  // namespace mervane
