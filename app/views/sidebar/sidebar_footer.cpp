/*
 * Builds two lines under a divider, one naming the master service and one stating how the backup
 * stands, and keeps both in step with the model. The constructor lays the widgets out once;
 * refresh() then rewrites their texts, icon, colours and mouse behaviour after a state or backup
 * signal and after a palette change. backupNeedsAttention() is the one test that both styles the
 * backup item and decides whether a click on it navigates to the setup route.
 */
#include "app/views/sidebar/sidebar_footer.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/navigation/navigator/navigator.h"
#include "app/views/named_colors.h"
#include "app/views/plain_text.h"
#include "app/views/sidebar/sidebar_row_delegate.h"
#include "app/views/symbol_icon.h"

namespace mervane {

namespace {

// The pointers refer to string literals, which live as long as the program, so a line can be
// returned and copied without owning anything.
struct BackupLine {
  const char* text;
  const char* symbol;
  const char* toolTip;
};

BackupLine backupLine(BackupState state) {
  static constexpr const char* kAttention =
      "Create a verified backup before importing or syncing. Click to open Setup Guide.";
  switch (state) {
    case BackupState::verified:
      return {"Backup verified", "checkmark.shield",
              "Mervane holds a SHA-256 verified backup ready for rollback."};
    case BackupState::demo:
      return {"Demo workspace", "testtube.2",
              "Simulated Apple Music, Spotify, YouTube Music, Tidal, Qobuz, and Deezer libraries. Real "
              "accounts are "
              "untouched."};
    case BackupState::missing:
      return {"Backup needed", "exclamationmark.shield", kAttention};
    case BackupState::damaged:
      return {"Backup damaged", "exclamationmark.shield", kAttention};
  }
  // Gives a value outside the four cases the words of a missing backup.
  return {"Backup needed", "exclamationmark.shield", kAttention};
}

}  // namespace

// masterLine_ must stay declared ahead of masterIcon_ and masterText_: members are initialised in
// declaration order, and both labels take it as their parent, which is also why hiding it hides
// them.
SidebarFooter::SidebarFooter(AppModel& model, Navigator& ui, QWidget* parent)
    : QWidget(parent),
      model_(model),
      ui_(ui),
      masterLine_(new QWidget(this)),
      masterIcon_(new QLabel(masterLine_)),
      masterText_(new QLabel(masterLine_)),
      backupItem_(new QToolButton(this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* divider = new QFrame(this);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  outer->addWidget(divider);

  auto* column = new QVBoxLayout;
  column->setContentsMargins(18, 12, 18, 12);
  column->setSpacing(6);
  outer->addLayout(column);
  const QFont callout = SidebarRowDelegate::calloutFont(font());

  auto* master = new QHBoxLayout(masterLine_);
  master->setContentsMargins(0, 0, 0, 0);
  master->setSpacing(6);
  showSymbol(*masterIcon_, "crown.fill", 14, QPalette::Highlight);
  masterText_->setTextFormat(Qt::PlainText);
  masterText_->setFont(callout);
  masterText_->setForegroundRole(QPalette::PlaceholderText);
  master->addWidget(masterIcon_, 0, Qt::AlignVCenter);
  master->addWidget(masterText_, 1, Qt::AlignVCenter);
  column->addWidget(masterLine_);

  auto* backup = new QHBoxLayout;
  backup->setContentsMargins(0, 0, 0, 0);
  backup->setSpacing(0);
  backupItem_->setObjectName(QStringLiteral("backupState"));
  backupItem_->setAutoRaise(true);
  backupItem_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  backupItem_->setFont(callout);
  backupItem_->setIconSize(QSize(14, 14));
  backup->addWidget(backupItem_, 0, Qt::AlignVCenter);
  // The stretch takes up the spare width, so the item stays as wide as its content and a click to
  // the right of it misses.
  backup->addStretch(1);
  column->addLayout(backup);
  connect(backupItem_, &QToolButton::clicked, this, &SidebarFooter::backupClicked);

  connect(&model_, &AppModel::stateChanged, this, &SidebarFooter::refresh);
  connect(&model_, &AppModel::backupStateChanged, this, &SidebarFooter::refresh);
  // The signals tell only of later changes; without this call both lines would stay unfilled until
  // the next one.
  refresh();
}

bool SidebarFooter::backupNeedsAttention() const {
  const BackupState state = model_.backupState();
  return state == BackupState::missing || state == BackupState::damaged;
}

// refresh() sets a palette on the child item, not on the footer, so it does not bring this handler
// back for the footer.
void SidebarFooter::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The backup line's secondary text colour is taken from the footer's palette.
  if (event->type() == QEvent::PaletteChange) refresh();
}

void SidebarFooter::refresh() {
  // Without a master the old text and tool tip stay in place, which does not show because the line
  // is hidden; they are rewritten when a master returns.
  const std::optional<MusicPlatform> master = model_.state().masterPlatform;
  masterLine_->setVisible(master.has_value());
  if (master) {
    const QString name = qText(displayName(*master));
    masterText_->setText(QStringLiteral("Master: ") + name);
    masterLine_->setToolTip(
        name + QStringLiteral(" overrules conflicts and defines the authoritative sync library."));
  }

  const BackupLine line = backupLine(model_.backupState());
  const bool attention = backupNeedsAttention();
  backupItem_->setText(QString::fromUtf8(line.text));
  const QColor color = attention ? NamedColors::orange() : palette().color(QPalette::PlaceholderText);
  backupItem_->setIcon(symbolIcon(line.symbol, *backupItem_,
                                  attention ? SymbolTint(color) : SymbolTint(QPalette::PlaceholderText)));
  // An icon does not tell which symbol it was made from, so the name is kept where it can be read
  // back.
  backupItem_->setProperty("symbol", QString::fromUtf8(line.symbol));
  backupItem_->setToolTip(QString::fromUtf8(line.toolTip));
  // Only the text colours are the item's own; the rest follows the footer (and a change of theme).
  QPalette colors;
  colors.setColor(QPalette::ButtonText, color);
  colors.setColor(QPalette::WindowText, color);
  backupItem_->setPalette(colors);
  backupItem_->setCursor(attention ? Qt::PointingHandCursor : Qt::ArrowCursor);
  // A plain line, not a button, while the backup is fine: no hover frame, no press.
  backupItem_->setAttribute(Qt::WA_TransparentForMouseEvents, !attention);
  // The attribute above stops only the mouse; the Tab key would still reach the item without this.
  backupItem_->setFocusPolicy(attention ? Qt::TabFocus : Qt::NoFocus);
}

// Asks the model again, because a click can also be raised from code, which the mouse attribute
// does not hold back.
void SidebarFooter::backupClicked() {
  if (backupNeedsAttention()) ui_.navigate(Route::setup());
}

}  // namespace mervane
